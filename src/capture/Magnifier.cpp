/*
 * Shows the pixels around the pointer enlarged in a small panel, with a cross-hair and a readout
 * of position and colour. InitMagnifyPara must run first; GetColorCur then takes each new pointer
 * position and drops whatever was derived from the last one. Magnify has two ways to paint: at
 * scale 1, with an RGB32 image and a glyph for each character, it copies a panel prepared by
 * compose; otherwise it paints step by step through the painter. paintedRegion tells what a
 * repaint must cover. The const methods fill shared caches, so they are not independent of each
 * other.
 */
#include "Magnifier.h"

#include "CapturePaint.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
const QColor kWhite(0xFF, 0xFF, 0xFF);
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop;
const QSizeF kTextBox(400, 100);
} // namespace

void Magnifier::InitMagnifyPara(qreal scale)
{
    // A zero or negative scale would break the divisions by m_scale, so it becomes 1.
    m_scale = scale > 0 ? scale : 1;
    m_p1 = QPoint(0, 0);
    m_mgf = {120, 90, 1, 120 + 3, 90 + 38};
    m_font = captureFont();
    // The font and scale may have changed, so the glyphs and their drawn cells go as well;
    // GetColorCur keeps those two.
    m_glyphsReady = false;
    m_cells = {};
    m_readoutReady = false;
    m_placed = false;
    m_textLaidOut = false;
    m_composedReady = false;
    m_painted.reset();
}

const QString &Magnifier::readout() const
{
    if (!m_readoutReady) {
        m_readout = readoutText();
        m_readoutReady = true;
    }
    return m_readout;
}

void Magnifier::prepareGlyphs() const
{
    if (m_glyphsReady)
        return;
    // Set before anything can fail, so an unusable font is not tried again until the next
    // InitMagnifyPara.
    m_glyphsReady = true;
    m_glyphs = {};
    m_raw = QRawFont::fromFont(m_font);
    const QFontMetricsF metrics(m_font);
    m_ascent = metrics.ascent();
    m_lineSpacing = metrics.lineSpacing();
    if (!m_raw.isValid())
        return;
    // Has to hold every character that readoutChars can print, the minus of negative coordinates
    // included. One missing here makes both layouts give up, and Magnify falls back to drawText.
    // The line break is handled by the layouts themselves.
    for (const char c : QByteArray("0123456789ABCDEF,#RGB:() -")) {
        const QList<quint32> indexes = m_raw.glyphIndexesForString(QString(QLatin1Char(c)));
        // Index 0 is the font's missing glyph, so such a character stays without an entry; the
        // space is let through because it has nothing to show.
        if (indexes.size() != 1 || (indexes.front() == 0 && c != ' '))
            continue;
        const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(indexes);
        m_glyphs[uchar(c)] = Glyph{indexes.front(), advances.front().x(), m_raw.boundingRect(indexes.front())};
    }
}

// Lays out the readout at fractional positions for the step by step painting. m_runs is emptied
// first and filled only at the end, so a character without a glyph leaves it empty and the caller
// uses drawText.
void Magnifier::placeReadout() const
{
    if (m_placed)
        return;
    m_placed = true;
    prepareGlyphs();
    m_runs.reset();
    std::vector<QGlyphRun> runs;
    QRectF ink;
    const QStringList lines = readout().split(QChar(10));
    for (qsizetype line = 0; line < lines.size(); ++line) {
        QList<quint32> indexes;
        QList<QPointF> positions;
        QPointF pen(0, m_ascent + line * m_lineSpacing);
        for (const QChar c : lines[line]) {
            const std::optional<Glyph> &glyph = c.unicode() < 128 ? m_glyphs[c.unicode()] : std::nullopt;
            if (!glyph)
                return;
            indexes << glyph->index;
            positions << pen;
            ink |= glyph->ink.translated(pen);
            pen.rx() += glyph->advance;
        }
        QGlyphRun run;
        run.setRawFont(m_raw);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        runs.push_back(run);
    }
    m_runs = std::move(runs);
    m_ink = ink;
}

