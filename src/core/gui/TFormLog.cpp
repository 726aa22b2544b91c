/*
 * Shows the program's log in a read-only text box fed by a timer. Each tick calls
 * AppLog::takeOver(), whose callback joins the lines it receives into one block and appends that
 * to the box. The timer starts in the constructor and nothing here stops it, so lines keep
 * arriving while the dialog is hidden.
 */
#include "TFormLog.h"

#include "Log.h"
#include "WindowPlacement.h"

#include <QDateTime>
#include <QFont>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFormLog::TFormLog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("日志查看"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    RichEdit1 = new QPlainTextEdit(this);
    RichEdit1->setAccessibleName(tr("日志"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif); // a close font where Tahoma is missing
    RichEdit1->setFont(font);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RichEdit1);
    setFixedSize(717, 508);
    WindowPlacement::centreOverParent(*this); // window on window

    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &TFormLog::Timer1Timer);
    // The first tick comes one interval later, so the box opens empty.
    Timer1->start();
}

void TFormLog::Timer1Timer()
{
    AppLog::takeOver([this](const QStringList &lines) {
        QString block;
        for (const QString &line : lines) {
            // The newline goes between lines only, as appendPlainText() starts a new paragraph
            // itself: three lines get two newlines.
            if (!block.isEmpty())
                block += u'\n';
            block += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss  "));
            block += line;
        }
        // One append per tick keeps a long log cheap to extend.
        RichEdit1->appendPlainText(block);
    });
}
