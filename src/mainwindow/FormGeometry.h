#pragma once

#include "Config.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// Where the main window opens: the size of its run mode, then whatever the
// configuration remembers of the last run. No window needed.
namespace FormGeometry {

inline constexpr QSize kDesignSize{672, 432};
inline constexpr QSize kLocalModeSize{460, 500};

// "formwidth", "formheight", "formleft", "formtop" as read.
using Stored = Config::StoredGeometry;

struct Placement {
    QSize size;                    // outer size
    std::optional<QPoint> topLeft; // outer top-left; none: centred on the primary screen
};

// `screens` are the geometries of the screens present, the primary first.
Placement restore(bool cloudMode, const Stored &stored, const QList<QRect> &screens);

// An outer frame that does not lie within the free areas of the screens
// (`available`: without panels, the primary first) brought onto the one that
// holds most of it, else the primary: made no larger than that area, then
// moved so that all of it shows. A frame that lies within them stays.
QRect fitted(const QRect &frame, const QList<QRect> &available);

} // namespace FormGeometry
