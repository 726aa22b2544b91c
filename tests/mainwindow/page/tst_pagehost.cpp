/*
 * Runs a TPageHost through its whole life against local servers: start address and caption,
 * scripts, navigation, clicks, downloads, a killed renderer, and a page that closes itself. Tests
 * that look at the time before the browser exists build the host themselves, calling
 * loadWebAfterLogin() and then createBrowser(); the others get a loaded one from openHost().
 * Results are read from three sides: the host's signals, the requests the server recorded, and
 * values evaluated in the page. The renderer tests kill the real process and replace the host's
 * clock, so that the limit on reloads can be tested without waiting a minute. The last test runs
 * the same host against a simulator started as a separate process.
 */
#include "AppPaths.h"
#include "Config.h"
#include "PageBridge.h"
#include "PageHostFixture.h"
#include "Places.h"

#include <QApplication>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QWebEngineHistory>

#include <csignal>

namespace {

// A real click on the page's surface, pressed long enough for the renderer.
void clickPage(TPageHost &host, Qt::MouseButton button, QPoint at)
{
    // The web view hands input to an inner widget, its focus proxy; mouse events sent to the view
    // itself would not reach the page.
    QWidget *surface = viewOf(host)->focusProxy();
    // A failed check returns from this helper only; the calling test goes on, with the failure
    // recorded.
    QVERIFY(surface);
    QTest::mouseMove(surface, at);
    QTest::mousePress(surface, button, {}, at);
    QTest::mouseRelease(surface, button, {}, at, 50);
}

// Clicks until `happened`: a page just loaded may not take its first input yet.
template <typename Predicate>
bool clickPageUntil(TPageHost &host, Qt::MouseButton button, QPoint at, Predicate happened)
{
    // Makes at most ten attempts and waits up to a second after each. The page may receive more
    // than one click, so predicates have to accept a state or a count above zero, not an exact
    // number of clicks.
    for (int attempt = 0; attempt < 10; ++attempt) {
        clickPage(host, button, at);
        if (QTest::qWaitFor(happened, 1000))
            return true;
    }
    return false;
}

} // namespace

class TestPageHost : public QObject, PageHostFixture {
    Q_OBJECT

private slots:
    void initTestCase() { startServers(); }
    void init() { resetSession(); }

    void captionAndStartAddress_data();
    void captionAndStartAddress();
    void engineStartedAheadOfTheBrowser();
    void refreshScripts();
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
    void killRenderer(TPageHost &host);
};

// Kills the renderer the hard way, as a crash would end it. The host hears of it later through the
// event loop, so callers wait for the effect.
void TestPageHost::killRenderer(TPageHost &host)
{
    const qint64 pid = viewOf(host)->page()->renderProcessPid();
    // The process id is 0 when there is no renderer, and kill() with 0 would signal the test's own
    // process group.
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
}

void TestPageHost::captionAndStartAddress_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("windowCode");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("local") << "LOCAL" << "03" << QByteArray("/callManager/index.do?windowCode=03&version=20210202");
    // The cloud address leaves the window code out, so the 03 of this row must not show up in it.
    QTest::newRow("cloud") << "YUN_MODE" << "03"
                           << QByteArray("/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=20210202");
    // Form encoding of the query value: & becomes %26, the space +, # %23, + %2B and % %25. Left
    // raw, the & would start a new parameter and the # would cut off the rest, version included.
    QTest::newRow("local, window code to encode")
        << "LOCAL" << "A&B #1+%" << QByteArray("/callManager/index.do?windowCode=A%26B+%231%2B%25&version=20210202");
}

