#include "Annotations.h"

#include "Ansi.h"
#include "CaptureGeometry.h"
#include "CapturePaint.h"

#include <QPainter>
#include <algorithm>

namespace {
constexpr qsizetype kMaxAnsiBytes = 255;

// Longest prefix of at most `limit` bytes that does not split a character.
QByteArray cutOnCharacter(const QByteArray &bytes, qsizetype limit)
{
    return bytes.left(Ansi::completePrefix(bytes, limit));
}

QPointF GetTransPoint(int x, int y)
{
    return QPointF(x, y);
}

void paintPending(QPainter &g, const PendingItem &item)
{
    switch (item.tool) {
    case AnnotationTool::Rect: paintRectItem(g, item.b, item.e); break;
    case AnnotationTool::Line: paintLineItem(g, item.b, item.e); break;
    case AnnotationTool::Text: paintTextItem(g, item.b, trimControls(item.text)); break;
    }
}
} // namespace

QString trimControls(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from].unicode() <= u' ')
        ++from;
    while (to > from && text[to - 1].unicode() <= u' ')
        --to;
    return text.mid(from, to - from);
}

QByteArray storedText(const QString &boxText)
{
    const QByteArray ansi = Ansi::encode(trimControls(boxText));
    return cutOnCharacter(cutOnCharacter(ansi, kMaxAnsiBytes), kMaxTextBytes);
}

QString decodeStoredText(const QByteArray &text)
{
    return Ansi::decode(text);
}

quint16 itemField(int offset)
{
    return quint16(std::clamp(offset, 0, 65535));
}

TbgedPoint makeItem(AnnotationTool tool, QPoint b, QPoint e, const QString &boxText)
{
    TbgedPoint item;
    item.left = itemField(b.x());
    item.top = itemField(b.y());
    item.right = itemField(e.x());
    item.bottom = itemField(e.y());
    switch (tool) {
    case AnnotationTool::Rect: item.isRect = true; break;
    case AnnotationTool::Line: item.isLine = true; break;
    case AnnotationTool::Text:
        item.isText = true;
        item.text = storedText(boxText);
        break;
    }
    return item;
}

bool AnnotationList::append(const TbgedPoint &item)
{
    if (bgedArr.size() >= kMaxItems)
        return false;
    bgedArr.push_back(item);
    return true;
}

void AnnotationList::removeLast()
{
    if (!bgedArr.empty())
        bgedArr.pop_back();
}

void paintRectItem(QPainter &g, QPoint bp, QPoint ep)
{
    // Pixel strips: crisp, with whole corners, under anti-aliasing too.
    if (const std::optional<Outline> o = DrawRect(bp, ep))
        drawOutline(g, *o, QColor::fromRgba(kCaptureRed));
}

void paintTextItem(QPainter &g, QPoint topLeft, const QString &text)
{
    if (!text.isEmpty())
        g.drawText(QRectF(QPointF(topLeft), QSizeF(4096, 4096)), Qt::AlignLeft | Qt::AlignTop, text);
}

void paintLineItem(QPainter &g, QPoint from, QPoint to)
{
    // Qt puts pixel centres at half coordinates; the points name pixels.
    const QPointF centre(0.5, 0.5);
    g.drawLine(GetTransPoint(from.x(), from.y()) + centre, GetTransPoint(to.x(), to.y()) + centre);
}

void paintStoredItem(QPainter &g, const TbgedPoint &item)
{
    const QPoint first(item.left, item.top);
    const QPoint second(item.right, item.bottom);
    if (item.isRect)
        paintRectItem(g, first, second);
    if (item.isText)
        paintTextItem(g, first, decodeStoredText(item.text));
    if (item.isLine)
        paintLineItem(g, first, second);
}

void beginAnnotationPass(QPainter &g, qreal textScale)
{
    g.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    g.setPen(QPen(QColor::fromRgba(kCaptureRed), 1, Qt::SolidLine, Qt::FlatCap));
    g.setBrush(Qt::NoBrush);
    QFont font = captureFont();
    font.setPointSizeF(font.pointSizeF() * textScale);
    g.setFont(font);
}

void paintAnnotations(QImage &target, const std::vector<TbgedPoint> &items,
                      const std::optional<PendingItem> &pending, qreal textScale)
{
    if (target.isNull())
        return;
    QPainter g(&target);
    beginAnnotationPass(g, textScale);
    for (const TbgedPoint &item : items)
        paintStoredItem(g, item);
    if (pending)
        paintPending(g, *pending);
}
