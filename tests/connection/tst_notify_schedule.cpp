// The poll loop's timing, the poll answers and the poll address, driven
// without a socket.
#include "NotifyClient.h"
#include "NotifySchedule.h"

#include "AppError.h"

#include <QTest>

// Feeds invented clock values to the schedule and literal text to the answer and address
// functions, so minutes of polling are checked without waiting. Qt Test calls a slot ending in
// _data first, then runs the slot of the same name once per row. The count belongs to the test and
// the schedule changes it by reference, so it is declared before the schedule and can be checked
// directly. Where a whole poll is played, start gives the time of the last data, tick chooses
// between post, reconnect and wait, and the calls that report an answer move the next poll.
class TestNotifySchedule : public QObject {
    Q_OBJECT

private slots:
    void aliveBoundary_data();
    void aliveBoundary();
    void silentServerTimeline();
    void statusSchedule_data();
    void statusSchedule();
    void answers_data();
    void answers();
    void pollDeadlineLiesAboveTheAliveRule();
    void numbersTooLargeForAStatus_data();
    void numbersTooLargeForAStatus();
    void answerErrors_data();
    void answerErrors();
    void pollAddress();
};

void TestNotifySchedule::aliveBoundary_data()
{
    QTest::addColumn<qint64>("sinceDataMs");
    QTest::addColumn<bool>("alive");
    QTest::newRow("70.0 s") << qint64(70000) << true;
    QTest::newRow("70.9 s") << qint64(70900) << true;
    // Only whole seconds count: 70,999 ms is cut to 70 and still alive, while 71,000 ms gives 71
    // and is not.
    QTest::newRow("70.999 s") << qint64(70999) << true;
    QTest::newRow("71.0 s") << qint64(71000) << false;
    // The distance counts, not its sign. A clock set back by 70.9 s still passes, but one set back
    // by 71 s leads to a reconnection, as silence of that length does.
    QTest::newRow("clock set back 70.9 s") << qint64(-70900) << true;
    QTest::newRow("clock set back 71 s") << qint64(-71000) << false;
}

void TestNotifySchedule::aliveBoundary()
{
    QFETCH(qint64, sinceDataMs);
    QFETCH(bool, alive);
    int count = 0;
    NotifySchedule schedule(count);
    const qint64 t0 = 1'700'000'000'000;
    schedule.start(t0);
    QCOMPARE(schedule.isAlive(t0 + sinceDataMs), alive);
    // A poll is due right after start, even at a time before t0, so here the alive rule alone
    // decides between the two steps.
    QCOMPARE(schedule.tick(t0 + sinceDataMs), alive ? NotifySchedule::Step::Post : NotifySchedule::Step::Reconnect);
}

void TestNotifySchedule::silentServerTimeline()
{
    // Last data at second 0, one tick a second, nothing ever answered.
    int count = 0;
    NotifySchedule schedule(count);
    const qint64 t0 = 1'700'000'000'000;
    schedule.start(t0);
    QList<qint64> posts, reconnections;
    for (qint64 second = 1; second <= 460; ++second) {
        const qint64 now = t0 + second * 1000;
        switch (schedule.tick(now)) {
        case NotifySchedule::Step::Post: posts << second; break;
        case NotifySchedule::Step::Reconnect:
            // The caller reports the reconnection itself. This call raises the count and sets the
            // next time to now plus 80 s, with 30 s more for each reconnection counted before.
            schedule.reconnecting(now);
            reconnections << second;
            break;
        case NotifySchedule::Step::Wait: break;
        }
    }
    // The post at second 1 puts the next one at 61, when the data is 61 s old and still within the
    // limit. From second 71 the server counts as silent, yet tick keeps waiting until the time set
    // by the second post, 121, is reached.
    QCOMPARE(posts, QList<qint64>({1, 61}));
    // The gaps grow by 30 s: 121 + 80 = 201, 201 + 110 = 311, 311 + 140 = 451. The next would fall
    // at 621, past the end of the loop.
    QCOMPARE(reconnections, QList<qint64>({121, 201, 311, 451}));
    QCOMPARE(count, 4);
    QCOMPARE(schedule.nextFetchNotifyTime, t0 + (451 + 80 + 30 * 3) * 1000);

    // A non-empty answer resets the count: the next reconnection waits 80 s.
    schedule.answerArrived();
    QCOMPARE(count, 0);
    schedule.reconnecting(t0);
    QCOMPARE(schedule.nextFetchNotifyTime, t0 + 80000);
}

