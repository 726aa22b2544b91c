// Logic of the server connection that needs no socket: channel messages and
// the receive stream, the poll schedule and answers, the file server's path
// rule.
#include "Ansi.h"
#include "CaptureFileServer.h"
#include "ChannelStream.h"
#include "NotifyClient.h"
#include "NotifySchedule.h"

#include "AppError.h"

#include <QTest>

using JsonValue = nlohmann::json;

namespace {

// Keeps only the order and kind of what came out, which is enough to compare a whole run with one
// list.
struct Fed {
    QStringList actions; // "action" of each object, "!" for an error
};

// Feeds the pieces one by one, as separate reads. The stream belongs to the caller and keeps its
// unfinished text, so a test can go on feeding it and look at what is left.
Fed feedAll(ChannelStream &stream, const QList<QByteArray> &pieces)
{
    Fed fed;
    for (const QByteArray &piece : pieces) {
        for (const ChannelStream::Item &item : stream.feed(piece)) {
            // An item is either an error or a JSON object. at() throws when "action" is missing,
            // so an object without one that slipped through the stream would fail the test loudly.
            if (std::holds_alternative<ChannelStream::Error>(item))
                fed.actions << QStringLiteral("!");
            else
                fed.actions << QString::fromStdString(std::get<JsonValue>(item).at("action").get<std::string>());
        }
    }
    return fed;
}

} // namespace

// The tests share no state. Each builds its own stream or schedule, so they can run singly and in
// any order.
class TestLogic : public QObject {
    Q_OBJECT

private slots:
    void channelMessage_data();
    void channelMessage();
    void streamSplitsAnywhere();
    void streamByteByByte();
    void streamBadInput_data();
    void streamBadInput();
    void streamBrokenFragments_data();
    void streamBrokenFragments();
    void streamMessageAfterFragmentInOneRead_data();
    void streamMessageAfterFragmentInOneRead();
    void streamFloodIsBounded();
    void streamKeepsGbkCharacterAcrossReads();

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

    void capturePaths_data();
    void capturePaths();
    void testAnswerIs41Bytes();
};

void TestLogic::channelMessage_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("windowCode");
    // The exact bytes sent, with the order of the members and the closing carriage return
    // included.
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("login") << "login" << "12" << QByteArray("{\"action\":\"login\",\"windowCode\":\"12\",\"channel\":\"call\"}\r");
    QTest::newRow("heartbeat") << "heartbeat" << "12"
                               << QByteArray("{\"action\":\"heartbeat\",\"windowCode\":\"12\",\"channel\":\"call\"}\r");
    // A slash is sent as "\/". JSON allows both forms, but the comparison is with the bytes, so a
    // serializer that leaves it bare would fail here.
    QTest::newRow("slash") << "login" << "A/1" << QByteArray("{\"action\":\"login\",\"windowCode\":\"A\\/1\",\"channel\":\"call\"}\r");
    QTest::newRow("quote and backslash") << "login" << "a\"b\\c"
                                         << QByteArray("{\"action\":\"login\",\"windowCode\":\"a\\\"b\\\\c\",\"channel\":\"call\"}\r");
    QTest::newRow("NUL") << "login" << QString(QChar(0)) + "x"
                         << QByteArray("{\"action\":\"login\",\"windowCode\":\"\\u0000x\",\"channel\":\"call\"}\r");
    QTest::newRow("control and Chinese unchanged")
        << "login" << QString::fromUtf8("\t柜台")
        << QByteArray("{\"action\":\"login\",\"windowCode\":\"\t") + Ansi::encode(QString::fromUtf8("柜台"))
            + "\",\"channel\":\"call\"}\r";
}

void TestLogic::channelMessage()
{
    QFETCH(QString, action);
    QFETCH(QString, windowCode);
    QFETCH(QByteArray, wire);
    QCOMPARE(Ansi::encode(buildChannelMessage(action, windowCode)), wire);
}

