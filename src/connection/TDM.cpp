#include "TDM.h"

#include "Ansi.h"
#include "AppError.h"
#include "Http.h"
#include "Json.h"
#include "Log.h"
#include "NotifyClient.h"
#include "Places.h"
#include "PublishAnswer.h"
#include "Session.h"
#include "Tools.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// An address as the host part of a URL; empty for none.
QString urlHost(const QHostAddress &address)
{
    bool mapped = false;
    const QHostAddress v4(address.toIPv4Address(&mapped));
    if (mapped)
        return v4.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        QHostAddress bare = address;
        bare.setScopeId({}); // a zone means nothing to the display
        return u'[' + bare.toString() + u']';
    }
    return address.protocol() == QAbstractSocket::IPv4Protocol ? address.toString() : QString();
}

// A server that vanishes without closing the connection (power loss, a
// reboot, a cable pulled) must be noticed in seconds, not after the
// system's retransmission time-out of a quarter of an hour.
void watchForVanishedServer(qintptr descriptor, const TDM::ChannelLiveness &liveness)
{
    const int fd = int(descriptor);
    const auto set = [fd](int level, int option, int value) {
        ::setsockopt(fd, level, option, &value, sizeof value);
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    set(IPPROTO_TCP, TCP_KEEPIDLE, liveness.keepIdleS);
    set(IPPROTO_TCP, TCP_KEEPINTVL, liveness.keepIntervalS);
    set(IPPROTO_TCP, TCP_KEEPCNT, liveness.keepCount);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, liveness.userTimeoutMs);
    set(IPPROTO_TCP, TCP_NODELAY, 1); // a message leaves at once
}

} // namespace

TDM::TDM(QObject *parent)
    : QObject(parent),
      messageClient(new QTcpSocket(this)),
      tmConnectScan(new QTimer(this)),
      tmHeartbeat(new QTimer(this)),
      fetchNotifyHeart(new QTimer(this)),
      RtcHttpServer1(Places::current().captureDir(), &TDM::addlog),
      m_now(&QDateTime::currentMSecsSinceEpoch),
      m_pollDeadlineMs(NotifyClient::kDeadlineMs),
      m_schedule(queueKeepExpTimes)
{
    tmConnectScan->setInterval(kConnectScanMs);
    tmConnectScan->setTimerType(Qt::PreciseTimer); // 10 s, not up to 10.5
    tmHeartbeat->setInterval(kHeartbeatMs);
    fetchNotifyHeart->setInterval(NotifySchedule::kTickMs);
    connect(messageClient, &QTcpSocket::connected, this, &TDM::messageClientConnect);
    connect(messageClient, &QTcpSocket::readyRead, this, &TDM::messageClientDataReceived);
    connect(tmConnectScan, &QTimer::timeout, this, &TDM::tmConnectScanTimer);
    connect(tmHeartbeat, &QTimer::timeout, this, &TDM::tmHeartbeatTimer);
    connect(fetchNotifyHeart, &QTimer::timeout, this, &TDM::fetchNotifyHeartTimer);
    connect(messageClient, &QTcpSocket::stateChanged, this, &TDM::messageClientStateChanged);
    connect(messageClient, &QTcpSocket::readyRead, this, [this] { m_link.lastContact = m_now(); });
}

TDM::~TDM() = default;

void TDM::addlog(const QString &s) noexcept
{
    try {
        QMutexLocker lock(&AppLog::CS());
        AppLog::append(s);
    } catch (...) {
        // The log never fails its caller.
    }
}

bool TDM::startServer()
{
    if (isCloudMode()) {
        initNotifyClient();
        return true;
    }
    // Connected or still trying, it is for the earlier login.
    if (messageClient->state() != QAbstractSocket::UnconnectedState)
        messageClient->abort();
    m_messageHost = globalDomain;
    startLink(m_messageHost + u':' + QString::number(kMessagePort));
    connectMessageClient();
    if (!tmConnectScan->isActive())
        tmConnectScan->start();
    addlog(QStringLiteral("窗口编号：") + gwindowCode);
    RtcHttpServer1.start();
    return true;
}

// ---- Message channel ----

void TDM::connectMessageClient()
{
    // A connection is left alone, and so is an attempt under way unless it
    // has waited long: the system's tries of one attempt come ever further
    // apart, so a server back from a partition would wait for the next.
    const qint64 now = m_now();
    switch (messageClient->state()) {
    case QAbstractSocket::UnconnectedState:
        break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        if (now - m_attemptStarted < kConnectAttemptMs)
            return;
        messageClient->abort();
        break;
    default:
        return;
    }
    m_attemptStarted = now;
    messageClient->connectToHost(m_messageHost, kMessagePort);
}

