#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusPendingCallWatcher;
class QWidget;
class Session;

// Draws the staff member's eye to the main window when a new customer waits
// and the window is not the active one: the window manager's attention state
// and the ICCCM urgency hint (both cleared when the window is activated)
// and, where a notification service
// runs on the session bus, one short notice that replaces the previous one.
// No bus or no service: the urgency state only, and no error. Nothing here
// waits for the bus.
class DesktopAttention : public QObject {
    Q_OBJECT
public:
    // The notices carry the session's product name.
    DesktopAttention(QWidget *window, const Session &session);

    static constexpr auto kNotice = QT_TR_NOOP("有新的客户等待");

    // The bus of the notices; the session bus unless set (tests).
    void setBus(const QDBusConnection &bus) { m_bus = bus; }

    void newWaitor();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendNotice();
    void noticeSent(QDBusPendingCallWatcher *watcher);

    QWidget *const m_window;
    const Session &m_session;
    std::optional<QDBusConnection> m_bus; // taken at the first notice
    uint m_noticeId = 0;                  // the notice to replace; 0 for none
    bool m_sending = false;
    int m_waiting = 0;                    // notices asked for while one was on its way
    bool m_reported = false;
    bool m_urgent = false;                // the urgency hint is set
};