void TestLogic::streamSplitsAnywhere()
{
    const QByteArray both = "{\"action\":\"call\",\"number\":\"A001\"}{\"action\":\"addQueue\",\"waitCount\":2}";
    // Runs from 0 to the full size inclusive, so the first or the second read is empty at the two
    // ends.
    for (qsizetype at = 0; at <= both.size(); ++at) {
        ChannelStream stream;
        const Fed fed = feedAll(stream, {both.left(at), both.mid(at)});
        QCOMPARE(fed.actions, QStringList({"call", "addQueue"}));
        // After the last closing brace nothing may be left over, or it would stand in front of the
        // next message.
        QCOMPARE(stream.buffered(), 0);
    }
}

void TestLogic::streamByteByByte()
{
    // Line breaks and spaces between the messages and a carriage return at the end have to pass
    // without an error.
    const QByteArray both = "{\"action\":\"call\"}\r\n  {\"action\":\"addQueue\"}\r";
    ChannelStream stream;
    QList<QByteArray> bytes;
    for (const char c : both)
        bytes << QByteArray(1, c);
    QCOMPARE(feedAll(stream, bytes).actions, QStringList({"call", "addQueue"}));
}

void TestLogic::streamBadInput_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("actions");
    // "!" stands for an error. The rows show its rule: a read with no "}" in it raises none, and a
    // read raises at most one.
    QTest::newRow("garbage, then a message") << QList<QByteArray>{"hello world", " more {\"action\":\"call\"}"}
                                             << QStringList{"!", "call"};
    QTest::newRow("HTML without a brace") << QList<QByteArray>{"<html><body>502</body></html>\r\n"} << QStringList{};
    QTest::newRow("HTML with a brace") << QList<QByteArray>{"<style>p{}</style>"} << QStringList{"!"};
    QTest::newRow("wrong bracket") << QList<QByteArray>{"{\"action\":\"call\"]{\"action\":\"addQueue\"}"}
                                   << QStringList{"!", "addQueue"};
    QTest::newRow("not objects") << QList<QByteArray>{"[1,2]\"text\"12 {\"action\":\"call\"}"}
                                 << QStringList{"!", "call"};
    // The first read holds two objects without an action but yields one error. In the second read
    // the array after the message adds none.
    QTest::newRow("no action") << QList<QByteArray>{R"({"number":1}{"x":2})", R"({"action":"addQueue"}[])"}
                               << QStringList{"!", "addQueue"};
    // The limit of one error holds for a single read, so the same kind of objects in two reads
    // yield two.
    QTest::newRow("no action, read after read") << QList<QByteArray>{R"({"x":1})", R"({"y":2})"}
                                                << QStringList{"!", "!"};
    QTest::newRow("not objects, read after read") << QList<QByteArray>{"[]", "5 ", "\"x\""}
                                                  << QStringList{};
    // Only the first read has a brace. The words after it are dropped without a further error.
    QTest::newRow("garbage after a value") << QList<QByteArray>{R"({"x":1})", "hello", " world"}
                                           << QStringList{"!"};
    QTest::newRow("incomplete kept") << QList<QByteArray>{"{\"action\":", "\"call\"", "}"} << QStringList{"call"};
    // What the server may answer a heartbeat with: no "}", so no word.
    QTest::newRow("pong") << QList<QByteArray>{"pong"} << QStringList{};
    QTest::newRow("OK line") << QList<QByteArray>{"OK\r\n"} << QStringList{};
    QTest::newRow("a number") << QList<QByteArray>{"0"} << QStringList{};
    QTest::newRow("an array") << QList<QByteArray>{"[1,2]"} << QStringList{};
    QTest::newRow("a trailing number") << QList<QByteArray>{"{\"action\":\"call\"}5"} << QStringList{"call"};
    QTest::newRow("01, then a message") << QList<QByteArray>{"01", "{\"action\":\"call\"}"} << QStringList{"call"};
    // Differs from the row above only by the "}", and that alone turns silence into an error.
    QTest::newRow("01 and a brace, then a message") << QList<QByteArray>{"01}", "{\"action\":\"call\"}"}
                                                    << QStringList{"!", "call"};
    // 100,000 levels would exhaust the stack of a parser that recursed into them. The first read
    // has no "}", so it is dropped in silence and the message after it arrives.
    QTest::newRow("nesting bomb, then a message")
        << QList<QByteArray>{QByteArray(100000, '[') + QByteArray(100000, ']'), "{\"action\":\"call\"}"}
        << QStringList{"call"};
    // The same text in one read with a message: the message's own brace now makes the garbage
    // count as an error.
    QTest::newRow("nesting bomb and a message in one read")
        << QList<QByteArray>{QByteArray(100000, '[') + QByteArray(100000, ']') + "{\"action\":\"call\"}"}
        << QStringList{"!", "call"};
    // Sixty levels inside an object that is well formed as JSON; what makes it an error is the
    // missing action.
    QTest::newRow("deep object without action")
        << QList<QByteArray>{"{\"a\":" + QByteArray(60, '[') + QByteArray(60, ']') + "}", "{\"action\":\"call\"}"}
        << QStringList{"!", "call"};
    // Strict JSON forbids raw line breaks inside a string, yet the message has to be accepted.
    QTest::newRow("raw line break in a member") << QList<QByteArray>{"{\"action\":\"call\",\"n\":\"a\r\nb\"}"}
                                                << QStringList{"call"};
    QTest::newRow("garbage between messages")
        << QList<QByteArray>{"{\"action\":\"call\"}xx}}{\"action\":\"addQueue\"}"} << QStringList{"call", "addQueue"};
}

