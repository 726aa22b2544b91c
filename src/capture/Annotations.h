#pragma once

#include <QByteArray>
#include <QPainter>
#include <QImage>
#include <QPoint>
#include <QString>
#include <optional>
#include <vector>

// A drawn item, in pixels relative to the selection's top-left corner.
struct TbgedPoint {
    quint16 left = 0;
    quint16 top = 0;
    quint16 right = 0;
    quint16 bottom = 0;
    QByteArray text; // GBK, at most kMaxTextBytes
    bool isRect = false;
    bool isText = false;
    bool isLine = false;
};

enum class AnnotationTool { Rect, Line, Text };

// The item being drawn (not stored yet), relative to the selection.
struct PendingItem {
    AnnotationTool tool = AnnotationTool::Rect;
    QPoint b;
    QPoint e;
    QString text;
};

inline constexpr qsizetype kMaxTextBytes = 200;
inline constexpr std::size_t kMaxItems = 65535; // the count is 16 bits wide

// Removes leading and trailing spaces and control characters.
QString trimControls(const QString &text);
// The text box's text as an item stores it: trimmed, in GBK, cut to
// kMaxTextBytes on a character boundary.
QByteArray storedText(const QString &boxText);
QString decodeStoredText(const QByteArray &text);
// Offsets outside the 16-bit range are clamped to it.
quint16 itemField(int offset);

TbgedPoint makeItem(AnnotationTool tool, QPoint b, QPoint e, const QString &boxText);

// Items in drawing order; a full list stores nothing more.
class AnnotationList {
public:
    bool append(const TbgedPoint &item);
    void removeLast();
    bool isEmpty() const { return bgedArr.empty(); }
    quint16 PLength() const { return quint16(bgedArr.size()); }
    const std::vector<TbgedPoint> &items() const { return bgedArr; }

private:
    std::vector<TbgedPoint> bgedArr;
};

// One annotation pass on `g`: red pen, no brush, anti-aliased, the item
// font `textScale` times its size.
void beginAnnotationPass(QPainter &g, qreal textScale);
// Painting rules of the items, on a painter set up for a pass.
void paintRectItem(QPainter &g, QPoint bp, QPoint ep);
void paintLineItem(QPainter &g, QPoint from, QPoint to);
void paintTextItem(QPainter &g, QPoint topLeft, const QString &text);
void paintStoredItem(QPainter &g, const TbgedPoint &item);

// The annotation pass: paints the items and the pending one in red into
// the selection image, anti-aliased. Lines stay one device pixel wide; the
// text is `textScale` times its size, as the desktop scales what it shows.
void paintAnnotations(QImage &target, const std::vector<TbgedPoint> &items,
                      const std::optional<PendingItem> &pending, qreal textScale = 1);
