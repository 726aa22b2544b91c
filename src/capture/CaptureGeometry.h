#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <array>
#include <optional>

// Selection geometry of the capture overlay: plain integer arithmetic on
// points and rectangles, callable without a window.

// Edge-based rectangle (Left/Top inclusive, Right/Bottom exclusive). Unlike
// QRect it may be inverted while a handle is dragged past the opposite edge.
struct Rect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    static Rect fromXYWH(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
    int width() const { return Right - Left; }
    int height() const { return Bottom - Top; }
    // Half-open: an inverted or empty rectangle contains nothing.
    bool contains(QPoint pt) const
    {
        return Left <= pt.x() && pt.x() < Right && Top <= pt.y() && pt.y() < Bottom;
    }
    friend bool operator==(const Rect &, const Rect &) = default;
};

// An outline as the drawing primitive takes it: (x, y, width, height), with a
// 1-pixel pen covering width + 1 columns and height + 1 rows.
struct Outline {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Outline &, const Outline &) = default;
};

using HandlePoints = std::array<QPoint, 8>;

// Hit flags besides the handle indices 0..7.
inline constexpr int kFlagInside = -2;
inline constexpr int kFlagOutside = -3;

// The selection part of the capture state.
struct Selection {
    Rect rt;
    HandlePoints pts{};
    int flag = kFlagOutside;
    int dPointWidth = 4;
    QPoint beginpoint;
    QPoint endpoint;
    QPoint temppoint;
    QPoint ltpoint;
};

// Handle positions of `rt`: from the top-left corner down the left side,
// along the bottom, up the right side and back along the top.
HandlePoints RectToPoints(const Rect &rt);
// The square a handle covers (the same for painting and hit testing).
Rect handleSquare(QPoint pt, int d);

int GetFlag(const Selection &s, QPoint pt);
int LineCursor(const Rect &rt, QPoint pt, int j);
Qt::CursorShape cursorForFlag(int flag);

// Moves or resizes `rt` by the pointer's step according to `flag`; a move is
// kept inside the client area.
void ChangeRect(Selection &s, QPoint pt, QSize client);

// Moves `rt` by (dx, dy), stopped flush with the client area's edges.
Rect moveInside(const Rect &rt, int dx, int dy, QSize client);

// The smallest side a key shrinks the selection to: the selection image
// (one pixel less) keeps a pixel.
inline constexpr int kMinKeySide = 2;

// The selection after a key once it exists: an arrow moves it by one pixel;
// Shift with an arrow grows it by one at its right edge (left, right) or its
// bottom edge (up, down), Ctrl with an arrow shrinks it there. It stays on
// the client area and, shrinking, no smaller than kMinKeySide. Nothing for
// any other key or modifier.
std::optional<Rect> keyStep(const Rect &rt, int key, Qt::KeyboardModifiers modifiers, QSize client);

// Outline between two points; nothing when their x coordinates are equal.
std::optional<Outline> DrawRect(QPoint bp, QPoint ep);
// Rubber band of the first drag: sets `rt`, `ltpoint` and `pts`.
std::optional<Outline> DrawMyR(Selection &s);
// The selection frame of `rt`, inverted or not, from its top-left corner;
// nothing when it is empty in either direction.
std::optional<Outline> frameOutline(const Rect &rt);
// The selection frame: sets `ltpoint` when something is drawn.
std::optional<Outline> DrawRectD(Selection &s);

// Source rectangle of the selection image: one pixel narrower and shorter
// than the selection.
Rect GetRectImg(const Selection &s);
// Copies rectangle r of c into b, resizing b; pixels outside c are black.
void CopyImg(QImage &b, const QImage &c, const Rect &r);

// Swaps inverted edges at a mouse release (widths taken before any change).
void normaliseOnRelease(Rect &rt);

// Top-left of the toolbar panel for the selection.
QPoint ToolBarPos(const Rect &rt, QSize panel, int clientHeight, int dPointWidth);
