#pragma once

#include "CaptureGeometry.h"

#include <QColor>
#include <QFont>
#include <QRegion>
#include <array>

class QPainter;

// The overlay's drawing primitives, with the pixel rules of the selection:
// integer outlines cover width + 1 and height + 1 pixels, handle squares are
// filled exactly. They fill pixel strips, so anti-aliasing never blurs them.

inline constexpr QRgb kCaptureRed = 0xFFFF0000;

// Outline drawn with a pen `penWidth` pixels wide, centred on the edges.
void drawOutline(QPainter &g, const Outline &o, const QColor &color, int penWidth = 1);
QRegion outlineRegion(const Outline &o, int penWidth = 1);
// The strips that drawOutline fills.
std::array<QRect, 4> outlineStrips(const Outline &o, int penWidth = 1);

void DrawPoints(QPainter &g, const HandlePoints &pts, int d, const QColor &color);
QRegion handlesRegion(const HandlePoints &pts, int d);
// The squares that DrawPoints fills.
std::array<QRect, 8> handleSquares(const HandlePoints &pts, int d);

QRect toQRect(const Rect &r);

// A cover of `region` by few rectangles: neighbours are joined while the
// pixels added stay under `slack`. Repainting a few larger rectangles costs
// less than many small ones.
QRegion coalesced(const QRegion &region, qint64 slack = 4096);

// 宋体 9 pt, falling back to an installed CJK font of the same size.
QFont captureFont();
