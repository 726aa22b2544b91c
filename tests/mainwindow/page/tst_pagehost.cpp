#include "AppPaths.h"
#include "Config.h"
#include "Log.h"
#include "PageAddresses.h"
#include "PageBridge.h"
#include "PageServer.h"
#include "RefreshMerge.h"
#include "Session.h"
#include "TDM.h"
#include "TPageHost.h"
#include "TestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString kIdentity = QStringLiteral("192.168.1.20-1A2B3C4D");

// The calling page: records what the bridge gives it, in every frame.
QByteArray callingPage(const QString &crossOrigin)
{
    return R"(<!doctype html><html><head><title>calling</title><script>
window.results = {main: {fetch: nativeFetchConfig(), fetchArgs: nativeFetchConfig(1, 2),
                         types: [typeof nativeCall4login, typeof nativeFetchConfig,
                                 typeof nativeRequestNotifyNewWaitor]}};
window.logins = [];
window.refreshes = [];
window.menus = 0;
function bridgeLogin(user, password, target) { logins.push([user, password, target]); }
function notifyRefresh4addQueue() { refreshes.push('addQueue'); }
function notifyRefresh4call() { refreshes.push('call'); }
function processQueueChange() { refreshes.push('remain'); }
function tell(frame, what) { document.getElementById(frame).contentWindow.postMessage(what, '*'); }
addEventListener('message', e => { results[e.data.frame] = e.data; });
addEventListener('contextmenu', () => { menus++; });
</script></head><body style="margin:0">
<a id="blank" href="/popup.html" target="_blank" style="display:block;width:200px;height:40px">new window</a>
<iframe id="same" src="/inner.html"></iframe>
<iframe id="cross" src=")" + crossOrigin.toUtf8() + R"(/inner.html"></iframe>
</body></html>)";
}

// An inner frame: reports its functions to the top and calls them on request.
const QByteArray kInnerPage = R"(<!doctype html><html><body><script>
const native = typeof nativeFetchConfig === 'function';
parent.postMessage({frame: location.hostname === '127.0.0.2' ? 'cross' : 'same',
                    fetch: native ? nativeFetchConfig() : null,
                    types: [typeof nativeCall4login, typeof nativeFetchConfig,
                            typeof nativeRequestNotifyNewWaitor]}, '*');
addEventListener('message', e => {
  if (e.data === 'login') nativeCall4login();
  if (e.data === 'notify') parent.postMessage({frame: 'notified', ret: String(nativeRequestNotifyNewWaitor())}, '*');
});
</script></body></html>)";

// A page of another host that wants the stored login: its own bridgeLogin,
// the server's inner page in a frame, and a call of nativeCall4login.
QByteArray elsewherePage(const QString &serverOrigin)
{
    return R"(<!doctype html><html><head><title>elsewhere</title><script>
window.stolen = [];
window.innerReady = false;
function bridgeLogin(user, password, target) { stolen.push([user, password, target]); }
addEventListener('message', () => { innerReady = true; });
</script></head><body>
<iframe id="server" src=")" + serverOrigin.toUtf8() + R"(/inner.html"></iframe>
<script>nativeCall4login();</script>
</body></html>)";
}

QWebEngineView *viewOf(TPageHost &host)
{
    return host.findChild<QWebEngineView *>();
}

// A real click on the page's surface, pressed long enough for the renderer.
void clickPage(TPageHost &host, Qt::MouseButton button, QPoint at)
{
    QWidget *surface = viewOf(host)->focusProxy();
    QVERIFY(surface);
    QTest::mouseMove(surface, at);
    QTest::mousePress(surface, button, {}, at);
    QTest::mouseRelease(surface, button, {}, at, 50);
}

// Clicks until `happened`: a page just loaded may not take its first input yet.
template <typename Predicate>
bool clickPageUntil(TPageHost &host, Qt::MouseButton button, QPoint at, Predicate happened)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        clickPage(host, button, at);
        if (QTest::qWaitFor(happened, 1000))
            return true;
    }
    return false;
}

} // namespace

class TestPageHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase() { m_plainHost.reset(); }

    void pageAddresses_data();
    void pageAddresses();
    void stringLiteral_data();
    void stringLiteral();
    void serverOrigin_data();
    void serverOrigin();

    void captionAndStartAddress_data();
    void captionAndStartAddress();
    void engineStartedAheadOfTheBrowser();
    void fetchConfigInEveryFrame();
    void bridgeLogin_data();
    void bridgeLogin();
    void bridgeLoginOnlyForTheServersPage_data();
    void bridgeLoginOnlyForTheServersPage();
    void notifyNewWaitor();
    void refreshScripts();
    void refreshMerge();
    void pushFloodMergesRefreshes();
    void scriptAnswers_data();
    void scriptAnswers();
    void scriptsWithoutBrowserAreDropped();
    void changeStaff();
    void popupsOpenNothing();
    void noContextMenu();
    void movingClosesDropDowns();
    void downloads_data();
    void downloads();
    void killedRendererComesBack();
    void rendererThatKeepsDyingShowsMessage();
    void changeStaffOverTheMessage();
    void pageClosesItself();
    void simulatorFlow_data();
    void simulatorFlow();