void TestLogic::streamBadInput()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, actions);
    ChannelStream stream;
    QCOMPARE(feedAll(stream, pieces).actions, actions);
}

void TestLogic::streamBrokenFragments_data()
{
    QTest::addColumn<QByteArray>("prefix");
    // True where the two messages may be cut at any byte after the fragment.
    QTest::addColumn<bool>("anySplit"); // else only reads that hold whole messages
    QTest::newRow("unfinished message") << QByteArray("{\"action\":") << true;
    QTest::newRow("quote") << QByteArray("\"") << true;
    QTest::newRow("bracket") << QByteArray("[") << true;
    QTest::newRow("brace") << QByteArray("{") << true;
    // A GBK lead byte takes the following byte with it, and "{" (0x7B) is a valid second byte.
    // Decoded together, the pair would swallow the opening brace of the next message.
    QTest::newRow("lone GBK lead byte") << QByteArray("\x81") << true;
    // Inside a string any split reads on as the string: only whole reads are sure.
    QTest::newRow("unfinished string") << QByteArray("{\"x\":\"ab") << false;
}

// A fragment that never becomes a message holds back nothing that follows:
// two messages split at any point after it both come out, each as soon as
// it is whole.
void TestLogic::streamBrokenFragments()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, anySplit);
    const QByteArray first = R"({"action":"call","number":"A001"})";
    const QByteArray both = first + R"({"action":"addQueue","waitCount":2})";
    for (qsizetype at = 0; at <= both.size(); ++at) {
        // For the unfinished string three cuts remain: before the first message, between the two
        // and after the second.
        if (!anySplit && at != 0 && at != first.size() && at != both.size())
            continue;
        ChannelStream stream;
        // The fragment alone yields neither a message nor an error, since it might still be
        // completed.
        QVERIFY(stream.feed(prefix).empty());
        QStringList actions = feedAll(stream, {both.left(at)}).actions;
        // Once the first message is whole it has to come out of this read and not wait for the
        // next. value(0) gives an empty string for an empty list, so a missing message fails the
        // comparison instead of stopping the program.
        if (at >= first.size())
            QCOMPARE(actions.value(0), QStringLiteral("call"));
        actions += feedAll(stream, {both.mid(at)}).actions;
        // The list holds no "!" either: giving up the fragment is silent here.
        QCOMPARE(actions, QStringList({"call", "addQueue"}));
        QCOMPARE(stream.buffered(), 0);
    }
}

