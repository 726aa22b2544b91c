#include "AppError.h"
#include "Http.h"
#include "Json.h"
#include "JsonScanner.h"
#include "ThreadedHttpPeer.h"
#include "Tools.h"

#include <QElapsedTimer>
#include <QtTest>

class TestTools : public QObject {
    Q_OBJECT

private slots:
    void splitText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dec");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("path") << "/capture/a.jpg" << "/" << QStringList{"capture", "a.jpg"};
        QTest::newRow("empty between") << "a//b" << "/" << QStringList{"a", "", "b"};
        QTest::newRow("leading run skipped") << "//a" << "/" << QStringList{"a"};
        QTest::newRow("trailing delimiter") << "a/" << "/" << QStringList{"a"};
        QTest::newRow("two trailing") << "a//" << "/" << QStringList{"a", ""};
        QTest::newRow("empty text") << "" << "/" << QStringList{};
        QTest::newRow("only delimiters") << "///" << "/" << QStringList{};
        QTest::newRow("empty delimiter") << "abc" << "" << QStringList{"abc"};
        QTest::newRow("two-char delimiter") << "a::b" << "::" << QStringList{"a", "b"};
        QTest::newRow("case-sensitive") << "aXbxc" << "x" << QStringList{"aXb", "c"};
        QTest::newRow("no trimming") << " a / b " << "/" << QStringList{" a ", " b "};
    }

    void splitText()
    {
        QFETCH(QString, text);
        QFETCH(QString, dec);
        QFETCH(QStringList, expected);
        QCOMPARE(split(text, dec), expected);
    }

    void substringText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");
        QTest::newRow("counter code") << "柜台一[W01]" << "[" << "]" << "W01";
        QTest::newRow("close before open") << "a]b[c]" << "[" << "]" << "c";
        QTest::newRow("empty inside") << "[]" << "[" << "]" << "";
        QTest::newRow("no close") << "a[b" << "[" << "]" << "";
        QTest::newRow("no markers") << "abc" << "[" << "]" << "";
        QTest::newRow("empty first") << "a[b]" << "" << "]" << "";
        QTest::newRow("empty second") << "a[b]" << "[" << "" << "";
        QTest::newRow("first match") << "[x][y]" << "[" << "]" << "x";
    }

    void substringText()
    {
        QFETCH(QString, text);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        QCOMPARE(substring(text, first, second), expected);
    }

    void validIp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.1.10" << true;
        QTest::newRow("leading zeros") << "001.002.003.004" << true;
        QTest::newRow("leading dot") << ".1.2.3" << true;
        QTest::newRow("trailing dot") << "1.2.3." << true;
        QTest::newRow("two dots") << "192.168.1" << false;
        QTest::newRow("four dots") << "1.2.3.4.5" << false;
        QTest::newRow("256") << "192.168.1.256" << false;
        QTest::newRow("long zeros") << "0000000000255.1.1.1" << true;
        QTest::newRow("double dot") << "192.168..1" << false;
        QTest::newRow("space") << "192.168.1.1 " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "a.b.c.d" << false;
        QTest::newRow("full-width digit") << "１.2.3.4" << false;
    }

    void validIp()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(IsValidIP(text), valid);
    }

    void httpGetDecodesUtf8Body()
    {
        ThreadedHttpPeer server([](const QByteArray &) {
            return ThreadedHttpPeer::answer(200, "OK", QStringLiteral("{\"message\":\"柜台一\"}").toUtf8());
        });
        QCOMPARE(getHttpContent(server.url("/a")), QStringLiteral("{\"message\":\"柜台一\"}"));
        const QByteArray request = server.requests().value(0);
        QVERIFY(request.startsWith("GET /a HTTP/1.1\r\n"));
        QVERIFY(!request.contains("Accept:"));
    }

    void httpGetFailures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("500") << ThreadedHttpPeer::answer(500, "Internal Server Error", "oops")
                             << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("302 not followed")
            << ThreadedHttpPeer::answer(302, "Found", "", "Location: http://127.0.0.1:1/\r\n")
            << "HTTP/1.1 302 Found";
        QTest::newRow("not http") << QByteArray("garbage\r\n\r\n") << "";
    }

    void httpGetFailures()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        ThreadedHttpPeer server([&](const QByteArray &) { return answer; });
        try {
            getHttpContent(server.url("/"));
            QFAIL("no error raised");
        } catch (const AppError &e) {
            QVERIFY(!e.message().isEmpty());
            if (!message.isEmpty())
                QCOMPARE(e.message(), message);
        }
        QCOMPARE(server.requests().size(), 1); // the redirection was not followed
    }

    void httpGetRefusedConnectionRaises()
    {
        quint16 port;
        {
            ThreadedHttpPeer closed([](const QByteArray &) { return QByteArray(); });
            port = closed.port();
        }
        QVERIFY_THROWS_EXCEPTION(AppError, getHttpContent("http://127.0.0.1:" + QString::number(port) + "/"));
    }

    void httpGetTimesOutAfterFiveSecondsWithoutData_data()
    {
        QTest::addColumn<bool>("headersFirst");
        QTest::newRow("never answers") << false;
        QTest::newRow("falls silent after the headers") << true;
    }

    void httpGetTimesOutAfterFiveSecondsWithoutData()
    {
        QFETCH(bool, headersFirst);
        ThreadedHttpPeer server([&](const QByteArray &) -> std::optional<ThreadedHttpPeer::Reply> {
            if (!headersFirst)
                return std::nullopt;
            return ThreadedHttpPeer::Reply({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}, 0, true);
        });
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(AppError, getHttpContent(server.url("/")));
        QVERIFY2(timer.elapsed() >= 4900 && timer.elapsed() < 7500, qPrintable(QString::number(timer.elapsed())));
    }

    void httpGetWaitsFiveSecondsForEachPiece()
    {
        // Slower than a byte a second on average, but no wait reaches 5 s.
        ThreadedHttpPeer server([](const QByteArray &) {
            return ThreadedHttpPeer::Reply({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "w", "x", "y", "z"},
                                           1600, false);
        });
        QCOMPARE(getHttpContent(server.url("/")), QStringLiteral("wxyz"));
    }

    void httpGetCapsTheBody()
    {
        // An answer that never ends (a gigabyte, as far as this test goes).
        const QByteArray megabyte(1 << 20, 'x');
        ThreadedHttpPeer server([&](const QByteArray &) {
            QList<QByteArray> pieces{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
            pieces << QList<QByteArray>(1024, megabyte);
            return ThreadedHttpPeer::Reply(pieces, 0, false);
        });
        try {
            getHttpContent(server.url("/"));
            QFAIL("no error raised");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), QStringLiteral("应答超过8388608字节"));
        }
        // Up to the cap itself the body is taken.
        const QByteArray atCap(Http::kMaxBody, 'y');
        ThreadedHttpPeer exact([&](const QByteArray &) { return ThreadedHttpPeer::answer(200, "OK", atCap); });
        QCOMPARE(getHttpContent(exact.url("/")).size(), Http::kMaxBody);
    }

    void httpGetIgnoresProxyEnvironment()
    {
        qputenv("http_proxy", "http://127.0.0.1:9");
        qputenv("HTTP_PROXY", "http://127.0.0.1:9");
        ThreadedHttpPeer server([](const QByteArray &) { return ThreadedHttpPeer::answer(200, "OK", "direct"); });
        QCOMPARE(getHttpContent(server.url("/")), QStringLiteral("direct"));
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
    }

    void queryValueEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << "W01" << QByteArray("W01");
        QTest::newRow("name with space") << "张 三" << QByteArray("%E5%BC%A0+%E4%B8%89");
        QTest::newRow("structure") << "a&b#c%d+e?f" << QByteArray("a%26b%23c%25d%2Be%3Ff");
        QTest::newRow("control") << "a\tb" << QByteArray("a%09b");
        QTest::newRow("kept") << "a/b:c=d.e-f_g~h" << QByteArray("a/b:c=d.e-f_g~h");
    }

    void queryValueEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(Http::encodeQueryValue(value), encoded);
    }

    void jsonLenientReading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("true") << QByteArray(R"({"status":true,"message":"好"})") << true << true << "好";
        QTest::newRow("trailing text ignored") << QByteArray(R"( {"status":1} {"status":0} tail)") << true << true << "";
        QTest::newRow("zero") << QByteArray(R"({"status":0})") << true << false << "";
        QTest::newRow("empty string") << QByteArray(R"({"status":""})") << true << false << "";
        QTest::newRow("string false is true") << QByteArray(R"({"status":"false"})") << true << true << "";
        QTest::newRow("null") << QByteArray(R"({"status":null,"message":5})") << true << false << "5";
        QTest::newRow("array is true") << QByteArray(R"({"status":[]})") << true << true << "";
        QTest::newRow("missing") << QByteArray("{}") << true << false << "";
        QTest::newRow("not an object") << QByteArray("[1]") << true << false << "";
        QTest::newRow("html") << QByteArray("<html>") << false << false << "";
        QTest::newRow("spaces only") << QByteArray("   ") << false << false << "";
        QTest::newRow("truncated") << QByteArray(R"({"status":tr)") << false << false << "";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"status\":1}") << true << true << "";
        QTest::newRow("GBK in a member not used") << QByteArray("{\"status\":true,\"msg\":\"\xB5\xC7\xC2\xBD\"}")
                                                  << true << true << "";
        QTest::newRow("GBK in the message") << QByteArray("{\"status\":false,\"message\":\"a\xB5\xC7\"}")
                                            << true << false << "a\uFFFD\uFFFD";
        QTest::newRow("raw line break") << QByteArray("{\"status\":1,\"message\":\"a\r\nb\tc\"}") << true << true
                                        << "a\r\nb\tc";
        QTest::newRow("lone surrogate escape") << QByteArray("{\"status\":1,\"x\":\"\\ud800\",\"message\":\"\\udc00!\"}")
                                               << true << true << "\uFFFD!";
        QTest::newRow("pair of escapes") << QByteArray("{\"status\":1,\"message\":\"\\ud83d\\ude00\"}") << true << true
                                         << "\U0001F600";
        QTest::newRow("number beyond a double") << QByteArray(R"({"status":1e400,"message":-2E+999})") << true << true
                                                << "-2E+999";
        QTest::newRow("tiny number") << QByteArray(R"({"status":1e-400})") << true << false << "";
        // Numbers no integer type holds keep their text, never a rounded double.
        QTest::newRow("30 digits") << QByteArray(R"({"status":123456789012345678901234567890,)"
                                                 R"("message":123456789012345678901234567890})")
                                   << true << true << "123456789012345678901234567890";
        QTest::newRow("largest unsigned 64-bit") << QByteArray(R"({"status":1,"message":18446744073709551615})")
                                                 << true << true << "18446744073709551615";
        QTest::newRow("one past it") << QByteArray(R"({"status":1,"message":18446744073709551616})") << true << true
                                     << "18446744073709551616";
        QTest::newRow("below signed 64-bit") << QByteArray(R"({"status":1,"message":-9223372036854775809})")
                                             << true << true << "-9223372036854775809";
        QTest::newRow("in an array") << QByteArray(R"({"status":[1e400],"message":[99999999999999999999,-1e999]})")
                                     << true << true << R"(["99999999999999999999","-1e999"])";
        QTest::newRow("as a key's neighbour") << QByteArray(R"({"99999999999999999999":1,"status":0,)"
                                                            R"("message":99999999999999999999})")
                                              << true << false << "99999999999999999999";
        const QByteArray deep = QByteArray(63, '[') + QByteArray(63, ']');
        QTest::newRow("64 levels") << "{\"status\":1,\"message\":" + deep + "}" << true << true
                                   << QString::fromLatin1(deep);
        QTest::newRow("65 levels") << "{\"status\":1,\"message\":[" + deep + "]}" << false << false << "";
        QTest::newRow("nesting bomb") << "{\"status\":false,\"message\":" + QByteArray(100000, '[')
                                             + QByteArray(100000, ']') + "}"
                                      << false << false << "";
    }

    void jsonScannerTakesPieces_data()
    {
        using State = Json::Scanner::State;
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("stop");  // where the scan stops
        QTest::addColumn<int>("nested"); // where a nested message begins, or -1
        const QByteArray all = "{\"action\":\"call\",\"n\":-1.5e+3,\"t\":true,\"f\":false,\"z\":null,"
                               "\"s\":\"a\\\"\\\\\\u00e9\"}";
        QTest::newRow("every kind") << all << int(State::Complete) << int(all.size()) << -1;
        QTest::newRow("arrays, then more") << QByteArray(R"([1, [2, {"x": []}], "y"] tail)") << int(State::Complete)
                                           << 24 << -1;
        QTest::newRow("number at the top") << QByteArray("123 ") << int(State::Complete) << 3 << -1;
        QTest::newRow("broken, a message inside") << QByteArray(R"({"a":[{"action":"x"}})") << int(State::Failed)
                                                  << 20 << 6;
        QTest::newRow("unfinished") << QByteArray(R"({"a":[{"action":"x"},)") << int(State::Scanning) << 21 << 6;
        QTest::newRow("escaped key is no action") << QByteArray("[{\"\\u0061ction\":1}]") << int(State::Complete)
                                                  << 19 << -1;
        QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})") << int(State::Failed) << 7 << -1;
        QTest::newRow("leading zero") << QByteArray(R"({"a":01})") << int(State::Failed) << 6 << -1;
        QTest::newRow("no colon") << QByteArray(R"({"a" 1})") << int(State::Failed) << 5 << -1;
        QTest::newRow("bad escape") << QByteArray("[\"\\x\"]") << int(State::Failed) << 3 << -1;
        QTest::newRow("too deep") << QByteArray(65, '[') << int(State::Failed) << 64 << -1;
    }

    // Whatever the split, a value read in two pieces reads as read whole.
    void jsonScannerTakesPieces()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, state);
        QFETCH(int, stop);
        QFETCH(int, nested);
        const std::string_view whole(text.constData(), std::size_t(text.size()));
        for (std::size_t at = 0; at <= whole.size(); ++at) {
            Json::Scanner scanner;
            std::size_t end = scanner.scan(whole.substr(0, at));
            if (scanner.state() == Json::Scanner::State::Scanning)
                end = at + scanner.scan(whole.substr(at));
            QCOMPARE(int(scanner.state()), state);
            QCOMPARE(int(end), stop);
            QCOMPARE(scanner.nestedMessage() ? int(scanner.nestedMessage()->begin) : -1, nested);
        }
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

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