void Magnifier::GetColorCur(int x, int y, const QImage &fsbt)
{
    // x and y are device pixels, while rtsl is in logical units: dividing by m_scale converts
    // them, and the 2 keeps the picture clear of the pointer.
    rtsl = QRectF(x / m_scale + 2, y / m_scale + 2, m_mgf.mgfWidth, m_mgf.mgfHeight);
    m_p1 = QPoint(x, y);
    // A point off the image reads as black instead of an invalid pixel.
    const QRgb rgb = fsbt.valid(x, y) ? fsbt.pixel(x, y) : 0;
    // Red goes into the lowest byte, so the hex number reads blue, green, red: a pixel of red
    // 0x12, green 0x34 and blue 0x56 shows as #563412 and RGB:(18,52,86).
    m_color1 = quint32(qRed(rgb)) | quint32(qGreen(rgb)) << 8 | quint32(qBlue(rgb)) << 16;
    m_readoutReady = false;
    m_placed = false;
    m_textLaidOut = false;
    m_composedReady = false;
    // Each cache that depends on the position or the colour is dropped here. One left valid would
    // show the old readout or repaint the old place.
    m_painted.reset();
}

// Moves the picture to the other side of the pointer where the panel would cross the right or
// bottom edge. At scale 1 on a width of 1920, x 1802 with a bgWidth of 123 gives 1928, so the
// picture moves to 1679. rtsl itself is left alone, since logicalSource needs it unflipped.
QRectF Magnifier::logicalPicture(QSize screen) const
{
    QRectF r = rtsl;
    if (r.x() + m_mgf.bgWidth + 3 > screen.width() / m_scale)
        r.moveLeft(r.x() - m_mgf.bgWidth);
    if (r.y() + m_mgf.bgHeight + 3 > screen.height() / m_scale)
        r.moveTop(r.y() - m_mgf.bgHeight);
    return r;
}

QRectF Magnifier::logicalSource() const
{
    // Taken from rtsl and not from logicalPicture, so the enlarged pixels stay those around the
    // pointer when the panel flips to its other side.
    return QRectF(rtsl.x() - m_mgf.mgfWidth / 2 / n - 1, rtsl.y() - m_mgf.mgfHeight / 2 / n - 1,
                  rtsl.width() / n, rtsl.height() / n);
}

QRectF Magnifier::pictureRect(QSize screen) const
{
    const QRectF r = logicalPicture(screen);
    return QRectF(r.topLeft() * m_scale, r.size() * m_scale);
}

QRectF Magnifier::sourceRect() const
{
    const QRectF r = logicalSource();
    return QRectF(r.topLeft() * m_scale, r.size() * m_scale);
}

QRect Magnifier::toDevice(const QRectF &logical) const
{
    if (m_scale == 1)
        return logical.toAlignedRect();
    // Scaled edges fall between device pixels; a pixel more on each side
    // holds whatever the painter rounds to.
    return QRectF(logical.topLeft() * m_scale, logical.size() * m_scale).toAlignedRect().adjusted(-1, -1, 1, 1);
}

Magnifier::ReadoutChars Magnifier::readoutChars() const
{
    ReadoutChars out;
    const int n = std::snprintf(out.text.data(), out.text.size(), "%d,%d  #%.6X\nRGB:(%u,%u,%u)", m_p1.x(), m_p1.y(),
                                unsigned(m_color1), unsigned(m_color1 & 0xFF), unsigned((m_color1 >> 8) & 0xFF),
                                unsigned((m_color1 >> 16) & 0xFF));
    // snprintf returns the length it would have needed, which can exceed the buffer, or a negative
    // value on error; the clamp keeps the size within what was written.
    out.size = std::clamp(n, 0, int(out.text.size()) - 1);
    return out;
}

QString Magnifier::readoutText() const
{
    const ReadoutChars chars = readoutChars();
    return QString::fromLatin1(chars.text.data(), chars.size);
}

QPointF Magnifier::textOrigin(const QRectF &picture) const
{
    return QPointF(picture.x() + 3, picture.y() + m_mgf.mgfHeight + 6);
}

namespace {
// Expects 32-bit pixels. The rectangle is cut to the image first, since the rows are written
// without further checks.
void fillIn(QImage &image, const QRect &rect, QRgb color)
{
    const QRect r = rect & image.rect();
    if (r.isEmpty())
        return;
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(bits + y * stride);
        std::fill(line + r.left(), line + r.right() + 1, quint32(color));
    }
}

