// The notification polling against a stand-in cloud server on
// 127.0.6.3:80, with a clock the test moves.
#include "LinkProbe.h"
#include "Peers.h"
#include "TestSupport.h"

#include "Session.h"
#include "TDM.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QHostAddress kServer(QStringLiteral("127.0.6.3"));
constexpr qint64 kT0 = 1'767'000'000'000;

const QByteArray kRequest = "GET http://127.0.6.3:/index.php?g=Alone&m=Notify&a=fetchQueue4Change"
                            "&token=tok123&v=20210202&identity=10.0.0.5-1A2B3C4D HTTP/1.1\r\n"
                            "Host: 127.0.6.3\r\n\r\n";

void resetWithRst(QTcpSocket *socket)
{
    const linger immediately{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    socket->abort();
}

} // namespace

class TestPoll : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void init();
    void cleanup();

    void firstTickPostsTheExactRequest();
    void quickAnswersPollAgainAtOnce();
    void answers_data();
    void answers();
    void silentServerReconnectsWithBackOff();
    void aliveBoundary_data();
    void aliveBoundary();
    void drippingServerStaysAlive();
    void drippedAnswerEndsAtTheDeadline();
    void resetInTheMiddleOfABody();
    void hugeBodyIsRefused();
    void newLoginKeepsTheWait();
    void httpsGoesToPort443();
    void handlerMayRestartTheLoop();
    void destroyedWhileDataWaits();
    void connectionStateByTheAliveRule();

private:
    void start();
    void tickAt(qint64 now);

    std::unique_ptr<HttpPeer> m_peer;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<QSignalSpy> m_refreshes;
    qint64 m_now = kT0;
};

void TestPoll::init()
{
    cloudLoginSession(m_session, kServer);
    m_now = kT0;
    m_peer = std::make_unique<HttpPeer>(kServer);
    QVERIFY(m_peer->listen());
    m_dm = std::make_unique<TDM>(m_session);
    m_refreshes = std::make_unique<QSignalSpy>(m_dm.get(), &TDM::refreshRemain);
    takeLog();
}

void TestPoll::cleanup()
{
    m_refreshes.reset();
    m_dm.reset();
    m_peer.reset();
}

void TestPoll::start()
{
    m_dm->setClock([this] { return m_now; });
    m_dm->startServer();
    LinkProbe::fetchNotifyHeart(*m_dm)->stop(); // the test ticks by hand
}

void TestPoll::tickAt(qint64 now)
{
    m_now = now;
    m_dm->fetchNotifyHeartTimer();
}

void TestPoll::firstTickPostsTheExactRequest()
{
    m_dm->startServer(); // real clock, real timer
    QVERIFY(LinkProbe::fetchNotifyHeart(*m_dm)->isActive());
    QCOMPARE(LinkProbe::fetchNotifyHeart(*m_dm)->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requests().size(), 1, 5000);
    QCOMPARE(m_peer->requests().first(), kRequest);
}

void TestPoll::quickAnswersPollAgainAtOnce()
{
    // Status 1 and 2 bring the next request at the next tick.
    int answered = 0;
    m_peer->onRequest = [&answered](QTcpSocket *socket, const QByteArray &) {
        socket->write(HttpPeer::answer(++answered % 2 ? R"({"status":1})" : R"({"status":2,"queueRemain":[1]})"));
    };
    m_dm->startServer();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requests().size() >= 3, 10000);
    QVERIFY(m_refreshes->size() >= 1);
    QCOMPARE(m_peer->connectionCount(), 1); // the connection is kept
}

