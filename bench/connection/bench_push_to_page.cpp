// Push to page: the time from a queue server writing an "addQueue" message
// on the message channel to the calling page's notifyRefresh4addQueue()
// having run, beside a WebSocket message delivered straight into the same
// page engine, in the same run. Both page handlers change the page title;
// the time ends when the title change is back in the client, so both paths
// carry the same return trip.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/connection/bench_push_to_page [events]
#include "BenchStats.h"
#include "Session.h"
#include "TDM.h"
#include "TPageHost.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QHostAddress kHost(QStringLiteral("127.0.6.8"));
constexpr quint16 kPagePort = 8088;
constexpr quint16 kWebSocketPort = 8089;

const QByteArray kPage = R"(<!doctype html><html><head><title>start</title><script>
var n = 0;
function notifyRefresh4addQueue() { document.title = 'push ' + (++n); return n; }
function notifyRefresh4call() { return 0; }
var ws = new WebSocket('ws://127.0.6.8:8089/');
ws.onopen = function () { document.title = 'open'; };
ws.onmessage = function () { document.title = 'ws ' + (++n); };
</script></head><body>push to page</body></html>)";

// Serves the page for every request, one answer per connection.
void servePage(QTcpServer &server)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                              + QByteArray::number(kPage.size()) + "\r\nConnection: close\r\n\r\n" + kPage);
                socket->disconnectFromHost();
            });
        }
    });
}

// The server side of one WebSocket connection, enough to send text frames.
QTcpSocket *acceptWebSocket(QTcpServer &server)
{
    if (!waitFor([&] { return server.hasPendingConnections(); }, 30000))
        return nullptr;
    QTcpSocket *socket = server.nextPendingConnection();
    QByteArray request;
    if (!waitFor([&] { return (request += socket->readAll()).contains("\r\n\r\n"); }, 10000))
        return nullptr;
    const qsizetype at = request.indexOf("Sec-WebSocket-Key: ");
    const QByteArray key = request.mid(at + 19).split('\r').first();
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

struct Stats {
    double median = 0, p99 = 0;
};

Stats stats(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int events = argc > 1 ? std::max(kMinAlternations, std::atoi(argv[1])) : 1000;

    QTcpServer pageServer, webSocketServer, channelServer;
    if (!pageServer.listen(kHost, kPagePort) || !webSocketServer.listen(kHost, kWebSocketPort)
        || !channelServer.listen(kHost, TDM::kMessagePort)) {
        std::fprintf(stderr, "cannot listen on 127.0.6.8\n");
        return 1;
    }
    servePage(pageServer);

    Session session;
    session.setRunMode(QStringLiteral("local"));
    session.setGlobalDomain(kHost.toString());
    session.setGserverPort(QString::number(kPagePort));
    session.setGwindowCode(QStringLiteral("W01"));
    session.setProductName(QStringLiteral("Orvane"));

    TDM dm(session);
    TPageHost host(session);
    QObject::connect(&dm, &TDM::refresh4addQueue, &host, &TPageHost::notifyRefresh4addQueue);

    dm.startServer();
    if (!waitFor([&] { return channelServer.hasPendingConnections(); }, 10000))
        return 1;
    QTcpSocket *channel = channelServer.nextPendingConnection();
    channel->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    host.resize(800, 600);
    host.show();
    host.loadWebAfterLogin();
    host.createBrowser();
    QTcpSocket *webSocket = acceptWebSocket(webSocketServer);
    if (!webSocket) {
        std::fprintf(stderr, "the page did not open its WebSocket\n");
        return 1;
    }
    waitFor([&] { return false; }, 1000); // the page settles

    // Event-driven: the loop ends with the caption change itself, and the
    // time is taken there, not after the rest of that pass of the event
    // loop (our script's answer comes right behind the title).
    const auto measure = [&](const std::function<void()> &send) {
        QEventLoop loop;
        QElapsedTimer timer;
        double ms = -1;
        const QMetaObject::Connection arrived = QObject::connect(&host, &TPageHost::captionChanged, &loop, [&] {
            if (ms < 0)
                ms = double(timer.nsecsElapsed()) / 1e6;
            loop.quit();
        });
        // A timer of the measurement's own: a single-shot one would outlive
        // it by 5 s, and thousands of live timers make every timer start
        // and stop on the main thread (Qt's and the browser's) slow.
        QTimer lost;
        lost.setSingleShot(true);
        QObject::connect(&lost, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        lost.start(5000);
        timer.start();
        send();
        const bool timedOut = loop.exec() != 0;
        QObject::disconnect(arrived);
        return timedOut ? -1.0 : ms;
    };
    const auto pushMessage = [&] { channel->write(R"({"action":"addQueue","queueId":2,"number":"A002","waitCount":2})"); channel->flush(); };
    const auto webSocketMessage = [&] { webSocket->write(QByteArray("\x81\x01x", 3)); webSocket->flush(); };

    for (int i = 0; i < 50; ++i) // warm-up
        measure(pushMessage), measure(webSocketMessage);
    std::vector<double> push, ws;
    for (int i = 0; i < events; ++i) {
        // Each goes first every other time.
        if (i % 2)
            push.push_back(measure(pushMessage)), ws.push_back(measure(webSocketMessage));
        else
            ws.push_back(measure(webSocketMessage)), push.push_back(measure(pushMessage));
    }
    if (std::count(push.begin(), push.end(), -1.0) || std::count(ws.begin(), ws.end(), -1.0)) {
        std::fprintf(stderr, "some events were lost\n");
        return 1;
    }
    const Stats p = stats(push), w = stats(ws);
    std::printf("%d events each\n", events);
    std::printf("message channel to page: median %.3f ms, p99 %.3f ms\n", p.median, p.p99);
    std::printf("WebSocket to page:       median %.3f ms, p99 %.3f ms\n", w.median, w.p99);
    std::printf("message channel over WebSocket: median %.2f, p99 %.2f\n", p.median / w.median, p.p99 / w.p99);

    // A flood of 100,000 pushes in 20 writes: the page runs a handful of
    // refreshes, and the client's resident memory comes back down.
    const auto residentMb = [] {
        long pages = 0, resident = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(statm);
        }
        return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    const auto pageRuns = [&] {
        QEventLoop loop;
        int runs = -1;
        const QMetaObject::Connection answered = QObject::connect(
            &host, &TPageHost::javascriptAnswered, &loop, [&](bool, const QString &text) {
                if (text.startsWith('#')) {
                    runs = text.mid(1).toInt();
                    loop.quit();
                }
            });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        host.invokeJavascript(QStringLiteral("'#' + n"));
        loop.exec();
        QObject::disconnect(answered);
        return runs;
    };
    int pushed = 0;
    QObject::connect(&dm, &TDM::refresh4addQueue, &host, [&pushed] { ++pushed; });
    const double before = residentMb();
    const int runsBefore = pageRuns();
    const QByteArray write = QByteArray(R"({"action":"addQueue"})").repeated(5000);
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < 20; ++i)
        channel->write(write);
    channel->flush();
    waitFor([&] { return pushed >= 100000; }, 120000);
    const double floodMs = double(flood.nsecsElapsed()) / 1e6;
    const double during = residentMb();
    waitFor([] { return false; }, 10000);
    const int runs = pageRuns() - runsBefore;
    std::printf("flood: %d pushes taken in %.0f ms, %d page runs; resident %.0f MB before, %.0f MB after the flood,"
                " %.0f MB 10 s later\n",
                pushed, floodMs, runs, before, during, residentMb());
    printRatio("push_to_page", push, ws);
    return 0;
}
