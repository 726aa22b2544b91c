// The client's channel messages and the receive stream that takes the
// server's messages out of whatever its reads bring.
#include "Ansi.h"
#include "ChannelStream.h"

#include <QTest>

using JsonValue = nlohmann::json;

namespace {

// Messages and errors share one list, so a comparison also checks where among the messages an
// error was reported.
struct Fed {
    QStringList actions; // "action" of each object, "!" for an error
};

// Each piece stands for one network read. The stream is passed by reference and keeps its
// unfinished input, so a test can feed it in several calls. at("action") throws when the member is
// absent, so an object without an action that got through as a message would fail the test.
Fed feedAll(ChannelStream &stream, const QList<QByteArray> &pieces)
{
    Fed fed;
    for (const QByteArray &piece : pieces) {
        for (const ChannelStream::Item &item : stream.feed(piece)) {
            if (std::holds_alternative<ChannelStream::Error>(item))
                fed.actions << QStringLiteral("!");
            else
                fed.actions << QString::fromStdString(std::get<JsonValue>(item).at("action").get<std::string>());
        }
    }
    return fed;
}

} // namespace

// Drives ChannelStream directly, without a socket, so the borders between reads are exact instead
// of depending on TCP.
class TestChannelStream : public QObject {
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
};

void TestChannelStream::channelMessage_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("windowCode");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("login") << "login" << "12" << QByteArray("{\"action\":\"login\",\"windowCode\":\"12\",\"channel\":\"call\"}\r");
    QTest::newRow("heartbeat") << "heartbeat" << "12"
                               << QByteArray("{\"action\":\"heartbeat\",\"windowCode\":\"12\",\"channel\":\"call\"}\r");
    // The slash is written as "\/", which JSON allows but does not require; the row pins the
    // bytes, not just the meaning.
    QTest::newRow("slash") << "login" << "A/1" << QByteArray("{\"action\":\"login\",\"windowCode\":\"A\\/1\",\"channel\":\"call\"}\r");
    QTest::newRow("quote and backslash") << "login" << "a\"b\\c"
                                         << QByteArray("{\"action\":\"login\",\"windowCode\":\"a\\\"b\\\\c\",\"channel\":\"call\"}\r");
    QTest::newRow("NUL") << "login" << QString(QChar(0)) + "x"
                         << QByteArray("{\"action\":\"login\",\"windowCode\":\"\\u0000x\",\"channel\":\"call\"}\r");
    // Not all control characters are escaped: the tab goes out as a raw byte, and the Chinese text
    // in the Ansi encoding.
    QTest::newRow("control and Chinese unchanged")
        << "login" << QString::fromUtf8("\t柜台")
        << QByteArray("{\"action\":\"login\",\"windowCode\":\"\t") + Ansi::encode(QString::fromUtf8("柜台"))
            + "\",\"channel\":\"call\"}\r";
}

void TestChannelStream::channelMessage()
{
    QFETCH(QString, action);
    QFETCH(QString, windowCode);
    QFETCH(QByteArray, wire);
    QCOMPARE(Ansi::encode(buildChannelMessage(action, windowCode)), wire);
}

void TestChannelStream::streamSplitsAnywhere()
{
    const QByteArray both = "{\"action\":\"call\",\"number\":\"A001\"}{\"action\":\"addQueue\",\"waitCount\":2}";
    // The range includes both ends, so an empty piece is fed before or after the full text and
    // must change nothing.
    for (qsizetype at = 0; at <= both.size(); ++at) {
        ChannelStream stream;
        const Fed fed = feedAll(stream, {both.left(at), both.mid(at)});
        QCOMPARE(fed.actions, QStringList({"call", "addQueue"}));
        // Once both messages are out, not a byte may stay behind to be read together with later
        // input.
        QCOMPARE(stream.buffered(), 0);
    }
}

void TestChannelStream::streamByteByByte()
{
    // Line ends and spaces between messages arrive here as reads of their own and must give no
    // error.
    const QByteArray both = "{\"action\":\"call\"}\r\n  {\"action\":\"addQueue\"}\r";
    ChannelStream stream;
    QList<QByteArray> bytes;
    for (const char c : both)
        bytes << QByteArray(1, c);
    QCOMPARE(feedAll(stream, bytes).actions, QStringList({"call", "addQueue"}));
}

