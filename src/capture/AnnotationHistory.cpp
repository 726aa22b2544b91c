#include "AnnotationHistory.h"

#include "CaptureTools.h"

#include <QPainter>

void AnnotationHistory::add(const std::optional<TbgedPoint> &item)
{
    if (item)
        bgedArr.append(*item);
}

void AnnotationHistory::cut(const Rect &source)
{
    m_source = source;
    m_origin = QPoint(std::min(source.Left, source.Right), std::min(source.Top, source.Bottom));
    m_annotated = false;
}

const QImage &AnnotationHistory::pixels(const QImage &screen) const
{
    if (m_source) {
        CopyImg(fsbt2, screen, *m_source);
        m_source.reset();
    }
    return fsbt2;
}

QSize AnnotationHistory::size() const
{
    if (!m_source)
        return fsbt2.size();
    return QSize(std::abs(m_source->width()), std::abs(m_source->height()));
}

bool AnnotationHistory::matchesScreen(QPoint at, const QImage &screen) const
{
    return !m_annotated && m_origin == at && screen.rect().contains(QRect(m_origin, size()));
}

void AnnotationHistory::paint(const QImage &screen, const CaptureTool *pending, QPoint origin,
                              const QString &boxText, qreal textScale)
{
    pixels(screen);
    m_annotated = true;
    if (fsbt2.isNull())
        return;
    QPainter g(&fsbt2);
    beginAnnotationPass(g, textScale);
    for (const TbgedPoint &item : bgedArr.items())
        paintStoredItem(g, item);
    if (pending)
        pending->paint(g, origin, boxText);
}

void AnnotationHistory::undo(const QImage &screen, const Rect &source, QPoint origin, qreal textScale)
{
    bgedArr.removeLast();
    cut(source);
    paint(screen, nullptr, origin, QString(), textScale);
}