void TestPageHost::captionAndStartAddress()
{
    QFETCH(QString, mode);
    QFETCH(QString, windowCode);
    QFETCH(QByteArray, target);
    m_session.setRunMode(mode);
    m_session.setGwindowCode(windowCode);
    if (mode == "YUN_MODE")
        m_session.setGlobalDomain(m_server->origin().mid(QString("http://").size()));
    TPageHost host(m_session);
    QSignalSpy captions(&host, &TPageHost::captionChanged);
    // Neither logs in nor loads anything visible yet: the host stays uninitialised until
    // createBrowser().
    host.loadWebAfterLogin();
    QCOMPARE(takeLog(), QStringList{"loadWebAfterLogin"});
    QVERIFY(!host.isInitialized());
    QVERIFY(host.createBrowser());
    QVERIFY(host.isInitialized());
    // A second call is refused while the browser exists.
    QVERIFY(!host.createBrowser());
    // Making the browser sends one caption, an empty one; the real caption follows once the page
    // loads.
    QCOMPARE(captions.size(), 1);
    QCOMPARE(captions.first().first().toString(), QString());

    // The page's own request; an earlier test's frames may still be loading.
    const QByteArray path = target.left(target.indexOf('?'));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requested(path), 20000);
    const auto requests = m_server->requests();
    // The result is dereferenced with no check for the end, which rests on the wait above having
    // seen this path.
    QCOMPARE(std::find_if(requests.cbegin(), requests.cend(),
                          [&](const auto &r) { return r.target.startsWith(path); })
                 ->target,
             target);
    QTRY_VERIFY_WITH_TIMEOUT(captions.size() >= 2, 20000);
    QCOMPARE(captions.last().first().toString(), QString("Orvane"));
    // The first title change may be the address, before the page's own
    // <title> is parsed, which would then replace the script's.
    QTRY_COMPARE_WITH_TIMEOUT(viewOf(host)->title(), QString("calling"), 20000);
    host.invokeJavascript("document.title = 'changed by the page'");
    QTRY_COMPARE_WITH_TIMEOUT(viewOf(host)->title(), QString("changed by the page"), 10000);
    // The view's title has followed the script, while the caption has not: the caption does not
    // mirror the page's title.
    QCOMPARE(captions.last().first().toString(), QString("Orvane"));
}

