#include "MessageChannel.h"

#include "Ansi.h"
#include "AppError.h"
#include "Json.h"
#include "Log.h"
#include "Session.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// A server that vanishes without closing the connection (power loss, a
// reboot, a cable pulled) must be noticed in seconds, not after the
// system's retransmission time-out of a quarter of an hour.
void watchForVanishedServer(qintptr descriptor, const MessageChannel::Liveness &liveness)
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

MessageChannel::MessageChannel(const Session &session, QObject *parent)
    : ServerLink(parent),
      m_session(session),
      messageClient(new QTcpSocket(this)),
      tmConnectScan(new QTimer(this)),
      tmHeartbeat(new QTimer(this))
{
    tmConnectScan->setInterval(kConnectScanMs);
    tmConnectScan->setTimerType(Qt::PreciseTimer); // 10 s, not up to 10.5
    tmHeartbeat->setInterval(kHeartbeatMs);
    connect(messageClient, &QTcpSocket::connected, this, &MessageChannel::messageClientConnect);
    connect(messageClient, &QTcpSocket::readyRead, this, &MessageChannel::messageClientDataReceived);
    connect(tmConnectScan, &QTimer::timeout, this, &MessageChannel::tmConnectScanTimer);
    connect(tmHeartbeat, &QTimer::timeout, this, &MessageChannel::tmHeartbeatTimer);
    connect(messageClient, &QTcpSocket::stateChanged, this, &MessageChannel::messageClientStateChanged);
    connect(messageClient, &QTcpSocket::readyRead, this, [this] { touch(now()); });
}

MessageChannel::~MessageChannel() = default;

void MessageChannel::start()
{
    // Connected or still trying, it is for the earlier login.
    if (messageClient->state() != QAbstractSocket::UnconnectedState)
        messageClient->abort();
    m_messageHost = m_session.globalDomain();
    begin(m_messageHost + u':' + QString::number(kMessagePort));
    connectMessageClient();
    if (!tmConnectScan->isActive())
        tmConnectScan->start();
}

// The first address of the machine may be a container bridge's or a VPN's,
// or none at all when the program started before the network was up.
QString MessageChannel::localHost() const
{
    if (messageClient->state() != QAbstractSocket::ConnectedState)
        return {};
    return urlHost(messageClient->localAddress());
}

void MessageChannel::connectMessageClient()
{
    // A connection is left alone, and so is an attempt under way unless it
    // has waited long: the system's tries of one attempt come ever further
    // apart, so a server back from a partition would wait for the next.
    const qint64 at = now();
    switch (messageClient->state()) {
    case QAbstractSocket::UnconnectedState:
        break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        if (at - m_attemptStarted < kConnectAttemptMs)
            return;
        messageClient->abort();
        break;
    default:
        return;
    }
    m_attemptStarted = at;
    messageClient->connectToHost(m_messageHost, kMessagePort);
}

// A connection that was up has ended: tried again at once, not only at the
// next scan. An attempt that fails waits for the scan.
void MessageChannel::reconnectAfterLoss()
{
    if (messageClient->state() != QAbstractSocket::UnconnectedState)
        return; // a new start has connected meanwhile
    AppLog::append(QStringLiteral("检测连接服务器断开"));
    connectMessageClient();
}

void MessageChannel::messageClientConnect()
{
    m_channelUp = true;
    watchForVanishedServer(messageClient->socketDescriptor(), m_liveness);
    m_received = ChannelStream{}; // nothing of an earlier connection carries over
    AppLog::append(QStringLiteral("连接服务器成功"));
    doLogin();
    if (!tmHeartbeat->isActive())
        tmHeartbeat->start();
}

void MessageChannel::doLogin()
{
    AppLog::append(QStringLiteral("正在登陆服务器,客户端身份是") + m_session.gwindowCode());
    sendMessageAction(QStringLiteral("login"));
    sendMessageAction(QStringLiteral("heartbeat"));
}

void MessageChannel::sendMessageAction(const QString &action)
{
    if (messageClient->state() != QAbstractSocket::ConnectedState) {
        AppLog::append(QStringLiteral("连接断开，发送消息失败，action=") + action);
        return;
    }
    if (action.isEmpty())
        return;
    messageClient->write(Ansi::encode(buildChannelMessage(action, m_session.gwindowCode())));
}

void MessageChannel::tmHeartbeatTimer()
{
    sendMessageAction(QStringLiteral("heartbeat"));
}

void MessageChannel::tmConnectScanTimer()
{
    if (messageClient->state() == QAbstractSocket::ConnectedState)
        return;
    AppLog::append(QStringLiteral("检测连接服务器断开"));
    connectMessageClient();
}

void MessageChannel::messageClientDataReceived()
{
    std::vector<ChannelStream::Item> items;
    try {
        items = m_received.feed(messageClient->readAll());
    } catch (const std::exception &error) {
        // Whatever the server sent, the next message must work again.
        m_received = ChannelStream{};
        AppLog::append(QStringLiteral("消息处理异常！") + describeException(error));
        return;
    }
    for (const ChannelStream::Item &item : items) {
        if (const auto *error = std::get_if<ChannelStream::Error>(&item))
            AppLog::append(QStringLiteral("消息处理异常！") + error->description);
        else
            handleServerMessage(std::get<nlohmann::json>(item));
    }
}

void MessageChannel::handleServerMessage(const nlohmann::json &message)
{
    try {
        const QString action = Json::text(message, "action");
        if (action == QLatin1String("call") || action == QLatin1String("cancelQueue"))
            emit refresh4call();
        else if (action == QLatin1String("addQueue") || action == QLatin1String("firstConnected"))
            emit refresh4addQueue();
    } catch (const std::exception &error) {
        AppLog::append(QStringLiteral("消息处理异常！") + describeException(error));
    }
}

void MessageChannel::messageClientStateChanged(int state)
{
    if (!started())
        return; // a socket of a connection never started
    if (state == QAbstractSocket::ConnectedState)
        contact(now());
    else if (state == QAbstractSocket::UnconnectedState)
        lose();
    if (state == QAbstractSocket::UnconnectedState && std::exchange(m_channelUp, false))
        QMetaObject::invokeMethod(this, &MessageChannel::reconnectAfterLoss, Qt::QueuedConnection);
}