private:
    std::unique_ptr<TPageHost> openHost(const QString &path = "/callManager/index.do");
    QString evalJson(TPageHost &host, const QString &expression);
    QJsonValue evalValue(TPageHost &host, const QString &expression);
    void killRenderer(TPageHost &host);

    std::unique_ptr<PageServer> m_server;
    std::unique_ptr<PageServer> m_crossServer;
    std::unique_ptr<TPageHost> m_plainHost;
};

void TestPageHost::initTestCase()
{
    m_server = std::make_unique<PageServer>(QHostAddress("127.0.0.1"));
    m_crossServer = std::make_unique<PageServer>(QHostAddress("127.0.0.2"));
    QVERIFY(m_server->listening());
    QVERIFY(m_crossServer->listening());
    const QByteArray page = callingPage(m_crossServer->origin());
    m_server->route("/callManager/index.do", page);
    m_server->route("/index.php", page);
    m_server->route("/inner.html", kInnerPage);
    m_crossServer->route("/inner.html", kInnerPage);
    m_crossServer->route("/elsewhere.html", elsewherePage(m_server->origin()));
    m_server->redirect("/moved", m_crossServer->origin() + "/elsewhere.html");
    m_server->route("/login/staffLoginWindow.do", "<title>staff</title>staff login");
    m_server->route("/plain.html", "<!doctype html><title>plain</title>no bridge functions");
    m_server->route("/popup.html", "popup");
    m_server->route("/select.html", "<!doctype html><body style='margin:0'><select id='s' "
                                    "style='width:200px;height:30px'><option>a</option><option>b</option>"
                                    "</select></body>");
    m_server->route("/report.xls", "col1\tcol2\n1\t2\n", "application/vnd.ms-excel",
                    "Content-Disposition: attachment; filename=report.xls\r\n");
    QFile::remove(AppPaths::configFile());
}

void TestPageHost::init()
{
    runMode = "LOCAL";
    globalDomain = "127.0.0.1";
    gserverPort = QString::number(m_server->port());
    gwindowCode = "03";
    ghttpSchema = "http://";
    queueToken = "tok123";
    sysVersion = "20210202";
    clientIdentity = kIdentity;
    productName = "Orvane";
    m_server->clearRequests();
    takeLog();
}

std::unique_ptr<TPageHost> TestPageHost::openHost(const QString &path)
{
    auto host = std::make_unique<TPageHost>();
    host->setSaveDialog([](QWidget *, const QString &) { return QString(); });
    host->resize(800, 600);
    host->show();
    if (!QTest::qWaitForWindowExposed(host.get()))
        return nullptr;
    host->loadWebAfterLogin();
    if (!host->createBrowser())
        return nullptr;
    QWebEngineView *view = viewOf(*host);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    if (!loaded.wait(20000) || !loaded.first().first().toBool())
        return nullptr;
    if (path != "/callManager/index.do") {
        view->load(QUrl(m_server->origin() + path));
        if (!loaded.wait(20000) || !loaded.last().first().toBool())
            return nullptr;
    }
    takeLog();
    return host;
}

// The value of `expression` in the main frame, as JSON text. The answers of
// other scripts (bridgeLogin, refreshes) are told apart by the prefix.
QString TestPageHost::evalJson(TPageHost &host, const QString &expression)
{
    QSignalSpy answers(&host, &TPageHost::javascriptAnswered);
    host.invokeJavascript("'#' + JSON.stringify(" + expression + ")");
    auto found = [&]() -> std::optional<QString> {
        for (const auto &answer : answers)
            if (answer.at(1).toString().startsWith('#'))
                return answer.at(1).toString().mid(1);
        return std::nullopt;
    };
    for (int i = 0; i < 25 && !found(); ++i)
        answers.wait(200);
    return found().value_or(QString());
}

QJsonValue TestPageHost::evalValue(TPageHost &host, const QString &expression)
{
    const QByteArray json = "[" + evalJson(host, expression).toUtf8() + "]";
    return QJsonDocument::fromJson(json).array().at(0);
}

void TestPageHost::killRenderer(TPageHost &host)
{
    const qint64 pid = viewOf(host)->page()->renderProcessPid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
}