void TestPoll::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<qint64>("next"); // after the answer: -1 stays at the post's 60 s
    QTest::addColumn<int>("count");   // reconnection count afterwards, from 3
    QTest::newRow("2 with one waiting") << QByteArray(R"({"status":2,"queueRemain":[1]})") << 1 << false << qint64(0) << 0;
    QTest::newRow("2 with none") << QByteArray(R"({"status":2,"queueRemain":[]})") << 0 << false << qint64(0) << 0;
    QTest::newRow("\"2\"") << QByteArray(R"({"status":"2","queueRemain":[5]})") << 1 << false << qint64(0) << 0;
    QTest::newRow("1") << QByteArray(R"({"status":1})") << 0 << false << qint64(0) << 0;
    QTest::newRow("0") << QByteArray(R"({"status":0})") << 0 << false << qint64(600000) << 0;
    QTest::newRow("{}") << QByteArray("{}") << 0 << false << qint64(600000) << 0;
    QTest::newRow("3") << QByteArray(R"({"status":3})") << 0 << false << qint64(-1) << 0;
    QTest::newRow("30 digits") << QByteArray(R"({"status":123456789012345678901234567890,"queueRemain":[1]})") << 0
                               << false << qint64(-1) << 0;
    QTest::newRow("4294967298") << QByteArray(R"({"status":4294967298})") << 0 << false << qint64(-1) << 0;
    QTest::newRow("queueRemain 5") << QByteArray(R"({"status":2,"queueRemain":5})") << 0 << true << qint64(-1) << 0;
    QTest::newRow("[]") << QByteArray("[]") << 0 << true << qint64(-1) << 0;
    QTest::newRow("\"2\" alone") << QByteArray("\"2\"") << 0 << true << qint64(-1) << 0;
    QTest::newRow("HTML") << QByteArray("<html><body>502 Bad Gateway</body></html>") << 0 << true << qint64(-1) << 0;
    QTest::newRow("spaces only") << QByteArray("   \r\n ") << 0 << false << qint64(-1) << 3;
    QTest::newRow("empty") << QByteArray() << 0 << false << qint64(-1) << 3;
}

void TestPoll::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, refreshes);
    QFETCH(bool, logged);
    QFETCH(qint64, next);
    QFETCH(int, count);
    m_session.queueKeepExpTimes() = 3;
    bool first = true;
    m_peer->onRequest = [&](QTcpSocket *socket, const QByteArray &) {
        if (std::exchange(first, false))
            socket->write(HttpPeer::answer(body));
    };
    start();
    tickAt(kT0);
    const qint64 answeredAt = kT0 + 60000;
    tickAt(answeredAt); // a second request queues behind the first
    // The worker sends the second request only once the answer's handler
    // has returned.
    QTRY_COMPARE(m_peer->requests().size(), 2);
    QCOMPARE(m_refreshes->size(), refreshes);
    QCOMPARE(linesStartingWith(takeLog(), QStringLiteral("程序遇到未知异常！")).size(), logged ? 1 : 0);
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, next < 0 ? answeredAt + 60000 : answeredAt + next);
    QCOMPARE(m_session.queueKeepExpTimes(), count);
}

void TestPoll::silentServerReconnectsWithBackOff()
{
    // Last data at second 0; nothing is ever answered. The post at second
    // 61 queues behind the first; each reconnection aborts what is out and
    // posts on a new connection.
    start();
    QList<qint64> posts, reconnections;
    for (qint64 second = 1; second <= 451; ++second) {
        const qint64 nextBefore = m_dm->notifySchedule().nextFetchNotifyTime;
        tickAt(kT0 + second * 1000);
        if (m_dm->notifySchedule().nextFetchNotifyTime != nextBefore)
            posts << second;
        if (!takeLog().isEmpty())
            reconnections << second;
        if (second == 1 || reconnections.contains(second)) {
            const int sent = int(reconnections.size()) + 1;
            QTRY_COMPARE(m_peer->requests().size(), sent);
            QCOMPARE(m_peer->connectionCount(), sent);
        }
    }
    QCOMPARE(posts, QList<qint64>({1, 61, 121, 201, 311, 451}));
    QCOMPARE(reconnections, QList<qint64>({121, 201, 311, 451}));
    QCOMPARE(m_session.queueKeepExpTimes(), 4);
    for (const QByteArray &request : m_peer->requests())
        QCOMPARE(request, kRequest);
}

void TestPoll::aliveBoundary_data()
{
    QTest::addColumn<qint64>("sinceData");
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("70.9 s") << qint64(70900) << false;
    QTest::newRow("71.0 s") << qint64(71000) << true;
}

void TestPoll::aliveBoundary()
{
    QFETCH(qint64, sinceData);
    QFETCH(bool, reconnects);
    start();
    tickAt(kT0 + sinceData);
    QCOMPARE(m_dm->checkConnectedByLastFetchNotifyTime(), !reconnects);
    QCOMPARE(takeLog(), reconnects ? QStringList{"重新连接通讯服务"} : QStringList{});
    QCOMPARE(m_session.queueKeepExpTimes(), reconnects ? 1 : 0);
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + sinceData + (reconnects ? 80000 : 60000));
    QTRY_COMPARE(m_peer->requests().size(), 1); // either way a request goes out
}