void TestChannelStream::streamBadInput_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("actions");
    // The first read has no "}" and stays silent. The second has one, so the text in front of its
    // message is reported once, and then the call comes out.
    QTest::newRow("garbage, then a message") << QList<QByteArray>{"hello world", " more {\"action\":\"call\"}"}
                                             << QStringList{"!", "call"};
    QTest::newRow("HTML without a brace") << QList<QByteArray>{"<html><body>502</body></html>\r\n"} << QStringList{};
    QTest::newRow("HTML with a brace") << QList<QByteArray>{"<style>p{}</style>"} << QStringList{"!"};
    // The "]" breaks the first object, which is given up with an error; reading resumes at the
    // next "{".
    QTest::newRow("wrong bracket") << QList<QByteArray>{"{\"action\":\"call\"]{\"action\":\"addQueue\"}"}
                                   << QStringList{"!", "addQueue"};
    // Three values stand before the message, but a read reports at most one error.
    QTest::newRow("not objects") << QList<QByteArray>{"[1,2]\"text\"12 {\"action\":\"call\"}"}
                                 << QStringList{"!", "call"};
    // Two objects without an action in the first read give one error. In the second read the
    // message comes out, and the empty array behind it is not reported.
    QTest::newRow("no action") << QList<QByteArray>{R"({"number":1}{"x":2})", R"({"action":"addQueue"}[])"}
                               << QStringList{"!", "addQueue"};
    // The limit of one error holds for a read, not for the stream: two reads give two.
    QTest::newRow("no action, read after read") << QList<QByteArray>{R"({"x":1})", R"({"y":2})"}
                                                << QStringList{"!", "!"};
    QTest::newRow("not objects, read after read") << QList<QByteArray>{"[]", "5 ", "\"x\""}
                                                  << QStringList{};
    // The one error belongs to the object in the first read; the words after it hold no "}" and
    // add none.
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
    // Differs from the row above only by the "}", and that is enough to have the text reported.
    QTest::newRow("01 and a brace, then a message") << QList<QByteArray>{"01}", "{\"action\":\"call\"}"}
                                                    << QStringList{"!", "call"};
    QTest::newRow("nesting bomb, then a message")
        << QList<QByteArray>{QByteArray(100000, '[') + QByteArray(100000, ']'), "{\"action\":\"call\"}"}
        << QStringList{"call"};
    // The same brackets as in the row above, but now the read contains the "}" of the message, so
    // they are reported before the call is handed out.
    QTest::newRow("nesting bomb and a message in one read")
        << QList<QByteArray>{QByteArray(100000, '[') + QByteArray(100000, ']') + "{\"action\":\"call\"}"}
        << QStringList{"!", "call"};
    // A complete object nested 60 arrays deep; it is reported because it has no action, and the
    // message in the next read is unaffected.
    QTest::newRow("deep object without action")
        << QList<QByteArray>{"{\"a\":" + QByteArray(60, '[') + QByteArray(60, ']') + "}", "{\"action\":\"call\"}"}
        << QStringList{"!", "call"};
    // Strict JSON forbids a raw line break inside a string, but the message must be accepted all
    // the same.
    QTest::newRow("raw line break in a member") << QList<QByteArray>{"{\"action\":\"call\",\"n\":\"a\r\nb\"}"}
                                                << QStringList{"call"};
    // Text between two messages goes unreported even with braces in it, unlike text that stands
    // before the first message of a read.
    QTest::newRow("garbage between messages")
        << QList<QByteArray>{"{\"action\":\"call\"}xx}}{\"action\":\"addQueue\"}"} << QStringList{"call", "addQueue"};
}

void TestChannelStream::streamBadInput()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, actions);
    ChannelStream stream;
    QCOMPARE(feedAll(stream, pieces).actions, actions);
}

void TestChannelStream::streamBrokenFragments_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<bool>("anySplit"); // else only reads that hold whole messages
    QTest::newRow("unfinished message") << QByteArray("{\"action\":") << true;
    QTest::newRow("quote") << QByteArray("\"") << true;
    QTest::newRow("bracket") << QByteArray("[") << true;
    QTest::newRow("brace") << QByteArray("{") << true;
    QTest::newRow("lone GBK lead byte") << QByteArray("\x81") << true;
    // Inside a string any split reads on as the string: only whole reads are sure.
    QTest::newRow("unfinished string") << QByteArray("{\"x\":\"ab") << false;
}

// A fragment that never becomes a message holds back nothing that follows:
// two messages split at any point after it both come out, each as soon as
// it is whole.
void TestChannelStream::streamBrokenFragments()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, anySplit);
    const QByteArray first = R"({"action":"call","number":"A001"})";
    const QByteArray both = first + R"({"action":"addQueue","waitCount":2})";
    for (qsizetype at = 0; at <= both.size(); ++at) {
        // For the unfinished string this leaves three split points: 0, 33 (the length of the first
        // message) and 68 (the length of both).
        if (!anySplit && at != 0 && at != first.size() && at != both.size())
            continue;
        ChannelStream stream;
        // The fragment alone must give nothing, not even an error, as it could still be the start
        // of a message.
        QVERIFY(stream.feed(prefix).empty());
        QStringList actions = feedAll(stream, {both.left(at)}).actions;
        // From 33 bytes on the first message is whole, so it has to come out of this read and not
        // wait for the next.
        if (at >= first.size())
            QCOMPARE(actions.value(0), QStringLiteral("call"));
        actions += feedAll(stream, {both.mid(at)}).actions;
        QCOMPARE(actions, QStringList({"call", "addQueue"}));
        QCOMPARE(stream.buffered(), 0);
    }
}

