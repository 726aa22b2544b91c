// The host of an announced picture's address is the address of ours that
// reaches the queue server, taken when the picture is announced. The test
// runs in a network namespace of its own, made before any thread starts: a
// decoy interface whose address comes first (a container bridge, a VPN),
// and a veth pair to a second namespace where the queue-server stand-in
// listens on the pair's second address, channel and HTTP.
#include "LinkProbe.h"
#include "NetNamespace.h"
#include "Peers.h"
#include "TestSupport.h"
#include "ThreadedHttpPeer.h"

#include "Net.h"
#include "Session.h"
#include "TDM.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#include <memory>

namespace {

QString g_unshareError = QStringLiteral("network namespaces can only be made as root");

const QString kDecoy = QStringLiteral("10.77.0.1");
const QString kOurs = QStringLiteral("198.18.200.1");
const QString kServer = QStringLiteral("198.18.200.2");

using NetNamespace::ip;

QString imgUrlOf(const QByteArray &request)
{
    const QByteArray line = request.left(request.indexOf("\r\n"));
    const qsizetype at = line.indexOf("imgUrl=");
    return at < 0 ? QString() : QString::fromLatin1(line.mid(at + 7, line.lastIndexOf(' ') - at - 7));
}

} // namespace

class TestPictureAddress : public QObject {
    Q_OBJECT
    Session m_session;

    QString m_server = QStringLiteral("tpa") + QString::number(::getpid());
    std::unique_ptr<ChannelPeer> m_channel;
    std::unique_ptr<ThreadedHttpPeer> m_http;

    // The stand-in's channel port and port 80, answering every announcement
    // with success.
    void serve(bool channel)
    {
        if (channel) {
            m_channel = std::make_unique<ChannelPeer>(QHostAddress(kServer));
            const int listening = NetNamespace::listen(m_server, kServer, TDM::kMessagePort);
            QVERIFY(listening >= 0);
            QVERIFY(m_channel->listen(listening));
        }
        NetNamespace::run(m_server, [&] {
            m_http = std::make_unique<ThreadedHttpPeer>("198.18.200.2", 80, [](const QByteArray &) {
                return ThreadedHttpPeer::Reply(ThreadedHttpPeer::answer(200, "OK", R"({"status":true})"));
            });
        });
        QVERIFY(m_http && m_http->isListening());
    }

