#pragma once

#include "ChannelStream.h"
#include "ServerLink.h"

#include <QString>

class Session;

class QTcpSocket;
class QTimer;

// The local mode's link: a TCP connection to port 12029 of the queue server
// on which the client announces its window, keeps a heartbeat and receives
// pushed queue events. It reconnects by itself when the connection is lost.
// Everything runs on the main thread. Constructing it opens nothing.
class MessageChannel : public ServerLink {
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
    struct Liveness {
        int keepIdleS = 2;
        int keepIntervalS = 1;
        int keepCount = 2; // only where the user time-out is not supported: 2 + 2 × 1 s
        int userTimeoutMs = 4000;
    };

    // Reads the server and the counter from `session` at each start.
    explicit MessageChannel(const Session &session, QObject *parent = nullptr);
    ~MessageChannel() override;

    // To the server typed at login, for the window logged in at now; a
    // connection of an earlier login is closed first.
    void start() override;
    QString localHost() const override;

    void setLiveness(const Liveness &liveness) { m_liveness = liveness; }

    void sendMessageAction(const QString &action);
    void doLogin();

public slots:
    void messageClientConnect();
    void messageClientDataReceived();
    void tmConnectScanTimer();
    void tmHeartbeatTimer();

private:
    friend struct LinkProbe;

    void connectMessageClient();
    void reconnectAfterLoss();
    void handleServerMessage(const nlohmann::json &message);
    void messageClientStateChanged(int state);

    const Session &m_session;
    QTcpSocket *const messageClient;
    QTimer *const tmConnectScan;
    QTimer *const tmHeartbeat;

    QString m_messageHost;
    bool m_channelUp = false;    // connected since the last connect event
    qint64 m_attemptStarted = 0; // when the attempt under way began
    Liveness m_liveness;
    ChannelStream m_received;
};