void TestChannelStream::streamMessageAfterFragmentInOneRead_data()
{
    QTest::addColumn<QByteArray>("read");
    // The outer object is never closed. Its inner object is a whole message and has to be found
    // without waiting for the missing brace.
    QTest::newRow("unfinished message") << QByteArray(R"({"action":{"action":"call"})");
    QTest::newRow("bracket") << QByteArray(R"([{"action":"call"})");
    QTest::newRow("brace") << QByteArray(R"({{"action":"call"})");
    // The first "}" closes the inner call, while the second stands where "]" is due and breaks the
    // outer object.
    QTest::newRow("broken value") << QByteArray(R"({"a":[{"action":"call"}}{"action":"addQueue"})");
}

// A whole message in a read is handled at once, whatever broken text stands
// before it in the same read.
void TestChannelStream::streamMessageAfterFragmentInOneRead()
{
    QFETCH(QByteArray, read);
    ChannelStream stream;
    const QStringList actions = feedAll(stream, {read}).actions;
    QVERIFY2(actions.contains("call"), qPrintable(actions.join(' ')));
    // Whether the broken text is reported is left open; it just may not be reported more than
    // once.
    QVERIFY(actions.count("!") <= 1);
}

void TestChannelStream::streamFloodIsBounded()
{
    // An unfinished value of 2 MiB in 64 KiB reads: one error, bounded
    // memory, and the stream works again once the flood is over.
    ChannelStream stream;
    QList<QByteArray> pieces{"{\"action\":\"call\",\"junk\":\""};
    // 32 pieces of 64 KiB make 2 MiB, all of it inside the string opened by the first piece.
    for (int i = 0; i < 32; ++i)
        pieces << QByteArray(64 * 1024, 'x');
    Fed fed = feedAll(stream, pieces);
    QCOMPARE(fed.actions, QStringList({"!"}));
    QVERIFY(stream.buffered() <= ChannelStream::kMaxBuffered);
    // The first read ends the flooded value. It holds a "}", but the value was already reported,
    // so no second error may follow.
    fed = feedAll(stream, {"\"}", "{\"action\":\"addQueue\"}"});
    QCOMPARE(fed.actions, QStringList({"addQueue"}));

    // A flood of text that can never become JSON.
    ChannelStream garbage;
    pieces.clear();
    // Opening braces alone contain no "}", so this flood passes without an error, and the message
    // behind it still comes out.
    for (int i = 0; i < 32; ++i)
        pieces << QByteArray(64 * 1024, '{');
    pieces << QByteArray("\r\n{\"action\":\"call\"}");
    QCOMPARE(feedAll(garbage, pieces).actions, QStringList({"call"}));

    // A flood of values that are no messages: one line a read.
    ChannelStream values;
    pieces.clear();
    for (int i = 0; i < 32; ++i) {
        QByteArray piece;
        // The text added is 9 bytes long, so the loop stops after 7282 rounds at 65538 bytes, the
        // first length that reaches 64 KiB, and never cuts a value in two.
        while (piece.size() < 64 * 1024)
            piece += "{} 1 \"x\" ";
        pieces << piece;
    }
    pieces << QByteArray("{\"action\":\"call\"}");
    // Each of the 32 reads holds thousands of unwanted values but gives a single error; the call
    // follows from the last read.
    QCOMPARE(feedAll(values, pieces).actions, QStringList(32, QStringLiteral("!")) << QStringLiteral("call"));
}

void TestChannelStream::streamKeepsGbkCharacterAcrossReads()
{
    const QByteArray message = Ansi::encode(QString::fromUtf8("{\"action\":\"call\",\"windowName\":\"柜台一\"}"));
    // One past the start of 柜 lies between its two GBK bytes. If each read were decoded on its
    // own, both halves would be damaged, so the stream has to join the bytes before decoding them.
    const qsizetype inside = message.indexOf(Ansi::encode(QString::fromUtf8("柜"))) + 1;
    ChannelStream stream;
    std::vector<ChannelStream::Item> items = stream.feed(message.left(inside));
    QVERIFY(items.empty());
    items = stream.feed(message.mid(inside));
    QCOMPARE(items.size(), size_t(1));
    QCOMPARE(QString::fromStdString(std::get<JsonValue>(items.front()).at("windowName").get<std::string>()),
             QString::fromUtf8("柜台一"));
}

QTEST_GUILESS_MAIN(TestChannelStream)
#include "tst_channel_stream.moc"
