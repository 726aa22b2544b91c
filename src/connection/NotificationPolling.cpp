#include "NotificationPolling.h"

#include "Ansi.h"
#include "AppError.h"
#include "Log.h"
#include "NotifyClient.h"
#include "Session.h"

#include <QHostAddress>
#include <QTimer>

NotificationPolling::NotificationPolling(Session &session, QObject *parent)
    : ServerLink(parent),
      m_session(session),
      fetchNotifyHeart(new QTimer(this)),
      m_schedule(session.queueKeepExpTimes()),
      m_pollDeadlineMs(NotifyClient::kDeadlineMs)
{
    fetchNotifyHeart->setInterval(NotifySchedule::kTickMs);
    connect(fetchNotifyHeart, &QTimer::timeout, this, &NotificationPolling::fetchNotifyHeartTimer);
}

NotificationPolling::~NotificationPolling() = default;

void NotificationPolling::initNotifyClient()
{
    if (!RtcHttpClientNotify)
        RtcHttpClientNotify = std::make_unique<NotifyClient>(
            [this](const NotifyData &data) { RtcDataRequestNotifyDataReceived(data); });
    RtcHttpClientNotify->setDeadline(m_pollDeadlineMs);
    RtcHttpClientNotify->dropConnection();
    const bool tls = notifyUsesTls(m_session.ghttpSchema());
    RtcHttpClientNotify->setServer(Ansi::encode(m_session.globalDomain()), tls ? kNotifyTlsPort : kNotifyHttpPort, tls);
    m_schedule.start(now());
    begin(m_session.globalDomain() + u':' + QString::number(tls ? kNotifyTlsPort : kNotifyHttpPort));
    initRequest();
    if (!fetchNotifyHeart->isActive())
        fetchNotifyHeart->start();
}

void NotificationPolling::setPollDeadline(int ms)
{
    m_pollDeadlineMs = ms;
    if (RtcHttpClientNotify)
        RtcHttpClientNotify->setDeadline(ms);
}

QString NotificationPolling::localHost() const
{
    return m_lastPollLocalIp.isEmpty() ? QString() : urlHost(QHostAddress(m_lastPollLocalIp));
}

void NotificationPolling::initRequest()
{
    RtcDataRequestNotify = Ansi::encode(notifyAddress(notifyUsesTls(m_session.ghttpSchema()), m_session.globalDomain(), m_session.gserverPort(),
                                                      m_session.queueToken(), Session::sysVersion(), m_session.clientIdentity()));
}

bool NotificationPolling::checkConnectedByLastFetchNotifyTime() const
{
    return m_schedule.isAlive(now());
}

void NotificationPolling::fetchNotifyHeartTimer()
{
    if (!RtcHttpClientNotify)
        return; // the loop has not been started
    if (!checkConnectedByLastFetchNotifyTime())
        lose();
    switch (m_schedule.tick(now())) {
    case NotifySchedule::Step::Wait:
        return;
    case NotifySchedule::Step::Post:
        initRequest();
        RtcHttpClientNotify->post(RtcDataRequestNotify);
        return;
    case NotifySchedule::Step::Reconnect:
        reconectWhileLost();
        return;
    }
}

void NotificationPolling::reconectWhileLost()
{
    try {
        m_schedule.reconnecting(now());
        AppLog::append(QStringLiteral("重新连接通讯服务"));
        if (!RtcHttpClientNotify)
            throw AppError(QStringLiteral("通讯服务尚未启动"));
        RtcHttpClientNotify->dropConnection(); // the next post connects anew
        initRequest();
        RtcHttpClientNotify->post(RtcDataRequestNotify);
    } catch (const std::exception &error) {
        AppLog::append(QStringLiteral("重连异常！") + describeException(error));
    }
}

void NotificationPolling::RtcDataRequestNotifyDataReceived(const NotifyData &data)
{
    const qint64 at = now();
    m_schedule.dataArrived(at);
    contact(at);
    if (!data.complete)
        return;
    if (!data.localIp.isEmpty())
        m_lastPollLocalIp = QString::fromLatin1(data.localIp);
    try {
        if (data.tooLarge) {
            m_schedule.answerArrived();
            throw AppError(QStringLiteral("应答超过%1字节").arg(NotifyClient::kMaxBody));
        }
        const QString body = Ansi::decode(data.body);
        if (body.trimmed().isEmpty())
            return;
        m_schedule.answerArrived();
        m_schedule.statusReceived(at, processNotify(body));
    } catch (const std::exception &error) {
        AppLog::append(QStringLiteral("程序遇到未知异常！") + describeException(error));
    }
}

int NotificationPolling::processNotify(const QString &responseMsg)
{
    const NotifyAnswer answer = interpretNotify(responseMsg);
    if (answer.refresh)
        emit refreshRemain();
    return answer.status;
}
