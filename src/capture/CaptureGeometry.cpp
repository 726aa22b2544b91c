/*
 * Turns pointer positions and arrow keys into changes of the selection rectangle, and derives from
 * it the handles, outlines, image source and toolbar position. GetFlag hit-tests a point, and
 * ChangeRect reads the flag kept in Selection to know which edges follow the pointer. Edges may
 * cross while dragging: frameOutline and GetRectImg cope with that, and normaliseOnRelease puts
 * them back in order. DrawMyR and DrawRectD keep ltpoint, which GetRectImg needs up to date.
 */
#include "CaptureGeometry.h"

#include <cstdlib>
#include <utility>

// The order is a contract: even indices are corners, odd ones edge middles, and GetFlag,
// cursorForFlag and ChangeRect rely on these numbers.
HandlePoints RectToPoints(const Rect &rt)
{
    // C++ division truncates toward zero, as the handle rule wants.
    const int midX = (rt.Right - rt.Left) / 2 + rt.Left;
    // With Top 10 and Bottom 5 the half is -5 / 2 = -2, so midY is 8, not 7.
    const int midY = (rt.Bottom - rt.Top) / 2 + rt.Top;
    return {QPoint(rt.Left, rt.Top),     QPoint(rt.Left, midY),  QPoint(rt.Left, rt.Bottom),
            QPoint(midX, rt.Bottom),     QPoint(rt.Right, rt.Bottom), QPoint(rt.Right, midY),
            QPoint(rt.Right, rt.Top),    QPoint(midX, rt.Top)};
}

Rect handleSquare(QPoint pt, int d)
{
    // For d = 4 at x = 10 the square covers columns 8 to 11, one more before the point than after
    // it.
    return Rect::fromXYWH(pt.x() - d / 2, pt.y() - d / 2, d, d);
}

// A later match replaces an earlier one, so at (Left, Top) the top line's 7 wins over the left
// line's 1. The right and bottom lines lie on Right and Bottom themselves, just outside what
// rt.contains accepts. Off all four lines, j comes back unchanged.
int LineCursor(const Rect &rt, QPoint pt, int j)
{
    int result = j;
    if (Rect::fromXYWH(rt.Left, rt.Top, 1, rt.height()).contains(pt))
        result = 1;
    if (Rect::fromXYWH(rt.Left, rt.Bottom, rt.width(), 1).contains(pt))
        result = 3;
    if (Rect::fromXYWH(rt.Right, rt.Top, 1, rt.height()).contains(pt))
        result = 5;
    if (Rect::fromXYWH(rt.Left, rt.Top, rt.width(), 1).contains(pt))
        result = 7;
    return result;
}

int GetFlag(const Selection &s, QPoint pt)
{
    int result = s.rt.contains(pt) ? kFlagInside : kFlagOutside;
    // Handles overlap on a tiny selection; the lowest index wins.
    for (int i = 0; i < 8; ++i) {
        if (handleSquare(s.pts[i], s.dPointWidth).contains(pt)) {
            result = i;
            break;
        }
    }
    // The sign test matters because kFlagInside is -2, which is even too and would otherwise pass
    // for a corner and skip the line test.
    const bool cornerHandle = result >= 0 && result % 2 == 0;
    return cornerHandle ? result : LineCursor(s.rt, pt, result);
}

Qt::CursorShape cursorForFlag(int flag)
{
    switch (flag) {
    case 0:
    case 4:
        return Qt::SizeFDiagCursor;
    case 2:
    case 6:
        return Qt::SizeBDiagCursor;
    case 1:
    case 5:
        return Qt::SizeHorCursor;
    case 3:
    case 7:
        return Qt::SizeVerCursor;
    case kFlagInside:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// Works in steps: temppoint must hold the pointer position of the previous call. Dragging a handle
// is not limited to the client area and may invert rt. ltpoint is not updated here.
void ChangeRect(Selection &s, QPoint pt, QSize client)
{
    int dx = pt.x() - s.temppoint.x();
    int dy = pt.y() - s.temppoint.y();
    Rect &rt = s.rt;
    switch (s.flag) {
    case 0: rt.Left += dx; rt.Top += dy; break;
    case 1: rt.Left += dx; break;
    case 2: rt.Left += dx; rt.Bottom += dy; break;
    case 3: rt.Bottom += dy; break;
    case 4: rt.Right += dx; rt.Bottom += dy; break;
    case 5: rt.Right += dx; break;
    case 6: rt.Right += dx; rt.Top += dy; break;
    case 7: rt.Top += dy; break;
    case kFlagInside: rt = moveInside(rt, dx, dy, client); break;
    default:
        break;
    }
    // Stored even when moveInside stopped the move. With Right 98 in a client 100 wide, a step of
    // +5 moves by 2, and a following step of -5 moves the full 5 back.
    s.temppoint = pt;
    s.pts = RectToPoints(rt);
}

Rect moveInside(const Rect &rt, int dx, int dy, QSize client)
{
    if (rt.Top + dy < 0)
        dy = -rt.Top;
    // Tested after the top edge, so the bottom wins when rt is taller than the client: Top 0 and
    // Bottom 120 in a height of 100 end at -20 and 100. The horizontal pair works alike.
    if (rt.Bottom + dy > client.height())
        dy = client.height() - rt.Bottom;
    if (rt.Left + dx < 0)
        dx = -rt.Left;
    if (rt.Right + dx > client.width())
        dx = client.width() - rt.Right;
    return {rt.Left + dx, rt.Top + dy, rt.Right + dx, rt.Bottom + dy};
}

std::optional<Rect> keyStep(const Rect &rt, int key, Qt::KeyboardModifiers modifiers, QSize client)
{
    int dx = 0;
    int dy = 0;
    switch (key) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return std::nullopt;
    }
    // The keypad's arrows are arrows too.
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier)
        return moveInside(rt, dx, dy, client);
    const bool horizontal = dx != 0;
    Rect to = rt;
    // A reference into the copy, so the steps below change `to` while rt stays as it was.
    int &edge = horizontal ? to.Right : to.Bottom;
    const int side = horizontal ? rt.width() : rt.height();
    const int limit = horizontal ? client.width() : client.height();
    if (modifiers == Qt::ShiftModifier) {
        // At the limit the rectangle is returned unchanged rather than as nothing: the key still
        // counts as handled.
        if (edge < limit)
            ++edge;
    } else if (modifiers == Qt::ControlModifier) {
        if (side > kMinKeySide)
            --edge;
    } else {
        return std::nullopt;
    }
    return to;
}

