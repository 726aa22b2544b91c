#include "FormGeometry.h"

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
