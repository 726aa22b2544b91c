#include "Magnifier.h"

#include "CapturePaint.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

namespace {
const QColor kWhite(0xFF, 0xFF, 0xFF);
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop;
const QSizeF kTextBox(400, 100);
} // namespace

void Magnifier::InitMagnifyPara(qreal scale)
{
    m_scale = scale > 0 ? scale : 1;
    m_p1 = QPoint(0, 0);
    m_mgf = {120, 90, 1, 120 + 3, 90 + 38};
    m_font = captureFont();
    m_glyphsReady = false;
    m_readout = readoutText();
    m_placed = false;
    m_painted.reset();
}

void Magnifier::prepareGlyphs() const
{
    if (m_glyphsReady)
        return;
    m_glyphsReady = true;
    m_glyphs = {};
    m_raw = QRawFont::fromFont(m_font);
    const QFontMetricsF metrics(m_font);
    m_ascent = metrics.ascent();
    m_lineSpacing = metrics.lineSpacing();
    if (!m_raw.isValid())
        return;
    for (const char c : QByteArray("0123456789ABCDEF,#RGB:() -")) {
        const QList<quint32> indexes = m_raw.glyphIndexesForString(QString(QLatin1Char(c)));
        if (indexes.size() != 1 || (indexes.front() == 0 && c != ' '))
            continue;
        const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(indexes);
        m_glyphs[uchar(c)] = Glyph{indexes.front(), advances.front().x(), m_raw.boundingRect(indexes.front())};
    }
}

void Magnifier::placeReadout() const
{
    if (m_placed)
        return;
    m_placed = true;
    prepareGlyphs();
    m_runs.reset();
    std::vector<QGlyphRun> runs;
    QRectF ink;
    const QStringList lines = m_readout.split(QChar(10));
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
    rtsl = QRectF(x / m_scale + 2, y / m_scale + 2, m_mgf.mgfWidth, m_mgf.mgfHeight);
    m_p1 = QPoint(x, y);
    const QRgb rgb = fsbt.valid(x, y) ? fsbt.pixel(x, y) : 0;
    m_color1 = quint32(qRed(rgb)) | quint32(qGreen(rgb)) << 8 | quint32(qBlue(rgb)) << 16;
    m_readout = readoutText();
    m_placed = false;
    m_painted.reset();
}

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

QString Magnifier::readoutText() const
{
    return QString::asprintf("%d,%d  #%.6X", m_p1.x(), m_p1.y(), m_color1) + QChar(10)
           + QString::asprintf("RGB:(%d,%d,%d)", m_color1 & 0xFF, (m_color1 >> 8) & 0xFF,
                               (m_color1 >> 16) & 0xFF);
}

QPointF Magnifier::textOrigin(const QRectF &picture) const
{
    return QPointF(picture.x() + 3, picture.y() + m_mgf.mgfHeight + 6);
}

void Magnifier::Magnify(QPainter &g, const QImage &img, const QColor &panelColor) const
{
    const QRectF r = logicalPicture(img.size());
    const QRectF panel(r.x() - 1, r.y() - 1, m_mgf.bgWidth, m_mgf.bgHeight);
    g.save();
    g.scale(m_scale, m_scale);
    g.fillRect(panel, panelColor);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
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
        g.drawText(QRectF(textOrigin(r), kTextBox), kTextFlags, m_readout);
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
    if (m_painted && m_painted->first == screen)
        return m_painted->second;
    const QRectF r = logicalPicture(screen);
    const QRectF panel(r.x() - 1, r.y() - 1, m_mgf.bgWidth, m_mgf.bgHeight);
    const QRectF picture = r.adjusted(0, 0, 1, 1);
    const QRectF textBox(textOrigin(r), kTextBox);
    placeReadout();
    const QRect text = (m_runs ? m_ink.translated(textOrigin(r)).toAlignedRect()
                               : QFontMetrics(m_font).boundingRect(textBox.toRect(), kTextFlags, m_readout))
                           .adjusted(-2, -2, 2, 2);
    m_painted = {screen, QRegion(toDevice(panel)) + toDevice(picture) + toDevice(text)};
    return m_painted->second;
}
