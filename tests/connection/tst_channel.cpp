// The message channel against a stand-in queue server on 127.0.6.2:12029.
#include "tst_local.h"

#include "LinkProbe.h"
#include "Peers.h"
#include "TestSupport.h"

#include "Ansi.h"
#include "Session.h"
#include "TDM.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QHostAddress kServer(QStringLiteral("127.0.6.2"));

// Builds the expected bytes with the client's own message builder. Comparisons against it
// therefore prove which messages arrived and in what order; the exact text is pinned by the
// literals in loginAndHeartbeat().
QByteArray wire(const char *action, const QString &windowCode)
{
    return Ansi::encode(buildChannelMessage(QString::fromLatin1(action), windowCode));
}

} // namespace

// Runs a real TDM against a ChannelPeer over loopback TCP. The session object is shared by the
// tests, so a test that changes its run mode, domain or window code relies on init() to set them
// back; peer, client and recorded refreshes are new each time.
class TestChannel : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    // QTest runs init() and cleanup() around each data row as well as each test function, so a row
    // never inherits the connection or half-read input of the one before.
    void init();
    void cleanup();

    void loginAndHeartbeat();
    void slashInWindowCodeIsEscaped();
    void actions_data();
    void actions();
    void twoMessagesSplitAnywhere();
    void twoMessagesByteByByte();
    void badInputLogsOnceAndChannelStays_data();
    void badInputLogsOnceAndChannelStays();
    void nestingBombThenCall();
    void brokenFragmentHoldsNothingBack_data();
    void brokenFragmentHoldsNothingBack();
    void serverDown();
    void stalledAttemptIsMadeAnewAtTheScan();
    void lossIsTriedAgainAtOnce();
    void serverRestart();
    void startServerWhileConnected();
    void vanishedServerIsNoticed();
    void cloudModeLeavesChannelAlone();

private:
    void connectAndLogin();
    QStringList refreshes() const;

    std::unique_ptr<ChannelPeer> m_peer;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<QSignalSpy> m_calls, m_adds;
    // Both refresh signals are recorded in one list, because two separate counters could not show
    // which came first.
    QStringList m_order;
};

void TestChannel::init()
{
    m_session.setRunMode(QStringLiteral("local"));
    m_session.setGlobalDomain(kServer.toString());
    m_session.setGwindowCode(QStringLiteral("12"));
    m_peer = std::make_unique<ChannelPeer>(kServer);
    // The peer listens before the client exists, so the first connection attempt of a test is
    // accepted unless the test stops the peer first.
    QVERIFY(m_peer->listen());
    m_dm = std::make_unique<TDM>(m_session);
    m_order.clear();
    connect(m_dm.get(), &TDM::refresh4call, this, [this] { m_order << QStringLiteral("call"); });
    connect(m_dm.get(), &TDM::refresh4addQueue, this, [this] { m_order << QStringLiteral("addQueue"); });
    // Discards what the set-up logged, as several tests compare the whole log from here on.
    takeLog();
}

void TestChannel::cleanup()
{
    // The client goes first. If the peer closed while the client was alive, the client would take
    // it for a loss and try to connect again during the tear-down.
    m_dm.reset();
    m_peer.reset();
}

// The client sends its login and then a heartbeat, so waiting for the heartbeat at the end of the
// received bytes means that both are in. Tests can then send at once or compare the bytes exactly.
void TestChannel::connectAndLogin()
{
    m_dm->startServer();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->received().endsWith(wire("heartbeat", m_session.gwindowCode())), 5000);
}

