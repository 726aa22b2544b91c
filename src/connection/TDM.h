#pragma once

#include "CaptureFileServer.h"
#include "ChannelStream.h"
#include "LinkState.h"
#include "NotifySchedule.h"
#include "PublishAnswer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotifyClient;
struct NotifyData;
class QTcpSocket;
class Session;
class QTimer;

// The data module: the server connection of both run modes (the message
// channel in local mode, the notification polling in cloud mode), the
// capture file server and the capture publishing. Everything but the file
// server's requests runs on the main thread. Constructing it opens nothing.
class TDM : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kMessagePort = 12029;
    static constexpr int kConnectScanMs = 10000;
    static constexpr int kHeartbeatMs = 30000;

    // A connection attempt still under way at a scan after this long is
    // made anew: the system's own attempt waits ever longer between its
    // tries, up to two minutes in all.
    static constexpr int kConnectAttemptMs = 5000;

    // How soon a server that vanished without closing the connection is
    // given up: within 10 s of its last sign of life, whatever the heartbeat
    // does meanwhile. On an idle line a probe goes out after 2 s without
    // data and then every second; once 4 s have passed without an answer
    // and a probe is out, the connection ends (with a user time-out the
    // system ends it by that time, not by the count of probes). A heartbeat
    // written meanwhile stops the probes, and then data unacknowledged for
    // 4 s end it: a heartbeat written at the last moment before the probes
    // would have, 4 s after the server fell silent, ends it 8 s after.
    // Applied at each connection; tests may put in others.
    struct ChannelLiveness {
        int keepIdleS = 2;
        int keepIntervalS = 1;
        int keepCount = 2; // only where the user time-out is not supported: 2 + 2 × 1 s
        int userTimeoutMs = 4000;
    };

    // Reads the session's server values at each start.
    explicit TDM(Session &session, QObject *parent = nullptr);
    ~TDM() override;

    // One line into the application log; safe on any thread, never throws.
    static void addlog(const QString &s) noexcept;

    // Starts the server connection for the run mode; again after each login.
    bool startServer();

    // Announce and withdraw the published picture. Block until the queue
    // server answers; a failed request throws AppError, its detail the
    // address and the reason. When the server answers nothing or refuses,
    // the result is what the user is told ("媒体服务器连接异常！" or the
    // server's message, with the same detail); the caller shows and logs it.
    [[nodiscard]] std::optional<PublishNotice> showCapture(const QString &fileName);
    [[nodiscard]] std::optional<PublishNotice> closeCapture();
    // The host of an announced picture's address: our end of the connection
    // that reaches the queue server (the channel in local mode, the last
    // poll in cloud mode), so the display beside the server can fetch it;
    // ipAddress while there is none.
    QString pictureHost() const;

    // Message channel
    void sendMessageAction(const QString &action);
    void doLogin();

    // Notification polling
    void initNotifyClient();
    void initRequest();
    bool checkConnectedByLastFetchNotifyTime() const;
    void reconectWhileLost();
    int processNotify(const QString &responseMsg);

    // Milliseconds since the epoch; tests put in a clock of their own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_now = std::move(clock); }
    const NotifySchedule &notifySchedule() const { return m_schedule; }
    void setChannelLiveness(const ChannelLiveness &liveness) { m_liveness = liveness; }
    // The poll requests' deadline (NotifyClient::kDeadlineMs); tests put in a
    // short one.
    void setPollDeadline(int ms);

    // The connection's state for the toolbar. A change of kind is signalled;
    // lastContact moves without a signal, so pushes cost no more than a store.
    const LinkState &connectionState() const { return m_link; }

    // The data module's components.
    QTcpSocket *const messageClient;
    QTimer *const tmConnectScan;
    QTimer *const tmHeartbeat;
    QTimer *const fetchNotifyHeart;
    CaptureFileServer RtcHttpServer1;

signals:
    void refresh4addQueue();
    void refresh4call();
    void refreshRemain();
    void connectionStateChanged();

public slots:
    void messageClientConnect();
    void messageClientDataReceived();
    void tmConnectScanTimer();
    void tmHeartbeatTimer();
    void fetchNotifyHeartTimer();

private:
    Session &m_session;
    void connectMessageClient();
    void reconnectAfterLoss();
    QString m_messageHost;
    bool m_channelUp = false;     // connected since the last connect event
    qint64 m_attemptStarted = 0;  // when the attempt under way began
    void handleServerMessage(const nlohmann::json &message);
    void RtcDataRequestNotifyDataReceived(const NotifyData &data);
    std::optional<PublishNotice> publishRequest(const QString &address);
    QString m_lastPollLocalIp; // our end of the last answered poll

    Clock m_now;
    ChannelLiveness m_liveness;
    int m_pollDeadlineMs;
    ChannelStream m_received;
    std::unique_ptr<NotifyClient> RtcHttpClientNotify; // made at the first cloud start
    QByteArray RtcDataRequestNotify;                   // the prepared poll request's address
    NotifySchedule m_schedule;

    void startLink(const QString &server);
    void setLink(LinkState::Kind kind);
    void linkContact(qint64 now);
    void messageClientStateChanged(int state);
    LinkState m_link;
};