void TestNotifySchedule::statusSchedule_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("nextAfterAnswer"); // relative to the answer; -1: unchanged
    QTest::newRow("0") << 0 << qint64(600000);
    QTest::newRow("1") << 1 << qint64(0);
    QTest::newRow("2") << 2 << qint64(0);
    QTest::newRow("3") << 3 << qint64(-1);
    QTest::newRow("-1") << -1 << qint64(-1);
}

void TestNotifySchedule::statusSchedule()
{
    QFETCH(int, status);
    QFETCH(qint64, nextAfterAnswer);
    int count = 2;
    NotifySchedule schedule(count);
    const qint64 t0 = 1'700'000'000'000;
    schedule.start(t0);
    // The post has to come first, because it sets the time 60 s ahead that statuses 3 and -1 must
    // leave alone.
    QCOMPARE(schedule.tick(t0 + 1000), NotifySchedule::Step::Post);
    const qint64 answered = t0 + 5000;
    schedule.dataArrived(answered);
    schedule.answerArrived();
    schedule.statusReceived(answered, status);
    QCOMPARE(count, 0);
    // The post at 1 s sets 61 s and the answer comes at 5 s. Status 0 moves the next poll to 605
    // s, 1 and 2 make it due at 5 s, and 3 and -1 keep 61 s.
    QCOMPARE(schedule.nextFetchNotifyTime, nextAfterAnswer < 0 ? t0 + 1000 + 60000 : answered + nextAfterAnswer);
}

void TestNotifySchedule::answers_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("2 with one waiting") << R"({"status":2,"queueRemain":[1]})" << 2 << true;
    QTest::newRow("2 with none") << R"({"status":2,"queueRemain":[]})" << 2 << false;
    QTest::newRow("2 as digits") << R"({"status":"2","queueRemain":[5]})" << 2 << true;
    QTest::newRow("2 without queueRemain") << R"({"status":2})" << 2 << false;
    QTest::newRow("true is 1") << R"({"status":true})" << 1 << false;
    QTest::newRow("false is 0") << R"({"status":false})" << 0 << false;
    QTest::newRow("missing is 0") << R"({})" << 0 << false;
    // The way the number is written matters, not just its value: 2.0 is not taken as 2, so the
    // waiting entry causes no refresh either.
    QTest::newRow("float is 0") << R"({"status":2.0,"queueRemain":[1]})" << 0 << false;
    QTest::newRow("signed text is 0") << R"({"status":"-2"})" << 0 << false;
    QTest::newRow("3") << R"({"status":3})" << 3 << false;
    QTest::newRow("largest int") << R"({"status":2147483647})" << 2147483647 << false;
    QTest::newRow("fraction is 0") << R"({"status":2.5})" << 0 << false;
    // The member is looked at only for status 2. The same non-array value together with status 2
    // is an error, see answerErrors_data.
    QTest::newRow("queueRemain ignored unless 2") << R"({"status":1,"queueRemain":5})" << 1 << false;
    // This row and the next two hold text a strict JSON parser may refuse. The answer must still
    // be read, or a waiting entry would be missed.
    QTest::newRow("text after the value") << "{\"status\":2,\"queueRemain\":[1]}\r\n<!-- -->" << 2 << true;
    QTest::newRow("raw line break in a member") << "{\"status\":2,\"note\":\"a\nb\",\"queueRemain\":[1]}" << 2
                                                << true;
    QTest::newRow("lone surrogate in a member") << "{\"status\":2,\"n\":\"\\udfff\",\"queueRemain\":[\"A\"]}" << 2 << true;
}

void TestNotifySchedule::answers()
{
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(bool, refresh);
    const NotifyAnswer answer = interpretNotify(body);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.refresh, refresh);
}

// An answer still in time by the alive rule (its data at most 70 whole
// seconds after the post) is never cut off by the deadline.
void TestNotifySchedule::pollDeadlineLiesAboveTheAliveRule()
{
    // Ages are cut to whole seconds, so data 70.999 s old still passes. The deadline must
    // therefore lie above 71,000 ms, not just above 70,000.
    QVERIFY(NotifyClient::kDeadlineMs > (NotifySchedule::kAliveSeconds + 1) * 1000);
}

