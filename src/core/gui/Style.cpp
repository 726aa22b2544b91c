#include "Style.h"

#include "Translation.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace {

QColor mixed(const QColor &a, const QColor &b, qreal share)
{
    return QColor::fromRgbF(float(a.redF() * share + b.redF() * (1 - share)),
                            float(a.greenF() * share + b.greenF() * (1 - share)),
                            float(a.blueF() * share + b.blueF() * (1 - share)));
}

// A check box's box drawn from the colours its text stands in: Fusion's
// edge is a shade darker than the window, which on a dark look leaves a
// dark box on a dark dialog. The edge is most of the way from the window to
// the text, so it stands out wherever the text does (light on the dialogs,
// dark on the login's picture); a ticked box is filled with the accent.
void drawCheckIndicator(const QStyleOption &option, QPainter &painter)
{
    const QPalette &palette = option.palette;
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = option.state & QStyle::State_On;
    const bool partly = option.state & QStyle::State_NoChange;
    const bool enabled = option.state & QStyle::State_Enabled;
    QColor edge = mixed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.75);
    if (enabled && (option.state & QStyle::State_MouseOver))
        edge = palette.color(QPalette::Highlight).lighter(130);
    const QColor fill = (on || partly) && enabled ? palette.color(QPalette::Highlight)
                                                  : palette.color(QPalette::Base);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 2, 2);
    const QColor mark = enabled ? palette.color(QPalette::HighlightedText)
                                : palette.color(QPalette::Disabled, QPalette::WindowText);
    const qreal w = box.width(), h = box.height();
    if (on) {
        QPen pen(mark, qMax(1.5, w / 7));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QPointF tick[] = {box.topLeft() + QPointF(w * 0.22, h * 0.52),
                                box.topLeft() + QPointF(w * 0.42, h * 0.72),
                                box.topLeft() + QPointF(w * 0.78, h * 0.3)};
        painter.drawPolyline(tick, 3);
    } else if (partly) {
        painter.fillRect(QRectF(box.left() + w * 0.25, box.center().y() - 1, w * 0.5, 2), mark);
    }
    painter.restore();
}

class ObsidianBase : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Password edits show "*" per character. Under an application style
    // sheet Qt 6.4 ignores the sheet's lineedit-password-character and asks
    // the base style, whose answer is a bullet.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_IndicatorCheckBox && option && painter) {
            drawCheckIndicator(*option, *painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

bool applyObsidianStyle(QApplication &app)
{
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QFile sheet(QStringLiteral(":/style/obsidian.qss"));
    if (!fusion || !sheet.open(QIODevice::ReadOnly)) {
        delete fusion;
        return false;
    }
    app.setStyle(new ObsidianBase(fusion));

    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31), base(0x1f, 0x21, 0x24), text(0xe6, 0xe6, 0xe6);
    const QColor accent(0x3d, 0x8b, 0xd9), disabled(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x36, 0x39, 0x3e));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::PlaceholderText, disabled);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    app.setPalette(p);
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}

void widenToText(QWidget *control)
{
    if (Translation::language().isEmpty())
        return;
    control->ensurePolished();
    const int needed = control->sizeHint().width();
    if (needed <= control->width())
        return;
    if (control->minimumWidth() == control->maximumWidth())
        control->setFixedWidth(needed);
    else
        control->resize(needed, control->height());
}
