/*
 * Paints outlines and handles as filled rectangles and reports the regions they cover. Painting
 * and region functions share outlineStrips and handleSquares, so what is repainted matches what is
 * drawn; a change to the shape belongs in those two. coalesced then trades some extra pixels for
 * fewer rectangles.
 */
#include "CapturePaint.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>

// For x 10, width 20 and a 3-pixel pen, `before` is 1 and the strips span columns 9 to 31, one
// pixel either side of columns 10 and 30.
std::array<QRect, 4> outlineStrips(const Outline &o, int penWidth)
{
    const int before = (penWidth - 1) / 2;
    const int x = o.x - before;
    const int y = o.y - before;
    return {QRect(x, y, o.width + penWidth, penWidth),
            QRect(x, y + o.height, o.width + penWidth, penWidth),
            QRect(x, y, penWidth, o.height + penWidth),
            QRect(x + o.width, y, penWidth, o.height + penWidth)};
}

namespace {
qint64 area(const QRect &r)
{
    // Widened before multiplying, so a large bounding rectangle cannot overflow int.
    return qint64(r.width()) * r.height();
}
} // namespace

QRegion coalesced(const QRegion &region, qint64 slack)
{
    struct Group {
        QRect rect;
        qint64 pixels;
    };
    std::vector<Group> groups;
    groups.reserve(std::size_t(region.rectCount()));
    for (const QRect &r : region)
        groups.push_back({r, area(r)});
    // A join can make further joins worth it, so the scan runs until a pass
    // joins nothing; each pass goes on from where it joined.
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            for (std::size_t j = i + 1; j < groups.size();) {
                const QRect &a = groups[i].rect;
                const QRect &b = groups[j].rect;
                const QRect both(QPoint(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                                 QPoint(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
                // The slack holds for each join, not in total. Two 10 by 10 squares with a gap of
                // 10 between them have 200 pixels and a common box of 300, so the default slack
                // joins them.
                if (area(both) <= groups[i].pixels + groups[j].pixels + slack) {
                    groups[i] = {both, area(both)};
                    // The last group fills the gap, so j stays put to test it next. Each join
                    // removes a group, which is why the passes end.
                    groups[j] = groups.back();
                    groups.pop_back();
                    joined = true;
                } else {
                    ++j;
                }
            }
        }
    }
    QRegion cover;
    // Grown boxes may overlap one another, so they are united rather than set as they are.
    for (const Group &g : groups)
        cover += g.rect;
    return cover;
}

QRect toQRect(const Rect &r)
{
    // Built from a size, because QRect's own right and bottom are inclusive while Right and Bottom
    // are exclusive.
    return QRect(QPoint(r.Left, r.Top), QSize(r.width(), r.height()));
}

void drawOutline(QPainter &g, const Outline &o, const QColor &color, int penWidth)
{
    // The strips overlap at the corners, so a translucent colour would be blended twice there.
    for (const QRect &strip : outlineStrips(o, penWidth))
        g.fillRect(strip, color);
}

QRegion outlineRegion(const Outline &o, int penWidth)
{
    QRegion region;
    for (const QRect &strip : outlineStrips(o, penWidth))
        region += strip;
    return region;
}

std::array<QRect, 8> handleSquares(const HandlePoints &pts, int d)
{
    std::array<QRect, 8> squares;
    for (std::size_t i = 0; i < pts.size(); ++i)
        squares[i] = toQRect(handleSquare(pts[i], d));
    return squares;
}

void DrawPoints(QPainter &g, const HandlePoints &pts, int d, const QColor &color)
{
    for (const QRect &square : handleSquares(pts, d))
        g.fillRect(square, color);
}

QRegion handlesRegion(const HandlePoints &pts, int d)
{
    std::array<QRect, 8> squares = handleSquares(pts, d);
    // Handles apart from each other, as on any but the smallest selection,
    // already are the region's bands: taking them as they are saves a
    // union per handle. Bands must neither touch nor share rows.
    std::sort(squares.begin(), squares.end(), [](const QRect &a, const QRect &b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    bool banded = d > 0;
    for (std::size_t i = 0; banded && i + 1 < squares.size(); ++i) {
        const QRect &a = squares[i];
        const QRect &b = squares[i + 1];
        // All squares have side d, so equal tops mean equal rows. With d = 4 and a top of 8, the
        // bottom is 11 and the next row of squares must start at 13 or later.
        banded = a.top() == b.top() ? b.left() > a.right() + 1 : b.top() > a.bottom() + 1;
    }
    QRegion region;
    if (banded) {
        region.setRects(squares.data(), int(squares.size()));
        return region;
    }
    for (const QRect &square : squares)
        region += square;
    return region;
}

QFont captureFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSize(9);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
