#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <array>
#include <optional>
#include <vector>
#include <utility>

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
//
// Pointer, screen image and painter are in the screen's device pixels. The
// magnifier's own measures (its panel, picture, offsets and text) are made
// for the eye, in the desktop's logical pixels: `scale` device pixels each.
// So it looks the same on a scaled desktop, and the picture still shows
// each device pixel enlarged n times.
class Magnifier {
public:
    void InitMagnifyPara(qreal scale = 1);
    // Readout for the pointer at (x, y) of the screen image.
    void GetColorCur(int x, int y, const QImage &fsbt);
    // Paints onto the overlay; `img` is the enlarged picture's source and
    // `panelColor` the colour of the panel behind it.
    void Magnify(QPainter &g, const QImage &img, const QColor &panelColor) const;

    // Where the picture lands once the jumps near the right and bottom
    // edges of a screen image of size `screen` are made (device pixels).
    QRectF pictureRect(QSize screen) const;
    // The part of the screen image that the picture enlarges.
    QRectF sourceRect() const;
    QString readoutText() const;
    // Every pixel Magnify may touch.
    QRegion paintedRegion(QSize screen) const;

    const TMagnify &mgf() const { return m_mgf; }
    QPoint p1() const { return m_p1; }
    quint32 color1() const { return m_color1; }

private:
    QPointF textOrigin(const QRectF &picture) const;
    // In the magnifier's own pixels.
    QRectF logicalPicture(QSize screen) const;
    QRectF logicalSource() const;
    QRect toDevice(const QRectF &logical) const;

    TMagnify m_mgf;
    // Made once per capture: resolving the font and laying out the readout
    // cost more than the rest of a pointer move.
    QFont m_font;
    QString m_readout;
    // The readout's characters, shaped once: each move only places glyphs.
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        QRectF ink; // from the pen position on the baseline
    };
    // Made when first painted: the readout needs no font before that.
    mutable bool m_glyphsReady = false;
    mutable QRawFont m_raw;
    mutable std::array<std::optional<Glyph>, 128> m_glyphs;
    mutable qreal m_ascent = 0;
    mutable qreal m_lineSpacing = 0;
    // The readout placed from the text origin, and its ink; none when a
    // character has no shaped glyph (then it is drawn as text).
    mutable bool m_placed = false;
    mutable std::optional<std::vector<QGlyphRun>> m_runs;
    mutable QRectF m_ink;
    void prepareGlyphs() const;
    void placeReadout() const;
    mutable std::optional<std::pair<QSize, QRegion>> m_painted; // for the readout as it stands
    float n = 2.0f;
    qreal m_scale = 1;
    QRectF rtsl; // in the magnifier's own pixels
    QPoint m_p1;
    quint32 m_color1 = 0; // red in the lowest byte, then green, then blue
};