void TestLogic::streamMessageAfterFragmentInOneRead_data()
{
    QTest::addColumn<QByteArray>("read");
    // The outer object opens and never closes, so counting braces from the start of the read would
    // wait for more and hold the inner message back.
    QTest::newRow("unfinished message") << QByteArray(R"({"action":{"action":"call"})");
    QTest::newRow("bracket") << QByteArray(R"([{"action":"call"})");
    QTest::newRow("brace") << QByteArray(R"({{"action":"call"})");
    QTest::newRow("broken value") << QByteArray(R"({"a":[{"action":"call"}}{"action":"addQueue"})");
}

// A whole message in a read is handled at once, whatever broken text stands
// before it in the same read.
void TestLogic::streamMessageAfterFragmentInOneRead()
{
    QFETCH(QByteArray, read);
    ChannelStream stream;
    const QStringList actions = feedAll(stream, {read}).actions;
    // Asks only that the message is among the results, because the rows differ in whether an error
    // comes with it.
    QVERIFY2(actions.contains("call"), qPrintable(actions.join(' ')));
    QVERIFY(actions.count("!") <= 1);
}

void TestLogic::streamFloodIsBounded()
{
    // An unfinished value of 2 MiB in 64 KiB reads: one error, bounded
    // memory, and the stream works again once the flood is over.
    ChannelStream stream;
    // The string is never closed, so the 32 reads of 64 KiB after it all belong to the same value,
    // 2 MiB in total.
    QList<QByteArray> pieces{"{\"action\":\"call\",\"junk\":\""};
    for (int i = 0; i < 32; ++i)
        pieces << QByteArray(64 * 1024, 'x');
    Fed fed = feedAll(stream, pieces);
    // One error for the whole flood, not one for each read after the limit was passed.
    QCOMPARE(fed.actions, QStringList({"!"}));
    QVERIFY(stream.buffered() <= ChannelStream::kMaxBuffered);
    // The late end of the abandoned value must not bring its "call" back, and the next message has
    // to be read as usual.
    fed = feedAll(stream, {"\"}", "{\"action\":\"addQueue\"}"});
    QCOMPARE(fed.actions, QStringList({"addQueue"}));

    // A flood of text that can never become JSON.
    ChannelStream garbage;
    // These reads contain no "}", so they raise no error, and the message in the last read still
    // comes out alone.
    pieces.clear();
    for (int i = 0; i < 32; ++i)
        pieces << QByteArray(64 * 1024, '{');
    pieces << QByteArray("\r\n{\"action\":\"call\"}");
    QCOMPARE(feedAll(garbage, pieces).actions, QStringList({"call"}));

    // A flood of values that are no messages: one line a read.
    ChannelStream values;
    pieces.clear();
    for (int i = 0; i < 32; ++i) {
        QByteArray piece;
        // The text is 9 bytes long, so 7282 repetitions give a piece of 65,538 bytes. The
        // thousands of objects in it that are no messages are still reported as a single error.
        while (piece.size() < 64 * 1024)
            piece += "{} 1 \"x\" ";
        pieces << piece;
    }
    pieces << QByteArray("{\"action\":\"call\"}");
    // 32 errors, one for each flooded read, and then the message.
    QCOMPARE(feedAll(values, pieces).actions, QStringList(32, QStringLiteral("!")) << QStringLiteral("call"));
}