// Where the centres of `count` target pixels spread over [start, start +
// length) fall, as whole source pixels.
std::vector<int> sourcePixels(qreal start, qreal length, int count)
{
    std::vector<int> at(std::size_t(count > 0 ? count : 0));
    // Samples at pixel centres: start 10, length 60 and count 120 give 10.25, 10.75 and 11.25, so
    // columns 10, 10 and 11. floor, unlike a plain cast, keeps -0.5 at -1, off the image.
    for (int i = 0; i < count; ++i)
        at[std::size_t(i)] = int(std::floor(start + (i + 0.5) * length / count));
    return at;
}
} // namespace

// Writes mgfWidth by mgfHeight pixels at `to` by picking the nearest source pixel; the caller
// provides the room. Both images must have 32-bit pixels, which composed checks for img. Pixels
// off the image get the colour `outside`.
void Magnifier::enlarge(const QImage &img, uchar *to, qsizetype stride, QRgb outside) const
{
    const int width = int(m_mgf.mgfWidth);
    const int height = int(m_mgf.mgfHeight);
    const int sourceWidth = img.width();
    const int sourceHeight = img.height();
    const QRectF s = logicalSource();
    const std::vector<int> columns = sourcePixels(s.x(), s.width(), width);
    const std::vector<int> rows = sourcePixels(s.y(), s.height(), height);
    // The columns that fall on the image, as one run.
    int first = 0;
    // The columns never decrease, so those on the image form one run from first up to, not
    // including, end. With none on the image the run is empty and the fills cover the whole row.
    while (first < width && columns[std::size_t(first)] < 0)
        ++first;
    int end = first;
    while (end < width && columns[std::size_t(end)] < sourceWidth)
        ++end;
    // Each source column twice, from an even target column on.
    bool doubled = true;
    // Columns 10, 10, 11, 11 pass. A start of 10.5 gives 10, 11, 11, 12 and takes the plain loop
    // instead.
    for (int x = 0; x < width && doubled; ++x)
        doubled = columns[std::size_t(x)] == columns[0] + x / 2;
    const uchar *sourceBits = img.constBits();
    const qsizetype sourceStride = img.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(to + y * stride);
        const int sy = rows[std::size_t(y)];
        if (y > 0 && sy == rows[std::size_t(y) - 1]) {
            // The same source row again: enlarged, rows repeat.
            std::memcpy(line, to + (y - 1) * stride, std::size_t(width) * 4);
            continue;
        }
        if (sy < 0 || sy >= sourceHeight) {
            std::fill(line, line + width, quint32(outside));
            continue;
        }
        const auto *from = reinterpret_cast<const quint32 *>(sourceBits + sy * sourceStride);
        std::fill(line, line + first, quint32(outside));
        if (doubled) {
            // Two target pixels per source pixel, stored as one.
            int x = first;
            if ((x & 1) && x < end) {
                line[x] = from[columns[std::size_t(x)]];
                ++x;
            }
            // x can equal width when the run is empty, and columns must not be read there.
            const quint32 *source = from + (x < end ? columns[std::size_t(x)] : 0);
            for (; x + 1 < end; x += 2, ++source) {
                // The factor repeats the 32-bit pixel in both halves of the 64-bit value, so byte
                // order does not matter; memcpy avoids an unaligned write.
                const quint64 pair = quint64(*source) * 0x100000001ull;
                std::memcpy(line + x, &pair, 8);
            }
            // A run that ends on an odd column has one pixel left without a partner.
            if (x < end)
                line[x] = from[columns[std::size_t(x)]];
        } else {
            for (int x = first; x < end; ++x)
                line[x] = from[columns[std::size_t(x)]];
        }
        std::fill(line + end, line + width, quint32(outside));
    }
}

