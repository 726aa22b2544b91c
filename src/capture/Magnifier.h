#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRegion>
#include <QString>

class QPainter;

struct TMagnify {
    float mgfWidth = 0;
    float mgfHeight = 0;
    float bdWidth = 0;
    float bgWidth = 0;
    float bgHeight = 0;
};

// The magnifier next to the pointer before the first release: the screen
// image around the pointer enlarged n times, a cross-hair and the colour
// readout of the pixel under the pointer.
class Magnifier {
public:
    void InitMagnifyPara();
    // Readout for the pointer at (x, y) of the screen image.
    void GetColorCur(int x, int y, const QImage &fsbt);
    // Paints onto the overlay; `img` is the enlarged picture's source and
    // `panelColor` the colour of the panel behind it.
    void Magnify(QPainter &g, const QImage &img, const QColor &panelColor) const;

    // Where the picture lands once the jumps near the right and bottom
    // edges of a screen image of size `screen` are made.
    QRectF pictureRect(QSize screen) const;
    QRectF sourceRect() const;
    QString readoutText() const;
    // Every pixel Magnify may touch.
    QRegion paintedRegion(QSize screen) const;

    const TMagnify &mgf() const { return m_mgf; }
    QPoint p1() const { return m_p1; }
    quint32 color1() const { return m_color1; }

private:
    QPointF textOrigin(const QRectF &picture) const;

    TMagnify m_mgf;
    float n = 2.0f;
    QRectF rtsl;
    QPoint m_p1;
    quint32 m_color1 = 0; // red in the lowest byte, then green, then blue
};