void TestLogic::streamKeepsGbkCharacterAcrossReads()
{
    const QByteArray message = Ansi::encode(QString::fromUtf8("{\"action\":\"call\",\"windowName\":\"柜台一\"}"));
    // The + 1 puts the cut after the first byte of the encoded character. Decoding the reads one
    // by one would damage it on both sides of the cut.
    const qsizetype inside = message.indexOf(Ansi::encode(QString::fromUtf8("柜"))) + 1;
    ChannelStream stream;
    std::vector<ChannelStream::Item> items = stream.feed(message.left(inside));
    // The first half must not give an error either, although its last byte is no character by
    // itself.
    QVERIFY(items.empty());
    items = stream.feed(message.mid(inside));
    QCOMPARE(items.size(), size_t(1));
    QCOMPARE(QString::fromStdString(std::get<JsonValue>(items.front()).at("windowName").get<std::string>()),
             QString::fromUtf8("柜台一"));
}

void TestLogic::aliveBoundary_data()
{
    QTest::addColumn<qint64>("sinceDataMs");
    QTest::addColumn<bool>("alive");
    QTest::newRow("70.0 s") << qint64(70000) << true;
    QTest::newRow("70.9 s") << qint64(70900) << true;
    // The age counts in whole seconds: 70,999 ms is still 70 and alive, while 71,000 ms is 71 and
    // no longer.
    QTest::newRow("70.999 s") << qint64(70999) << true;
    QTest::newRow("71.0 s") << qint64(71000) << false;
    // A clock set back makes the age negative. Its size decides and not its sign, so a small step
    // back does not cost the connection.
    QTest::newRow("clock set back 70.9 s") << qint64(-70900) << true;
    QTest::newRow("clock set back 71 s") << qint64(-71000) << false;
}

void TestLogic::aliveBoundary()
{
    QFETCH(qint64, sinceDataMs);
    QFETCH(bool, alive);
    // The schedule works on the caller's counter and keeps none of its own, so the tests can read
    // it directly.
    int count = 0;
    NotifySchedule schedule(count);
    const qint64 t0 = 1'700'000'000'000;
    schedule.start(t0);
    QCOMPARE(schedule.isAlive(t0 + sinceDataMs), alive);
    // Directly after start() a poll is due, so this tick has to decide at once: a live connection
    // gets a post, a dead one a reconnection.
    QCOMPARE(schedule.tick(t0 + sinceDataMs), alive ? NotifySchedule::Step::Post : NotifySchedule::Step::Reconnect);
}

void TestLogic::silentServerTimeline()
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
            // tick() only says that a reconnection is due. Reporting it here is what raises the
            // count and sets the time of the next one.
            schedule.reconnecting(now);
            reconnections << second;
            break;
        case NotifySchedule::Step::Wait: break;
        }
    }
    // The first post comes with the first tick and the second 60 seconds later. At second 71 the
    // link already counts as dead, but nothing happens until the next poll falls due at 121.
    QCOMPARE(posts, QList<qint64>({1, 61}));
    // The waits grow by 30 seconds: 121 + 80 = 201, then + 110 = 311, then + 140 = 451. The fourth
    // reconnection puts the next at 451 + 170 = 621, which is checked below.
    QCOMPARE(reconnections, QList<qint64>({121, 201, 311, 451}));
    QCOMPARE(count, 4);
    QCOMPARE(schedule.nextFetchNotifyTime, t0 + (451 + 80 + 30 * 3) * 1000);

    // A non-empty answer resets the count: the next reconnection waits 80 s.
    schedule.answerArrived();
    QCOMPARE(count, 0);
    schedule.reconnecting(t0);
    QCOMPARE(schedule.nextFetchNotifyTime, t0 + 80000);
}

void TestLogic::statusSchedule_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("nextAfterAnswer"); // relative to the answer; -1: unchanged
    // -1 marks the statuses that leave the time alone, so it stays 60 seconds after the post.
    QTest::newRow("0") << 0 << qint64(600000);
    // 0 means that the next poll is due the moment the answer arrives.
    QTest::newRow("1") << 1 << qint64(0);
    QTest::newRow("2") << 2 << qint64(0);
    QTest::newRow("3") << 3 << qint64(-1);
    QTest::newRow("-1") << -1 << qint64(-1);
}