void TestPageHost::pageAddresses_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("windowCode");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("calling");
    QTest::addColumn<QString>("staff");
    QTest::addColumn<QString>("target");
    const QString staff = "http://192.168.1.10:8080/login/staffLoginWindow.do?channel=call&windowCode=";
    const QString target = "192.168.1.10/index.php?g=Alone&m=Queue&a=staffIndex4app&token=";
    QTest::newRow("local")
        << "LOCAL" << "" << "03" << "tok123"
        << "http://192.168.1.10:8080/callManager/index.do?windowCode=03&version=20210202"
        << staff + "03" << target + "tok123&loginType=bridge&version=20210202";
    QTest::newRow("cloud")
        << "YUN_MODE" << "https://" << "03" << "tok123"
        << "https://192.168.1.10/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=20210202"
        << staff + "03" << "https://" + target + "tok123&loginType=bridge&version=20210202";
    // Values that would otherwise end the value, add a key or start a fragment.
    QTest::newRow("values to encode")
        << "LOCAL" << "http://" << QString("A&B #1+%") << QString("a+b/c=&d?张")
        << "http://192.168.1.10:8080/callManager/index.do?windowCode=A%26B+%231%2B%25&version=20210202"
        << staff + "A%26B+%231%2B%25"
        << "http://" + target + "a%2Bb/c=%26d%3F%E5%BC%A0&loginType=bridge&version=20210202";
}

void TestPageHost::pageAddresses()
{
    QFETCH(QString, mode);
    QFETCH(QString, schema);
    QFETCH(QString, windowCode);
    QFETCH(QString, token);
    QFETCH(QString, calling);
    QFETCH(QString, staff);
    QFETCH(QString, target);
    runMode = mode;
    ghttpSchema = schema;
    globalDomain = "192.168.1.10";
    gserverPort = "8080";
    gwindowCode = windowCode;
    queueToken = token;
    QCOMPARE(PageAddresses::callingPage(), calling);
    QCOMPARE(PageAddresses::staffLogin(), staff);
    QCOMPARE(PageAddresses::bridgeLoginTarget(), target);
    QCOMPARE(PageBridge::fetchConfigAnswer(kIdentity), R"({"identity":"192.168.1.20-1A2B3C4D"})");
    QCOMPARE(PageBridge::fetchConfigAnswer(kIdentity).size(), 36);
}

void TestPageHost::stringLiteral_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("quote and backslash") << R"(a"b\c\"d')";
    QTest::newRow("line breaks") << "one\ntwo\r\nthree";
    QTest::newRow("line separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029);
    QTest::newRow("controls") << QString("\x01\t\x1f") + QChar(0x7f);
    QTest::newRow("chinese and astral") << QString("张三") + QString::fromUcs4(U"\U0001F600");
}

void TestPageHost::stringLiteral()
{
    QFETCH(QString, text);
    const QString literal = PageBridge::stringLiteral(text);
    for (const QChar c : literal)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, "literal must be plain printable ASCII");
    const QJsonDocument parsed = QJsonDocument::fromJson(("[" + literal + "]").toUtf8());
    QCOMPARE(parsed.array().at(0).toString(), text);
}

void TestPageHost::serverOrigin_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("server");
    QTest::newRow("local calling page") << "LOCAL" << "192.168.1.10" << "http://192.168.1.10:8080" << true;
    QTest::newRow("local, the server's address on the schema") << "LOCAL" << "192.168.1.10" << "http://192.168.1.10" << true;
    QTest::newRow("local, another port") << "LOCAL" << "192.168.1.10" << "http://192.168.1.10:8081" << false;
    QTest::newRow("local, another scheme") << "LOCAL" << "192.168.1.10" << "https://192.168.1.10:8080" << false;
    QTest::newRow("local, another address") << "LOCAL" << "192.168.1.10" << "http://192.168.1.100:8080" << false;
    QTest::newRow("a name that starts like the server")
        << "LOCAL" << "192.168.1.10" << "http://192.168.1.10.example.org:8080" << false;
    QTest::newRow("opaque origin") << "LOCAL" << "192.168.1.10" << "null" << false;
    QTest::newRow("cloud") << "YUN_MODE" << "queue.example.cn" << "http://queue.example.cn" << true;
    QTest::newRow("cloud, default port written out") << "YUN_MODE" << "queue.example.cn" << "http://queue.example.cn:80" << true;
    QTest::newRow("cloud, capitals") << "YUN_MODE" << "queue.example.cn" << "http://QUEUE.Example.cn" << true;
    QTest::newRow("cloud, with a port") << "YUN_MODE" << "127.0.0.1:8080" << "http://127.0.0.1:8080" << true;
    QTest::newRow("cloud, a sub-domain") << "YUN_MODE" << "queue.example.cn" << "http://evil.queue.example.cn" << false;
    QTest::newRow("cloud, no server") << "YUN_MODE" << "" << "http://queue.example.cn" << false;
}