    // The host the announcement of a picture carried.
    QString announcedHost(TDM &dm)
    {
        const auto told = showCapture(dm, QStringLiteral("01123045.jpg"));
        if (told)
            return QStringLiteral("told: ") + told->text;
        const QList<QByteArray> requests = m_http->requests();
        if (requests.isEmpty())
            return QStringLiteral("no announcement");
        const QString url = imgUrlOf(requests.last());
        if (!url.endsWith(QLatin1String(":10095/capture/01123045.jpg")) || !url.startsWith(QLatin1String("http://")))
            return QStringLiteral("announced ") + url;
        return url.mid(7, url.indexOf(u':', 7) - 7);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void hostIsOurEndOfTheChannel();
    void addressAddedAfterTheStart();
    void noChannelTheFirstAddress();
    void cloudModeOurEndOfTheLastPoll();
};

void TestPictureAddress::initTestCase()
{
    if (!g_unshareError.isEmpty())
        QSKIP(qPrintable(g_unshareError));
    ip({"netns", "del", m_server}); // what a crashed run of the same process number left
    for (const QStringList &step : {
             QStringList{"link", "set", "lo", "up"},
             // Made first, the decoy's interfaces come first.
             QStringList{"link", "add", "tpd0", "type", "veth", "peer", "name", "tpd1"},
             QStringList{"link", "set", "tpd0", "up"},
             QStringList{"link", "set", "tpd1", "up"},
             QStringList{"netns", "add", m_server},
             QStringList{"link", "add", "tpc0", "type", "veth", "peer", "name", "tpc1", "netns", m_server},
             QStringList{"link", "set", "tpc0", "up"},
             QStringList{"-n", m_server, "link", "set", "lo", "up"},
             QStringList{"-n", m_server, "addr", "add", kServer + "/24", "dev", "tpc1"},
             QStringList{"-n", m_server, "link", "set", "tpc1", "up"},
         }) {
        const QString error = ip(step);
        if (!error.isEmpty())
            QSKIP(qPrintable("no network namespace: " + error));
    }
    m_session.setRunMode(QStringLiteral("local"));
    m_session.setGlobalDomain(kServer);
    m_session.setGwindowCode(QStringLiteral("12"));
}

void TestPictureAddress::cleanupTestCase()
{
    ip({"netns", "del", m_server});
}

void TestPictureAddress::init()
{
    ip({"addr", "flush", "dev", "tpd0"});
    ip({"addr", "flush", "dev", "tpc0"});
}

void TestPictureAddress::cleanup()
{
    m_channel.reset();
    m_http.reset();
}

void TestPictureAddress::hostIsOurEndOfTheChannel()
{
    QCOMPARE(ip({"addr", "add", kDecoy + "/24", "dev", "tpd0"}), QString());
    QCOMPARE(ip({"addr", "add", kOurs + "/24", "dev", "tpc0"}), QString());
    m_session.setIpAddress(firstLocalIPv4());
    QCOMPARE(m_session.ipAddress(), kDecoy); // the machine's first address is not the one the display reaches
    serve(true);
    TDM dm(m_session);
    dm.startServer();
    QTRY_COMPARE_WITH_TIMEOUT(LinkProbe::messageClient(dm)->state(), QAbstractSocket::ConnectedState, 10000);
    QCOMPARE(announcedHost(dm), kOurs);
    takeLog();
}

// Started at logon before the network was up: no address at the start, one
// by the time the channel connects and the picture is announced.
void TestPictureAddress::addressAddedAfterTheStart()
{
    m_session.setIpAddress(firstLocalIPv4());
    QCOMPARE(m_session.ipAddress(), QString());
    serve(true);
    TDM dm(m_session);
    dm.startServer();
    QTRY_COMPARE_WITH_TIMEOUT(LinkProbe::messageClient(dm)->state(), QAbstractSocket::UnconnectedState, 10000);

    QCOMPARE(ip({"addr", "add", kOurs + "/24", "dev", "tpc0"}), QString());
    dm.tmConnectScanTimer(); // the reconnection check, due every 10 s
    QTRY_COMPARE_WITH_TIMEOUT(LinkProbe::messageClient(dm)->state(), QAbstractSocket::ConnectedState, 10000);
    QCOMPARE(announcedHost(dm), kOurs);
    takeLog();
}

// No channel to the server (it does not listen on it): the machine's first
// address, as before.
void TestPictureAddress::noChannelTheFirstAddress()
{
    QCOMPARE(ip({"addr", "add", kDecoy + "/24", "dev", "tpd0"}), QString());
    QCOMPARE(ip({"addr", "add", kOurs + "/24", "dev", "tpc0"}), QString());
    m_session.setIpAddress(firstLocalIPv4());
    serve(false);
    TDM dm(m_session);
    dm.startServer();
    QTRY_COMPARE_WITH_TIMEOUT(LinkProbe::messageClient(dm)->state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(announcedHost(dm), kDecoy);
    takeLog();
}

// Cloud mode has no channel: our end of the last answered poll.
void TestPictureAddress::cloudModeOurEndOfTheLastPoll()
{
    QCOMPARE(ip({"addr", "add", kDecoy + "/24", "dev", "tpd0"}), QString());
    QCOMPARE(ip({"addr", "add", kOurs + "/24", "dev", "tpc0"}), QString());
    m_session.setIpAddress(firstLocalIPv4());
    serve(false);
    m_session.setRunMode(QStringLiteral("YUN_MODE"));
    m_session.setGhttpSchema(QStringLiteral("http://"));
    const auto back = qScopeGuard([this] { m_session.setRunMode(QStringLiteral("local")); });
    TDM dm(m_session);
    dm.setClock([] { return qint64(1000000); });
    dm.startServer();
    QCOMPARE(dm.pictureHost(), kDecoy); // nothing answered yet
    dm.fetchNotifyHeartTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!m_http->requests().isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(dm.pictureHost(), kOurs, 10000);
    takeLog();
}

int main(int argc, char **argv)
{
    // Before any thread: a namespace is a thread's own.
    if (::geteuid() == 0)
        g_unshareError = ::unshare(CLONE_NEWNET) == 0
            ? QString()
            : QStringLiteral("no network namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
    QCoreApplication app(argc, argv);
    TestPictureAddress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_picture_address.moc"