// The runtime started during the login is no browser yet; the browser made
// later opens the calling page as the first entry of its history (a page
// may close only a window of one entry) with its native functions.
void TestPageHost::engineStartedAheadOfTheBrowser()
{
    TPageHost host(m_session);
    host.resize(800, 600);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QSignalSpy captions(&host, &TPageHost::captionChanged);
    QSignalSpy answers(&host, &TPageHost::javascriptAnswered);
    host.prepareEngine();
    // The repeated call must leave the same state as a single one: no view and no initialised
    // browser.
    host.prepareEngine();
    QVERIFY(!host.isInitialized());
    QVERIFY(!host.findChild<QWebEngineView *>());
    host.invokeJavascript("1");
    // Leaves the event loop a second in which a late caption or script answer would arrive.
    QTest::qWait(1000);
    QVERIFY(captions.isEmpty());
    QVERIFY(answers.isEmpty());

    host.loadWebAfterLogin();
    QVERIFY(host.createBrowser());
    QCOMPARE(captions.size(), 1);
    QCOMPARE(captions.first().first().toString(), QString());
    // Making the spy after createBrowser() is early enough, because the load finishes only once
    // the event loop runs.
    QSignalSpy loaded(viewOf(host), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    QVERIFY(loaded.first().first().toBool());
    QVERIFY(m_server->requested("/callManager/index.do?windowCode=03&version=20210202"));
    QCOMPARE(viewOf(host)->history()->count(), 1);
    QCOMPARE(evalValue(host, "nativeFetchConfig()").toString(), PageBridge::fetchConfigAnswer(kIdentity));
    QTRY_COMPARE_WITH_TIMEOUT(captions.last().first().toString(), QString("Orvane"), 10000);
}

void TestPageHost::refreshScripts()
{
    auto host = openHost();
    QVERIFY(host);
    host->notifyRefresh4addQueue();
    host->notifyRefresh4call();
    host->notifyRefreshRemain();
    // Three different kinds asked for back to back all run, in the order of the calls.
    QTRY_COMPARE_WITH_TIMEOUT(evalValue(*host, "refreshes").toArray(),
                              (QJsonArray{"addQueue", "call", "remain"}), 10000);

    // A page without these functions: the failure stays in the page.
    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    host->invokeJavascript("location.href = '/plain.html'");
    QVERIFY(loaded.wait(20000));
    // Made after the navigation, so that it holds only the two answers given by the plain page.
    QSignalSpy answers(host.get(), &TPageHost::javascriptAnswered);
    host->notifyRefresh4addQueue();
    host->notifyRefreshRemain();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
    // A missing page function is reported as a failed answer, with nothing written to the log.
    for (const auto &answer : answers)
        QCOMPARE(answer.first().toBool(), false);
    QVERIFY(takeLog().isEmpty());
}

void TestPageHost::scriptsWithoutBrowserAreDropped()
{
    TPageHost host(m_session);
    QSignalSpy answers(&host, &TPageHost::javascriptAnswered);
    // This names the page to load but makes no browser, so every call below meets a host without a
    // view.
    host.loadWebAfterLogin();
    host.invokeJavascript("1");
    host.notifyRefresh4addQueue();
    host.notifyMoveOrResizeStarted();
    host.changeStaffClick();
    // wait() returns false when no signal came within 300 ms, which is the wanted outcome here.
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
    // Reads the last recorded request, so the staff-login page must not fetch anything further
    // after itself.
    QCOMPARE(m_server->requests().last().target, "/login/staffLoginWindow.do?channel=call&windowCode=03");
    QCOMPARE(viewOf(*host)->url().toString(),
             m_server->origin() + "/login/staffLoginWindow.do?channel=call&windowCode=03");
    // Changing staff may send captions or none at all; those it sends must keep the same text.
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

    // Focus on the element with the id `blank` proves that the click landed. Otherwise a click
    // that missed would pass for a refused window.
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
    // The page's own `menus` count shows that the right click arrived, so that the missing menu
    // means something.
    QVERIFY(clickPageUntil(*host, Qt::RightButton, QPoint(400, 300),
                           [&] { return evalValue(*host, "menus").toInt() > 0; }));
    QTest::qWait(500);
    // Looks both for a menu on screen and for one created under the host but not shown.
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(!host->findChild<QMenu *>());
}

void TestPageHost::movingClosesDropDowns()
{
    auto host = openHost("/select.html");
    QVERIFY(host);
    // Finds the open list among the top-level windows: a visible popup whose parent is the view.
    // It is looked up anew each time, as the widget may be gone once the list closes.
    const auto dropDown = [&]() -> QWidget * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowType() == Qt::Popup && w->isVisible() && w->parentWidget() == viewOf(*host))
                return w;
        return nullptr;
    };
    QVERIFY(clickPageUntil(*host, Qt::LeftButton, QPoint(100, 15), [&] { return dropDown() != nullptr; }));
    host->notifyMoveOrResizeStarted();
    QTRY_VERIFY_WITH_TIMEOUT(!dropDown(), 10000);
    // Closing the list must not pick an entry; the value stays as it was.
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
    // Removed beforehand, so that its presence later proves the host created it. The saved file is
    // removed too, or one left by an earlier run would satisfy the size check.
    QDir(Places::current().downloadDir()).removeRecursively();
    const QString chosen = AppPaths::exeDir() + "/saved/my-report.xls";
    QFile::remove(chosen);
    auto host = openHost();
    QVERIFY(host);
    QStringList proposed;
    bool directoryExisted = false;
    // Stands in for the file dialog. The returned path is where the download goes, and an empty
    // one cancels it.
    host->setSaveDialog([&](QWidget *, const QString &path) {
        proposed << path;
        // Looked at inside the callback, because the proposed directory has to exist by the time a
        // dialog would open in it.
        directoryExisted = QFileInfo(Places::current().downloadDir()).isDir();
        return accept ? chosen : QString();
    });
    host->invokeJavascript("location.href = '/report.xls'");
    QTRY_COMPARE_WITH_TIMEOUT(proposed.size(), 1, 10000);
    QCOMPARE(proposed.first(), AppPaths::exeDir() + "/download/report.xls");
    QVERIFY(directoryExisted);
    if (accept) {
        // The download goes on after the dialog has returned. A missing file has size 0, so the
        // wait ends only when all 14 bytes are there.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(chosen).size() == 14, 10000);
    } else {
        // An answer from the page gives a wrongly continued download the chance to leave traces
        // before the directory is checked.
        QCOMPARE(evalValue(*host, "1").toInt(), 1);
        QVERIFY(QDir(Places::current().downloadDir()).isEmpty());
        QVERIFY(!QFile::exists(chosen));
    }
    QVERIFY(QFileInfo(Places::current().downloadDir()).isDir());
    // The address that led to the download must not replace the calling page.
    QCOMPARE(viewOf(*host)->url().path(), QString("/callManager/index.do"));
}