void TestPageHost::serverOrigin()
{
    QFETCH(QString, mode);
    QFETCH(QString, domain);
    QFETCH(QString, origin);
    QFETCH(bool, server);
    runMode = mode;
    globalDomain = domain;
    gserverPort = "8080";
    QCOMPARE(PageAddresses::isServerOrigin(QUrl(origin)), server);
}

void TestPageHost::captionAndStartAddress_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("windowCode");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("local") << "LOCAL" << "03" << QByteArray("/callManager/index.do?windowCode=03&version=20210202");
    QTest::newRow("cloud") << "YUN_MODE" << "03"
                           << QByteArray("/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=20210202");
    QTest::newRow("local, window code to encode")
        << "LOCAL" << "A&B #1+%" << QByteArray("/callManager/index.do?windowCode=A%26B+%231%2B%25&version=20210202");
}

void TestPageHost::captionAndStartAddress()
{
    QFETCH(QString, mode);
    QFETCH(QString, windowCode);
    QFETCH(QByteArray, target);
    runMode = mode;
    gwindowCode = windowCode;
    if (mode == "YUN_MODE")
        globalDomain = m_server->origin().mid(QString("http://").size());
    TPageHost host;
    QSignalSpy captions(&host, &TPageHost::captionChanged);
    host.loadWebAfterLogin();
    QCOMPARE(takeLog(), QStringList{"loadWebAfterLogin"});
    QVERIFY(!host.isInitialized());
    QVERIFY(host.createBrowser());
    QVERIFY(host.isInitialized());
    QVERIFY(!host.createBrowser());
    QCOMPARE(captions.size(), 1);
    QCOMPARE(captions.first().first().toString(), QString());

    // The page's own request; an earlier test's frames may still be loading.
    const QByteArray path = target.left(target.indexOf('?'));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requested(path), 20000);
    const auto requests = m_server->requests();
    QCOMPARE(std::find_if(requests.cbegin(), requests.cend(),
                          [&](const auto &r) { return r.target.startsWith(path); })
                 ->target,
             target);
    QTRY_VERIFY_WITH_TIMEOUT(captions.size() >= 2, 20000);
    QCOMPARE(captions.last().first().toString(), QString("Orvane"));
    host.invokeJavascript("document.title = 'changed by the page'");
    QTRY_COMPARE_WITH_TIMEOUT(viewOf(host)->title(), QString("changed by the page"), 10000);
    QCOMPARE(captions.last().first().toString(), QString("Orvane"));
}