// A number too large for the status is a status of none of the known
// values: the next poll stays where the post put it, never ten minutes off
// as a 0 would.
void TestNotifySchedule::numbersTooLargeForAStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("30 digits") << "123456789012345678901234567890";
    QTest::newRow("30 digits as text") << "\"123456789012345678901234567890\"";
    QTest::newRow("negative 30 digits") << "-123456789012345678901234567890";
    // Cut to 32 bits this would be 2 and cause a refresh; 2^64 + 2 below does the same when cut to
    // 64 bits.
    QTest::newRow("2^32 + 2") << "4294967298";
    QTest::newRow("2^32 + 2 as text") << "\"4294967298\"";
    QTest::newRow("one past an int") << "2147483648";
    QTest::newRow("one below an int") << "-2147483649";
    QTest::newRow("largest unsigned 64-bit") << "18446744073709551615";
    QTest::newRow("2^64 + 2") << "18446744073709551618";
    // Its low 32 bits are all zero, so a plain narrowing would turn it into status 0.
    QTest::newRow("smallest signed 64-bit") << "-9223372036854775808";
    QTest::newRow("written with an exponent") << "1e30";
    QTest::newRow("beyond a double") << "1e400";
    QTest::newRow("below a double") << "-2E+999";
    QTest::newRow("400 digits") << QString(400, u'9');
    QTest::newRow("400 digits, negative") << u'-' + QString(400, u'7');
}

void TestNotifySchedule::numbersTooLargeForAStatus()
{
    QFETCH(QString, status);
    // The status goes in as raw JSON, so rows with their own quotes test text and the others
    // numbers. One entry is waiting, so a status misread as 2 would also show as a refresh.
    const NotifyAnswer answer = interpretNotify(R"({"status":)" + status + R"(,"queueRemain":[1]})");
    QVERIFY2(answer.status != 0 && answer.status != 1 && answer.status != 2, qPrintable(QString::number(answer.status)));
    QVERIFY(!answer.refresh);
    int count = 0;
    NotifySchedule schedule(count);
    schedule.nextFetchNotifyTime = 61000; // set by the post
    schedule.statusReceived(5000, answer.status);
    // A status misread as 0 would give 605000 here, and one misread as 1 or 2 would give 5000.
    QCOMPARE(schedule.nextFetchNotifyTime, qint64(61000));
}

void TestNotifySchedule::answerErrors_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("queueRemain not an array") << R"({"status":2,"queueRemain":5})";
    QTest::newRow("array") << "[]";
    QTest::newRow("number") << "2";
    QTest::newRow("HTML") << "<html><body>Bad Gateway</body></html>";
    // The brackets nest 100,000 deep, so a parser that recurses without a limit could exhaust the
    // stack. The test wants an AppError instead; the row with 60 levels wants the same for
    // moderate depth.
    QTest::newRow("nesting bomb") << "{\"status\":2,\"queueRemain\":{\"a\":" + QString(100000, u'[')
                                         + QString(100000, u']') + "}}";
    QTest::newRow("queueRemain deep, not an array") << "{\"status\":2,\"queueRemain\":{\"a\":" + QString(60, u'[')
                                                           + QString(60, u']') + "}}";
}

void TestNotifySchedule::answerErrors()
{
    QFETCH(QString, body);
    QVERIFY_THROWS_EXCEPTION(AppError, interpretNotify(body));
}

void TestNotifySchedule::pollAddress()
{
    QCOMPARE(notifyAddress(false, "192.0.2.10", "", "tok123", "20210202", "10.0.0.5-1A2B3C4D"),
             QStringLiteral("http://192.0.2.10:/index.php?g=Alone&m=Notify&a=fetchQueue4Change"
                            "&token=tok123&v=20210202&identity=10.0.0.5-1A2B3C4D"));
    // With TLS the address has port 443 although 8080 is passed in. The token is form-encoded, &
    // as %26 and a space as +, so it cannot split the query.
    QCOMPARE(notifyAddress(true, "q.example", "8080", "a&b c", "20210202", "10.0.0.5-"),
             QStringLiteral("https://q.example:443/index.php?g=Alone&m=Notify&a=fetchQueue4Change"
                            "&token=a%26b+c&v=20210202&identity=10.0.0.5-"));
    QVERIFY(!notifyUsesTls("http://"));
    QVERIFY(notifyUsesTls("https://"));
    QVERIFY(notifyUsesTls(""));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNotifySchedule)
#include "tst_notify_schedule.moc"
