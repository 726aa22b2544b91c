#pragma once

#include "NotifySchedule.h"
#include "ServerLink.h"

#include <QByteArray>
#include <QString>

#include <memory>

class Session;

class NotifyClient;
struct NotifyData;
class QTimer;

// The cloud mode's link: a poll loop, driven by a one-second timer on the
// main thread, asks the cloud server for queue changes; the answers' status
// decides when the next request goes out, and a server silent for too long
// is reconnected with a growing delay. The network work runs on the poll
// client's worker thread, the answers are handled on the main thread. The
// link counts as connected while the loop counts the server alive.
class NotificationPolling : public ServerLink {
    Q_OBJECT
public:
    // Reads the server and the login from `session` at each start; counts
    // its reconnections in the session's queueKeepExpTimes.
    explicit NotificationPolling(Session &session, QObject *parent = nullptr);
    ~NotificationPolling() override;

    void start() override { initNotifyClient(); }
    QString localHost() const override;

    void initNotifyClient();
    void initRequest();
    bool checkConnectedByLastFetchNotifyTime() const;
    void reconectWhileLost();
    int processNotify(const QString &responseMsg);

    const NotifySchedule &notifySchedule() const { return m_schedule; }
    // The poll requests' deadline (NotifyClient::kDeadlineMs); tests put in a
    // short one.
    void setPollDeadline(int ms);

public slots:
    void fetchNotifyHeartTimer();

private:
    friend struct LinkProbe;

    void RtcDataRequestNotifyDataReceived(const NotifyData &data);

    const Session &m_session;
    QTimer *const fetchNotifyHeart;
    std::unique_ptr<NotifyClient> RtcHttpClientNotify; // made at the first start
    QByteArray RtcDataRequestNotify;                   // the prepared poll request's address
    NotifySchedule m_schedule;
    int m_pollDeadlineMs;
    QString m_lastPollLocalIp; // our end of the last answered poll
};