// The runtime started during the login is no browser yet; the browser made
// later opens the calling page as the first entry of its history (a page
// may close only a window of one entry) with its native functions.
void TestPageHost::engineStartedAheadOfTheBrowser()
{
    TPageHost host;
    host.resize(800, 600);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QSignalSpy captions(&host, &TPageHost::captionChanged);
    QSignalSpy answers(&host, &TPageHost::javascriptAnswered);
    host.prepareEngine();
    host.prepareEngine();
    QVERIFY(!host.isInitialized());
    QVERIFY(!host.findChild<QWebEngineView *>());
    host.invokeJavascript("1");
    QTest::qWait(1000);
    QVERIFY(captions.isEmpty());
    QVERIFY(answers.isEmpty());

    host.loadWebAfterLogin();
    QVERIFY(host.createBrowser());
    QCOMPARE(captions.size(), 1);
    QCOMPARE(captions.first().first().toString(), QString());
    QSignalSpy loaded(viewOf(host), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QVERIFY(loaded.first().first().toBool());
    QVERIFY(m_server->requested("/callManager/index.do?windowCode=03&version=20210202"));
    QCOMPARE(viewOf(host)->history()->count(), 1);
    QCOMPARE(evalValue(host, "nativeFetchConfig()").toString(), PageBridge::fetchConfigAnswer(kIdentity));
    QTRY_COMPARE_WITH_TIMEOUT(captions.last().first().toString(), QString("Orvane"), 10000);
}

void TestPageHost::fetchConfigInEveryFrame()
{
    auto host = openHost();
    QVERIFY(host);
    const QString expected = R"({"identity":"192.168.1.20-1A2B3C4D"})";
    const QJsonArray functions{"function", "function", "function"};
    for (int pass = 0; pass < 2; ++pass) {
        QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
        const QJsonObject results = evalValue(*host, "results").toObject();
        for (const QString frame : {"main", "same", "cross"}) {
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

void TestPageHost::bridgeLogin_data()
{
    QTest::addColumn<QString>("caller");
    QTest::newRow("main frame") << "nativeCall4login()";
    QTest::newRow("same-origin inner frame") << "tell('same', 'login')";
}

void TestPageHost::bridgeLogin()
{
    QFETCH(QString, caller);
    const QString user = "张三";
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
    host->invokeJavascript(caller);
    QTRY_COMPARE_WITH_TIMEOUT(inits.size(), 2, 10000);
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

void TestPageHost::bridgeLoginOnlyForTheServersPage_data()
{
    QTest::addColumn<QString>("away");   // how the main frame leaves the server, if it does
    QTest::addColumn<QString>("caller"); // a further call, after the page's own at load
    QTest::addColumn<int>("calls");
    const QString elsewhere = m_crossServer->origin() + "/elsewhere.html";
    QTest::newRow("the calling page sends the main frame to another host")
        << "location.href = '" + elsewhere + "'" << QString() << 1;
    QTest::newRow("the server redirects the main frame to another host")
        << "location.href = '/moved'" << QString() << 1;
    QTest::newRow("the server's own frame in another host's page")
        << "location.href = '" + elsewhere + "'"
        << "document.getElementById('server').contentWindow.postMessage('login', '*')" << 2;
    QTest::newRow("another host's frame in the server's page") << QString() << "tell('cross', 'login')" << 1;
}

// The stored login goes to no page but the server's: every such call is
// one log line, and neither credentials nor a restart of the connection.
void TestPageHost::bridgeLoginOnlyForTheServersPage()
{
    QFETCH(QString, away);
    QFETCH(QString, caller);
    QFETCH(int, calls);
    Config::setUser(QStringLiteral("张三"));
    Config::setPassword(QStringLiteral("secret"));
    auto host = openHost();
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
    QSignalSpy inits(host.get(), &TPageHost::initRequested);
    QSignalSpy nativeCalls(host.get(), &TPageHost::nativeFunctionCalled);
    takeLog();

    if (!away.isEmpty()) {
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        host->invokeJavascript(away);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 20000);
        QCOMPARE(viewOf(*host)->url().toString(), m_crossServer->origin() + "/elsewhere.html");
        QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "innerReady").toBool(), 10000);
    }
    if (!caller.isEmpty())
        host->invokeJavascript(caller);
    QTRY_COMPARE_WITH_TIMEOUT(nativeCalls.count(QVariantList{"nativeCall4login"}), calls, 10000);

    // The queued handlers have run once the page has answered again.
    const QString received = away.isEmpty() ? "logins" : "stolen";
    QCOMPARE(evalValue(*host, received + ".length").toInt(), 0);
    const QStringList log = takeLog();
    QCOMPARE(log.size(), calls);
    for (const QString &line : log)
        QVERIFY2(line.startsWith("拒绝 nativeCall4login") && line.contains(m_crossServer->origin()),
                 qPrintable(line));
    QCOMPARE(inits.size(), 0);

    // A bridge login checked against the server's page that meets another
    // document there gives it nothing either.
    if (!away.isEmpty()) {
        host->invokeJavascript(PageBridge::bridgeLoginScript("u", "p", "t", m_server->origin()));
        QCOMPARE(evalValue(*host, "stolen.length").toInt(), 0);
    }
}

void TestPageHost::notifyNewWaitor()
{
    auto host = openHost();
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(*host, "Object.keys(results).length").toInt() == 3, 10000);
    QSignalSpy calls(host.get(), &TPageHost::nativeFunctionCalled);
    QCOMPARE(evalValue(*host, "String(nativeRequestNotifyNewWaitor())").toString(), QString("undefined"));
    host->invokeJavascript("tell('cross', 'notify')");
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 10000);
    QCOMPARE(calls.at(0).first().toString(), QString("nativeRequestNotifyNewWaitor"));
    QCOMPARE(calls.at(1).first().toString(), QString("nativeRequestNotifyNewWaitor"));
    QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "results.notified && results.notified.ret").toString(),
                              QString("undefined"), 10000);
    // Console text that merely looks like a bridge call is not one.
    host->invokeJavascript("console.debug('nativeRequestNotifyNewWaitor')");
    QCOMPARE(evalValue(*host, "1").toInt(), 1);
    QCOMPARE(calls.size(), 2);
    QVERIFY(takeLog().isEmpty());
}

void TestPageHost::refreshScripts()
{
    auto host = openHost();
    QVERIFY(host);
    host->notifyRefresh4addQueue();
    host->notifyRefresh4call();
    host->notifyRefreshRemain();
    QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "refreshes").toArray(),
                              (QJsonArray{"addQueue", "call", "remain"}), 10000);

    // A page without these functions: the failure stays in the page.
    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    host->invokeJavascript("location.href = '/plain.html'");
    QVERIFY(loaded.wait(20000));
    QSignalSpy answers(host.get(), &TPageHost::javascriptAnswered);
    host->notifyRefresh4addQueue();
    host->notifyRefreshRemain();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
    for (const auto &answer : answers)
        QCOMPARE(answer.first().toBool(), false);
    QVERIFY(takeLog().isEmpty());
}