void TestChannel::loginAndHeartbeat()
{
    connectAndLogin();
    // Written out as literals to pin member order, the channel value and the single carriage
    // return that ends a message.
    QCOMPARE(m_peer->received(),
             QByteArray("{\"action\":\"login\",\"windowCode\":\"12\",\"channel\":\"call\"}\r"
                        "{\"action\":\"heartbeat\",\"windowCode\":\"12\",\"channel\":\"call\"}\r"));
    QCOMPARE(takeLog(), QStringList({"窗口编号：12", "连接服务器成功", "正在登陆服务器,客户端身份是12"}));
    QVERIFY(LinkProbe::tmConnectScan(*m_dm)->isActive());
    QCOMPARE(LinkProbe::tmConnectScan(*m_dm)->interval(), 10000);
    QVERIFY(LinkProbe::tmHeartbeat(*m_dm)->isActive());
    QCOMPARE(LinkProbe::tmHeartbeat(*m_dm)->interval(), 30000);

    // The slot is called directly, which spares the test the 30 s interval. A successful heartbeat
    // must leave no log line.
    m_dm->tmHeartbeatTimer();
    QTRY_COMPARE(m_peer->received().count("heartbeat"), 2);
    QVERIFY(takeLog().isEmpty());
}

void TestChannel::slashInWindowCodeIsEscaped()
{
    m_session.setGwindowCode(QStringLiteral("A/1"));
    connectAndLogin();
    QVERIFY(m_peer->received().startsWith("{\"action\":\"login\",\"windowCode\":\"A\\/1\",\"channel\":\"call\"}\r"));
}

void TestChannel::actions_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("refreshes");
    QTest::addColumn<bool>("logged");
    QTest::newRow("call") << QByteArray(R"({"action":"call","number":"A001"})") << QStringList{"call"} << false;
    QTest::newRow("addQueue") << QByteArray(R"({"action":"addQueue"})") << QStringList{"addQueue"} << false;
    QTest::newRow("firstConnected") << QByteArray(R"({"action":"firstConnected"})") << QStringList{"addQueue"} << false;
    QTest::newRow("cancelQueue") << QByteArray(R"({"action":"cancelQueue"})") << QStringList{"call"} << false;
    // Actions are compared by case, and an unknown or empty one is ignored in silence; only a
    // message without an action is logged.
    QTest::newRow("Call") << QByteArray(R"({"action":"Call"})") << QStringList{} << false;
    QTest::newRow("empty") << QByteArray(R"({"action":""})") << QStringList{} << false;
    QTest::newRow("other") << QByteArray(R"({"action":"heartbeat"})") << QStringList{} << false;
    QTest::newRow("no action") << QByteArray(R"({"number":"A001"})") << QStringList{} << true;
    // The object inside the array would be a valid call on its own, but as an element of a
    // complete array it must not refresh anything.
    QTest::newRow("array") << QByteArray(R"([{"action":"call"}])") << QStringList{} << true;
    // Encoded as the server would send it, not as UTF-8, so the Chinese text must not spoil the
    // parsing of the action.
    QTest::newRow("Chinese member") << Ansi::encode(QString::fromUtf8(R"({"action":"call","windowName":"柜台一"})"))
                                    << QStringList{"call"} << false;
}

void TestChannel::actions()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, refreshes);
    QFETCH(bool, logged);
    connectAndLogin();
    takeLog();
    // The added addQueue is a marker. Its refresh shows that the message before it has been dealt
    // with, which a row expecting no refresh could not otherwise wait for: "Call" expects 0 + 1 =
    // 1 entry, the marker's own.
    m_peer->send(message + R"({"action":"addQueue","marker":1})");
    QTRY_COMPARE(m_order.size(), refreshes.size() + 1);
    QCOMPARE(m_order, refreshes + QStringList{"addQueue"});
    const QStringList errors = linesStartingWith(takeLog(), QStringLiteral("消息处理异常！"));
    QCOMPARE(errors.size(), logged ? 1 : 0);
}

void TestChannel::twoMessagesSplitAnywhere()
{
    connectAndLogin();
    QSignalSpy reads(LinkProbe::messageClient(*m_dm), &QTcpSocket::readyRead);
    const QByteArray both = R"({"action":"call","number":"A001"})" "\r" R"({"action":"addQueue","waitCount":2})";
    // The range leaves out 0 and the full size, so both parts hold at least one byte and each can
    // cause a read.
    for (qsizetype at = 1; at < both.size(); ++at) {
        m_order.clear();
        const int before = int(reads.size());
        m_peer->send(both.left(at));
        // Without this wait TCP could join the two parts into one read and the split would go
        // untested.
        QTRY_VERIFY(reads.size() > before); // the first part arrives as a read of its own
        m_peer->send(both.mid(at));
        QTRY_COMPARE(m_order.size(), 2);
        QCOMPARE(m_order, QStringList({"call", "addQueue"}));
    }
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("消息处理异常！")).isEmpty());
}

