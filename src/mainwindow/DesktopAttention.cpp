#include "DesktopAttention.h"

#include "Log.h"
#include "Session.h"

#include <QApplication>
#include <QDBusError>
#include <QEvent>
#include <QGuiApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

constexpr uint32_t kUrgencyHint = 1u << 8; // XUrgencyHint of WM_HINTS' flags
constexpr uint32_t kWmHintsLength = 9;    // the CARD32s of WM_HINTS

// The ICCCM urgency hint on the window's WM_HINTS, the other hints kept:
// what GNOME's shell and many panels show, where the window manager does not
// set the EWMH state on a window that nothing covers (mutter). X11 only.
void setUrgencyHint(QWidget &window, bool urgent)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window.windowHandle())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window.winId());
    const auto cookie = xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kWmHintsLength);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    std::array<uint32_t, kWmHintsLength> hints{};
    if (reply && reply->format == 32) {
        const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        const int count = qMin(int(kWmHintsLength), xcb_get_property_value_length(reply.get()) / 4);
        std::copy(values, values + count, hints.begin());
    }
    const uint32_t flags = urgent ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
    if (flags == hints[0] && reply && reply->value_len > 0)
        return;
    hints[0] = flags;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        kWmHintsLength, hints.data());
    xcb_flush(connection);
}

constexpr int kNoticeCallTimeoutMs = 5000;

// Not a failure: the desktop simply has no notification service.
bool noService(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

DesktopAttention::DesktopAttention(QWidget *window, const Session &session)
    : QObject(window), m_window(window), m_session(session)
{
    window->installEventFilter(this);
}

bool DesktopAttention::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate && m_urgent) {
        m_urgent = false;
        setUrgencyHint(*m_window, false);
    }
    return false;
}

void DesktopAttention::newWaitor()
{
    if (m_window->isActiveWindow())
        return;
    QApplication::alert(m_window); // until the window is activated
    m_urgent = true;
    setUrgencyHint(*m_window, true);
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
    call << m_session.productName() << m_noticeId << QStringLiteral("tellarion") << tr(kNotice) << QString()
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