void TestPoll::drippingServerStaysAlive()
{
    const QByteArray body = R"({"status":1})";
    m_peer->onRequest = [&](QTcpSocket *socket, const QByteArray &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    };
    start();
    tickAt(kT0);
    QTRY_COMPARE(m_peer->requests().size(), 1);
    for (qsizetype i = 0; i < body.size(); ++i) {
        m_now = kT0 + (i + 1) * 1000; // one byte a second
        m_peer->latest()->write(body.mid(i, 1));
        QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifySuccessTime, m_now);
    }
    QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifyTime, m_now); // status 1
    QVERIFY(takeLog().isEmpty());
}

// A server that keeps the poll alive by dripping its answer, which the
// loop's own rule takes as a live server: the request is given up at its
// deadline, without a word, and the poll queued behind it goes out at once
// on a new connection.
void TestPoll::drippedAnswerEndsAtTheDeadline()
{
    QTimer drip;
    QPointer<QTcpSocket> dripped;
    m_peer->onRequest = [&](QTcpSocket *socket, const QByteArray &) {
        if (m_peer->requests().size() > 1) {
            socket->write(HttpPeer::answer(R"({"status":1})"));
            return;
        }
        dripped = socket;
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
        connect(&drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        drip.start(100);
    };
    m_dm->setPollDeadline(1500);
    start();
    tickAt(kT0);
    QTRY_COMPARE(m_peer->requests().size(), 1);
    m_now = kT0 + 30000;
    QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifySuccessTime, kT0 + 30000); // data keeps coming
    tickAt(kT0 + 60000); // alive by the rule: the next poll queues behind
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 120000);
    QCOMPARE(m_peer->requests().size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requests().size(), 2, 10000);
    QCOMPARE(m_peer->connectionCount(), 2);
    QTRY_VERIFY(!dripped || dripped->state() == QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 60000); // the status 1 answer
    QCOMPARE(m_peer->requests().last(), kRequest);
    QVERIFY(takeLog().isEmpty());
}

void TestPoll::resetInTheMiddleOfABody()
{
    int requests = 0;
    m_peer->onRequest = [&](QTcpSocket *socket, const QByteArray &) {
        if (++requests == 1) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"status\":2,");
            socket->flush();
            QTimer::singleShot(50, socket, [socket] { resetWithRst(socket); });
        } else {
            socket->write(HttpPeer::answer(R"({"status":0})"));
        }
    };
    m_session.queueKeepExpTimes() = 2;
    start();
    tickAt(kT0);
    m_now = kT0 + 1000;
    QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifySuccessTime, kT0 + 1000); // a data event came
    QTRY_COMPARE(m_peer->latest()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 60000);
    QCOMPARE(m_session.queueKeepExpTimes(), 2);
    QVERIFY(takeLog().isEmpty());

    // The client connects anew for the next request.
    tickAt(kT0 + 60000);
    QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 60000 + 600000);
    QCOMPARE(m_peer->connectionCount(), 2);
}

void TestPoll::hugeBodyIsRefused()
{
    m_peer->onRequest = [](QTcpSocket *socket, const QByteArray &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(100 << 20) + "\r\n\r\n");
        socket->write(QByteArray(9 << 20, ' '));
    };
    m_session.queueKeepExpTimes() = 2;
    start();
    tickAt(kT0);
    QStringList errors;
    QVERIFY(waitFor([&] { return !(errors += takeLog()).isEmpty(); }, 20000));
    QCOMPARE(linesStartingWith(errors, QStringLiteral("程序遇到未知异常！")).size(), 1);
    QCOMPARE(m_session.queueKeepExpTimes(), 0);
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 60000);
    QTRY_VERIFY(!m_peer->latest() || m_peer->latest()->state() != QAbstractSocket::ConnectedState);
}

void TestPoll::newLoginKeepsTheWait()
{
    m_peer->onRequest = [](QTcpSocket *socket, const QByteArray &) { socket->write(HttpPeer::answer(R"({"status":0})")); };
    m_session.queueKeepExpTimes() = 2;
    start();
    tickAt(kT0);
    QTRY_COMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 600000);
    QCOMPARE(m_session.queueKeepExpTimes(), 0);

    m_now = kT0 + 5000;
    m_dm->initNotifyClient();
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 600000);
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifySuccessTime, kT0 + 5000);
    QTRY_COMPARE(m_peer->latest()->state(), QAbstractSocket::UnconnectedState); // the old connection is dropped
    tickAt(kT0 + 6000);
    QCOMPARE(m_peer->requests().size(), 1); // still waiting

    // After the ten minutes the last data are old: a reconnection, 80 s.
    tickAt(kT0 + 600000);
    QCOMPARE(takeLog(), QStringList{"重新连接通讯服务"});
    QCOMPARE(m_dm->notifySchedule().nextFetchNotifyTime, kT0 + 600000 + 80000);
    QTRY_COMPARE(m_peer->requests().size(), 2);
}