void TestChannel::twoMessagesByteByByte()
{
    connectAndLogin();
    QSignalSpy reads(LinkProbe::messageClient(*m_dm), &QTcpSocket::readyRead);
    // There is no separator between the objects: the closing brace alone must be enough to end a
    // message.
    const QByteArray both = R"({"action":"call"}{"action":"addQueue"})";
    for (const char byte : both) {
        const int before = int(reads.size());
        m_peer->send(QByteArray(1, byte));
        QTRY_VERIFY(reads.size() > before);
    }
    // No wait is needed. The spy was connected after the client's own handler and slots run in
    // order of connection, so once the last read is counted its byte has been handled.
    QCOMPARE(m_order, QStringList({"call", "addQueue"}));
}

void TestChannel::badInputLogsOnceAndChannelStays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lines");
    // A read without "}" is dropped without a word: a server answering the
    // heartbeat with plain text does not fill the log.
    QTest::newRow("garbage") << QByteArray("<html>garbage</html>") << 0;
    QTest::newRow("pong") << QByteArray("pong") << 0;
    QTest::newRow("OK line") << QByteArray("OK\r\n") << 0;
    QTest::newRow("01") << QByteArray("01") << 0;
    QTest::newRow("garbage with a brace") << QByteArray("<style>p{}</style>") << 1;
    // The text is valid JSON with the action "call", yet it is too long to be accepted: it must
    // give one error line over all the reads it takes, and no refresh. The single "call" expected
    // later comes from the short message sent after it.
    QTest::newRow("2 MiB flood") << "{\"action\":\"call\",\"junk\":\"" + QByteArray(2 << 20, 'x') + "\"}" << 1;
    QTest::newRow("no action") << QByteArray(R"({"number":"A001"})") << 1;
}

void TestChannel::badInputLogsOnceAndChannelStays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, lines);
    connectAndLogin();
    takeLog();
    QSignalSpy reads(LinkProbe::messageClient(*m_dm), &QTcpSocket::readyRead);
    m_peer->send(bytes);
    QTRY_VERIFY(!reads.isEmpty()); // the message comes in a read of its own
    m_peer->send("\r\n{\"action\":\"call\"}");
    QTRY_COMPARE_WITH_TIMEOUT(m_order, QStringList({"call"}), 10000);
    // Counted only after the good message has refreshed, when the bad input before it in the
    // stream must already have been handled.
    QCOMPARE(linesStartingWith(takeLog(), QStringLiteral("消息处理异常！")).size(), lines);
    QCOMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::ConnectedState);
    // The state alone would not reveal a drop followed by a quick reconnect; the count of
    // connections does.
    QCOMPARE(m_peer->connectionCount(), 1);
}

void TestChannel::nestingBombThenCall()
{
    connectAndLogin();
    takeLog();
    // A parser that recurses once per bracket could run out of stack at 100000 levels.
    m_peer->send(QByteArray(100000, '[') + QByteArray(100000, ']'));
    m_peer->send(R"({"action":"call"})");
    QTRY_COMPARE_WITH_TIMEOUT(m_order, QStringList({"call"}), 10000);
    // Zero or one, because TCP decides how the two sends are cut into reads. Brackets alone hold
    // no "}" and are dropped in silence; brackets that share a read with the message are reported
    // once.
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("消息处理异常！")).size() <= 1);
    QCOMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::ConnectedState);
    m_peer->send(R"({"action":"addQueue"})");
    QTRY_COMPARE(m_order, QStringList({"call", "addQueue"}));
}

