/*
 * Builds and paints the annotation under construction from the points of a press and its moves.
 * CaptureTools passes these points to all three tools, and the chosen one then paints or ends its
 * item relative to the selection's origin.
 */
#include "CaptureTools.h"

std::optional<TbgedPoint> CaptureTool::end(QPoint origin, const QString &boxText) const
{
    // first() is virtual: for text it yields the placed point, not the press.
    return makeItem(kind(), first() - origin, m_end - origin, boxText);
}

void RectTool::paint(QPainter &g, QPoint origin, const QString &) const
{
    paintRectItem(g, first() - origin, m_end - origin);
}

void LineTool::paint(QPainter &g, QPoint origin, const QString &) const
{
    paintLineItem(g, first() - origin, m_end - origin);
}

std::optional<TbgedPoint> TextTool::end(QPoint origin, const QString &boxText) const
{
    // The box's text is tested as it is, spaces included.
    if (boxText.isEmpty())
        return std::nullopt;
    return CaptureTool::end(origin, boxText);
}

void TextTool::paint(QPainter &g, QPoint origin, const QString &boxText) const
{
    paintTextItem(g, first() - origin, trimControls(boxText));
}

CaptureTool &CaptureTools::tool(AnnotationTool kind)
{
    switch (kind) {
    case AnnotationTool::Rect: return m_rect;
    case AnnotationTool::Line: return m_line;
    case AnnotationTool::Text: break;
    }
    return m_text;
}

const CaptureTool &CaptureTools::tool(AnnotationTool kind) const
{
    // The other overload only picks a member and changes nothing, so casting const away is
    // harmless here.
    return const_cast<CaptureTools *>(this)->tool(kind);
}

void CaptureTools::start(QPoint pt)
{
    // All tools are started, so one chosen in mid-drag already has its points.
    for (CaptureTool *t : {static_cast<CaptureTool *>(&m_rect), static_cast<CaptureTool *>(&m_line),
                           static_cast<CaptureTool *>(&m_text)})
        t->start(pt);
}

void CaptureTools::move(QPoint pt)
{
    for (CaptureTool *t : {static_cast<CaptureTool *>(&m_rect), static_cast<CaptureTool *>(&m_line),
                           static_cast<CaptureTool *>(&m_text)})
        t->move(pt);
}
