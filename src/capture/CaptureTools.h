#pragma once

#include "Annotations.h"

#include <QPoint>
#include <QString>
#include <memory>
#include <optional>

class QPainter;

// A drawing tool of the overlay's toolbar: a press starts its item, moves
// carry it on, the release ends it, and `paint` draws it while it is under
// construction. Points are overlay pixels; `origin` is the selection's
// top-left corner, to which the items are relative; `boxText` is what the
// text box holds.
class CaptureTool {
public:
    virtual ~CaptureTool() = default;
    virtual AnnotationTool kind() const = 0;

    void start(QPoint pt) { m_begin = m_end = pt; }
    void move(QPoint pt) { m_end = pt; }
    // The item to store at the release; none when it makes none.
    virtual std::optional<TbgedPoint> end(QPoint origin, const QString &boxText) const;
    // On a painter set up for an annotation pass.
    virtual void paint(QPainter &g, QPoint origin, const QString &boxText) const = 0;

protected:
    // The item's first point: where its press was.
    virtual QPoint first() const { return m_begin; }
    QPoint m_end;

private:
    QPoint m_begin;
};

class RectTool : public CaptureTool {
public:
    AnnotationTool kind() const override { return AnnotationTool::Rect; }
    void paint(QPainter &g, QPoint origin, const QString &boxText) const override;
};

class LineTool : public CaptureTool {
public:
    AnnotationTool kind() const override { return AnnotationTool::Line; }
    void paint(QPainter &g, QPoint origin, const QString &boxText) const override;
};

// The text goes where the text box was placed, not where the press was.
class TextTool : public CaptureTool {
public:
    AnnotationTool kind() const override { return AnnotationTool::Text; }
    std::optional<TbgedPoint> end(QPoint origin, const QString &boxText) const override;
    void paint(QPainter &g, QPoint origin, const QString &boxText) const override;
    void place(QPoint pt) { ptFont = pt; }

protected:
    QPoint first() const override { return ptFont; }

private:
    QPoint ptFont;
};

// The three tools of one capture; each keeps its points while another is
// chosen.
class CaptureTools {
public:
    CaptureTool &tool(AnnotationTool kind);
    const CaptureTool &tool(AnnotationTool kind) const;
    TextTool &text() { return m_text; }
    // Every tool sees every press and move, as the capture's points do.
    void start(QPoint pt);
    void move(QPoint pt);

private:
    RectTool m_rect;
    LineTool m_line;
    TextTool m_text;
};
