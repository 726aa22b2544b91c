// Announcing and withdrawing the published picture against a stand-in
// queue server on 127.0.6.4:80, which answers from its own thread while the
// request blocks the test's thread.
#include "tst_local.h"

#include "LinkProbe.h"
#include "ThreadedHttpPeer.h"

#include "AppError.h"
#include "CapturePublisher.h"
#include "Http.h"
#include "Session.h"
#include "TDM.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {
constexpr auto kServer = "127.0.6.4";
}

class TestPublishing : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void init();
    void cleanup();
    void announceRequest();
    void withdrawRequest();
    void answers_data();
    void answers();
    void failuresReachTheCaller_data();
    void failuresReachTheCaller();
    void drippedAnswerEndsAtTheDeadline();
    void reportsBySignal_data();
    void reportsBySignal();

private:
    void serve(const ThreadedHttpPeer::Reply &reply);

    // Null while nobody is to listen, so a test may look at it only after serve().
    std::unique_ptr<ThreadedHttpPeer> m_peer;
};

// Runs before each test and each data row. The three values come back in the requests: the address
// as the host inside imgUrl, the domain as the server asked, the window code as windowCode=12.
void TestPublishing::init()
{
    m_session.setIpAddress(QStringLiteral("192.168.1.20"));
    m_session.setGlobalDomain(QString::fromLatin1(kServer));
    m_session.setGwindowCode(QStringLiteral("12"));
}

void TestPublishing::cleanup()
{
    // Ends the server after each row, so that a row with nobody listening does not meet the one of
    // the row before.
    m_peer.reset();
}

void TestPublishing::serve(const ThreadedHttpPeer::Reply &reply)
{
    // The old peer has to go first: the assignment below builds the new one before it destroys the
    // old, and both want the same address and port.
    m_peer.reset();
    // The handler ignores what was asked, so one serve() answers both the announcing and the
    // withdrawing request of a test.
    m_peer = std::make_unique<ThreadedHttpPeer>(kServer, 80, [reply](const QByteArray &) { return reply; });
    QVERIFY2(m_peer->isListening(), "cannot listen on 127.0.6.4:80");
}

void TestPublishing::announceRequest()
{
    serve(ThreadedHttpPeer::answer(200, "OK", R"({"status":true,"message":"投屏成功"})"));
    TDM dm(m_session);
    // An empty optional means there is nothing to tell the user; a refusal would come back as an
    // ErrorMessage.
    QCOMPARE(showCapture(dm, QStringLiteral("01123045.jpg")), std::nullopt);
    QCOMPARE(m_peer->requests().size(), 1);
    // Cutting at the line feed leaves the carriage return on each line, hence the \r that ends the
    // expected texts.
    const QList<QByteArray> lines = m_peer->requests().first().split('\n');
    QCOMPARE(lines.first(), QByteArray("GET /callManager/showCapture.do?windowCode=12&imgUrl="
                                       "http://192.168.1.20:10095/capture/01123045.jpg HTTP/1.1\r"));
    QVERIFY(lines.contains("Host: 127.0.6.4\r"));
}

void TestPublishing::withdrawRequest()
{
    serve(ThreadedHttpPeer::answer(200, "OK", R"({"status":true,"message":"关闭成功"})"));
    TDM dm(m_session);
    QCOMPARE(closeCapture(dm), std::nullopt);
    QCOMPARE(m_peer->requests().first().split('\n').first(),
             QByteArray("GET /callManager/closeCapture.do?windowCode=12 HTTP/1.1\r"));
}

