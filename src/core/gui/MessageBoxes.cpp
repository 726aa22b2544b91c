#include "MessageBoxes.h"

#include "Session.h"
#include "WindowPlacement.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMutex>

namespace {

// What every box of the process shares: the observer tests install and the
// application's title. Set on the main thread; a test's observer may be
// read from any.
struct Shared {
    QMutex lock;
    MessageBoxes::Observer observer;
    QString title;
};

Shared &shared()
{
    static Shared one;
    return one;
}

void show(const QString &title, const QString &text, QMessageBox::Icon icon, const QString &detail = {})
{
    MessageBoxes::Observer watching;
    {
        QMutexLocker lock(&shared().lock);
        watching = shared().observer;
    }
    if (watching) {
        watching({title, text, icon, detail});
        return;
    }
    // Over the window it belongs to, and the window manager knows it is that
    // window's: owned boxes are transient for their owner.
    QMessageBox box(icon, title, text, QMessageBox::Ok, WindowPlacement::currentOwner());
    // Texts come from servers and errors too: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    WindowPlacement::centreOverParent(box);
    box.exec();
}

QString applicationTitle()
{
    QMutexLocker lock(&shared().lock);
    return shared().title.isEmpty() ? QString::fromLatin1(kDefaultProductName) : shared().title;
}

} // namespace

void MessageBoxes::info(const QString &text, const QString &detail)
{
    show(QCoreApplication::translate("MessageBoxes", "提示"), text, QMessageBox::Information, detail);
}

void MessageBoxes::plain(const QString &text, const QString &detail)
{
    show(applicationTitle(), text, QMessageBox::NoIcon, detail);
}

void MessageBoxes::information(const QString &title, const QString &text)
{
    show(title, text, QMessageBox::Information);
}

void MessageBoxes::error(const QString &text, const QString &detail)
{
    show(applicationTitle(), text, QMessageBox::Critical, detail);
}

void MessageBoxes::setObserver(Observer newObserver)
{
    QMutexLocker lock(&shared().lock);
    shared().observer = std::move(newObserver);
}

void MessageBoxes::setApplicationTitle(const QString &title)
{
    QMutexLocker lock(&shared().lock);
    shared().title = title;
}
