#pragma once

#include <QImage>

// A fixed synthetic screen: 16 x 16 blocks of distinct colours, none of them
// the overlay's red or white.
inline QRgb patternPixel(int x, int y)
{
    const int bx = x / 16;
    const int by = y / 16;
    return qRgb((bx * 37) % 200, (by * 59) % 200 + 20, ((bx + by) * 23) % 200 + 10);
}

inline QImage patternScreen(QSize size)
{
    QImage screen(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(screen.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = patternPixel(x, y);
    }
    return screen;
}