void TestPageHost::refreshMerge()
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
void TestPageHost::pushFloodMergesRefreshes()
{
    QTcpServer channel;
    QVERIFY(channel.listen(QHostAddress("127.0.0.1")));
    auto host = openHost();
    QVERIFY(host);
    TDM dm;
    int pushes = 0;
    connect(&dm, &TDM::refresh4call, host.get(), &TPageHost::notifyRefresh4call);
    connect(&dm, &TDM::refresh4call, this, [&pushes] { ++pushes; });
    dm.messageClient->connectToHost(QHostAddress("127.0.0.1"), channel.serverPort());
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

void TestPageHost::scriptAnswers_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    const QString unsupported = "Result data type need to be string, int, uint or double!";
    QTest::newRow("integer") << "3" << true << "3";
    QTest::newRow("negative") << "-7" << true << "-7";
    QTest::newRow("double") << "3.5" << true << "3.5";
    QTest::newRow("15 digits") << "1/3" << true << "0.333333333333333";
    QTest::newRow("beyond int") << "4000000000" << true << "4000000000";
    QTest::newRow("true") << "true" << true << "-1";
    QTest::newRow("false") << "1 > 2" << true << "0";
    QTest::newRow("text") << "'abc' + 'd'" << true << "abcd";
    QTest::newRow("object") << "({a: 1})" << false << unsupported;
    QTest::newRow("array") << "[1, 2]" << false << unsupported;
    QTest::newRow("exception") << "noSuchFunction()" << false << "";
    QTest::newRow("undefined") << "undefined" << false << "";
}

void TestPageHost::scriptAnswers()
{
    QFETCH(QString, script);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // One page serves every row.
    if (!m_plainHost)
        m_plainHost = openHost("/plain.html");
    QVERIFY(m_plainHost);
    QSignalSpy answers(m_plainHost.get(), &TPageHost::javascriptAnswered);
    m_plainHost->invokeJavascript(script);
    QVERIFY(answers.wait(10000));
    QCOMPARE(answers.first().at(0).toBool(), ok);
    QCOMPARE(answers.first().at(1).toString(), text);
}

void TestPageHost::scriptsWithoutBrowserAreDropped()
{
    TPageHost host;
    QSignalSpy answers(&host, &TPageHost::javascriptAnswered);
    host.loadWebAfterLogin();
    host.invokeJavascript("1");
    host.notifyRefresh4addQueue();
    host.notifyMoveOrResizeStarted();
    host.changeStaffClick();
    QVERIFY(!answers.wait(300));
    QVERIFY(!host.isInitialized());
    QVERIFY(!viewOf(host));
    QVERIFY(!m_server->requested("/login/staffLoginWindow.do"));
}

void TestPageHost::changeStaff()
{
    auto host = openHost();
    QVERIFY(host);
    QSignalSpy captions(host.get(), &TPageHost::captionChanged);
    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    host->changeStaffClick();
    QVERIFY(loaded.wait(20000));
    QCOMPARE(m_server->requests().last().target, "/login/staffLoginWindow.do?channel=call&windowCode=03");
    QCOMPARE(viewOf(*host)->url().toString(),
             m_server->origin() + "/login/staffLoginWindow.do?channel=call&windowCode=03");
    for (const auto &caption : captions)
        QCOMPARE(caption.first().toString(), QString("Orvane"));
}

void TestPageHost::popupsOpenNothing()
{
    auto host = openHost();
    QVERIFY(host);
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    host->invokeJavascript("window.open('/popup.html')");
    host->invokeJavascript("window.open('/popup.html', 'named', 'width=200')");

    QVERIFY(clickPageUntil(*host, Qt::LeftButton, QPoint(50, 20), [&] {
        return evalValue(*host, "document.activeElement.id").toString() == "blank";
    }));
    // Give the refused windows time to have shown up anywhere.
    QTest::qWait(500);
    QVERIFY(!m_server->requested("/popup.html"));
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QVERIFY(viewOf(*host)->url().path() == "/callManager/index.do");
}

void TestPageHost::noContextMenu()
{
    auto host = openHost();
    QVERIFY(host);
    QVERIFY(clickPageUntil(*host, Qt::RightButton, QPoint(400, 300),
                           [&] { return evalValue(*host, "menus").toInt() > 0; }));
    QTest::qWait(500);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(!host->findChild<QMenu *>());
}

void TestPageHost::movingClosesDropDowns()
{
    auto host = openHost("/select.html");
    QVERIFY(host);
    const auto dropDown = [&]() -> QWidget * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowType() == Qt::Popup && w->isVisible() && w->parentWidget() == viewOf(*host))
                return w;
        return nullptr;
    };
    QVERIFY(clickPageUntil(*host, Qt::LeftButton, QPoint(100, 15), [&] { return dropDown() != nullptr; }));
    host->notifyMoveOrResizeStarted();
    QTRY_VERIFY_WITH_TIMEOUT(!dropDown(), 10000);
    QCOMPARE(evalValue(*host, "document.getElementById('s').value").toString(), QString("a"));
}

