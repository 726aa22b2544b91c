#pragma once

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

} // namespace WindowPlacement
