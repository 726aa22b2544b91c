/*
 * Drives a live page in a TPageHost against local test servers and checks what passes between page
 * scripts and native code. Most tests open a host, wait until three frames have put their answers
 * into the page's `results`, then run scripts and compare page variables, host signals and the
 * log. Scripts run asynchronously, so signal spies are made before the script that sets them off,
 * and page values are polled with a timeout. takeLog() empties the log before the part under test,
 * so that later counts hold only its lines. The scriptAnswers rows share one host; the other page
 * tests open their own.
 */
#include "Config.h"
#include "PageBridge.h"
#include "PageHostFixture.h"

#include <QApplication>
#include <QJsonObject>

// The bridge between the page and the client: the native functions in every
// frame, the bridge login only for the server's page, the call sound's
// request, and what the page's answers read as.
class TestPageBridge : public QObject, PageHostFixture {
    Q_OBJECT

private slots:
    void initTestCase() { startServers(); }
    void init() { resetSession(); }
    // The host shared by the scriptAnswers rows is released after the last test, while
    // QApplication still exists.
    void cleanupTestCase() { m_plainHost.reset(); }

    void stringLiteral_data();
    void stringLiteral();
    void fetchConfigInEveryFrame();
    void bridgeLogin_data();
    void bridgeLogin();
    void bridgeLoginOnlyForTheServersPage_data();
    void bridgeLoginOnlyForTheServersPage();
    void notifyNewWaitor();
    void scriptAnswers_data();
    void scriptAnswers();

private:
    // Null until the first scriptAnswers row opens it, then kept for the rows that follow.
    std::unique_ptr<TPageHost> m_plainHost;
};

void TestPageBridge::stringLiteral_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    // Has a backslash right before a quote. Escaping the quote alone would turn \" into \\", which
    // closes the literal early.
    QTest::newRow("quote and backslash") << R"(a"b\c\"d')";
    QTest::newRow("line breaks") << "one\ntwo\r\nthree";
    // U+2028 and U+2029 may stand raw in JSON, but JavaScript counts them as line ends and older
    // engines reject them inside a string literal.
    QTest::newRow("line separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029);
    // Takes both ends of the control range, 0x01 and 0x1f, and 0x7f, which JSON would accept raw
    // but the ASCII check does not.
    QTest::newRow("controls") << QString("\x01\t\x1f") + QChar(0x7f);
    // U+1F600 is two UTF-16 units, D83D and DE00. Each must leave as an escape and the pair must
    // join again when parsed.
    QTest::newRow("chinese and astral") << QString("张三") + QString::fromUcs4(U"\U0001F600");
}

void TestPageBridge::stringLiteral()
{
    QFETCH(QString, text);
    const QString literal = PageBridge::stringLiteral(text);
    for (const QChar c : literal)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, "literal must be plain printable ASCII");
    // The brackets make the literal an array element, because QJsonDocument takes only an array or
    // object at the top level. The literal must therefore be valid JSON too: an escape that only
    // JavaScript knows, such as \x01, fails here.
    const QJsonDocument parsed = QJsonDocument::fromJson(("[" + literal + "]").toUtf8());
    QCOMPARE(parsed.array().at(0).toString(), text);
}

void TestPageBridge::fetchConfigInEveryFrame()
{
    auto host = openHost();
    QVERIFY(host);
    const QString expected = R"({"identity":"192.168.1.20-1A2B3C4D"})";
    const QJsonArray functions{"function", "function", "function"};
    // The first pass checks the documents of the initial load, the second those made by the
    // reload. A reload discards the page's variables, so the wait for three results starts over.
    for (int pass = 0; pass < 2; ++pass) {
        QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
        const QJsonObject results = evalValue(*host, "results").toObject();
        for (const QString frame : {"main", "same", "cross"}) {
            // Compared as text, so key order and spacing of the answer count as well.
            QCOMPARE(results[frame]["fetch"].toString(), expected);
            QCOMPARE(results[frame]["types"].toArray(), functions);
        }
        QCOMPARE(results["main"]["fetchArgs"].toString(), expected);
        // Again in new documents after a navigation.
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        host->invokeJavascript("location.reload()");
        QVERIFY(loaded.wait(20000));
    }
}

