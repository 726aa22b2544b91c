/*
 * Turns stored texts into an opening size and position, then fits a frame to the screens, by
 * rectangle arithmetic alone. The restore step may leave the position open, while fitted needs a
 * complete frame, so the caller settles the position in between. Neither keeps state.
 */
#include "FormGeometry.h"

#include <QRegion>

namespace {

std::optional<int> integer(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool onSomeScreen(const QRect &window, const QList<QRect> &screens)
{
    for (const QRect &screen : screens)
        if (screen.intersects(window))
            return true;
    return false;
}

} // namespace

FormGeometry::Placement FormGeometry::restore(bool cloudMode, const Stored &stored,
                                              const QList<QRect> &screens)
{
    const int primaryHeight = screens.isEmpty() ? kDesignSize.height() : screens.first().height();
    Placement placement{cloudMode ? QSize(kDesignSize.width(), primaryHeight - 40) : kLocalModeSize,
                        std::nullopt};
    // Width alone decides: when it is empty, the other three are ignored even if set.
    if (stored.width.isEmpty())
        return placement;

    // From here on the window stands where the properties say, by default at
    // the design position, the top-left corner.
    QPoint topLeft(0, 0);
    if (const auto width = integer(stored.width))
        placement.size.setWidth(*width);
    if (const auto height = integer(stored.height))
        placement.size.setHeight(*height);
    if (const auto left = integer(stored.left))
        topLeft.setX(*left);
    if (const auto top = integer(stored.top))
        topLeft.setY(*top);

    // A window left on a monitor that is gone would be out of reach.
    if (onSomeScreen(QRect(topLeft, placement.size), screens))
        placement.topLeft = topLeft;
    return placement;
}

QRect FormGeometry::fitted(const QRect &frame, const QList<QRect> &available)
{
    if (available.isEmpty() || frame.isEmpty())
        return frame;
    QRegion free;
    for (const QRect &area : available)
        free += area;
    // The areas count as one region, so a frame spanning two adjoining ones stays put.
    if ((QRegion(frame) - free).isEmpty())
        return frame;

    QRect target = available.first();
    qint64 most = 0;
    for (const QRect &area : available) {
        const QRect common = area & frame;
        // A disjoint area gives 0 and cannot displace the primary; 64 bits keep the product from
        // overflowing.
        const qint64 size = qint64(common.width()) * common.height();
        if (size > most) {
            most = size;
            target = area;
        }
    }
    // Shrinking first keeps the upper bounds below from falling under the lower ones, as qBound
    // requires. With right() the last pixel inside, an area 1920 wide from 0 lets a 672 wide frame
    // start at 1248 at most.
    QRect placed(frame.topLeft(), frame.size().boundedTo(target.size()));
    placed.moveLeft(qBound(target.left(), placed.left(), target.right() + 1 - placed.width()));
    placed.moveTop(qBound(target.top(), placed.top(), target.bottom() + 1 - placed.height()));
    return placed;
}