// A connection that was up has ended: tried again at once, not only at the
// next scan. An attempt that fails waits for the scan.
void TDM::reconnectAfterLoss()
{
    if (messageClient->state() != QAbstractSocket::UnconnectedState)
        return; // a new start has connected meanwhile
    addlog(QStringLiteral("检测连接服务器断开"));
    connectMessageClient();
}

void TDM::messageClientConnect()
{
    m_channelUp = true;
    watchForVanishedServer(messageClient->socketDescriptor(), m_liveness);
    m_received = ChannelStream{}; // nothing of an earlier connection carries over
    addlog(QStringLiteral("连接服务器成功"));
    doLogin();
    if (!tmHeartbeat->isActive())
        tmHeartbeat->start();
}

void TDM::doLogin()
{
    addlog(QStringLiteral("正在登陆服务器,客户端身份是") + gwindowCode);
    sendMessageAction(QStringLiteral("login"));
    sendMessageAction(QStringLiteral("heartbeat"));
}

void TDM::sendMessageAction(const QString &action)
{
    if (messageClient->state() != QAbstractSocket::ConnectedState) {
        addlog(QStringLiteral("连接断开，发送消息失败，action=") + action);
        return;
    }
    if (action.isEmpty())
        return;
    messageClient->write(Ansi::encode(buildChannelMessage(action, gwindowCode)));
}

void TDM::tmHeartbeatTimer()
{
    sendMessageAction(QStringLiteral("heartbeat"));
}

void TDM::tmConnectScanTimer()
{
    if (messageClient->state() == QAbstractSocket::ConnectedState)
        return;
    addlog(QStringLiteral("检测连接服务器断开"));
    connectMessageClient();
}

void TDM::messageClientDataReceived()
{
    std::vector<ChannelStream::Item> items;
    try {
        items = m_received.feed(messageClient->readAll());
    } catch (const std::exception &error) {
        // Whatever the server sent, the next message must work again.
        m_received = ChannelStream{};
        addlog(QStringLiteral("消息处理异常！") + describeException(error));
        return;
    }
    for (const ChannelStream::Item &item : items) {
        if (const auto *error = std::get_if<ChannelStream::Error>(&item))
            addlog(QStringLiteral("消息处理异常！") + error->description);
        else
            handleServerMessage(std::get<nlohmann::json>(item));
    }
}

void TDM::handleServerMessage(const nlohmann::json &message)
{
    try {
        const QString action = Json::text(message, "action");
        if (action == QLatin1String("call") || action == QLatin1String("cancelQueue"))
            emit refresh4call();
        else if (action == QLatin1String("addQueue") || action == QLatin1String("firstConnected"))
            emit refresh4addQueue();
    } catch (const std::exception &error) {
        addlog(QStringLiteral("消息处理异常！") + describeException(error));
    }
}

// ---- Notification polling ----

void TDM::initNotifyClient()
{
    if (!RtcHttpClientNotify)
        RtcHttpClientNotify = std::make_unique<NotifyClient>(
            [this](const NotifyData &data) { RtcDataRequestNotifyDataReceived(data); });
    RtcHttpClientNotify->setDeadline(m_pollDeadlineMs);
    RtcHttpClientNotify->dropConnection();
    const bool tls = notifyUsesTls(ghttpSchema);
    RtcHttpClientNotify->setServer(Ansi::encode(globalDomain), tls ? kNotifyTlsPort : kNotifyHttpPort, tls);
    m_schedule.start(m_now());
    startLink(globalDomain + u':' + QString::number(tls ? 443 : 80));
    initRequest();
    if (!fetchNotifyHeart->isActive())
        fetchNotifyHeart->start();
}

void TDM::setPollDeadline(int ms)
{
    m_pollDeadlineMs = ms;
    if (RtcHttpClientNotify)
        RtcHttpClientNotify->setDeadline(ms);
}

void TDM::initRequest()
{
    RtcDataRequestNotify = Ansi::encode(notifyAddress(notifyUsesTls(ghttpSchema), globalDomain, gserverPort,
                                                      queueToken, sysVersion, clientIdentity));
}

bool TDM::checkConnectedByLastFetchNotifyTime() const
{
    return m_schedule.isAlive(m_now());
}

