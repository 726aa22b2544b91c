#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>

class QScreen;
class QWidget;

// Where dialogs and message boxes open. The outer frame counts, so a box sits
// in the middle of its window also under a window manager that draws frames
// of its own; the frame is known only once the manager has framed the window,
// so the first opening is put right as soon as it has been.
namespace WindowPlacement {

// The window a message belongs to: the modal window, also one still on its
// way to the screen (its show handler is asking), else the active one; none
// when no window of ours is up.
QWidget *currentOwner();

// At each opening, `window`'s outer frame is centred over the outer frame of
// the window its parent belongs to, or over the primary screen's free area
// when it has no parent; its top-left corner never beyond the desktop's.
void centreOverParent(QWidget &window);

// What a screen leaves to windows: its geometry without the strips that
// panels reserve on it. Qt's available geometry follows the desktop's one
// work area, which covers all monitors at once, so on X11 with several
// monitors each one's own part is worked out from the panels' struts.
QRect freeArea(const QScreen &screen);
// Each screen's free area, the primary first.
QList<QRect> freeAreas();

// A window's _NET_WM_STRUT_PARTIAL: the widths reserved at the left, right,
// top and bottom edges of the X screen, then where along each edge the strip
// runs (left start and end y, right, top start and end x, bottom).
using Strut = std::array<std::uint32_t, 12>;
// `monitor` (X screen pixels) without the strips of `struts` that reach it,
// on an X screen of `root`. A strip that would leave nothing of the monitor
// belongs to another one (a panel between two monitors).
QRect withoutStrips(const QRect &monitor, const QList<Strut> &struts, const QSize &root);

} // namespace WindowPlacement