void TestPageHost::downloads_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("cancelled") << false;
    QTest::newRow("saved") << true;
}

void TestPageHost::downloads()
{
    QFETCH(bool, accept);
    QDir(AppPaths::downloadDir()).removeRecursively();
    const QString chosen = AppPaths::exeDir() + "/saved/my-report.xls";
    QFile::remove(chosen);
    auto host = openHost();
    QVERIFY(host);
    QStringList proposed;
    bool directoryExisted = false;
    host->setSaveDialog([&](QWidget *, const QString &path) {
        proposed << path;
        directoryExisted = QFileInfo(AppPaths::downloadDir()).isDir();
        return accept ? chosen : QString();
    });
    host->invokeJavascript("location.href = '/report.xls'");
    QTRY_COMPARE_WITH_TIMEOUT(proposed.size(), 1, 10000);
    QCOMPARE(proposed.first(), AppPaths::exeDir() + "/download/report.xls");
    QVERIFY(directoryExisted);
    if (accept) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(chosen).size() == 14, 10000);
    } else {
        QCOMPARE(evalValue(*host, "1").toInt(), 1);
        QVERIFY(QDir(AppPaths::downloadDir()).isEmpty());
        QVERIFY(!QFile::exists(chosen));
    }
    QVERIFY(QFileInfo(AppPaths::downloadDir()).isDir());
    QCOMPARE(viewOf(*host)->url().path(), QString("/callManager/index.do"));
}

void TestPageHost::killedRendererComesBack()
{
    auto host = openHost();
    QVERIFY(host);
    host->invokeJavascript("document.cookie = 'staff=logged-in'; window.marker = 1");
    QCOMPARE(evalValue(*host, "document.cookie").toString(), QString("staff=logged-in"));
    m_server->clearRequests();
    takeLog();

    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    QElapsedTimer back;
    back.start();
    killRenderer(*host);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 3000);
    qInfo("page back after %lld ms", back.elapsed());
    const auto requests = m_server->requests();
    const auto reloaded = std::find_if(requests.cbegin(), requests.cend(), [](const auto &r) {
        return r.target.startsWith("/callManager/index.do");
    });
    QVERIFY(reloaded != requests.cend());
    QCOMPARE(reloaded->target, "/callManager/index.do?windowCode=03&version=20210202");
    QCOMPARE(reloaded->cookie, "staff=logged-in");
    QCOMPARE(evalValue(*host, "typeof window.marker").toString(), QString("undefined"));
    QCOMPARE(evalValue(*host, "nativeFetchConfig()").toString(), PageBridge::fetchConfigAnswer(kIdentity));
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith("页面进程") && log.first().endsWith("重新载入页面"), qPrintable(log.first()));
}

void TestPageHost::rendererThatKeepsDyingShowsMessage()
{
    auto host = openHost();
    QVERIFY(host);
    qint64 now = 1000000;
    host->setClock([&] { return now; });
    for (int death = 1; death <= 3; ++death) {
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        killRenderer(*host);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
        QCOMPARE(evalValue(*host, "results.main.fetch").toString(), PageBridge::fetchConfigAnswer(kIdentity));
        now += 15000;
    }
    QCOMPARE(takeLog().size(), 3);

    // The fourth death within the minute: no reload, the message instead.
    m_server->clearRequests();
    killRenderer(*host);
    QPushButton *retry = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((retry = host->findChild<QPushButton *>()) && retry->isVisible(), 10000);
    QCOMPARE(retry->text(), QString("重试"));
    QVERIFY(!viewOf(*host)->isVisible());
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith("不再自动载入"), qPrintable(log.first()));
    QVERIFY(m_server->requests().isEmpty());

    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
    QVERIFY(viewOf(*host)->isVisible());
    QVERIFY(!retry->isVisible());
    QCOMPARE(evalValue(*host, "nativeFetchConfig()").toString(), PageBridge::fetchConfigAnswer(kIdentity));

    // A minute after the first reload, dying reloads again by itself.
    now += 60000;
    QSignalSpy reloaded(viewOf(*host), &QWebEngineView::loadFinished);
    killRenderer(*host);
    QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty() && reloaded.last().first().toBool(), 10000);
}

// The staff-login page replaces the message, not a page behind it.
void TestPageHost::changeStaffOverTheMessage()
{
    auto host = openHost();
    QVERIFY(host);
    host->setClock([] { return qint64(1000000); });
    for (int death = 1; death <= 3; ++death) {
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        killRenderer(*host);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
    }
    killRenderer(*host);
    QTRY_VERIFY_WITH_TIMEOUT(!viewOf(*host)->isVisible(), 10000);

    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    host->changeStaffClick();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
    QVERIFY(viewOf(*host)->isVisible());
    QCOMPARE(viewOf(*host)->url().path(), QString("/login/staffLoginWindow.do"));
    QCOMPARE(evalValue(*host, "typeof nativeCall4login").toString(), QString("function"));
}

