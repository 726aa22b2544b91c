#pragma once

#include "Annotations.h"
#include "CaptureGeometry.h"

#include <QImage>
#include <QPoint>
#include <optional>

class CaptureTool;

// The selection image and what has been drawn into it: the stored items in
// drawing order, undo, and where the image was cut from. The image is cut
// from the screen image only when its pixels are needed, so that adjusting
// the selection copies nothing.
class AnnotationHistory {
public:
    const AnnotationList &items() const { return bgedArr; }
    // Stores a finished item; a full history stores nothing more.
    void add(const std::optional<TbgedPoint> &item);

    // The selection image is cut anew from `source` of the screen image.
    void cut(const Rect &source);
    // The annotation pass: the stored items, then the one under
    // construction, drawn over whatever the image holds.
    void paint(const QImage &screen, const CaptureTool *pending, QPoint origin, const QString &boxText,
               qreal textScale);
    // Removes the last item (none: nothing) and draws the rest into a clean
    // cut of `source`.
    void undo(const QImage &screen, const Rect &source, QPoint origin, qreal textScale);

    const QImage &pixels(const QImage &screen) const;
    QSize size() const;
    // The image's top-left corner where it was cut.
    QPoint origin() const { return m_origin; }
    // Drawn at `at` unannotated, it looks exactly like the background.
    bool matchesScreen(QPoint at, const QImage &screen) const;

private:
    AnnotationList bgedArr;
    mutable QImage fsbt2;
    mutable std::optional<Rect> m_source;
    QPoint m_origin;
    bool m_annotated = false;
};