void TestLogic::statusSchedule()
{
    QFETCH(int, status);
    QFETCH(qint64, nextAfterAnswer);
    // Starts above zero, so that the reset by answerArrived() can be seen.
    int count = 2;
    NotifySchedule schedule(count);
    const qint64 t0 = 1'700'000'000'000;
    schedule.start(t0);
    QCOMPARE(schedule.tick(t0 + 1000), NotifySchedule::Step::Post);
    const qint64 answered = t0 + 5000;
    schedule.dataArrived(answered);
    schedule.answerArrived();
    schedule.statusReceived(answered, status);
    QCOMPARE(count, 0);
    // For status 0 this is t0 + 5000 + 600,000. For status 3 it is t0 + 1000 + 60,000, the value
    // the post had set.
    QCOMPARE(schedule.nextFetchNotifyTime, nextAfterAnswer < 0 ? t0 + 1000 + 60000 : answered + nextAfterAnswer);
}

void TestLogic::answers_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    // True only for status 2 with at least one entry in queueRemain.
    QTest::addColumn<bool>("refresh");
    QTest::newRow("2 with one waiting") << R"({"status":2,"queueRemain":[1]})" << 2 << true;
    QTest::newRow("2 with none") << R"({"status":2,"queueRemain":[]})" << 2 << false;
    // Digits in quotes count as the number, but only unsigned ones; a sign makes the text a 0, as
    // a row below shows.
    QTest::newRow("2 as digits") << R"({"status":"2","queueRemain":[5]})" << 2 << true;
    QTest::newRow("2 without queueRemain") << R"({"status":2})" << 2 << false;
    QTest::newRow("true is 1") << R"({"status":true})" << 1 << false;
    QTest::newRow("false is 0") << R"({"status":false})" << 0 << false;
    QTest::newRow("missing is 0") << R"({})" << 0 << false;
    // A number written with a fraction counts as 0, even where the fraction is nothing, so this is
    // no 2 and causes no refresh.
    QTest::newRow("float is 0") << R"({"status":2.0,"queueRemain":[1]})" << 0 << false;
    QTest::newRow("signed text is 0") << R"({"status":"-2"})" << 0 << false;
    QTest::newRow("3") << R"({"status":3})" << 3 << false;
    QTest::newRow("largest int") << R"({"status":2147483647})" << 2147483647 << false;
    QTest::newRow("fraction is 0") << R"({"status":2.5})" << 0 << false;
    // With status 2 the same queueRemain is an error. With another status it is not looked at.
    QTest::newRow("queueRemain ignored unless 2") << R"({"status":1,"queueRemain":5})" << 1 << false;
    QTest::newRow("text after the value") << "{\"status\":2,\"queueRemain\":[1]}\r\n<!-- -->" << 2 << true;
    QTest::newRow("raw line break in a member") << "{\"status\":2,\"note\":\"a\nb\",\"queueRemain\":[1]}" << 2
                                                << true;
    QTest::newRow("lone surrogate in a member") << "{\"status\":2,\"n\":\"\\udfff\",\"queueRemain\":[\"A\"]}" << 2 << true;
}

void TestLogic::answers()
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
void TestLogic::pollDeadlineLiesAboveTheAliveRule()
{
    // The alive rule drops fractions, so an answer still counts up to 999 ms past kAliveSeconds.
    // The added second covers that: with 70 the deadline must exceed 71,000 ms.
    QVERIFY(NotifyClient::kDeadlineMs > (NotifySchedule::kAliveSeconds + 1) * 1000);
}