// Returns the character's picture on the given panel colour, drawn at first use. The smoothed
// edges contain that colour, so another colour empties the whole cache. The glyph must come from
// layoutText, which guarantees its entry in m_glyphs.
const Magnifier::Cell &Magnifier::cell(const PlacedGlyph &glyph, QRgb panel) const
{
    if (panel != m_cellsPanel) {
        m_cells = {};
        m_cellsPanel = panel;
    }
    std::optional<Cell> &cached = m_cells[uchar(glyph.c)];
    if (cached)
        return *cached;
    Cell made;
    const QRectF ink = m_glyphs[uchar(glyph.c)]->ink;
    if (!ink.isEmpty()) {
        // Drawn by the toolkit itself onto the same colour: the very pixels
        // it would paint on the panel.
        const int ox = 3 - int(std::floor(ink.left()));
        // Leaves a margin of at least 3 pixels before the ink, since smoothing can reach past its
        // bounds: a top of -9.2 gives oy 13, so the ink starts at 3.8.
        const int oy = 3 - int(std::floor(ink.top()));
        QImage drawn(int(std::ceil(ink.right())) + ox + 4, int(std::ceil(ink.bottom())) + oy + 4, QImage::Format_RGB32);
        drawn.fill(panel);
        {
            QPainter p(&drawn);
            // drawGlyphs adds the glyph's pen, so it is subtracted here to land on (ox, oy).
            drawGlyphs(p, QPoint(ox, oy) - glyph.pen, {&glyph});
        }
        QRect changed;
        for (int y = 0; y < drawn.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
            for (int x = 0; x < drawn.width(); ++x)
                if (line[x] != panel)
                    changed |= QRect(x, y, 1, 1);
        }
        if (!changed.isEmpty()) {
            made.image = drawn.copy(changed);
            // Relative to the pen, so that compose can place the cropped picture by adding pen and
            // offset.
            made.offset = changed.topLeft() - QPoint(ox, oy);
        }
    }
    // A character without ink, such as the space, is stored with a null image and is not tried
    // again.
    cached = std::move(made);
    return *cached;
}

void Magnifier::drawGlyphs(QPainter &g, QPoint origin, const std::vector<const PlacedGlyph *> &glyphs) const
{
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (const PlacedGlyph *glyph : glyphs) {
        indexes << glyph->index;
        positions << QPointF(glyph->pen);
    }
    QGlyphRun run;
    run.setRawFont(m_raw);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    g.setPen(kWhite);
    g.drawGlyphRun(QPointF(origin), run);
}

// The counterpart of placeReadout for the composed panel, with glyphs on whole pixels so that one
// cached cell fits wherever the character stands. A missing glyph leaves m_placedGlyphs empty,
// which makes composed answer false.
void Magnifier::layoutText() const
{
    if (m_textLaidOut)
        return;
    m_textLaidOut = true;
    prepareGlyphs();
    m_placedGlyphs.reset();
    m_glyphInk = QRectF();
    if (!m_raw.isValid())
        return;
    const ReadoutChars chars = readoutChars();
    std::vector<PlacedGlyph> placed;
    placed.reserve(std::size_t(chars.size));
    QRectF glyphInk;
    QPointF pen(0, m_ascent);
    for (int i = 0; i < chars.size; ++i) {
        const char c = chars.text[std::size_t(i)];
        if (c == '\n') {
            pen = QPointF(0, pen.y() + m_lineSpacing);
            continue;
        }
        const std::optional<Glyph> &glyph = uchar(c) < 128 ? m_glyphs[uchar(c)] : std::nullopt;
        if (!glyph)
            return;
        // On whole pixels, each character always looks the same.
        const QPoint at(int(std::lround(pen.x())), int(std::lround(pen.y())));
        placed.push_back({c, glyph->index, at});
        glyphInk |= glyph->ink.translated(at);
        // The pen keeps its fraction, so rounding does not add up: an advance of 6.4 places glyphs
        // at 0, 6, 13 and 19.
        pen.rx() += glyph->advance;
    }
    m_placedGlyphs = std::move(placed);
    m_glyphInk = glyphInk;
}

// Decides between the two ways of painting. It also runs layoutText, so a true result guarantees
// that compose can read m_placedGlyphs.
bool Magnifier::composed(const QImage &img) const
{
    if (m_scale != 1 || img.format() != QImage::Format_RGB32)
        return false;
    layoutText();
    return m_placedGlyphs.has_value();
}