void TestPageHost::killedRendererComesBack()
{
    auto host = openHost();
    QVERIFY(host);
    // The two values tell what survives: the cookie must outlast the renderer and go out with the
    // reload, while the variable must vanish with the old document.
    host->invokeJavascript("document.cookie = 'staff=logged-in'; window.marker = 1");
    QCOMPARE(evalValue(*host, "document.cookie").toString(), QString("staff=logged-in"));
    // Clears the requests of the first load, so that the one found below can only be the reload.
    m_server->clearRequests();
    takeLog();

    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    QElapsedTimer back;
    back.start();
    killRenderer(*host);
    // The killed page may report a failed load of its own, so the latest result is what counts,
    // and it must come within three seconds.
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
    // The clock reads `now` by reference, in milliseconds; raising the variable moves the host's
    // time forward.
    host->setClock([&] { return now; });
    for (int death = 1; death <= 3; ++death) {
        // A new spy for each death, or the success of the previous reload would end the wait at
        // once.
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        killRenderer(*host);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
        QCOMPARE(evalValue(*host, "results.main.fetch").toString(), PageBridge::fetchConfigAnswer(kIdentity));
        // The deaths fall at 1000000, 1015000 and 1030000, and the fourth at 1045000, which is 45
        // seconds after the first.
        now += 15000;
    }
    QCOMPARE(takeLog().size(), 3);

    // The fourth death within the minute: no reload, the message instead.
    m_server->clearRequests();
    killRenderer(*host);
    QPushButton *retry = nullptr;
    // The button does not exist until the message is shown, so the search is part of the polled
    // condition and leaves its result in `retry`.
    QTRY_VERIFY_WITH_TIMEOUT((retry = host->findChild<QPushButton *>()) && retry->isVisible(), 10000);
    QCOMPARE(retry->text(), QString("重试"));
    QVERIFY(!viewOf(*host)->isVisible());
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith("不再自动载入"), qPrintable(log.first()));
    // With the request list emptied before the kill, any reload attempt would show here.
    QVERIFY(m_server->requests().isEmpty());

    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    // Pressing the button loads the page even though the limit has been reached, and brings the
    // view back in place of the message.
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
    // With time standing still, three deaths at one instant use up the reloads and the fourth
    // brings the message.
    host->setClock([] { return qint64(1000000); });
    for (int death = 1; death <= 3; ++death) {
        QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
        killRenderer(*host);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
    }
    killRenderer(*host);
    QTRY_VERIFY_WITH_TIMEOUT(!viewOf(*host)->isVisible(), 10000);

    // Made only after the message is up, so that loads from the earlier deaths cannot satisfy the
    // wait.
    QSignalSpy loaded(viewOf(*host), &QWebEngineView::loadFinished);
    host->changeStaffClick();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().first().toBool(), 10000);
    QVERIFY(viewOf(*host)->isVisible());
    QCOMPARE(viewOf(*host)->url().path(), QString("/login/staffLoginWindow.do"));
    // The page loaded into the restarted renderer must have the native functions as well.
    QCOMPARE(evalValue(*host, "typeof nativeCall4login").toString(), QString("function"));
}

