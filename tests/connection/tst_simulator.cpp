// Whole-server flows against the project's queue-server simulator: local
// mode on 127.0.6.5, cloud mode on 127.0.6.6.
#include "Places.h"
#include "tst_local.h"

#include "LinkProbe.h"
#include "Simulator.h"
#include "TestSupport.h"

#include "Session.h"
#include "TDM.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

// One object runs all the tests, so what a test sets in the session is still there for the next;
// each test sets the server and window or token it needs.
class TestSimulator : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void localModeRefreshesAcrossRestarts();
    void publishedPictureIsFetched();
    void cloudModeRefreshesThroughPolling();
    void connectionStateFollowsTheChannel();
};

void TestSimulator::localModeRefreshesAcrossRestarts()
{
    Simulator sim;
    QVERIFY(sim.start({"--mode", "local", "--bind", "127.0.6.5", "--http-port", "0", "--port80", "off"}));
    m_session.setRunMode(QStringLiteral("local"));
    m_session.setGlobalDomain(QStringLiteral("127.0.6.5"));
    m_session.setGwindowCode(QStringLiteral("W01"));
    TDM dm(m_session);
    // The spies are in place before the start, so that the exact counts below miss no signal.
    QSignalSpy adds(&dm, &TDM::refresh4addQueue);
    QSignalSpy calls(&dm, &TDM::refresh4call);
    dm.startServer();
    // The simulator has to know the client before anything is pushed, or the first push would
    // reach nobody.
    QTRY_COMPARE_WITH_TIMEOUT(sim.control("state").at("channelClients").size(), size_t(1), 10000);

    sim.control("addCustomer");
    QTRY_COMPARE_WITH_TIMEOUT(adds.size(), 1, 15000);
    sim.control("call?windowCode=W01");
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 15000);
    sim.control("addCustomer");
    QTRY_COMPARE_WITH_TIMEOUT(adds.size(), 2, 15000);
    // A cancelled call is reported by the same signal as a call, which brings the count to two.
    sim.control("cancel");
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 15000);

    // Two messages in one write, cut into seven pieces on the way.
    const QByteArray both = QUrl::toPercentEncoding(R"({"action":"call"}{"action":"addQueue"})");
    sim.control("push?split=7&text=" + both);
    QTRY_COMPARE_WITH_TIMEOUT(adds.size(), 3, 15000);
    // The call comes first in the text, so once the third addQueue has been seen the call is
    // already counted and needs no waiting.
    QCOMPARE(calls.size(), 3);

    // The server drops the connection; the client connects again at once,
    // without waiting for the scan, and logs in.
    sim.control("addCustomer?push=false");
    // With the scan timer stopped, only the immediate attempt can bring the connection back.
    LinkProbe::tmConnectScan(dm)->stop();
    QStringList log = takeLog();
    QCOMPARE(log.count(QStringLiteral("连接服务器成功")), 1);
    sim.control("dropConnections?target=channel");
    // takeLog() hands over the lines logged since it was last called, so each try adds the new
    // ones to log and the count covers the whole test.
    QTRY_VERIFY_WITH_TIMEOUT((log += takeLog()).count(QStringLiteral("连接服务器成功")) == 2, 15000);
    QCOMPARE(log.count(QStringLiteral("检测连接服务器断开")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(LinkProbe::messageClient(dm)->state(), QAbstractSocket::ConnectedState, 15000);
    // Both ends have to agree that the connection is up before the next push, which would
    // otherwise be lost.
    QTRY_COMPARE_WITH_TIMEOUT(sim.control("state").at("channelClients").size(), size_t(1), 15000);
    sim.control("addCustomer");
    // Four, not five: the customer added with push=false gave no signal, and neither did the
    // reconnection.
    QTRY_COMPARE_WITH_TIMEOUT(adds.size(), 4, 15000);
    QCOMPARE(calls.size(), 3);
    log += takeLog();
    // Still two, so the client did not connect a further time after it came back.
    QCOMPARE(log.count(QStringLiteral("连接服务器成功")), 2);
    QVERIFY(linesStartingWith(log, QStringLiteral("消息处理异常！")).isEmpty());
}

void TestSimulator::publishedPictureIsFetched()
{
    Simulator sim;
    QVERIFY(sim.start({"--mode", "local", "--bind", "127.0.6.5", "--http-port", "0", "--channel-port", "0"}));
    m_session.setGlobalDomain(QStringLiteral("127.0.6.5"));
    m_session.setGwindowCode(QStringLiteral("W01"));
    m_session.setIpAddress(QStringLiteral("127.0.0.1"));
    QDir().mkpath(Places::current().captureDir());
    // 4 + 65536 + 2 = 65542 bytes, the length the simulator has to report below.
    const QByteArray picture = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(64 * 1024, 'p') + QByteArray("\xFF\xD9", 2);
    QFile file(Places::current().captureDir() + "/31120000.jpg");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(picture);
    // Closing writes out what is still buffered; until then the simulator could fetch a shorter
    // file.
    file.close();

    TDM dm(m_session);
    // The comma makes each try call start() again before asking, so a port that is taken at first
    // is retried for up to a minute.
    QTRY_VERIFY_WITH_TIMEOUT((LinkProbe::RtcHttpServer1(dm).start(), LinkProbe::RtcHttpServer1(dm).isListening()), 60000);
    QCOMPARE(showCapture(dm, QStringLiteral("31120000.jpg")), std::nullopt);
    Json::Value captures;
    // The simulator fetches the picture on its own after the announcement, so this asks again
    // until the newest entry exists and is no longer being fetched. The assignment inside the
    // condition keeps the last answer for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT(!(captures = sim.control("captures").at("captures")).empty()
                                 && captures.back().value("state", "") != "fetching",
                             15000);
    const Json::Value capture = captures.back();
    QCOMPARE(capture.value("state", ""), std::string("ok"));
    QCOMPARE(capture.value("length", 0), int(picture.size()));
    // The picture is served without a content type, and the simulator records that as null.
    QVERIFY(capture.at("contentType").is_null());
    QCOMPARE(closeCapture(dm), std::nullopt);
    // The default of true makes a missing field fail the test instead of passing as withdrawn.
    QCOMPARE(sim.control("captures").at("captures").back().value("shown", true), false);
}

