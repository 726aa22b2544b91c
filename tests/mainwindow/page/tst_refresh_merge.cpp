#include "LinkProbe.h"
#include "PageHostFixture.h"
#include "RefreshMerge.h"
#include "Session.h"
#include "TDM.h"

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

// The page's refreshes merged kind by kind: the rule alone, and a push flood
// from the queue server through the channel to the page.
class TestRefreshMerge : public QObject, PageHostFixture {
    Q_OBJECT

private slots:
    void initTestCase() { startServers(); }
    void init() { resetSession(); }

    void refreshMerge();
    void pushFloodMergesRefreshes();
};

void TestRefreshMerge::refreshMerge()
{
    RefreshMerge merge;
    // One push at a time: one run each, kinds apart.
    const auto call = merge.want(RefreshMerge::Call, 0);
    QVERIFY(call);
    const auto add = merge.want(RefreshMerge::AddQueue, 0);
    QVERIFY(add);
    QVERIFY(!merge.answered(RefreshMerge::Call, *call, 10));
    QVERIFY(!merge.answered(RefreshMerge::AddQueue, *add, 10));

    // A flood while a run waits: one more run after its answer, no more.
    const auto first = merge.want(RefreshMerge::Call, 20);
    QVERIFY(first);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(!merge.want(RefreshMerge::Call, 21));
    QVERIFY(!merge.answered(RefreshMerge::Call, *call, 22)); // a late answer to an earlier run
    const auto second = merge.answered(RefreshMerge::Call, *first, 30);
    QVERIFY(second);
    QVERIFY(!merge.answered(RefreshMerge::Call, *second, 40));
    QVERIFY(!merge.deadline());

    // An answer that never comes holds nothing back for long.
    const auto lost = merge.want(RefreshMerge::Remain, 100);
    QVERIFY(lost);
    QVERIFY(!merge.want(RefreshMerge::Remain, 200));
    QCOMPARE(merge.deadline(), std::optional<qint64>(100 + RefreshMerge::kAnswerWaitMs));
    QVERIFY(!merge.expire(RefreshMerge::Remain, 100 + RefreshMerge::kAnswerWaitMs - 1));
    const auto retried = merge.expire(RefreshMerge::Remain, 100 + RefreshMerge::kAnswerWaitMs);
    QVERIFY(retried);
    QVERIFY(merge.want(RefreshMerge::Remain, 100 + 2 * RefreshMerge::kAnswerWaitMs));

    // A new page: nothing waits, old answers count for nothing.
    const auto before = merge.want(RefreshMerge::AddQueue, 0);
    merge.reset();
    QVERIFY(!merge.answered(RefreshMerge::AddQueue, *before, 1));
    QVERIFY(merge.want(RefreshMerge::AddQueue, 1));
}

// The queue server floods the channel: the page runs a handful of refreshes,
// not one per push, and afterwards each single push refreshes once.
void TestRefreshMerge::pushFloodMergesRefreshes()
{
    QTcpServer channel;
    QVERIFY(channel.listen(QHostAddress("127.0.0.1")));
    auto host = openHost();
    QVERIFY(host);
    TDM dm(m_session);
    int pushes = 0;
    connect(&dm, &TDM::refresh4call, host.get(), &TPageHost::notifyRefresh4call);
    connect(&dm, &TDM::refresh4call, this, [&pushes] { ++pushes; });
    LinkProbe::messageClient(dm)->connectToHost(QHostAddress("127.0.0.1"), channel.serverPort());
    QVERIFY(channel.waitForNewConnection(10000));
    QTcpSocket *server = channel.nextPendingConnection();
    const auto push = [server](const QByteArray &bytes) {
        server->write(bytes);
        server->flush();
    };
    const auto settled = [&] {
        // Runs still on their way have arrived once two looks agree.
        int now = evalValue(*host, "refreshes.length").toInt();
        for (int before = -1; now != before; QTest::qWait(300))
            before = std::exchange(now, evalValue(*host, "refreshes.length").toInt());
        return now;
    };

    for (int i = 1; i <= 3; ++i) {
        push(R"({"action":"call"})");
        QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "refreshes.length").toInt(), i, 10000);
    }
    QCOMPARE(settled(), 3);

    const QByteArray write = QByteArray(R"({"action":"call"})").repeated(5000);
    for (int i = 0; i < 20; ++i)
        push(write);
    QTRY_COMPARE_WITH_TIMEOUT(pushes, 3 + 100000, 60000);
    const int afterFlood = settled();
    QVERIFY2(afterFlood > 3 && afterFlood - 3 <= 100, qPrintable(QString::number(afterFlood)));

    push(R"({"action":"call"})");
    QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "refreshes.length").toInt(), afterFlood + 1, 10000);
    QCOMPARE(settled(), afterFlood + 1);
}

int main(int argc, char **argv)
{
    preparePageTestProcess();
    QApplication app(argc, argv);
    TestRefreshMerge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_refresh_merge.moc"