void TestPoll::httpsGoesToPort443()
{
    m_session.setGhttpSchema(QStringLiteral("https://"));
    QTcpServer tls;
    QVERIFY(tls.listen(kServer, 443));
    QByteArray hello;
    connect(&tls, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = tls.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, this, [&hello, socket] { hello += socket->readAll(); });
    });
    start();
    tickAt(kT0);
    QTRY_VERIFY(!hello.isEmpty());
    QCOMPARE(hello.at(0), char(0x16)); // a TLS handshake record, not plain HTTP
    QVERIFY(m_peer->requests().isEmpty());
}

void TestPoll::handlerMayRestartTheLoop()
{
    // The worker waits for the handler while the handler drops the
    // connection: neither may wait for the other.
    m_peer->onRequest = [](QTcpSocket *socket, const QByteArray &) {
        socket->write(HttpPeer::answer(R"({"status":2,"queueRemain":[1]})"));
    };
    start();
    connect(m_dm.get(), &TDM::refreshRemain, this, [this] { m_dm->initNotifyClient(); });
    tickAt(kT0);
    QTRY_COMPARE(m_refreshes->size(), 1);
    LinkProbe::fetchNotifyHeart(*m_dm)->stop();
    tickAt(kT0 + 1000);
    QTRY_COMPARE(m_refreshes->size(), 2);
    QTRY_COMPARE(m_peer->connectionCount(), 2);
}

void TestPoll::destroyedWhileDataWaits()
{
    m_peer->onRequest = [](QTcpSocket *socket, const QByteArray &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status\":");
        socket->flush();
    };
    start();
    tickAt(kT0);
    QTRY_COMPARE(m_peer->requests().size(), 1);
    // The worker is receiving, or waits for the main thread to take the
    // data: either way it is released, not waited for in vain.
    m_refreshes.reset();
    m_dm.reset();
    QVERIFY(!m_dm);
}

void TestPoll::connectionStateByTheAliveRule()
{
    QCOMPARE(m_dm->connectionState().kind, LinkState::Kind::None); // before any login
    QSignalSpy changes(m_dm.get(), &TDM::connectionStateChanged);
    m_peer->onRequest = [](QTcpSocket *socket, const QByteArray &) {
        socket->write(HttpPeer::answer(R"({"status":1})"));
    };
    start();
    QCOMPARE(m_dm->connectionState().kind, LinkState::Kind::Connecting);
    QCOMPARE(m_dm->connectionState().server, QStringLiteral("127.0.6.3:80"));
    QCOMPARE(m_dm->connectionState().lastContact, qint64(0));

    tickAt(kT0 + 1000);
    QTRY_COMPARE(m_dm->connectionState().kind, LinkState::Kind::Connected);
    QCOMPARE(m_dm->connectionState().lastContact, kT0 + 1000);
    QCOMPARE(m_dm->connectionState().since, kT0 + 1000);

    // The server falls silent: lost at the first tick the rule fails, as
    // checkConnectedByLastFetchNotifyTime does.
    m_peer->onRequest = nullptr;
    tickAt(kT0 + 1000 + 70999);
    QCOMPARE(m_dm->connectionState().kind, LinkState::Kind::Connected);
    tickAt(kT0 + 1000 + 71000);
    QVERIFY(!m_dm->checkConnectedByLastFetchNotifyTime());
    QCOMPARE(m_dm->connectionState().kind, LinkState::Kind::Lost);
    QCOMPARE(m_dm->connectionState().since, kT0 + 72000);
    QCOMPARE(m_dm->connectionState().lastContact, kT0 + 1000);
    tickAt(kT0 + 72000 + 80000); // reconnection, still no answer
    QTRY_VERIFY(m_peer->connectionCount() == 2 && m_peer->requests().size() >= 2); // on the new connection
    QCOMPARE(m_dm->connectionState().kind, LinkState::Kind::Lost);
    QCOMPARE(m_dm->connectionState().since, kT0 + 72000);

    // It answers again.
    m_peer->latest()->write(HttpPeer::answer(R"({"status":1})"));
    QTRY_COMPARE(m_dm->connectionState().kind, LinkState::Kind::Connected);
    QCOMPARE(changes.size(), 4); // connecting, connected, lost, connected
}

QTEST_GUILESS_MAIN(TestPoll)
#include "tst_poll.moc"
