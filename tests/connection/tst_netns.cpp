// A queue server that vanishes without closing the connection, and one that
// restarts. The stand-in listens in a network namespace of its own, reached
// over a veth pair; it vanishes when its end of the pair goes down: from
// then on nothing it sends arrives, not even an acknowledgement, and no FIN
// or RST either. These run in real time, against the channel's own timers
// (the 10 s scan, the system's time-outs): each case takes up to half a
// minute.
#include "LinkProbe.h"
#include "NetNamespace.h"
#include "Peers.h"
#include "TestSupport.h"

#include "Ansi.h"
#include "Session.h"
#include "TDM.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace {

QByteArray wire(const char *action, const QString &windowCode)
{
    return Ansi::encode(buildChannelMessage(QString::fromLatin1(action), windowCode));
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

    // A socket listening on the server's address inside the namespace; -1 on failure.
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


// How long the channel may take: to find a server gone silent, and to work
// again once the server listens again.
constexpr qint64 kFoundWithinMs = 10000;
constexpr qint64 kBackWithinMs = 12000;

} // namespace

class TestVanishedServer : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void init();
    void cleanup();
    void vanishedServerIsFoundAndTheChannelComesBack_data();
    void vanishedServerIsFoundAndTheChannelComesBack();
    void restartWithAResetComesBack_data();
    void restartWithAResetComesBack();

private:
    // A new stand-in listening in the namespace, as after a restart.
    void listen();
    // A TDM connected and logged in at the stand-in, its own heartbeat timer
    // stopped so that the test gives the heartbeat's phase.
    void connectToServer();
    // Waits until `peer` has the login pair on its connection `index` and
    // says how long that took since `since`.
    qint64 waitForLogin(const ChannelPeer &peer, int index, const QElapsedTimer &since);

    std::unique_ptr<NetworkNamespace> m_namespace;
    std::unique_ptr<ChannelPeer> m_peer;
    std::unique_ptr<TDM> m_dm;
};

void TestVanishedServer::init()
{
    if (::geteuid() != 0)
        QSKIP("network namespaces can only be made as root");
    m_namespace = std::make_unique<NetworkNamespace>();
    if (!m_namespace->error().isEmpty())
        QSKIP(qPrintable("no network namespace: " + m_namespace->error()));
    m_session.setRunMode(QStringLiteral("local"));
    m_session.setGlobalDomain(m_namespace->serverAddress());
    m_session.setGwindowCode(QStringLiteral("12"));
}

void TestVanishedServer::cleanup()
{
    m_dm.reset();
    m_peer.reset();
    m_namespace.reset();
}

void TestVanishedServer::listen()
{
    m_peer = std::make_unique<ChannelPeer>(QHostAddress(m_namespace->serverAddress()));
    const int listening = m_namespace->listen(TDM::kMessagePort);
    QVERIFY(listening >= 0);
    QVERIFY(m_peer->listen(listening));
}

void TestVanishedServer::connectToServer()
{
    listen();
    if (QTest::currentTestFailed())
        return;
    m_dm = std::make_unique<TDM>(m_session);
    m_dm->startServer();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->received().endsWith(wire("heartbeat", m_session.gwindowCode())), 10000);
    LinkProbe::tmHeartbeat(*m_dm)->stop();
    QTest::qWait(100); // the login pair acknowledged: the line is idle
    takeLog();
}

qint64 TestVanishedServer::waitForLogin(const ChannelPeer &peer, int index, const QElapsedTimer &since)
{
    const QByteArray pair = wire("login", m_session.gwindowCode()) + wire("heartbeat", m_session.gwindowCode());
    if (!QTest::qWaitFor([&] { return peer.connectionCount() > index && peer.received(index) == pair; }, 30000))
        return -1;
    return since.elapsed();
}