void TestChannel::brokenFragmentHoldsNothingBack_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("unfinished message") << QByteArray("{\"action\":");
    QTest::newRow("quote") << QByteArray("\"");
    QTest::newRow("bracket") << QByteArray("[");
    QTest::newRow("brace") << QByteArray("{");
    // 0x81 opens a two-byte GBK character, and "{" (0x7B) is a legal second byte. A decoder that
    // carried the lone byte over would swallow the opening brace of the next message.
    QTest::newRow("lone GBK lead byte") << QByteArray("\x81");
}

// A fragment in a read of its own, then two messages split at every point:
// each message refreshes as soon as its last byte is in, and nothing is
// logged.
void TestChannel::brokenFragmentHoldsNothingBack()
{
    QFETCH(QByteArray, prefix);
    connectAndLogin();
    takeLog();
    QSignalSpy reads(LinkProbe::messageClient(*m_dm), &QTcpSocket::readyRead);
    // Sends bytes and reports whether a new read followed within 5 s. The result goes back to the
    // caller because QVERIFY can only return from the function it stands in, which here would be
    // the lambda.
    const auto sendRead = [&](const QByteArray &bytes) {
        const qsizetype before = reads.size();
        m_peer->send(bytes);
        return QTest::qWaitFor([&] { return reads.size() > before; }, 5000);
    };
    const QByteArray first = R"({"action":"call","number":"A001"})";
    const QByteArray both = first + "\r" + R"({"action":"addQueue","waitCount":2})";
    for (qsizetype at = 1; at < both.size(); ++at) {
        // All rounds use the same connection, so each prefix also has to be dealt with after the
        // messages of the round before.
        m_order.clear();
        QVERIFY(sendRead(prefix));
        QVERIFY(sendRead(both.left(at)));
        // The first message is 33 bytes long, so from at = 33 on it is whole in this read and must
        // have refreshed already, before the rest is sent. That is why there is no waiting compare
        // here.
        if (at >= first.size())
            QCOMPARE(m_order, QStringList({"call"}));
        m_peer->send(both.mid(at));
        QTRY_COMPARE(m_order.size(), 2);
        QCOMPARE(m_order, QStringList({"call", "addQueue"}));
    }
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("消息处理异常！")).isEmpty());
}

void TestChannel::serverDown()
{
    // With nobody listening, the kernel refuses the connection at once and the socket falls back
    // to unconnected.
    m_peer->stopListening();
    m_dm->startServer();
    QTRY_COMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::UnconnectedState);
    takeLog();

    m_dm->tmConnectScanTimer();
    QCOMPARE(takeLog(), QStringList({"检测连接服务器断开"}));
    QTRY_COMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::UnconnectedState);
    // Sending while unconnected must fail with a log line that names the action, and must not
    // start a connection.
    m_dm->tmHeartbeatTimer();
    m_dm->sendMessageAction(QStringLiteral("login"));
    QCOMPARE(takeLog(), QStringList({"连接断开，发送消息失败，action=heartbeat", "连接断开，发送消息失败，action=login"}));

    // Nothing was queued: once the server is back, only the new login pair goes out.
    QVERIFY(m_peer->listen());
    m_dm->tmConnectScanTimer();
    QTRY_VERIFY(m_peer->received().endsWith(wire("heartbeat", m_session.gwindowCode())));
    // An exact comparison: had the failed heartbeat and login been kept, they would show up as
    // extra messages.
    QCOMPARE(m_peer->received(), wire("login", m_session.gwindowCode()) + wire("heartbeat", m_session.gwindowCode()));
}