void TestPublishing::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    // What the user is to be told, for either request.
    QTest::addColumn<QStringList>("notice");
    QTest::newRow("true") << QByteArray(R"({"status":true,"message":"投屏成功"})") << QStringList{};
    QTest::newRow("1") << QByteArray(R"({"status":1})") << QStringList{};
    QTest::newRow("false") << QByteArray(R"({"status":false,"message":"窗口未登录"})") << QStringList{"窗口未登录"};
    // A list holding one empty string is a notice without text, which is not the same as the empty
    // list that stands for no notice.
    QTest::newRow("0 without message") << QByteArray(R"({"status":0})") << QStringList{""};
    // An absent status counts as a refusal, and the message still gets through.
    QTest::newRow("missing status") << QByteArray(R"({"message":"x"})") << QStringList{"x"};
    // An answer without a body is a notice for the user and does not throw, unlike a body that is
    // not JSON.
    QTest::newRow("empty body") << QByteArray() << QStringList{"媒体服务器连接异常！"};
    QTest::newRow("white space") << QByteArray(" \r\n ") << QStringList{"媒体服务器连接异常！"};
    // One odd string spoils nothing: a raw line break is read as one.
    QTest::newRow("raw line break") << QByteArray("{\"status\":false,\"message\":\"第一行\n第二行\"}")
                                    << QStringList{"第一行\n第二行"};
    // The two odd bytes sit in a field that does not decide the outcome, so the status beside them
    // must still be read.
    QTest::newRow("bytes not UTF-8 elsewhere") << QByteArray("{\"status\":true,\"note\":\"\xB4\xED\"}") << QStringList{};
}

void TestPublishing::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, notice);
    serve(ThreadedHttpPeer::answer(200, "OK", body));
    TDM dm(m_session);
    const std::optional<ErrorMessage> announced = showCapture(dm, QStringLiteral("01123045.jpg"));
    const std::optional<ErrorMessage> withdrawn = closeCapture(dm);
    // One request for each call: neither was sent twice.
    QCOMPARE(m_peer->requests().size(), 2);
    // Turns the optional into a list, so that a missing notice and an empty one compare as
    // different.
    const auto asList = [](const std::optional<ErrorMessage> &notice) {
        return notice ? QStringList{notice->text} : QStringList{};
    };
    QCOMPARE(asList(announced), notice);
    QCOMPARE(asList(withdrawn), notice);
}

void TestPublishing::failuresReachTheCaller_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The body claims success, so this row passes only if the HTTP status outweighs it.
    QTest::newRow("HTTP 500") << ThreadedHttpPeer::answer(500, "Internal Server Error", R"({"status":true})");
    QTest::newRow("not JSON") << ThreadedHttpPeer::answer(200, "OK", "<html>busy</html>");
    QTest::newRow("JSON array") << ThreadedHttpPeer::answer(200, "OK", "[true]");
    QTest::newRow("nobody listening") << QByteArray();
    // A hundred thousand nested arrays have to end as an AppError like other bad answers, not by
    // exhausting the stack of the parser.
    QTest::newRow("nesting bomb") << ThreadedHttpPeer::answer(200, "OK", "{\"status\":false,\"message\":"
                                                                   + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    // 9 << 20 is 9437184 bytes of padding, more than the 8388608 of 8 MiB, in an otherwise valid
    // answer.
    QTest::newRow("body past 8 MiB")
        << ThreadedHttpPeer::answer(200, "OK", "{\"status\":true,\"pad\":\"" + QByteArray(9 << 20, 'x') + "\"}");
}

void TestPublishing::failuresReachTheCaller()
{
    QFETCH(QByteArray, reply);
    // An empty reply stands for no server: init() and cleanup() leave none running, so the
    // connection is refused.
    if (!reply.isEmpty())
        serve(reply);
    TDM dm(m_session);
    QVERIFY_THROWS_EXCEPTION(AppError, (void)showCapture(dm, QStringLiteral("01123045.jpg")));
    QVERIFY_THROWS_EXCEPTION(AppError, (void)closeCapture(dm));
}

