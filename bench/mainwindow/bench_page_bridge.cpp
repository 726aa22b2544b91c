// Page bridge round trip, side by side with Qt's own way into a page:
//  - ours: invokeJavascript("echo()") until the page's call of a native
//    function has reached the handler (nativeFunctionCalled);
//  - the peer: a QWebChannel round trip in the same page of the same engine,
//    a signal of a published object whose page handler calls the object's
//    slot, until the slot runs.
// Both are timed on the client's monotonic clock alone, one of each in turn.
//
//   QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu xvfb-run -a -s "-screen 0 1920x1080x24" \
//       build/bench/mainwindow/bench_page_bridge [calls]
//
// There is no one-way figure: each direction would compare the client's
// clock with the renderer's performance.now(), another process's clock that
// Chromium coarsens and jitters by about 0.1 ms and whose origin the client
// cannot read; such a figure came out longer than the whole round trip.
#include "BenchStats.h"
#include "PageServer.h"
#include "Session.h"
#include "TPageHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QByteArray kPage = R"(<!doctype html><html><head><script src="/qwebchannel.js"></script><script>
function echo() { nativeRequestNotifyNewWaitor(); }
new QWebChannel(qt.webChannelTransport, function (channel) {
  const bench = channel.objects.bench;
  bench.ping.connect(function () { bench.pong(); });
  document.title = 'channel ready';
});
</script></head><body>bridge</body></html>)";

// The object the page reaches through the web channel.
class ChannelPeer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void ping();
    void ponged();
public slots:
    void pong() { emit ponged(); }
};

void report(const char *what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))] / 1000.0; };
    std::printf("%-34s n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, us.size(), at(0.5), at(0.99),
                us.back() / 1000.0);
}

// Runs `start` and waits until `arrived` has been emitted once more; the
// time in microseconds, or -1 after 5 s without it. The time is taken in
// the signal: whatever else the same pass of the event loop handles after
// it (our script's answer, say) is not part of the trip.
template <typename Signal>
double roundTrip(const typename QtPrivate::FunctionPointer<Signal>::Object *sender, Signal arrived,
                 const std::function<void()> &start)
{
    double us = -1;
    QElapsedTimer timer;
    const QMetaObject::Connection c = QObject::connect(sender, arrived, [&] {
        if (us < 0)
            us = double(timer.nsecsElapsed()) / 1e3;
    });
    timer.start();
    start();
    while (us < 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
    return us;
}

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(kMinAlternations, QByteArray(argv[1]).toInt()) : 1000;

    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Qt's qwebchannel.js is not in the resources\n");
        return 1;
    }
    PageServer server(QHostAddress("127.0.0.1"));
    server.route("/callManager/index.do", kPage);
    server.route("/qwebchannel.js", channelScript.readAll(), "text/javascript");
    Session session;
    session.setRunMode("LOCAL");
    session.setGlobalDomain("127.0.0.1");
    session.setGserverPort(QString::number(server.port()));
    session.setGwindowCode("01");
    session.setClientIdentity("127.0.0.1-BENCH");

    TPageHost host(session);
    host.resize(800, 600);
    host.show();
    host.loadWebAfterLogin();
    host.createBrowser();
    auto *view = host.findChild<QWebEngineView *>();
    ChannelPeer peer;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("bench"), &peer);
    view->page()->setWebChannel(&channel);
    if (!QSignalSpy(view, &QWebEngineView::loadFinished).wait(30000))
        return 1;
    // The transport is there for documents made after the channel was set.
    QSignalSpy ready(view->page(), &QWebEnginePage::titleChanged);
    view->reload();
    while (view->title() != QLatin1String("channel ready"))
        if (!ready.wait(30000)) {
            std::fprintf(stderr, "the page's web channel did not come up\n");
            return 1;
        }

    const auto ours = [&] {
        return roundTrip(&host, &TPageHost::nativeFunctionCalled, [&] { host.invokeJavascript("echo()"); });
    };
    const auto theirs = [&] { return roundTrip(&peer, &ChannelPeer::ponged, [&] { emit peer.ping(); }); };
    for (int i = 0; i < 100; ++i) // warm-up
        ours(), theirs();
    std::vector<double> bridge, webChannel;
    for (int i = 0; i < calls; ++i) {
        // Each goes first every other time.
        if (i % 2)
            bridge.push_back(ours()), webChannel.push_back(theirs());
        else
            webChannel.push_back(theirs()), bridge.push_back(ours());
    }
    if (std::count(bridge.begin(), bridge.end(), -1.0) || std::count(webChannel.begin(), webChannel.end(), -1.0)) {
        std::fprintf(stderr, "some round trips were lost\n");
        return 1;
    }
    report("round trip, page bridge", bridge);
    report("round trip, QWebChannel", webChannel);
    printRatio("bridge_round_trip", bridge, webChannel);
    return 0;
}

#include "bench_page_bridge.moc"