// Equal y with different x still gives an outline, of height 0. From (10, 20) to (4, 26) the
// result is x 4, y 20, width 6, height 6.
std::optional<Outline> DrawRect(QPoint bp, QPoint ep)
{
    const int w = std::abs(bp.x() - ep.x());
    const int h = std::abs(bp.y() - ep.y());
    if (bp.x() < ep.x())
        return bp.y() < ep.y() ? Outline{bp.x(), bp.y(), w, h} : Outline{bp.x(), bp.y() - h, w, h};
    if (bp.x() > ep.x())
        return bp.y() > ep.y() ? Outline{ep.x(), ep.y(), w, h} : Outline{bp.x() - w, bp.y(), w, h};
    return std::nullopt;
}

// When both x are equal, neither branch runs and rt keeps its previous value; ltpoint and pts are
// then derived from that one.
std::optional<Outline> DrawMyR(Selection &s)
{
    const QPoint b = s.beginpoint;
    const QPoint e = s.endpoint;
    const std::optional<Outline> outline = DrawRect(b, e);
    if (b.x() < e.x())
        s.rt = b.y() < e.y() ? Rect{b.x(), b.y(), e.x(), e.y()} : Rect{b.x(), e.y(), e.x(), b.y()};
    else if (b.x() > e.x())
        s.rt = b.y() > e.y() ? Rect{e.x(), e.y(), b.x(), b.y()} : Rect{e.x(), b.y(), b.x(), e.y()};
    s.ltpoint = QPoint(s.rt.Left, s.rt.Top);
    s.pts = RectToPoints(s.rt);
    return outline;
}

std::optional<Outline> frameOutline(const Rect &rt)
{
    const int w = rt.width();
    const int h = rt.height();
    if (w == 0 || h == 0)
        return std::nullopt;
    // With Left 10 and Right 4, w is -6, so the outline starts at Right = 4 and is 6 wide.
    return Outline{w > 0 ? rt.Left : rt.Right, h > 0 ? rt.Top : rt.Bottom, std::abs(w), std::abs(h)};
}

std::optional<Outline> DrawRectD(Selection &s)
{
    const std::optional<Outline> outline = frameOutline(s.rt);
    // An empty frame leaves ltpoint at its last drawn position.
    if (outline)
        s.ltpoint = QPoint(outline->x, outline->y);
    return outline;
}

// Columns 10 to 30 give 10 to 29, a width of 19. A selection of width 0 gives a width of -1, the
// inverted case that CopyImg handles.
Rect GetRectImg(const Selection &s)
{
    const QPoint lt = s.ltpoint;
    return {lt.x(), lt.y(), lt.x() + std::abs(s.rt.width()) - 1, lt.y() + std::abs(s.rt.height()) - 1};
}

void CopyImg(QImage &b, const QImage &c, const Rect &r)
{
    // Only a degenerate source (a selection of width or height 0) is
    // inverted, and then it is one pixel wide: the normalised copy is exact.
    const QRect source(QPoint(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom)),
                       QSize(std::abs(r.width()), std::abs(r.height())));
    // The empty case must not reach copy(): a null rectangle, as from a 1 by 1 selection, would
    // make QImage copy the whole image.
    b = source.isEmpty() ? QImage() : c.copy(source);
}

void normaliseOnRelease(Rect &rt)
{
    const int w = rt.width();
    const int h = rt.height();
    // A rectangle with a zero side matches no branch and stays as it is.
    if (w > 0 && h < 0) {
        std::swap(rt.Top, rt.Bottom);
    } else if (w < 0 && h < 0) {
        std::swap(rt.Top, rt.Bottom);
        std::swap(rt.Left, rt.Right);
    } else if (w < 0 && h > 0) {
        std::swap(rt.Left, rt.Right);
    }
}

QPoint ToolBarPos(const Rect &rt, QSize panel, int clientHeight, int dPointWidth)
{
    const int xr = std::max(rt.Right, rt.Left);
    const int x = panel.width() > xr ? 0 : xr - panel.width();
    const int yb = std::max(rt.Bottom, rt.Top);
    // Above the selection if there is no room below: client height 600, bottom edge 590, selection
    // height 100, panel height 30 and dPointWidth 4 give 590 - 100 - 30 - 8 = 452.
    const int y = clientHeight > yb + panel.height()
                      ? yb + 2 * dPointWidth
                      : yb - std::abs(rt.height()) - panel.height() - 2 * dPointWidth;
    return {x, y};
}