void TestPageHost::pageClosesItself()
{
    auto host = openHost();
    QVERIFY(host);
    QSignalSpy closed(host.get(), &TPageHost::browserClosed);
    host->invokeJavascript("window.close()");
    QVERIFY(closed.wait(10000));
    QVERIFY(!host->isInitialized());
    QVERIFY(!viewOf(*host));
    QSignalSpy answers(host.get(), &TPageHost::javascriptAnswered);
    host->notifyRefresh4call();
    QVERIFY(!answers.wait(200));
}

namespace {

// The project's queue-server simulator on ephemeral ports; ports() after start.
class Simulator {
public:
    explicit Simulator(const QStringList &arguments)
    {
        const QString script = qEnvironmentVariable("TELLARION_SOURCE_DIR") + "/tools/queue-sim/queue_sim.py";
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("python3", QStringList{script, "--bind", "127.0.0.1", "--control-port", "0"} + arguments);
        if (!m_process.waitForStarted(5000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {}
        const QByteArray line = m_process.readLine();
        if (line.startsWith("READY "))
            m_ready = QJsonDocument::fromJson(line.mid(6)).object();
    }
    ~Simulator()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return !m_ready.isEmpty(); }
    int port(const char *listener) const { return m_ready["ports"][listener].toInt(); }

    void control(const QByteArray &name, const QByteArray &json)
    {
        QNetworkRequest request(QUrl(m_ready["control"].toString() + name));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(m_network.post(request, json));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
    }

private:
    QProcess m_process;
    QJsonObject m_ready;
    QNetworkAccessManager m_network;
};

} // namespace

void TestPageHost::simulatorFlow_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("local") << "local";
    QTest::newRow("cloud") << "YUN_MODE";
}

// The whole flow against the simulator's own pages: the page opens, learns
// the identity, the cloud page is logged in, refreshes reach the page and a
// new customer sounds the call.
void TestPageHost::simulatorFlow()
{
    QFETCH(QString, mode);
    const bool cloud = mode == "YUN_MODE";
    Simulator sim(cloud ? QStringList{"--mode", "cloud", "--cloud-port", "0", "--port80", "0"}
                        : QStringList{"--mode", "local", "--http-port", "0", "--channel-port", "0",
                                      "--port80", "off"});
    if (!sim.ready())
        QSKIP("the simulator does not start (python3 and tools/queue-sim needed)");
    runMode = mode;
    if (cloud)
        globalDomain = "127.0.0.1:" + QString::number(sim.port("cloud"));
    else
        gserverPort = QString::number(sim.port("http"));
    gwindowCode = "W01";
    Config::setUser("staff01");
    Config::setPassword("123456");

    TPageHost host;
    host.resize(800, 600);
    host.show();
    QSignalSpy inits(&host, &TPageHost::initRequested);
    QSignalSpy calls(&host, &TPageHost::nativeFunctionCalled);
    host.loadWebAfterLogin();
    QVERIFY(host.createBrowser());
    const QString calling = cloud ? "cloud-calling" : "local-calling";
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(host, "window.__sim && __sim.ready && __sim.page").toString() == calling, 20000);
    QCOMPARE(evalValue(host, "__sim.identity").toString(), kIdentity);
    QCOMPARE(evalValue(host, "__sim.inClient").toBool(), true);
    if (cloud) {
        QCOMPARE(inits.size(), 1);
        const QJsonObject login = evalValue(host, "__sim.lastBridgeLogin").toObject();
        QCOMPARE(login["user"].toString(), QString("staff01"));
        QCOMPARE(login["password"].toString(), QString("123456"));
        QCOMPARE(evalValue(host, "__sim.token").toString(), QString("tok123"));
        host.notifyRefreshRemain();
        QTRY_COMPARE_WITH_TIMEOUT(evalValue(host, "__sim.processQueueChangeCount").toInt(), 1, 10000);
    } else {
        QCOMPARE(inits.size(), 0);
        host.notifyRefresh4call();
        QTRY_COMPARE_WITH_TIMEOUT(evalValue(host, "__sim.refreshCount4call").toInt(), 1, 10000);
    }

    sim.control("addCustomer", R"({"push": false})");
    cloud ? host.notifyRefreshRemain() : host.notifyRefresh4addQueue();
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(host, "__sim.notifyNewWaitorCount").toInt() >= 1, 10000);
    QVERIFY(calls.contains(QVariantList{"nativeRequestNotifyNewWaitor"}));
}

int main(int argc, char **argv)
{
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The stored password's key stays with this test.
    qputenv("XDG_DATA_HOME", (AppPaths::exeDir() + "/data").toUtf8());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestPageHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagehost.moc"
