/*
 * Checks getHttpContent against a small HTTP peer on the local machine, and the encoding of query
 * values without any network. Each request test gives the peer a function that returns the answer,
 * calls getHttpContent with the peer's address and compares the text or the AppError it gets.
 * Where it matters, the requests the peer has recorded are checked afterwards. The timeout tests
 * really wait, so this program takes several seconds to run.
 */
#include "AppError.h"
#include "Http.h"
#include "ThreadedHttpPeer.h"
#include "Tools.h"

#include <QElapsedTimer>
#include <QtTest>

class TestHttp : public QObject {
    Q_OBJECT

private slots:
    void httpGetDecodesUtf8Body()
    {
        ThreadedHttpPeer server([](const QByteArray &) {
            return ThreadedHttpPeer::answer(200, "OK", QStringLiteral("{\"message\":\"柜台一\"}").toUtf8());
        });
        QCOMPARE(getHttpContent(server.url("/a")), QStringLiteral("{\"message\":\"柜台一\"}"));
        // value(0) gives an empty array if no request arrived, so the next check fails instead of
        // reading past the list.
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
        // An empty message column means that the wording is left open: there must be an error
        // text, but it is not compared.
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
            // Only the number outlives the block. The peer is gone by the time of the request, so
            // nothing listens on that port and the connection is refused.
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
            // Three of the 100 announced bytes arrive and then nothing more, so the limit has to
            // work in the middle of a body as well.
            return ThreadedHttpPeer::Reply({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}, 0, true);
        });
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(AppError, getHttpContent(server.url("/")));
        // The lower bound leaves 100 ms for timer inaccuracy. The upper one allows for a slow
        // machine but not for a second wait of five seconds, which would end near 10000 ms.
        QVERIFY2(timer.elapsed() >= 4900 && timer.elapsed() < 7500, qPrintable(QString::number(timer.elapsed())));
    }

    void httpGetWaitsFiveSecondsForEachPiece()
    {
        // Slower than a byte a second on average, but no wait reaches 5 s.
        ThreadedHttpPeer server([](const QByteArray &) {
            // Four gaps of 1600 ms between the five pieces make 6.4 s. A limit of five seconds on
            // the whole request would fail here, while one that starts again with each piece does
            // not.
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
            // Without a Content-Length the size cannot be known in advance, so the client has to
            // count what it receives.
            QList<QByteArray> pieces{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
            // The 1024 entries share the data of one QByteArray, so the list does not take up a
            // gigabyte of memory.
            pieces << QList<QByteArray>(1024, megabyte);
            return ThreadedHttpPeer::Reply(pieces, 0, false);
        });
        try {
            getHttpContent(server.url("/"));
            QFAIL("no error raised");
        } catch (const AppError &e) {
            // 8388608 is 8 times 1048576: eight pieces just fit, and the ninth goes over the
            // limit.
            QCOMPARE(e.message(), QStringLiteral("应答超过8388608字节"));
        }
        // Up to the cap itself the body is taken.
        const QByteArray atCap(Http::kMaxBody, 'y');
        ThreadedHttpPeer exact([&](const QByteArray &) { return ThreadedHttpPeer::answer(200, "OK", atCap); });
        // The body is ASCII, so the number of characters equals the number of bytes.
        QCOMPARE(getHttpContent(exact.url("/")).size(), Http::kMaxBody);
    }

    void httpGetIgnoresProxyEnvironment()
    {
        // Both spellings are set because HTTP clients differ in which one they read. A request
        // sent to this proxy address would not return the peer's answer.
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
        // A space becomes a plus sign, and other characters become the percent-encoded bytes of
        // their UTF-8 form, three for each Chinese character here.
        QTest::newRow("name with space") << "张 三" << QByteArray("%E5%BC%A0+%E4%B8%89");
        // A real plus sign has to be written %2B, because a bare one stands for a space.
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
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
