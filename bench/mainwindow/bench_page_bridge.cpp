// Page bridge latency, both ways, over 1,000 calls each:
//  - client to page: invokeJavascript until the page's function runs;
//  - page to client: a frame's native call until the native handler runs;
// plus the round trip (invokeJavascript until the page's native call is
// handled), which needs no clock shared with the renderer.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/mainwindow/bench_page_bridge [calls]
//
// One-way figures compare the client's wall clock with the page's
// performance.timeOrigin + performance.now(), which Chromium coarsens to
// about 0.1 ms.
#include "PageServer.h"
#include "Session.h"
#include "TPageHost.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

double nowUs()
{
    using namespace std::chrono;
    return duration<double, std::micro>(system_clock::now().time_since_epoch()).count();
}

const QByteArray kPage = R"(<!doctype html><html><body><script>
const t = () => (performance.timeOrigin + performance.now()) * 1000;
window.arrived = [];
window.sent = [];
function mark(sentAt) { arrived.push(t() - sentAt); }
function echo() { nativeRequestNotifyNewWaitor(); }
function callNative(count) {
  let i = 0;
  const step = () => {
    if (i++ >= count) return;
    sent.push(t());
    nativeRequestNotifyNewWaitor();
    setTimeout(step, 1);
  };
  step();
}
</script></body></html>)";

void report(const char *what, QVector<double> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[qMin(us.size() - 1, qsizetype(q * us.size()))] / 1000.0; };
    std::printf("%-34s n=%lld  median %.3f ms  p99 %.3f ms  max %.3f ms\n", what,
                static_cast<long long>(us.size()), at(0.5), at(0.99), us.last() / 1000.0);
}

QString answerOf(TPageHost &host, const QString &script)
{
    QSignalSpy answers(&host, &TPageHost::javascriptAnswered);
    host.invokeJavascript(script);
    while (answers.isEmpty())
        answers.wait(5000);
    return answers.first().at(1).toString();
}

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;

    PageServer server(QHostAddress("127.0.0.1"));
    server.route("/callManager/index.do", kPage);
    runMode = "LOCAL";
    globalDomain = "127.0.0.1";
    gserverPort = QString::number(server.port());
    gwindowCode = "01";
    sysVersion = "20210202";
    clientIdentity = "127.0.0.1-BENCH";

    TPageHost host;
    host.resize(800, 600);
    host.show();
    host.loadWebAfterLogin();
    host.createBrowser();
    QSignalSpy loaded(host.findChild<QWebEngineView *>(), &QWebEngineView::loadFinished);
    if (!loaded.wait(30000))
        return 1;

    // Client to page, one call at a time.
    for (int i = 0; i < calls; ++i)
        answerOf(host, QStringLiteral("mark(%1)").arg(nowUs(), 0, 'f', 1));
    QVector<double> toPage;
    for (const auto v : QJsonDocument::fromJson(answerOf(host, "JSON.stringify(arrived)").toUtf8()).array())
        toPage << v.toDouble();

    // Round trip: the script runs, the page calls back.
    QVector<double> roundTrip;
    double start = 0;
    auto handled = QObject::connect(&host, &TPageHost::nativeFunctionCalled, [&] { roundTrip << nowUs() - start; });
    for (int i = 0; i < calls; ++i) {
        const auto before = roundTrip.size();
        start = nowUs();
        host.invokeJavascript("echo()");
        while (roundTrip.size() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(handled);

    // Page to client: the page calls, spaced by its own timer.
    QVector<double> handledAt;
    QObject::connect(&host, &TPageHost::nativeFunctionCalled, [&] { handledAt << nowUs(); });
    host.invokeJavascript(QStringLiteral("callNative(%1)").arg(calls));
    while (handledAt.size() < calls)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QJsonArray sent = QJsonDocument::fromJson(answerOf(host, "JSON.stringify(sent)").toUtf8()).array();
    QVector<double> toClient;
    for (int i = 0; i < calls; ++i)
        toClient << handledAt[i] - sent[i].toDouble();

    report("invokeJavascript -> page function", toPage);
    report("page native call -> handler", toClient);
    report("round trip (client clock only)", roundTrip);
    return 0;
}