// A number too large for the status is a status of none of the known
// values: the next poll stays where the post put it, never ten minutes off
// as a 0 would.
void TestLogic::numbersTooLargeForAStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("30 digits") << "123456789012345678901234567890";
    QTest::newRow("30 digits as text") << "\"123456789012345678901234567890\"";
    QTest::newRow("negative 30 digits") << "-123456789012345678901234567890";
    // Cut to 32 bits this would be 2 and would refresh the queue.
    QTest::newRow("2^32 + 2") << "4294967298";
    QTest::newRow("2^32 + 2 as text") << "\"4294967298\"";
    // Wrapping would turn this into the most negative int. That is no known status either, so the
    // row mainly pins the edge next to the largest value accepted above.
    QTest::newRow("one past an int") << "2147483648";
    QTest::newRow("one below an int") << "-2147483649";
    QTest::newRow("largest unsigned 64-bit") << "18446744073709551615";
    // The same trap one size up: the low 64 bits of this number are 2.
    QTest::newRow("2^64 + 2") << "18446744073709551618";
    // Its low 32 bits are all zero, so a plain cut would read it as status 0.
    QTest::newRow("smallest signed 64-bit") << "-9223372036854775808";
    QTest::newRow("written with an exponent") << "1e30";
    // Too large for a double as well, so a conversion through floating point gives infinity or an
    // error and no usable number.
    QTest::newRow("beyond a double") << "1e400";
    QTest::newRow("below a double") << "-2E+999";
    QTest::newRow("400 digits") << QString(400, u'9');
    QTest::newRow("400 digits, negative") << u'-' + QString(400, u'7');
}

void TestLogic::numbersTooLargeForAStatus()
{
    QFETCH(QString, status);
    // The value goes in without added quotes, so the row decides whether it is a number or text.
    // The one waiting entry makes a mistaken 2 show up as a refresh.
    const NotifyAnswer answer = interpretNotify(R"({"status":)" + status + R"(,"queueRemain":[1]})");
    QVERIFY2(answer.status != 0 && answer.status != 1 && answer.status != 2, qPrintable(QString::number(answer.status)));
    QVERIFY(!answer.refresh);
    int count = 0;
    NotifySchedule schedule(count);
    // Set by hand in place of a post, with small numbers that are easy to follow. A status taken
    // for 0 would move it to 605,000 and one taken for 1 or 2 to 5000.
    schedule.nextFetchNotifyTime = 61000; // set by the post
    schedule.statusReceived(5000, answer.status);
    QCOMPARE(schedule.nextFetchNotifyTime, qint64(61000));
}

void TestLogic::answerErrors_data()
{
    QTest::addColumn<QString>("body");
    // Unlike a missing queueRemain, which is merely no refresh, one of the wrong type with status
    // 2 is an error.
    QTest::newRow("queueRemain not an array") << R"({"status":2,"queueRemain":5})";
    QTest::newRow("array") << "[]";
    QTest::newRow("number") << "2";
    QTest::newRow("HTML") << "<html><body>Bad Gateway</body></html>";
    // Deep enough to exhaust the stack of a recursive parser. It has to end in the ordinary error
    // and not in a crash.
    QTest::newRow("nesting bomb") << "{\"status\":2,\"queueRemain\":{\"a\":" + QString(100000, u'[')
                                         + QString(100000, u']') + "}}";
    QTest::newRow("queueRemain deep, not an array") << "{\"status\":2,\"queueRemain\":{\"a\":" + QString(60, u'[')
                                                           + QString(60, u']') + "}}";
}

void TestLogic::answerErrors()
{
    QFETCH(QString, body);
    // Only an AppError passes, so an exception of the JSON library that escaped interpretNotify()
    // would fail the test.
    QVERIFY_THROWS_EXCEPTION(AppError, interpretNotify(body));
}