void TestVanishedServer::vanishedServerIsFoundAndTheChannelComesBack_data()
{
    QTest::addColumn<int>("heartbeatAfterMs"); // -1: none, the line stays idle
    QTest::addColumn<int>("goneForMs");        // from falling silent to listening again
    QTest::addColumn<bool>("rebooted");        // its sockets are gone, it listens anew; else a partition
    QTest::newRow("idle line, the server reboots") << -1 << 11000 << true;
    QTest::newRow("heartbeat as it falls silent, a 20 s partition") << 0 << 20000 << false;
    QTest::newRow("heartbeat when the probes would end it, the server reboots") << 3500 << 14000 << true;
}

// Found within 10 s of the server's falling silent, whatever the heartbeat
// does meanwhile; tried again at once, then at every scan; working within
// 12 s of the server's listening again.
void TestVanishedServer::vanishedServerIsFoundAndTheChannelComesBack()
{
    QFETCH(int, heartbeatAfterMs);
    QFETCH(int, goneForMs);
    QFETCH(bool, rebooted);
    connectToServer();
    if (QTest::currentTestFailed())
        return;

    QElapsedTimer silent;
    qint64 foundAt = -1;
    connect(LinkProbe::messageClient(*m_dm), &QAbstractSocket::stateChanged, this, [&](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState && foundAt < 0)
            foundAt = silent.elapsed();
    });
    QCOMPARE(m_namespace->setServerLink(false), QString());
    silent.start();
    if (rebooted) {
        // What it sends now goes nowhere; a reboot ends its sockets.
        m_peer->stopListening();
        m_peer->dropAll(true);
    }
    if (heartbeatAfterMs >= 0) {
        QTest::qWait(heartbeatAfterMs);
        m_dm->tmHeartbeatTimer();
    }
    QVERIFY(QTest::qWaitFor([&] { return foundAt >= 0; }, int(kFoundWithinMs) + 5000));
    qInfo("found after %lld ms", foundAt);
    QVERIFY2(foundAt <= kFoundWithinMs, qPrintable(QString::number(foundAt)));
    QCOMPARE(m_dm->connectionState().kind, LinkState::Kind::Lost);
    QVERIFY(LinkProbe::messageClient(*m_dm)->state() != QAbstractSocket::ConnectedState);
    QStringList log;
    QTRY_VERIFY((log += takeLog()).contains(QStringLiteral("检测连接服务器断开"))); // tried again at once

    QTest::qWait(int(std::max<qint64>(0, goneForMs - silent.elapsed())));
    QCOMPARE(m_namespace->setServerLink(true), QString());
    int index = 1;
    if (rebooted) {
        listen();
        if (QTest::currentTestFailed())
            return;
        index = 0;
    }
    QElapsedTimer listeningAgain;
    listeningAgain.start();
    const qint64 back = waitForLogin(*m_peer, index, listeningAgain);
    qInfo("working again %lld ms after the server listened again", back);
    QVERIFY2(back >= 0 && back <= kBackWithinMs, qPrintable(QString::number(back)));
    QTRY_COMPARE(m_dm->connectionState().kind, LinkState::Kind::Connected);
    QVERIFY((log += takeLog()).contains(QStringLiteral("连接服务器成功")));
}

void TestVanishedServer::restartWithAResetComesBack_data()
{
    QTest::addColumn<int>("downForMs");
    QTest::newRow("back at once") << 300;
    QTest::newRow("back after 7 s") << 7000;
}

// The server closes with a reset and listens again a little later: the
// channel is lost at once and works within 12 s of the listening.
void TestVanishedServer::restartWithAResetComesBack()
{
    QFETCH(int, downForMs);
    connectToServer();
    if (QTest::currentTestFailed())
        return;
    m_peer->stopListening();
    m_peer->dropAll(true);
    QTRY_COMPARE(m_dm->connectionState().kind, LinkState::Kind::Lost);
    QTest::qWait(downForMs);

    listen();
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer listeningAgain;
    listeningAgain.start();
    const qint64 back = waitForLogin(*m_peer, 0, listeningAgain);
    qInfo("working again %lld ms after the server listened again", back);
    QVERIFY2(back >= 0 && back <= kBackWithinMs, qPrintable(QString::number(back)));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestVanishedServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netns.moc"