void TestPageBridge::bridgeLogin_data()
{
    QTest::addColumn<QString>("caller");
    // Both rows end in the same checks: a login asked for by the inner frame must reach the same
    // `logins` array as one asked for by the main frame.
    QTest::newRow("main frame") << "nativeCall4login()";
    QTest::newRow("same-origin inner frame") << "tell('same', 'login')";
}

void TestPageBridge::bridgeLogin()
{
    QFETCH(QString, caller);
    const QString user = "张三";
    // Quote, backslash, line break and U+2028 would each break a script that pasted the password
    // in unescaped.
    const QString password = QString(R"(p"w\d)") + "\n" + QChar(0x2028) + "end";
    Config::setUser(user);
    Config::setPassword(password);
    auto host = openHost();
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
    QSignalSpy inits(host.get(), &TPageHost::initRequested);
    takeLog();

    host->invokeJavascript(caller);
    QTRY_COMPARE_WITH_TIMEOUT(inits.size(), 1, 10000);
    // A second call must be served in full again, with its own signal, login and pair of log
    // lines.
    host->invokeJavascript(caller);
    QTRY_COMPARE_WITH_TIMEOUT(inits.size(), 2, 10000);
    // Polled on its own, since the signal does not show that the login has arrived in the page.
    QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "logins.length").toInt(), 2, 10000);

    const QString target = "http://127.0.0.1/index.php?g=Alone&m=Queue&a=staffIndex4app"
                           "&token=tok123&loginType=bridge&version=20210202";
    const QJsonArray expected{user, password, target};
    const QJsonArray logins = evalValue(*host, "logins").toArray();
    QCOMPARE(logins.at(0).toArray(), expected);
    QCOMPARE(logins.at(1).toArray(), expected);
    QCOMPARE(takeLog(), (QStringList{"call4login from bridge", "end call bridgeLogin",
                                     "call4login from bridge", "end call bridgeLogin"}));
}

void TestPageBridge::bridgeLoginOnlyForTheServersPage_data()
{
    QTest::addColumn<QString>("away");   // how the main frame leaves the server, if it does
    QTest::addColumn<QString>("caller"); // a further call, after the page's own at load
    QTest::addColumn<int>("calls");
    const QString elsewhere = m_crossServer->origin() + "/elsewhere.html";
    QTest::newRow("the calling page sends the main frame to another host")
        << "location.href = '" + elsewhere + "'" << QString() << 1;
    QTest::newRow("the server redirects the main frame to another host")
        << "location.href = '/moved'" << QString() << 1;
    // Two calls are expected: the one the other host's page makes at load, and the one posted to
    // the server's frame inside it. That frame is refused although its own document comes from the
    // server.
    QTest::newRow("the server's own frame in another host's page")
        << "location.href = '" + elsewhere + "'"
        << "document.getElementById('server').contentWindow.postMessage('login', '*')" << 2;
    QTest::newRow("another host's frame in the server's page") << QString() << "tell('cross', 'login')" << 1;
}

// The stored login goes to no page but the server's: every such call is
// one log line, and neither credentials nor a restart of the connection.
void TestPageBridge::bridgeLoginOnlyForTheServersPage()
{
    QFETCH(QString, away);
    QFETCH(QString, caller);
    QFETCH(int, calls);
    Config::setUser(QStringLiteral("张三"));
    Config::setPassword(QStringLiteral("secret"));
    auto host = openHost();
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
    // Both spies start after the frames have reported, so signals from opening the page are not
    // counted.
    QSignalSpy inits(host.get(), &TPageHost::initRequested);
    QSignalSpy nativeCalls(host.get(), &TPageHost::nativeFunctionCalled);
    takeLog();

    if (!away.isEmpty()) {
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        host->invokeJavascript(away);
        // Several loads may finish on the way, so the latest one has to be the successful one.
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 20000);
        QCOMPARE(viewOf(*host)->url().toString(), m_crossServer->origin() + "/elsewhere.html");
        // The inner frame must be ready before the next step, or a message posted to it would go
        // unheard.
        QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "innerReady").toBool(), 10000);
    }
    if (!caller.isEmpty())
        host->invokeJavascript(caller);
    // Counts only signals whose single argument is this name; calls to other native functions do
    // not disturb the number.
    QTRY_COMPARE_WITH_TIMEOUT(nativeCalls.count(QVariantList{"nativeCall4login"}), calls, 10000);

    // The queued handlers have run once the page has answered again.
    const QString received = away.isEmpty() ? "logins" : "stolen";
    QCOMPARE(evalValue(*host, received + ".length").toInt(), 0);
    const QStringList log = takeLog();
    QCOMPARE(log.size(), calls);
    // Each refusal names the other host's origin, even where the server's own frame made the call
    // inside that host's page.
    for (const QString &line : log)
        QVERIFY2(line.startsWith("拒绝 nativeCall4login") && line.contains(m_crossServer->origin()),
                 qPrintable(line));
    QCOMPARE(inits.size(), 0);

    // A bridge login checked against the server's page that meets another
    // document there gives it nothing either.
    if (!away.isEmpty()) {
        // Runs the login script directly, past the check made when a page calls. What keeps
        // `stolen` empty is the origin passed as the last argument, which differs from this
        // page's.
        host->invokeJavascript(PageBridge::bridgeLoginScript("u", "p", "t", m_server->origin()));
        QCOMPARE(evalValue(*host, "stolen.length").toInt(), 0);
    }
}

