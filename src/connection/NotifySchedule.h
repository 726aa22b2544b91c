#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The poll loop's timing, kept apart from the network so that it can be
// driven with any clock. Moments are milliseconds since the epoch; zero is
// the distant past, so the first tick after a start acts at once.
class NotifySchedule {
public:
    enum class Step { Wait, Post, Reconnect };

    static constexpr int kTickMs = 1000;
    static constexpr qint64 kAnswerWaitMs = 60000;
    static constexpr qint64 kIdleWaitMs = 600000;
    static constexpr qint64 kAliveSeconds = 70;
    static constexpr qint64 kReconnectBaseSeconds = 80;
    static constexpr qint64 kReconnectStepSeconds = 30;

    // `keepExpTimes` counts reconnections since the last non-empty answer.
    explicit NotifySchedule(int &keepExpTimes) : m_keepExpTimes(keepExpTimes) {}

    // A (re)started loop counts as alive from now on; a wait still running
    // goes on.
    void start(qint64 now) { nextFetchNotifySuccessTime = now; }
    // What a tick at `now` must do; a post is given 60 s for its answer.
    Step tick(qint64 now);
    // The whole seconds since the last data are at most 70.
    bool isAlive(qint64 now) const;
    // Schedules the next look after a reconnection and counts it.
    void reconnecting(qint64 now);
    void dataArrived(qint64 now) { nextFetchNotifySuccessTime = now; }
    // A non-empty complete answer resets the count...
    void answerArrived() { m_keepExpTimes = 0; }
    // ...and, once interpreted, its status decides the next poll.
    void statusReceived(qint64 now, int status);

    qint64 nextFetchNotifyTime = 0;
    qint64 nextFetchNotifySuccessTime = 0;

private:
    int &m_keepExpTimes;
};

// Interprets an answer body: its status (a JSON integer, a string of
// decimal digits, or true; a number or digits too large for an int are a
// status of none of the known values; anything else is 0) and whether the page must
// refresh its queue (status 2 with a non-empty "queueRemain"). Throws
// AppError when the body is not a JSON object or "queueRemain" is not an
// array.
struct NotifyAnswer {
    int status = 0;
    bool refresh = false;
};
NotifyAnswer interpretNotify(const QString &body);

// Where the poll requests go: plain HTTP always to port 80, whatever the
// session's port; TLS to 443.
inline constexpr int kNotifyHttpPort = 80;
inline constexpr int kNotifyTlsPort = 443;

// The poll address in its absolute form, with the values encoded where
// they would change its structure. `tls` selects the https form, which
// names the port it goes to; the plain form carries `port` as it stands.
QString notifyAddress(bool tls, const QString &domain, const QString &port, const QString &token,
                      const QString &version, const QString &identity);

// Plain http only when the session's scheme says so; anything else is TLS.
bool notifyUsesTls(const QString &httpSchema);