void Magnifier::compose(const QImage &img, const QColor &panelColor) const
{
    const QRectF r = logicalPicture(img.size());
    const QPoint panelAt(int(r.x()) - 1, int(r.y()) - 1);
    const QRect panelRect(0, 0, int(m_mgf.bgWidth), int(m_mgf.bgHeight));
    const QRgb panel = panelColor.rgb();
    if (m_panel.size() != panelRect.size() || m_panel.format() != QImage::Format_RGB32)
        m_panel = QImage(panelRect.size(), QImage::Format_RGB32);
    m_panel.fill(panel);

    // Picture, outline and cross-hair in the order and the places of the
    // step by step painting; the text lies between the last two.
    const QPoint pictureAt = QPoint(int(r.x()), int(r.y())) - panelAt;
    const qsizetype stride = m_panel.bytesPerLine();
    // Off-image pixels get the panel colour, just as the other path leaves its panel fill visible
    // there.
    enlarge(img, m_panel.bits() + pictureAt.y() * stride + pictureAt.x() * 4, stride, panel);
    const int x = pictureAt.x();
    const int y = pictureAt.y();
    const int w = int(r.width());
    const int h = int(r.height());
    for (const QRect &strip : {QRect(x, y, w + 1, 1), QRect(x, y + h, w + 1, 1), QRect(x, y, 1, h + 1),
                               QRect(x + w, y, 1, h + 1)})
        fillIn(m_panel, strip, kWhite.rgb());

    const QPoint textAt = textOrigin(QRectF(pictureAt, r.size())).toPoint();
    uchar *panelBits = m_panel.bits();
    // Holds pointers into m_placedGlyphs. They stay valid because whatever triggers a new layout
    // also clears m_composedReady, so compose refills the list before Magnify uses it.
    m_spillGlyphs.clear();
    QRect spill;
    std::unique_ptr<QPainter> onPanel; // for a glyph that meets another one
    for (const PlacedGlyph &glyph : *m_placedGlyphs) {
        const Cell &c = cell(glyph, panel);
        if (c.image.isNull())
            continue;
        const QRect cellRect(textAt + glyph.pen + c.offset, c.image.size());
        if (!panelRect.contains(cellRect)) {
            m_spillGlyphs.push_back(&glyph);
            spill |= cellRect;
        }
        // Copied where it lands on the bare panel; blended by the toolkit
        // where it meets what is drawn there already.
        const QRect inside = cellRect & panelRect;
        const uchar *cellBits = c.image.constBits();
        const qsizetype cellStride = c.image.bytesPerLine();
        bool meets = false;
        for (int cy = inside.top(); cy <= inside.bottom() && !meets; ++cy) {
            const auto *from = reinterpret_cast<const QRgb *>(cellBits + (cy - cellRect.top()) * cellStride);
            const auto *to = reinterpret_cast<const QRgb *>(panelBits + cy * stride);
            for (int cx = inside.left(); cx <= inside.right(); ++cx)
                if (from[cx - cellRect.left()] != panel && to[cx] != panel) {
                    meets = true;
                    break;
                }
        }
        // Copying would overwrite the smoothed pixels already there, so this glyph is blended over
        // them.
        if (meets) {
            if (!onPanel)
                onPanel = std::make_unique<QPainter>(&m_panel);
            drawGlyphs(*onPanel, textAt, {&glyph});
            continue;
        }
        for (int cy = inside.top(); cy <= inside.bottom(); ++cy) {
            const auto *from = reinterpret_cast<const QRgb *>(cellBits + (cy - cellRect.top()) * cellStride);
            auto *to = reinterpret_cast<QRgb *>(panelBits + cy * stride);
            for (int cx = inside.left(); cx <= inside.right(); ++cx) {
                const QRgb pixel = from[cx - cellRect.left()];
                // Background pixels are skipped, or the cell's box would wipe out parts of a
                // neighbour.
                if (pixel != panel)
                    to[cx] = pixel;
            }
        }
    }
    onPanel.reset();
    // Beyond the panel the glyphs blend with the screen: the toolkit draws
    // them there.
    // Kept within what a repaint of the magnifier covers.
    const QRect reach = m_glyphInk.translated(textAt).toAlignedRect().adjusted(-2, -2, 2, 2);
    spill &= reach;
    // The panel is cut out because its part of the glyphs is already in m_panel; drawing it again
    // would darken or thicken the smoothed edges.
    m_spill = spill.isEmpty() ? QRegion() : QRegion(spill).subtracted(panelRect);

    fillIn(m_panel, QRect(x + 10, y + h / 2, w - 20 + 1, 1), kCaptureRed);
    fillIn(m_panel, QRect(x + w / 2, y + 10, 1, h - 20 + 1), kCaptureRed);
    // The key changes when the image's content does, so Magnify notices a different or modified
    // screen image and composes anew.
    m_composedFrom = img.cacheKey();
    m_composedPanel = panel;
    m_composedReady = true;
}

