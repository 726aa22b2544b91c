// The link state of both server links, driven through the link interface
// against stand-ins on loopback: the queue server's channel end on
// 127.0.6.20:12029, the cloud server on 127.0.6.21:80, with a clock the test
// moves for the poll loop.
#include "LinkProbe.h"
#include "Peers.h"
#include "TestSupport.h"

#include "MessageChannel.h"
#include "NotificationPolling.h"
#include "Session.h"

#include <QTest>

#include <memory>

namespace {

const QHostAddress kChannelServer(QStringLiteral("127.0.6.20"));
const QHostAddress kCloudServer(QStringLiteral("127.0.6.21"));
// An arbitrary but fixed start for the test's clock, in milliseconds; the numbers in the tick
// steps are offsets from it.
constexpr qint64 kT0 = 1'767'000'000'000;

QString kindName(LinkState::Kind kind)
{
    switch (kind) {
    case LinkState::Kind::None:
        return QStringLiteral("none");
    case LinkState::Kind::Connecting:
        return QStringLiteral("connecting");
    case LinkState::Kind::Connected:
        return QStringLiteral("connected");
    case LinkState::Kind::Lost:
        return QStringLiteral("lost");
    }
    // Reached only by a value outside the enumerators above; it matches no expected kind, so the
    // row fails visibly.
    return QStringLiteral("?");
}

} // namespace

class TestServerLink : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void init();
    void cleanup();
    void transitions_data();
    void transitions();

private:
    void act(const QString &step);

    std::unique_ptr<ChannelPeer> m_channelPeer;
    std::unique_ptr<HttpPeer> m_cloudPeer;
    std::unique_ptr<MessageChannel> m_channel;
    std::unique_ptr<NotificationPolling> m_polling;
    // Not owned: points at m_channel or m_polling, whichever the row built, and is null between
    // rows.
    ServerLink *m_link = nullptr;
    // What the link under test reads as the current time; only init() and the tick steps move it.
    qint64 m_now = kT0;
};

void TestServerLink::init()
{
    cloudLoginSession(m_session, kCloudServer);
    m_session.setGwindowCode(QStringLiteral("12"));
    m_now = kT0;
    // Not listening yet: the rows decide when the channel's server appears, by their "listen"
    // step.
    m_channelPeer = std::make_unique<ChannelPeer>(kChannelServer);
    m_cloudPeer = std::make_unique<HttpPeer>(kCloudServer);
    QVERIFY(m_cloudPeer->listen());
}

void TestServerLink::cleanup()
{
    // The links go before the peers, so that no link lives to see its server disappear and react
    // to it.
    m_link = nullptr;
    m_channel.reset();
    m_polling.reset();
    m_cloudPeer.reset();
    m_channelPeer.reset();
    takeLog();
}

void TestServerLink::transitions_data()
{
    QTest::addColumn<QString>("link");
    // Each step: what happens, then the kinds the link changes to meanwhile.
    QTest::addColumn<QStringList>("steps");

    // The message channel: connected while the connection is up; a lost
    // connection is tried again at once, an attempt that fails waits for the
    // 10 s scan (driven here).
    QTest::newRow("channel: server there") << "channel" << QStringList{"listen >", "start > connecting connected"};
    // The first scan fails and changes nothing, because the link is lost already. The second goes
    // from lost straight to connected, without passing through connecting.
    QTest::newRow("channel: nobody listening")
        << "channel"
        << QStringList{"start > connecting lost", "scan >", "listen >", "scan > connected"};
    QTest::newRow("channel: connection dropped, tried again at once")
        << "channel" << QStringList{"listen >", "start > connecting connected", "drop > lost connected"};
    QTest::newRow("channel: server gone until a scan finds it back")
        << "channel"
        << QStringList{"listen >", "start > connecting connected", "vanish > lost", "scan >", "listen >",
                       "scan > connected"};
    // Starting again gives up the live connection first, so lost comes before connecting; the
    // polling below goes to connecting directly.
    QTest::newRow("channel: a new login while connected")
        << "channel"
        << QStringList{"listen >", "start > connecting connected", "start > lost connecting connected"};
    // The socket does connect here, but without start() the link must not claim it and stays at
    // none.
    QTest::newRow("channel: a connection not started is nobody's")
        << "channel" << QStringList{"listen >", "connect by hand >"};

    // The polling: connected at each answer's data, lost at the first tick
    // after 70 whole seconds without any, connected again at the next data.
    QTest::newRow("polling: server answers") << "polling" << QStringList{"start > connecting", "tick 1000 > connected"};
    // Counted from the start at 0: at 70999 only 70 whole seconds have passed, which is still
    // allowed; at 71000 it is 71 and the link is lost.
    QTest::newRow("polling: silent from the start")
        << "polling"
        << QStringList{"silent >", "start > connecting", "tick 1000 >", "tick 70999 >", "tick 71000 > lost"};
    // The count runs from the last data, at 1000: 71999 is 70 whole seconds later and changes
    // nothing, 72000 is 71 and loses the link.
    QTest::newRow("polling: silent, then back after a reconnection")
        << "polling"
        << QStringList{"start > connecting", "tick 1000 > connected", "silent >", "tick 71999 >",
                       "tick 72000 > lost", "answer >", "tick 152000 > connected"};
    QTest::newRow("polling: a new login while connected")
        << "polling" << QStringList{"start > connecting", "tick 1000 > connected", "start > connecting", "tick 2000 > connected"};
    // Even 80 s of silence loses nothing when nothing was started.
    QTest::newRow("polling: ticks before a start") << "polling" << QStringList{"tick 1000 >", "tick 80000 >"};
}