void TestSimulator::cloudModeRefreshesThroughPolling()
{
    Simulator sim;
    QVERIFY(sim.start({"--mode", "cloud", "--bind", "127.0.6.6", "--poll-hold", "1"}));
    m_session.setRunMode(QStringLiteral("YUN_MODE"));
    m_session.setGhttpSchema(QStringLiteral("http://"));
    m_session.setGlobalDomain(QStringLiteral("127.0.6.6"));
    m_session.setGserverPort(QStringLiteral("80"));
    m_session.setQueueToken(QStringLiteral("simtoken0001"));
    TDM dm(m_session);
    QSignalSpy remains(&dm, &TDM::refreshRemain);
    dm.startServer();
    // Waits until the simulator has recorded a first request for /index.php, so the customer is
    // added while the polling is running.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.control("records?kind=http_request&path=/index.php").at("records").empty(),
                             10000);
    sim.control("addCustomer");
    // At least one, not exactly one: the polling may refresh more than once for a single customer.
    QTRY_VERIFY_WITH_TIMEOUT(remains.size() >= 1, 10000);
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("程序遇到未知异常！")).isEmpty());
}

void TestSimulator::connectionStateFollowsTheChannel()
{
    Simulator sim;
    QVERIFY(sim.start({"--mode", "local", "--bind", "127.0.6.5", "--http-port", "0", "--port80", "off"}));
    m_session.setRunMode(QStringLiteral("local"));
    m_session.setGlobalDomain(QStringLiteral("127.0.6.5"));
    m_session.setGwindowCode(QStringLiteral("W01"));
    TDM dm(m_session);
    QCOMPARE(dm.connectionState().kind, LinkState::Kind::None);
    QSignalSpy changes(&dm, &TDM::connectionStateChanged);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    dm.startServer();
    // Checked without waiting: the state has to change before startServer() returns.
    QCOMPARE(dm.connectionState().kind, LinkState::Kind::Connecting);
    QCOMPARE(dm.connectionState().server, QStringLiteral("127.0.6.5:12029"));
    QTRY_COMPARE_WITH_TIMEOUT(dm.connectionState().kind, LinkState::Kind::Connected, 10000);
    const qint64 connected = dm.connectionState().lastContact;
    QVERIFY(connected >= started);

    // A push is a contact, without a change of state.
    QTRY_COMPARE_WITH_TIMEOUT(sim.control("state").at("channelClients").size(), size_t(1), 10000);
    // Contacts are timed in milliseconds, and the check below wants a strictly later one; the
    // pause keeps the push out of the millisecond of the connection.
    QTest::qWait(20);
    sim.control("addCustomer");
    QTRY_VERIFY_WITH_TIMEOUT(dm.connectionState().lastContact > connected, 10000);
    // Connecting and connected only: the push moved lastContact but emitted no change.
    QCOMPARE(changes.size(), 2);

    // The server closes the connection and refuses new ones: lost at once,
    // and a failed attempt keeps the moment of the loss.
    sim.control("refuse?target=channel");
    const qint64 beforeDrop = QDateTime::currentMSecsSinceEpoch();
    sim.control("dropConnections?target=channel");
    QTRY_COMPARE_WITH_TIMEOUT(dm.connectionState().kind, LinkState::Kind::Lost, 5000);
    const qint64 lostSince = dm.connectionState().since;
    QVERIFY(lostSince >= beforeDrop);
    dm.tmConnectScanTimer();
    // Waits for the refused attempt to end, so that the two checks below see the state it leaves
    // behind.
    QTRY_COMPARE_WITH_TIMEOUT(LinkProbe::messageClient(dm)->state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(dm.connectionState().kind, LinkState::Kind::Lost);
    QCOMPARE(dm.connectionState().since, lostSince);

    // Back: connected after the reconnection.
    sim.control("refuse?target=channel&on=false");
    dm.tmConnectScanTimer();
    QTRY_COMPARE_WITH_TIMEOUT(dm.connectionState().kind, LinkState::Kind::Connected, 10000);
    // The failed attempt added no second "lost", or there would be five.
    QCOMPARE(changes.size(), 4); // connecting, connected, lost, connected
}

int runSimulatorTests(int argc, char **argv)
{
    TestSimulator test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_simulator.moc"