void Magnifier::Magnify(QPainter &g, const QImage &img, const QColor &panelColor) const
{
    const QRectF r = logicalPicture(img.size());
    const QRectF panel(r.x() - 1, r.y() - 1, m_mgf.bgWidth, m_mgf.bgHeight);
    if (composed(img)) {
        // Painted once per readout; the overlay may ask for it once for
        // each part of the screen it repaints.
        if (!m_composedReady || m_composedFrom != img.cacheKey() || m_composedPanel != panelColor.rgb())
            compose(img, panelColor);
        const QPoint at(int(panel.x()), int(panel.y()));
        g.drawImage(at, m_panel);
        // A clip of one rectangle keeps the toolkit on its fast path.
        for (const QRect &part : m_spill) {
            g.save();
            // Intersecting keeps the caller's clip in force, so nothing is painted outside the
            // part being repainted.
            g.setClipRect(part.translated(at), Qt::IntersectClip);
            drawGlyphs(g, textOrigin(r).toPoint(), m_spillGlyphs);
            g.restore();
        }
        return;
    }
    g.save();
    g.scale(m_scale, m_scale);
    g.fillRect(panel, panelColor);
    // Each source pixel enlarged as a block, as at scale 1.
    g.drawImage(r, img, sourceRect());

    const Outline frame{int(r.x()), int(r.y()), int(r.width()), int(r.height())};
    drawOutline(g, frame, kWhite);

    g.setPen(kWhite);
    placeReadout();
    if (m_runs) {
        for (const QGlyphRun &run : *m_runs)
            g.drawGlyphRun(textOrigin(r), run);
    } else {
        g.setFont(m_font);
        g.drawText(QRectF(textOrigin(r), kTextBox), kTextFlags, readout());
    }

    // Cross-hair, end points included.
    const int x = frame.x;
    const int y = frame.y;
    const int w = frame.width;
    const int h = frame.height;
    const QColor red = QColor::fromRgba(kCaptureRed);
    g.fillRect(QRect(x + 10, y + h / 2, w - 20 + 1, 1), red);
    g.fillRect(QRect(x + w / 2, y + 10, 1, h - 20 + 1), red);
    g.restore();
}

QRegion Magnifier::paintedRegion(QSize screen) const
{
    // Valid for one readout and one screen size; GetColorCur resets it.
    if (m_painted && m_painted->first == screen)
        return m_painted->second;
    const QRectF r = logicalPicture(screen);
    const QRectF panel(r.x() - 1, r.y() - 1, m_mgf.bgWidth, m_mgf.bgHeight);
    // The outline covers one column and one row more than the picture.
    const QRectF picture = r.adjusted(0, 0, 1, 1);
    const QRectF textBox(textOrigin(r), kTextBox);
    QRect text;
    // The comma runs layoutText first, so m_placedGlyphs is current when it is tested.
    if (m_scale == 1 && (layoutText(), m_placedGlyphs)) {
        // The margin of 2 matches `reach` in compose, which cuts the spilled glyphs to it. Change
        // both together, or glyph remains could stay on the screen.
        text = m_glyphInk.translated(textOrigin(r)).toAlignedRect().adjusted(-2, -2, 2, 2);
    } else {
        placeReadout();
        text = (m_runs ? m_ink.translated(textOrigin(r)).toAlignedRect()
                       : QFontMetrics(m_font).boundingRect(textBox.toRect(), kTextFlags, readout()))
                   .adjusted(-2, -2, 2, 2);
    }
    m_painted = {screen, QRegion(toDevice(panel)) + toDevice(picture) + toDevice(text)};
    return m_painted->second;
}
