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
    // The same text in Latin-1, formatted without allocating.
    struct ReadoutChars {
        std::array<char, 64> text{};
        int size = 0;
    };
    ReadoutChars readoutChars() const;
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
    mutable QString m_readout; // made when first needed
    mutable bool m_readoutReady = false;
    const QString &readout() const;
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

    // At scale 1 the magnifier is composed in its own pixels, which costs a
    // fraction of painting it step by step: an opaque panel with picture,
    // outline, cross-hair and the text over it, each glyph copied from a
    // cell the toolkit drew once on the panel's colour. Only what the text
    // covers beyond the panel is drawn as text.
    bool composed(const QImage &img) const;
    void compose(const QImage &img, const QColor &panelColor) const;
    void layoutText() const;
    struct Cell {
        QImage image; // the glyph on the panel's colour, cut to the pixels it changed
        QPoint offset; // of its top-left from the glyph's whole-pixel pen position
    };
    struct PlacedGlyph {
        char c;
        quint32 index;
        QPoint pen; // from the text origin, on whole pixels
    };
    const Cell &cell(const PlacedGlyph &glyph, QRgb panel) const;
    void drawGlyphs(QPainter &g, QPoint origin, const std::vector<const PlacedGlyph *> &glyphs) const;
    // The enlarged picture of `img` (RGB32), mgfWidth x mgfHeight pixels
    // `stride` bytes apart: each pixel shows the source pixel its centre
    // falls on (the toolkit's default, unsmoothed scaling), `outside` where
    // that lies beyond the image.
    void enlarge(const QImage &img, uchar *to, qsizetype stride, QRgb outside) const;
    mutable std::array<std::optional<Cell>, 128> m_cells; // by character
    mutable QRgb m_cellsPanel = 0;
    mutable bool m_textLaidOut = false;
    mutable std::optional<std::vector<PlacedGlyph>> m_placedGlyphs; // none: a character without a glyph
    mutable QRectF m_glyphInk; // the glyphs' outlines, from the text origin
    mutable bool m_composedReady = false;
    mutable qint64 m_composedFrom = 0;
    mutable QRgb m_composedPanel = 0;
    mutable QImage m_panel;
    // The glyphs that reach beyond the panel, and where.
    mutable std::vector<const PlacedGlyph *> m_spillGlyphs;
    mutable QRegion m_spill; // from the panel's top-left
    mutable std::optional<std::pair<QSize, QRegion>> m_painted; // for the readout as it stands
    float n = 2.0f;
    qreal m_scale = 1;
    QRectF rtsl; // in the magnifier's own pixels
    QPoint m_p1;
    quint32 m_color1 = 0; // red in the lowest byte, then green, then blue
};