// Carries out one step of a row. The checks in here return from this method only, so transitions()
// has to ask afterwards whether one of them failed.
void TestServerLink::act(const QString &step)
{
    if (step == QLatin1String("start")) {
        m_link->start();
        if (m_polling)
            LinkProbe::fetchNotifyHeart(*m_polling)->stop(); // the test ticks by hand
    } else if (step == QLatin1String("listen")) {
        QVERIFY(m_channelPeer->listen());
    } else if (step == QLatin1String("drop")) {
        // The listener stays up, so the link's immediate second attempt succeeds.
        m_channelPeer->dropAll();
    } else if (step == QLatin1String("vanish")) {
        // Listening ends before the connections are dropped; the other way round the immediate
        // second attempt could still get through.
        m_channelPeer->stopListening();
        m_channelPeer->dropAll(true);
    } else if (step == QLatin1String("scan")) {
        m_channel->tmConnectScanTimer();
        // Its attempt is over before the next step, whichever way it went.
        QTcpSocket *socket = LinkProbe::messageClient(*m_channel);
        QTRY_VERIFY(socket->state() == QAbstractSocket::UnconnectedState
                    || socket->state() == QAbstractSocket::ConnectedState);
    } else if (step == QLatin1String("connect by hand")) {
        // Uses the channel's own socket but goes around start(), which is the point of this step.
        QTcpSocket *socket = LinkProbe::messageClient(*m_channel);
        socket->connectToHost(kChannelServer, MessageChannel::kMessagePort);
        QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);
    } else if (step.startsWith(QLatin1String("tick "))) {
        // Skips the five characters of "tick ", so "tick 71000" sets the clock to kT0 + 71000. The
        // offset counts from kT0, not from the step before, and the clock has to move before the
        // tick reads it.
        m_now = kT0 + step.mid(5).toLongLong();
        m_polling->fetchNotifyHeartTimer();
    } else if (step == QLatin1String("silent")) {
        // Without a handler the requests arrive but get no answer.
        m_cloudPeer->onRequest = nullptr;
    } else if (step == QLatin1String("answer")) {
        m_cloudPeer->onRequest = [](QTcpSocket *socket, const QByteArray &) {
            socket->write(HttpPeer::answer(R"({"status":1})"));
        };
    } else {
        // A misspelt step fails its row instead of passing as one that changes nothing.
        QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
    }
}

void TestServerLink::transitions()
{
    QFETCH(QString, link);
    QFETCH(QStringList, steps);
    if (link == QLatin1String("channel")) {
        m_session.setGlobalDomain(kChannelServer.toString());
        m_channel = std::make_unique<MessageChannel>(m_session);
        m_link = m_channel.get();
    } else {
        m_polling = std::make_unique<NotificationPolling>(m_session);
        m_link = m_polling.get();
        // The polling rows begin with a server that answers; a row that wants silence says so
        // before its start.
        act(QStringLiteral("answer"));
    }
    // Set before any step, so that the start is timed by the test's clock as well.
    m_link->setClock([this] { return m_now; });
    QCOMPARE(kindName(m_link->state().kind), QStringLiteral("none"));

    QStringList changes;
    connect(m_link, &ServerLink::stateChanged, this, [&] { changes << kindName(m_link->state().kind); });
    for (const QString &step : std::as_const(steps)) {
        // "start > connecting lost" gives the action "start" and the kinds "connecting" and
        // "lost"; "scan >" gives an empty list, meaning no change.
        const QString action = step.section(u'>', 0, 0).trimmed();
        const QStringList expected = step.section(u'>', 1).split(u' ', Qt::SkipEmptyParts);
        // Cleared before the action, because a link may change its state while the action still
        // runs.
        changes.clear();
        act(action);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(changes, expected, 5000);
        if (!expected.isEmpty())
            QCOMPARE(kindName(m_link->state().kind), expected.last());
    }
    // Nothing more comes of the last step.
    QTest::qWait(100);
    QCOMPARE(changes.size(), steps.last().section(u'>', 1).split(u' ', Qt::SkipEmptyParts).size());
}

QTEST_GUILESS_MAIN(TestServerLink)
#include "tst_server_link.moc"
