#pragma once

// The world the page tests share: the calling page, its frames and a page of
// another host, served on two loopback addresses; the session each test
// starts from; a page host opened there and the value of a script in it.

#include "AppPaths.h"
#include "PageServer.h"
#include "Places.h"
#include "Session.h"
#include "TestSupport.h"
#include "TPageHost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <optional>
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

// The session each test starts from, the page's server on `serverPort`.
void resetPageSession(Session &session, quint16 serverPort)
{
    session.setRunMode("LOCAL");
    session.setGlobalDomain("127.0.0.1");
    session.setGserverPort(QString::number(serverPort));
    session.setGwindowCode("03");
    session.setGhttpSchema("http://");
    session.setQueueToken("tok123");
    session.setClientIdentity(kIdentity);
    session.setProductName("Orvane");
}

} // namespace

class PageHostFixture {
protected:
    // For initTestCase: the servers and their pages.
    void startServers()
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

    // For init: the session each test starts from, nothing requested yet.
    void resetSession()
    {
        resetPageSession(m_session, m_server->port());
        m_server->clearRequests();
        takeLog();
    }

    std::unique_ptr<TPageHost> openHost(const QString &path = "/callManager/index.do")
    {
        auto host = std::make_unique<TPageHost>(m_session);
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
    QString evalJson(TPageHost &host, const QString &expression)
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

    QJsonValue evalValue(TPageHost &host, const QString &expression)
    {
        const QByteArray json = "[" + evalJson(host, expression).toUtf8() + "]";
        return QJsonDocument::fromJson(json).array().at(0);
    }

    Session m_session;
    std::unique_ptr<PageServer> m_server;
    std::unique_ptr<PageServer> m_crossServer;
};

// What a page test's main does before its QApplication.
inline void preparePageTestProcess()
{
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The stored password's key stays with this test.
    qputenv("XDG_DATA_HOME", (AppPaths::exeDir() + "/data").toUtf8());
    Places::forget();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