// A server whose queue of connections is full drops every SYN, as a
// partition would: the attempt is left alone for a while, then made anew at
// a scan, so that a server that is back is tried again soon.
void TestChannel::stalledAttemptIsMadeAnewAtTheScan()
{
    // Frees the address and port, which the raw listening socket below has to bind.
    m_peer.reset();
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // QVERIFY leaves the function on failure, so the guard closes both descriptors on that path
    // too.
    const auto closeBoth = qScopeGuard([=] {
        ::close(filler);
        ::close(listening);
    });
    const int one = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(TDM::kMessagePort);
    addr.sin_addr.s_addr = htonl(kServer.toIPv4Address());
    QVERIFY(::bind(listening, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    // On Linux a backlog of 0 still admits one finished connection. The filler takes that place
    // and is never accepted, so the client's SYN gets no answer.
    QVERIFY(::listen(listening, 0) == 0);
    QVERIFY(::connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0); // the queue is full

    // The client reads its time from this variable, so the test moves the clock by hand. Only
    // differences matter, not the starting value.
    qint64 now = 1'767'000'000'000;
    m_dm->setClock([&now] { return now; });
    m_dm->startServer();
    QTRY_COMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::ConnectingState);
    QTest::qWait(50);
    QCOMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::ConnectingState); // no answer comes
    // Created once the first attempt is under way, so any entry means that this attempt was
    // disturbed.
    QSignalSpy states(LinkProbe::messageClient(*m_dm), &QAbstractSocket::stateChanged);
    takeLog();

    // One millisecond short of the limit: the scan logs the missing connection but leaves the
    // attempt alone.
    now += TDM::kConnectAttemptMs - 1;
    m_dm->tmConnectScanTimer();
    QCOMPARE(takeLog(), QStringList{"检测连接服务器断开"});
    QVERIFY(states.isEmpty()); // still the first attempt

    // Now exactly kConnectAttemptMs have passed since the start, and the attempt must be replaced:
    // the limit itself already counts as expired.
    now += 1;
    m_dm->tmConnectScanTimer();
    QCOMPARE(takeLog(), QStringList{"检测连接服务器断开"});
    QVERIFY(!states.isEmpty());
    // The first recorded change shows the old attempt being given up before a new one starts on
    // the same socket.
    QCOMPARE(states.first().first().value<QAbstractSocket::SocketState>(), QAbstractSocket::UnconnectedState);
    QVERIFY(LinkProbe::messageClient(*m_dm)->state() != QAbstractSocket::UnconnectedState); // a new attempt
    QVERIFY(LinkProbe::messageClient(*m_dm)->state() != QAbstractSocket::ConnectedState);
}

// A connection that ends is tried again without waiting for the scan; a
// new start meanwhile is not disturbed by it.
void TestChannel::lossIsTriedAgainAtOnce()
{
    connectAndLogin();
    // With the scan timer stopped, a second connection can only come from the handling of the
    // loss.
    LinkProbe::tmConnectScan(*m_dm)->stop();
    takeLog();
    m_peer->dropAll();
    // The count covers the connections accepted so far, closed ones included, and received(1)
    // holds the bytes of the second one.
    QTRY_COMPARE(m_peer->connectionCount(), 2);
    QTRY_VERIFY(m_peer->received(1).endsWith(wire("heartbeat", m_session.gwindowCode())));
    QCOMPARE(takeLog(), QStringList({"检测连接服务器断开", "连接服务器成功", "正在登陆服务器,客户端身份是12"}));

    m_session.setGwindowCode(QStringLiteral("13"));
    m_dm->startServer(); // closes the connection itself: no loss to try again
    QTRY_COMPARE(m_peer->connectionCount(), 3);
    QTRY_VERIFY(m_peer->received(2).endsWith(wire("heartbeat", "13")));
    // Leaves time for a mistaken retry to appear as a fourth connection.
    QTest::qWait(50);
    QCOMPARE(m_peer->connectionCount(), 3);
    QVERIFY(!takeLog().contains(QStringLiteral("检测连接服务器断开")));
}

