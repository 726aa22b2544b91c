#pragma once

#include "CaptureFileServer.h"
#include "ChannelStream.h"
#include "LinkState.h"
#include "NotifySchedule.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotifyClient;
struct NotifyData;
class QTcpSocket;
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

    // How soon a server that vanished without closing the connection is
    // given up: keep-alive probes on an idle line, and a limit on data left
    // unacknowledged, which the heartbeat puts on it every 30 s. Applied at
    // each connection; tests put in short ones.
    struct ChannelLiveness {
        int keepIdleS = 10;
        int keepIntervalS = 5;
        int keepCount = 2;
        int userTimeoutMs = 20000;
    };

    explicit TDM(QObject *parent = nullptr);
    ~TDM() override;

    // One line into the application log; safe on any thread, never throws.
    static void addlog(const QString &s) noexcept;

    // Starts the server connection for the run mode; again after each login.
    bool startServer();

    // Announce and withdraw the published picture. Block until the queue
    // server answers; a failed request throws AppError. When the server
    // answers nothing or refuses, the result is what the user is told
    // ("媒体服务器连接异常！" or the server's message); the caller shows it.
    [[nodiscard]] std::optional<QString> showCapture(const QString &fileName);
    [[nodiscard]] std::optional<QString> closeCapture();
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
    void connectMessageClient();
    QString m_messageHost;
    void handleServerMessage(const nlohmann::json &message);
    void RtcDataRequestNotifyDataReceived(const NotifyData &data);
    std::optional<QString> publishRequest(const QString &address);
    QString m_lastPollLocalIp; // our end of the last answered poll

    Clock m_now;
    ChannelLiveness m_liveness;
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

inline TDM *DM = nullptr;
