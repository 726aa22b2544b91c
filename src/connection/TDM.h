#pragma once

#include "CaptureFileServer.h"
#include "CapturePublisher.h"
#include "LinkState.h"
#include "MessageChannel.h"
#include "NotificationPolling.h"

#include <QObject>
#include <QString>

class Session;

// The data module: the server link of the run mode (the message channel in
// local mode, the notification polling in cloud mode), the capture file
// server and the capture publishing. Everything but the file server's
// requests and the poll client's network work runs on the main thread.
// Constructing it opens nothing.
class TDM : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kMessagePort = MessageChannel::kMessagePort;
    static constexpr int kConnectScanMs = MessageChannel::kConnectScanMs;
    static constexpr int kHeartbeatMs = MessageChannel::kHeartbeatMs;
    static constexpr int kConnectAttemptMs = MessageChannel::kConnectAttemptMs;
    using ChannelLiveness = MessageChannel::Liveness;

    // Reads the session's server values at each start.
    explicit TDM(Session &session, QObject *parent = nullptr);
    ~TDM() override;

    // One line into the application log; safe on any thread, never throws.
    static void addlog(const QString &s) noexcept;

    // Starts the server connection for the run mode; again after each login.
    bool startServer();

    // Announce and withdraw the published picture; the publisher's signals
    // report how it went.
    CapturePublisher::Result showCapture(const QString &fileName) { return m_publisher.showCapture(fileName); }
    CapturePublisher::Result closeCapture() { return m_publisher.closeCapture(); }
    const CapturePublisher &publisher() const { return m_publisher; }
    // The host of an announced picture's address: our end of the connection
    // that reaches the queue server (the channel in local mode, the last
    // poll in cloud mode), so the display beside the server can fetch it;
    // ipAddress while there is none.
    QString pictureHost() const;

    // The link started last, for the toolbar: none before the first start.
    const LinkState &connectionState() const;

    // Message channel
    void sendMessageAction(const QString &action) { m_channel.sendMessageAction(action); }
    void doLogin() { m_channel.doLogin(); }

    // Notification polling
    void initNotifyClient() { m_polling.initNotifyClient(); }
    void initRequest() { m_polling.initRequest(); }
    bool checkConnectedByLastFetchNotifyTime() const { return m_polling.checkConnectedByLastFetchNotifyTime(); }
    void reconectWhileLost() { m_polling.reconectWhileLost(); }
    int processNotify(const QString &responseMsg) { return m_polling.processNotify(responseMsg); }
    const NotifySchedule &notifySchedule() const { return m_polling.notifySchedule(); }
    void setPollDeadline(int ms) { m_polling.setPollDeadline(ms); }

    // Milliseconds since the epoch; tests put in a clock of their own.
    using Clock = ServerLink::Clock;
    void setClock(const Clock &clock);
    void setChannelLiveness(const ChannelLiveness &liveness) { m_channel.setLiveness(liveness); }

signals:
    void refresh4addQueue();
    void refresh4call();
    void refreshRemain();
    void connectionStateChanged();

public slots:
    void messageClientConnect() { m_channel.messageClientConnect(); }
    void messageClientDataReceived() { m_channel.messageClientDataReceived(); }
    void tmConnectScanTimer() { m_channel.tmConnectScanTimer(); }
    void tmHeartbeatTimer() { m_channel.tmHeartbeatTimer(); }
    void fetchNotifyHeartTimer() { m_polling.fetchNotifyHeartTimer(); }

private:
    friend struct LinkProbe;

    ServerLink &linkForRunMode();
    const ServerLink &linkForRunMode() const;
    void follow(ServerLink &link);

    const Session &m_session;
    MessageChannel m_channel;
    NotificationPolling m_polling;
    const ServerLink *m_started = nullptr; // the link started last
    CaptureFileServer RtcHttpServer1;
    CapturePublisher m_publisher;
};