void TestChannel::serverRestart()
{
    connectAndLogin();
    takeLog();
    m_peer->stopListening();
    m_peer->dropAll(true);
    // The loss is tried again at once, and refused while the server is down;
    // then the scan.
    QStringList log;
    // takeLog() empties the log, so each poll has to add its lines to what was gathered before;
    // otherwise the final comparison would miss them.
    QTRY_VERIFY((log += takeLog()).contains(QStringLiteral("检测连接服务器断开")));
    QTRY_COMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::UnconnectedState);
    // A single line proves that the refused retry does not set off another: after one immediate
    // attempt the client waits for the scan.
    QCOMPARE(log + takeLog(), QStringList{"检测连接服务器断开"});
    // A new peer starts with no received bytes, so the exact comparison below sees only the new
    // login pair.
    m_peer = std::make_unique<ChannelPeer>(kServer);
    QVERIFY(m_peer->listen());

    m_dm->tmConnectScanTimer();
    QTRY_VERIFY(m_peer->received().endsWith(wire("heartbeat", m_session.gwindowCode())));
    QCOMPARE(m_peer->received(), wire("login", m_session.gwindowCode()) + wire("heartbeat", m_session.gwindowCode()));
    QCOMPARE(takeLog(), QStringList({"检测连接服务器断开", "连接服务器成功", "正在登陆服务器,客户端身份是12"}));

    m_peer->send(R"({"action":"addQueue"})");
    QTRY_COMPARE(m_order, QStringList({"addQueue"}));
}

void TestChannel::startServerWhileConnected()
{
    connectAndLogin();
    // This is the server's end of the first connection, taken before the restart replaces it as
    // the latest one.
    QTcpSocket *first = m_peer->latest();
    QSignalSpy closed(first, &QTcpSocket::disconnected);
    m_session.setGwindowCode(QStringLiteral("13"));
    m_dm->startServer();
    QTRY_COMPARE(m_peer->connectionCount(), 2);
    QTRY_VERIFY(m_peer->received(1).endsWith(wire("heartbeat", "13")));
    // The new window code tells the logins apart: the second connection must carry only 13, with
    // nothing left over from the first.
    QCOMPARE(m_peer->received(1), wire("login", "13") + wire("heartbeat", "13"));
    QTRY_COMPARE(closed.size(), 1);
}

void TestChannel::vanishedServerIsNoticed()
{
    // Unacknowledged data and idle probes must each end a dead connection
    // within 10 s, however the heartbeat falls between them.
    connectAndLogin();
    const int fd = int(LinkProbe::messageClient(*m_dm)->socketDescriptor());
    const auto option = [fd](int level, int name) {
        // Stays -1 if getsockopt fails, so a failed query cannot pass the checks for 1 or for a
        // positive value.
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(fd, level, name, &value, &length);
        return value;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_NODELAY), 1);
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
    QVERIFY(idle > 0 && interval > 0 && probes > 0);
    // The first probe goes out after the idle time, and the line is given up one interval after
    // the last unanswered probe.
    QVERIFY2(idle + interval * probes <= 10, "idle probes take too long");
    const int userTimeout = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
    QVERIFY(userTimeout > 0);
    // The probes end an idle line once the user time-out has passed and a
    // probe is out; a heartbeat written just before then waits a user
    // time-out of its own. Both within 10 s of the server's last word.
    const int probesEnd = std::max(userTimeout, (idle + interval) * 1000);
    QVERIFY2(probesEnd + userTimeout <= 10000, "a heartbeat can hold a dead line past 10 s");
}

void TestChannel::cloudModeLeavesChannelAlone()
{
    m_session.setRunMode(QStringLiteral("YUN_MODE"));
    m_session.setGlobalDomain(QStringLiteral("127.0.6.9")); // nobody there
    // In this mode startServer() still reports success, though it opens no channel, starts no scan
    // and does not listen for HTTP; the fetchNotifyHeart timer runs instead.
    QVERIFY(m_dm->startServer());
    QCOMPARE(LinkProbe::messageClient(*m_dm)->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!LinkProbe::tmConnectScan(*m_dm)->isActive());
    QVERIFY(!LinkProbe::RtcHttpServer1(*m_dm).isListening());
    QVERIFY(LinkProbe::fetchNotifyHeart(*m_dm)->isActive());
    QCOMPARE(m_peer->connectionCount(), 0);
}

// This source has no main of its own, so the caller supplies the application object that sockets
// and timers need. The result is 0 only if all tests pass.
int runChannelTests(int argc, char **argv)
{
    TestChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_channel.moc"