void TestLogic::pollAddress()
{
    // An empty port still leaves its colon behind the host.
    QCOMPARE(notifyAddress(false, "192.0.2.10", "", "tok123", "20210202", "10.0.0.5-1A2B3C4D"),
             QStringLiteral("http://192.0.2.10:/index.php?g=Alone&m=Notify&a=fetchQueue4Change"
                            "&token=tok123&v=20210202&identity=10.0.0.5-1A2B3C4D"));
    // With TLS the port is 443 whatever was given, so the 8080 does not appear. In the token "&"
    // becomes %26, which keeps it from starting a new parameter, and the space becomes "+".
    QCOMPARE(notifyAddress(true, "q.example", "8080", "a&b c", "20210202", "10.0.0.5-"),
             QStringLiteral("https://q.example:443/index.php?g=Alone&m=Notify&a=fetchQueue4Change"
                            "&token=a%26b+c&v=20210202&identity=10.0.0.5-"));
    QVERIFY(!notifyUsesTls("http://"));
    QVERIFY(notifyUsesTls("https://"));
    // Plain HTTP has to be named; an empty text means TLS.
    QVERIFY(notifyUsesTls(""));
}

void TestLogic::capturePaths_data()
{
    using Kind = CaptureRequest::Kind;
    QTest::addColumn<QString>("path");
    // Stored as an int because the enum would first have to be registered as a meta type to serve
    // as a test column.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("/") << "/" << int(Kind::TestAnswer) << "";
    QTest::newRow("/index.html") << "/index.html" << int(Kind::TestAnswer) << "";
    // Paths outside the lower-case "/capture" are not errors but get the test answer.
    QTest::newRow("capital C") << "/Capture/01123045.jpg" << int(Kind::TestAnswer) << "";
    QTest::newRow("file") << "/capture/01123045.jpg" << int(Kind::File) << "01123045.jpg";
    QTest::newRow("leading slashes") << "//capture/01123045.jpg" << int(Kind::File) << "01123045.jpg";
    QTest::newRow("more segments") << "/capture/01123045.jpg/more" << int(Kind::File) << "01123045.jpg";
    QTest::newRow("percent kept") << "/capture/a%20b.jpg" << int(Kind::File) << "a%20b.jpg";
    QTest::newRow("/capture") << "/capture" << int(Kind::Invalid) << "";
    QTest::newRow("/capture/") << "/capture/" << int(Kind::Invalid) << "";
    // Repeated slashes are skipped only at the start of the path. Here they leave an empty file
    // name, which is refused.
    QTest::newRow("empty name") << "/capture//x.jpg" << int(Kind::Invalid) << "";
    QTest::newRow("backslash") << "/capture/..\\pro_config.ini" << int(Kind::Invalid) << "";
    QTest::newRow("colon") << "/capture/c:x.jpg" << int(Kind::Invalid) << "";
    // Both "." and ".." are refused by name alone, before a file is touched; this function never
    // looks at the disk.
    QTest::newRow("dot") << "/capture/." << int(Kind::Invalid) << "";
    QTest::newRow("dot dot") << "/capture/../pro_config.ini" << int(Kind::Invalid) << "";
}

void TestLogic::capturePaths()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, fileName);
    const CaptureRequest request = captureRequestFor(path);
    QCOMPARE(int(request.kind), kind);
    QCOMPARE(request.fileName, fileName);
    // The error text is set exactly for the invalid kind, so a caller may rely on either of the
    // two.
    QCOMPARE(request.error.isEmpty(), kind != int(CaptureRequest::Kind::Invalid));
}

void TestLogic::testAnswerIs41Bytes()
{
    // The text is fixed byte for byte, spelling and missing quotes included. Changing it would
    // also break the length of 41 that the file server tests expect in the head.
    QCOMPARE(QByteArray(kCaptureTestAnswer), QByteArray("{\"status\":fail,\"message\":\"test cuccess!\"}"));
    QCOMPARE(QByteArray(kCaptureTestAnswer).size(), 41);
}

QTEST_GUILESS_MAIN(TestLogic)
#include "tst_logic.moc"