void TestPageHost::pageClosesItself()
{
    auto host = openHost();
    QVERIFY(host);
    QSignalSpy closed(host.get(), &TPageHost::browserClosed);
    host->invokeJavascript("window.close()");
    QVERIFY(closed.wait(10000));
    // After closing itself the page leaves the host as it was before createBrowser(): no view, and
    // scripts are dropped without an answer.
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
    // Starts the process and blocks until it prints its first line, "READY " followed by a JSON
    // object. On any failure `m_ready` stays empty, and ready() tells the caller so.
    explicit Simulator(const QStringList &arguments)
    {
        const QString script = qEnvironmentVariable("TELLARION_SOURCE_DIR") + "/tools/queue-sim/queue_sim.py";
        // Error output goes through to the test's own, which leaves standard output to the line
        // that is parsed.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("python3", QStringList{script, "--bind", "127.0.0.1", "--control-port", "0"} + arguments);
        if (!m_process.waitForStarted(5000))
            return;
        // Ends when a whole line is there, or when ten seconds pass without output or the process
        // exits.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {}
        const QByteArray line = m_process.readLine();
        if (line.startsWith("READY "))
            m_ready = QJsonDocument::fromJson(line.mid(6)).object();
    }
    // Asks the process to end and waits up to five seconds; the QProcess destructor then kills one
    // that is still running.
    ~Simulator()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return !m_ready.isEmpty(); }
    // An unknown listener name gives 0, not an error.
    int port(const char *listener) const { return m_ready["ports"][listener].toInt(); }

    // Posts a command and waits for the reply, so the simulator has answered it when this returns.
    // The name is appended to the control address as it stands.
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
    // Port 0 lets the system choose a free one, so the real numbers have to be read back with
    // port() after the start.
    Simulator sim(cloud ? QStringList{"--mode", "cloud", "--cloud-port", "0", "--port80", "0"}
                        : QStringList{"--mode", "local", "--http-port", "0", "--channel-port", "0",
                                      "--port80", "off"});
    if (!sim.ready())
        QSKIP("the simulator does not start (python3 and tools/queue-sim needed)");
    m_session.setRunMode(mode);
    // The cloud address is one host and port setting, while local mode takes the port alone.
    if (cloud)
        m_session.setGlobalDomain("127.0.0.1:" + QString::number(sim.port("cloud")));
    else
        m_session.setGserverPort(QString::number(sim.port("http")));
    m_session.setGwindowCode("W01");
    Config::setUser("staff01");
    Config::setPassword("123456");

    TPageHost host(m_session);
    host.resize(800, 600);
    host.show();
    QSignalSpy inits(&host, &TPageHost::initRequested);
    QSignalSpy calls(&host, &TPageHost::nativeFunctionCalled);
    host.loadWebAfterLogin();
    QVERIFY(host.createBrowser());
    const QString calling = cloud ? "cloud-calling" : "local-calling";
    // The && chain keeps the script from throwing while `__sim` is not there yet, and it yields
    // the page name once ready is set. In cloud mode the name must be that of the calling page,
    // past the login.
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(host, "window.__sim && __sim.ready && __sim.page").toString() == calling, 20000);
    QCOMPARE(evalValue(host, "__sim.identity").toString(), kIdentity);
    QCOMPARE(evalValue(host, "__sim.inClient").toBool(), true);
    if (cloud) {
        // The cloud page logs in through the bridge exactly once; the local page, in the other
        // branch, does not ask for a login.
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

    // The customer is added with push set to false and the refresh is then given by hand, so the
    // page's reaction does not depend on a channel connection.
    sim.control("addCustomer", R"({"push": false})");
    cloud ? host.notifyRefreshRemain() : host.notifyRefresh4addQueue();
    // At least one, because the page may sound the call more than once.
    QTRY_VERIFY_WITH_TIMEOUT(evalValue(host, "__sim.notifyNewWaitorCount").toInt() >= 1, 10000);
    QVERIFY(calls.contains(QVariantList{"nativeRequestNotifyNewWaitor"}));
}

int main(int argc, char **argv)
{
    preparePageTestProcess();
    QApplication app(argc, argv);
    TestPageHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagehost.moc"
