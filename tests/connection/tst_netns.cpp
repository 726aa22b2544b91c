// A queue server that vanishes without closing the connection. The stand-in
// listens in a network namespace of its own, reached over a veth pair; it
// vanishes when its end of the pair goes down: from then on nothing it
// sends arrives, not even an acknowledgement, and no FIN or RST either.
#include "NetNamespace.h"
#include "Peers.h"
#include "TestSupport.h"

#include "Ansi.h"
#include "Session.h"
#include "TDM.h"

#include <QCoreApplication>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace {

QByteArray wire(const char *action)
{
    return Ansi::encode(buildChannelMessage(QString::fromLatin1(action), gwindowCode));
}

// A namespace with one veth pair to the test's own, named after the process
// so that parallel runs never meet; removed again whatever the test's end.
class NetworkNamespace {
public:
    NetworkNamespace()
    {
        const QString id = QString::number(::getpid());
        m_name = QStringLiteral("tcn") + id;
        m_hostEnd = m_name + u'h';
        m_serverEnd = m_name + u'p';
        // 198.18.0.0/15 is kept for network tests; one /30 of it per process.
        const quint32 base = (198u << 24 | 18u << 16) + (quint32(::getpid()) % 32768u) * 4u;
        m_hostAddress = QHostAddress(base + 1).toString();
        m_serverAddress = QHostAddress(base + 2).toString();

        remove(); // what a crashed run of the same process number left
        for (const QStringList &step : {
                 QStringList{"netns", "add", m_name},
                 QStringList{"link", "add", m_hostEnd, "type", "veth", "peer", "name", m_serverEnd, "netns", m_name},
                 QStringList{"addr", "add", m_hostAddress + "/30", "dev", m_hostEnd},
                 QStringList{"link", "set", m_hostEnd, "up"},
                 QStringList{"-n", m_name, "addr", "add", m_serverAddress + "/30", "dev", m_serverEnd},
                 QStringList{"-n", m_name, "link", "set", m_serverEnd, "up"},
             }) {
            m_error = ip(step);
            if (!m_error.isEmpty())
                return;
        }
    }
    ~NetworkNamespace() { remove(); }
    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    QString error() const { return m_error; }
    QString serverAddress() const { return m_serverAddress; }

    // A socket listening on the server's address, made inside the namespace
    // by a thread that enters it; -1 on failure.
    int listen(quint16 port) const { return NetNamespace::listen(m_name, m_serverAddress, port); }

    // The server's link down: its packets go nowhere; up: it is back.
    QString setServerLink(bool up) const
    {
        return ip({"-n", m_name, "link", "set", m_serverEnd, up ? "up" : "down"});
    }

private:
    static QString ip(const QStringList &arguments) { return NetNamespace::ip(arguments); }

    void remove() const
    {
        ip({"link", "del", m_hostEnd}); // takes the namespace's end with it
        ip({"netns", "del", m_name});
    }

    QString m_name, m_hostEnd, m_serverEnd, m_hostAddress, m_serverAddress, m_error;
};

} // namespace

class TestVanishedServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void vanishedServerIsNoticedAndReconnected_data();
    void vanishedServerIsNoticedAndReconnected();

private:
    std::unique_ptr<NetworkNamespace> m_namespace;
};

void TestVanishedServer::init()
{
    if (::geteuid() != 0)
        QSKIP("network namespaces can only be made as root");
    m_namespace = std::make_unique<NetworkNamespace>();
    if (!m_namespace->error().isEmpty())
        QSKIP(qPrintable("no network namespace: " + m_namespace->error()));
}

void TestVanishedServer::cleanup()
{
    m_namespace.reset();
}

void TestVanishedServer::vanishedServerIsNoticedAndReconnected_data()
{
    QTest::addColumn<bool>("heartbeat");
    QTest::newRow("heartbeat unacknowledged") << true; // the user time-out ends it
    QTest::newRow("idle line") << false;               // the keep-alive probes end it
}

void TestVanishedServer::vanishedServerIsNoticedAndReconnected()
{
    QFETCH(bool, heartbeat);
    runMode = QStringLiteral("local");
    globalDomain = m_namespace->serverAddress();
    gwindowCode = QStringLiteral("12");
    ChannelPeer peer{QHostAddress(m_namespace->serverAddress())};
    const int listening = m_namespace->listen(TDM::kMessagePort);
    QVERIFY(listening >= 0);
    QVERIFY(peer.listen(listening));

    TDM dm;
    dm.setChannelLiveness({.keepIdleS = 1, .keepIntervalS = 1, .keepCount = 2, .userTimeoutMs = 2000});
    dm.startServer();
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().endsWith(wire("heartbeat")), 10000);

    QCOMPARE(m_namespace->setServerLink(false), QString());
    if (heartbeat)
        dm.tmHeartbeatTimer();
    QTRY_COMPARE_WITH_TIMEOUT(dm.messageClient->state(), QAbstractSocket::UnconnectedState, 20000);
    QCOMPARE(dm.connectionState().kind, LinkState::Kind::Lost);

    QCOMPARE(m_namespace->setServerLink(true), QString());
    takeLog();
    dm.tmConnectScanTimer();
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionCount(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.received(1).endsWith(wire("heartbeat")), 10000);
    QCOMPARE(peer.received(1), wire("login") + wire("heartbeat"));
    QCOMPARE(dm.connectionState().kind, LinkState::Kind::Connected);
    QCOMPARE(takeLog(), QStringList({"检测连接服务器断开", "连接服务器成功", "正在登陆服务器,客户端身份是12"}));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestVanishedServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netns.moc"