void TestPageBridge::notifyNewWaitor()
{
    auto host = openHost();
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
    QSignalSpy calls(host.get(), &TPageHost::nativeFunctionCalled);
    // String() turns the undefined return value into text, as a bare undefined comes back as a
    // failed answer.
    QCOMPARE(evalValue(*host, "String(nativeRequestNotifyNewWaitor())").toString(), QString("undefined"));
    host->invokeJavascript("tell('cross', 'notify')");
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 10000);
    QCOMPARE(calls.at(0).first().toString(), QString("nativeRequestNotifyNewWaitor"));
    QCOMPARE(calls.at(1).first().toString(), QString("nativeRequestNotifyNewWaitor"));
    // `results.notified` is absent until the other host's frame has replied. Until then the
    // expression yields no text and the polling goes on.
    QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "results.notified && results.notified.ret").toString(),
                              QString("undefined"), 10000);
    // Console text that merely looks like a bridge call is not one.
    host->invokeJavascript("console.debug('nativeRequestNotifyNewWaitor')");
    // Waiting for this answer gives the console line time to be handled before the count is
    // checked again.
    QCOMPARE(evalValue(*host, "1").toInt(), 1);
    QCOMPARE(calls.size(), 2);
    QVERIFY(takeLog().isEmpty());
}

void TestPageBridge::scriptAnswers_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    const QString unsupported = "Result data type need to be string, int, uint or double!";
    QTest::newRow("integer") << "3" << true << "3";
    QTest::newRow("negative") << "-7" << true << "-7";
    QTest::newRow("double") << "3.5" << true << "3.5";
    // Doubles are written with 15 significant digits.
    QTest::newRow("15 digits") << "1/3" << true << "0.333333333333333";
    // Above the largest int, 2147483647, yet written out as plain digits without an exponent.
    QTest::newRow("beyond int") << "4000000000" << true << "4000000000";
    // True reads as -1, not 1; false reads as 0.
    QTest::newRow("true") << "true" << true << "-1";
    QTest::newRow("false") << "1 > 2" << true << "0";
    QTest::newRow("text") << "'abc' + 'd'" << true << "abcd";
    QTest::newRow("object") << "({a: 1})" << false << unsupported;
    QTest::newRow("array") << "[1, 2]" << false << unsupported;
    // An exception and an undefined result both fail with empty text, unlike an object or array,
    // which fails with the message.
    QTest::newRow("exception") << "noSuchFunction()" << false << "";
    QTest::newRow("undefined") << "undefined" << false << "";
}

void TestPageBridge::scriptAnswers()
{
    QFETCH(QString, script);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // One page serves every row.
    if (!m_plainHost)
        m_plainHost = openHost("/plain.html");
    QVERIFY(m_plainHost);
    // A new spy for each row keeps the shared host's earlier answers out of first().
    QSignalSpy answers(m_plainHost.get(), &TPageHost::javascriptAnswered);
    m_plainHost->invokeJavascript(script);
    QVERIFY(answers.wait(10000));
    QCOMPARE(answers.first().at(0).toBool(), ok);
    QCOMPARE(answers.first().at(1).toString(), text);
}

int main(int argc, char **argv)
{
    preparePageTestProcess();
    QApplication app(argc, argv);
    TestPageBridge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_bridge.moc"