void TDM::fetchNotifyHeartTimer()
{
    if (!RtcHttpClientNotify)
        return; // the loop has not been started
    if (!checkConnectedByLastFetchNotifyTime())
        setLink(LinkState::Kind::Lost);
    switch (m_schedule.tick(m_now())) {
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

void TDM::reconectWhileLost()
{
    try {
        m_schedule.reconnecting(m_now());
        addlog(QStringLiteral("重新连接通讯服务"));
        if (!RtcHttpClientNotify)
            throw AppError(QStringLiteral("通讯服务尚未启动"));
        RtcHttpClientNotify->dropConnection(); // the next post connects anew
        initRequest();
        RtcHttpClientNotify->post(RtcDataRequestNotify);
    } catch (const std::exception &error) {
        addlog(QStringLiteral("重连异常！") + describeException(error));
    }
}

void TDM::RtcDataRequestNotifyDataReceived(const NotifyData &data)
{
    const qint64 now = m_now();
    m_schedule.dataArrived(now);
    linkContact(now);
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
        m_schedule.statusReceived(now, processNotify(body));
    } catch (const std::exception &error) {
        addlog(QStringLiteral("程序遇到未知异常！") + describeException(error));
    }
}

int TDM::processNotify(const QString &responseMsg)
{
    const NotifyAnswer answer = interpretNotify(responseMsg);
    if (answer.refresh)
        emit refreshRemain();
    return answer.status;
}

// ---- Capture publishing ----

std::optional<PublishNotice> TDM::showCapture(const QString &fileName)
{
    const QString picture = QStringLiteral("http://") + pictureHost() + QStringLiteral(":10095/capture/") + fileName;
    return publishRequest(QStringLiteral("http://") + globalDomain + QStringLiteral("/callManager/showCapture.do?windowCode=")
                   + QString::fromLatin1(Http::encodeQueryValue(gwindowCode)) + QStringLiteral("&imgUrl=")
                   + QString::fromLatin1(Http::encodeQueryValue(picture)));
}

// The first address of the machine may be a container bridge's or a VPN's,
// or none at all when the program started before the network was up.
QString TDM::pictureHost() const
{
    QString host;
    if (!isCloudMode()) {
        if (messageClient->state() == QAbstractSocket::ConnectedState)
            host = urlHost(messageClient->localAddress());
    } else if (!m_lastPollLocalIp.isEmpty()) {
        host = urlHost(QHostAddress(m_lastPollLocalIp));
    }
    return host.isEmpty() ? ipAddress : host;
}

std::optional<PublishNotice> TDM::closeCapture()
{
    return publishRequest(QStringLiteral("http://") + globalDomain + QStringLiteral("/callManager/closeCapture.do?windowCode=")
                   + QString::fromLatin1(Http::encodeQueryValue(gwindowCode)));
}

std::optional<PublishNotice> TDM::publishRequest(const QString &address)
{
    const auto detail = [&address](const QString &reason) {
        return QStringLiteral("发布请求失败：") + address + QStringLiteral("：") + reason;
    };
    QString body;
    PublishAnswer answer;
    try {
        body = getHttpContent(address);
        answer = readPublishAnswer(body);
    } catch (const AppError &error) {
        throw AppError(error.message(), detail(error.message()));
    }
    if (answer.kind == PublishAnswer::Kind::Empty)
        return PublishNotice{tr("媒体服务器连接异常！"), detail(QStringLiteral("应答为空"))};
    if (answer.kind == PublishAnswer::Kind::Refused)
        return PublishNotice{answer.message, QStringLiteral("发布被拒绝：") + address
                                                 + QStringLiteral("：服务器应答 ") + Json::excerpt(body)};
    return std::nullopt;
}

// ---- Connection state for the toolbar ----

void TDM::startLink(const QString &server)
{
    m_link.server = server;
    m_link.lastContact = 0;
    setLink(LinkState::Kind::Connecting);
}

void TDM::setLink(LinkState::Kind kind)
{
    if (m_link.kind == kind)
        return;
    m_link.kind = kind;
    m_link.since = m_now();
    emit connectionStateChanged();
}

void TDM::linkContact(qint64 now)
{
    m_link.lastContact = now;
    setLink(LinkState::Kind::Connected);
}

void TDM::messageClientStateChanged(int state)
{
    if (m_link.kind == LinkState::Kind::None)
        return; // a socket of a connection never started
    if (state == QAbstractSocket::ConnectedState)
        linkContact(m_now());
    else if (state == QAbstractSocket::UnconnectedState)
        setLink(LinkState::Kind::Lost);
    if (state == QAbstractSocket::UnconnectedState && std::exchange(m_channelUp, false))
        QMetaObject::invokeMethod(this, &TDM::reconnectAfterLoss, Qt::QueuedConnection);
}
