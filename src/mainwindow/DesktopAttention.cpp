#include "DesktopAttention.h"

#include "Log.h"
#include "Session.h"

#include <QApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>

namespace {

constexpr int kNoticeCallTimeoutMs = 5000;

// Not a failure: the desktop simply has no notification service.
bool noService(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

DesktopAttention::DesktopAttention(QWidget *window) : QObject(window), m_window(window) {}

void DesktopAttention::newWaitor()
{
    if (m_window->isActiveWindow())
        return;
    QApplication::alert(m_window); // until the window is activated
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected())
        return;
    ++m_waiting;
    if (!m_sending)
        sendNotice();
}

// One call at a time, so that each notice knows the one it replaces.
void DesktopAttention::sendNotice()
{
    --m_waiting;
    m_sending = true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << productName << m_noticeId << QStringLiteral("tellarion") << tr(kNotice) << QString()
         << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("tellarion")}}
         << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, kNoticeCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopAttention::noticeSent);
}

void DesktopAttention::noticeSent(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    m_sending = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isError()) {
        m_noticeId = reply.value();
    } else if (!noService(reply.error()) && !m_reported) {
        m_reported = true; // once: a broken service must not fill the log
        AppLog::append(QStringLiteral("桌面通知失败：") + reply.error().message());
    }
    if (m_waiting > 0)
        sendNotice();
}
