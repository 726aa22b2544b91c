/*
 * Reads small JSON texts the lenient way and checks three results: whether Json::parseFirst finds
 * a value, and what Json::truth and Json::text then make of its "status" and "message" members.
 * The rows fix the rules for truth, damaged text, oversized numbers and nesting depth. Where no
 * value is expected, the last two columns are not looked at.
 */
#include "Json.h"

#include <QtTest>

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void jsonLenientReading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("true") << QByteArray(R"({"status":true,"message":"好"})") << true << true << "好";
        // Only the first value counts, so status comes from the 1 and not from the later 0.
        QTest::newRow("trailing text ignored") << QByteArray(R"( {"status":1} {"status":0} tail)") << true << true << "";
        QTest::newRow("zero") << QByteArray(R"({"status":0})") << true << false << "";
        QTest::newRow("empty string") << QByteArray(R"({"status":""})") << true << false << "";
        // A string is true unless it is empty, whatever it spells.
        QTest::newRow("string false is true") << QByteArray(R"({"status":"false"})") << true << true << "";
        QTest::newRow("null") << QByteArray(R"({"status":null,"message":5})") << true << false << "5";
        // An array is true even when empty, unlike an empty string.
        QTest::newRow("array is true") << QByteArray(R"({"status":[]})") << true << true << "";
        QTest::newRow("missing") << QByteArray("{}") << true << false << "";
        // An array parses as well; asking it for members by name gives false and an empty text.
        QTest::newRow("not an object") << QByteArray("[1]") << true << false << "";
        QTest::newRow("html") << QByteArray("<html>") << false << false << "";
        QTest::newRow("spaces only") << QByteArray("   ") << false << false << "";
        QTest::newRow("truncated") << QByteArray(R"({"status":tr)") << false << false << "";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"status\":1}") << true << true << "";
        // Bytes that are not UTF-8 must not fail the parse, or the status beside them would be
        // lost.
        QTest::newRow("GBK in a member not used") << QByteArray("{\"status\":true,\"msg\":\"\xB5\xC7\xC2\xBD\"}")
                                                  << true << true << "";
        // Each of the two invalid bytes becomes one replacement character, and the closing quote
        // after them still ends the string.
        QTest::newRow("GBK in the message") << QByteArray("{\"status\":false,\"message\":\"a\xB5\xC7\"}")
                                            << true << false << "a\uFFFD\uFFFD";
        // Strict JSON forbids raw control characters inside strings; here they are kept as they
        // stand.
        QTest::newRow("raw line break") << QByteArray("{\"status\":1,\"message\":\"a\r\nb\tc\"}") << true << true
                                        << "a\r\nb\tc";
        // A low surrogate without its partner turns into one replacement character and the text
        // after it survives. The lone one in the other member does no harm.
        QTest::newRow("lone surrogate escape") << QByteArray("{\"status\":1,\"x\":\"\\ud800\",\"message\":\"\\udc00!\"}")
                                               << true << true << "\uFFFD!";
        // The two escapes join into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        QTest::newRow("pair of escapes") << QByteArray("{\"status\":1,\"message\":\"\\ud83d\\ude00\"}") << true << true
                                         << "\U0001F600";
        // A double ends near 1.8e308, so neither number fits. The status still counts as non-zero,
        // and the message keeps its spelling, capital E included.
        QTest::newRow("number beyond a double") << QByteArray(R"({"status":1e400,"message":-2E+999})") << true << true
                                                << "-2E+999";
        // Too small for a double, the number becomes zero and so false.
        QTest::newRow("tiny number") << QByteArray(R"({"status":1e-400})") << true << false << "";
        // Numbers no integer type holds keep their text, never a rounded double.
        QTest::newRow("30 digits") << QByteArray(R"({"status":123456789012345678901234567890,)"
                                                 R"("message":123456789012345678901234567890})")
                                   << true << true << "123456789012345678901234567890";
        // This is 2^64 - 1; the next row is 2^64, and the one after lies one below -2^63.
        QTest::newRow("largest unsigned 64-bit") << QByteArray(R"({"status":1,"message":18446744073709551615})")
                                                 << true << true << "18446744073709551615";
        QTest::newRow("one past it") << QByteArray(R"({"status":1,"message":18446744073709551616})") << true << true
                                     << "18446744073709551616";
        QTest::newRow("below signed 64-bit") << QByteArray(R"({"status":1,"message":-9223372036854775809})")
                                             << true << true << "-9223372036854775809";
        // An array asked for as text comes out as compact JSON, in which numbers out of range
        // appear as quoted strings.
        QTest::newRow("in an array") << QByteArray(R"({"status":[1e400],"message":[99999999999999999999,-1e999]})")
                                     << true << true << R"(["99999999999999999999","-1e999"])";
        // The same digits stand as a key and as a value, so keeping the number's text must not
        // disturb the key.
        QTest::newRow("as a key's neighbour") << QByteArray(R"({"99999999999999999999":1,"status":0,)"
                                                            R"("message":99999999999999999999})")
                                              << true << false << "99999999999999999999";
        // 63 arrays inside the object make 64 levels, the deepest that is accepted. The next row
        // adds one more bracket and fails.
        const QByteArray deep = QByteArray(63, '[') + QByteArray(63, ']');
        QTest::newRow("64 levels") << "{\"status\":1,\"message\":" + deep + "}" << true << true
                                   << QString::fromLatin1(deep);
        QTest::newRow("65 levels") << "{\"status\":1,\"message\":[" + deep + "]}" << false << false << "";
        // Must end as an ordinary failed parse, not by exhausting the stack.
        QTest::newRow("nesting bomb") << "{\"status\":false,\"message\":" + QByteArray(100000, '[')
                                             + QByteArray(100000, ']') + "}"
                                      << false << false << "";
    }

    void jsonLenientReading()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, parsed);
        QFETCH(bool, status);
        QFETCH(QString, message);
        const auto value = Json::parseFirst(text);
        QCOMPARE(value.has_value(), parsed);
        if (value) {
            QCOMPARE(Json::truth(*value, "status"), status);
            QCOMPARE(Json::text(*value, "message"), message);
        }
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