// A byte now and then keeps the read time-out from ever ending the
// request; its deadline does, with the error the caller shows.
void TestPublishing::drippedAnswerEndsAtTheDeadline()
{
    const long deadline = Http::defaultDeadlineMs();
    // The default deadline outlives this test, so the guard puts it back on each way out, a failed
    // check's early return included.
    const auto restore = qScopeGuard([deadline] { Http::setDefaultDeadlineMs(deadline); });
    Http::setDefaultDeadlineMs(1000);
    // The header promises 1000 bytes, but only the brace and twelve blanks follow, 13 in all. At
    // 250 ms apart the blanks take about 3 s, well past the deadline of 1 s.
    QList<QByteArray> pieces{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{"};
    pieces << QList<QByteArray>(12, " ");
    serve(ThreadedHttpPeer::Reply(pieces, 250, false));
    TDM dm(m_session);
    try {
        (void)showCapture(dm, QStringLiteral("01123045.jpg"));
        QFAIL("the request came back");
    } catch (const AppError &error) {
        // The text has to name the deadline, since a read time-out would also arrive as an
        // AppError and prove nothing.
        QVERIFY2(error.message().contains(QLatin1String("deadline")), qPrintable(error.message()));
    }
    // Running into the deadline must not make the client try again.
    QCOMPARE(m_peer->requests().size(), 1);
}

void TestPublishing::reportsBySignal_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: nobody listening
    // What each request reports: published, a notice with its text, or an error.
    QTest::addColumn<QString>("reported");
    QTest::newRow("carried out") << ThreadedHttpPeer::answer(200, "OK", R"({"status":true})") << "published";
    QTest::newRow("refused") << ThreadedHttpPeer::answer(200, "OK", R"({"status":false,"message":"窗口未登录"})")
                             << "notice 窗口未登录";
    QTest::newRow("empty answer") << ThreadedHttpPeer::answer(200, "OK", "") << "notice 媒体服务器连接异常！";
    QTest::newRow("HTTP 500") << ThreadedHttpPeer::answer(500, "Internal Server Error", R"({"status":true})") << "error";
    QTest::newRow("not JSON") << ThreadedHttpPeer::answer(200, "OK", "<html>busy</html>") << "error";
    QTest::newRow("nobody listening") << QByteArray() << "error";
}

// Each request reports once, by signal, naming the request; its result says
// the same.
void TestPublishing::reportsBySignal()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reported);
    if (!reply.isEmpty())
        serve(reply);
    CapturePublisher publisher(m_session, [] { return QStringLiteral("192.168.1.20"); });
    QStringList reports;
    connect(&publisher, &CapturePublisher::published, this, [&reports](CapturePublisher::Request request) {
        // The variant gives the enumerator's name, which is where "Announce" and "Withdraw" in the
        // final comparison come from.
        reports << QVariant::fromValue(request).toString() + QStringLiteral(": published");
    });
    connect(&publisher, &CapturePublisher::failed, this,
            [&reports](CapturePublisher::Request request, const ErrorMessage &message) {
                const QString kind = message.kind == ErrorMessage::Kind::Notice
                                         ? QStringLiteral("notice ") + message.text
                                         : QStringLiteral("error");
                reports << QVariant::fromValue(request).toString() + QStringLiteral(": ") + kind;
                // A detail without the request's address adds an extra entry, which makes the
                // final comparison fail and shows the detail at fault.
                if (!message.detail.contains(QStringLiteral("http://127.0.6.4/callManager/")))
                    reports << QStringLiteral("detail without the address: ") + message.detail;
            });
    // Derives the result from the same column as the signals: "published" is Published, "notice
    // ..." is Refused and "error" is Failed.
    const CapturePublisher::Result expected = reported == QLatin1String("published") ? CapturePublisher::Result::Published
                                              : reported.startsWith(QLatin1String("notice"))
                                                  ? CapturePublisher::Result::Refused
                                                  : CapturePublisher::Result::Failed;
    QCOMPARE(publisher.showCapture(QStringLiteral("01123045.jpg")), expected);
    QCOMPARE(publisher.closeCapture(), expected);
    // There is no waiting before this, so both signals must have been emitted before the calls
    // returned. Comparing the whole list also catches a report that is missing, doubled or out of
    // order.
    QCOMPARE(reports, (QStringList{"Announce: " + reported, "Withdraw: " + reported}));
}

int runPublishingTests(int argc, char **argv)
{
    TestPublishing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_publishing.moc"
