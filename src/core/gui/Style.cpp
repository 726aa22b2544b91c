#include "Style.h"

#include "Translation.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {

// Password edits show "*" per character. Under an application style sheet
// Qt 6.4 ignores the sheet's lineedit-password-character and asks the base
// style, whose answer is a bullet.
class ObsidianBase : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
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
