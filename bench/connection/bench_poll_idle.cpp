// Poll loop at rest: the client's CPU use while its notification polling
// runs against the queue-server simulator answering status 1 at once, so
// that one poll goes out each second.
//
//   build/bench/connection/bench_poll_idle [seconds, default 300]
//
// Runs the simulator from the source tree on 127.0.6.7 (port 80: root).
#include "Http.h"
#include "Json.h"
#include "Session.h"
#include "TDM.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// User plus system time of this process across all its threads. RUSAGE_SELF leaves child processes
// out, so the simulator's own CPU use does not enter the figure.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral("python3"), {QStringLiteral(TELLARION_SOURCE_DIR "/tools/queue-sim/queue_sim.py"), "--mode",
                                          "cloud", "--bind", "127.0.6.7", "--poll-hold", "0", "--control-port", "0"});
    QByteArray ready;
    // The ready line may arrive in pieces, so output is gathered up to the newline. The 15 s limit
    // holds for each wait, and a wait that fails ends the loop with whatever came.
    while (!ready.contains('\n') && sim.waitForReadyRead(15000))
        ready += sim.readAllStandardOutput();
    // Skips the six characters of "READY "; that they were there is checked next, together with
    // the parse.
    const std::optional<Json::Value> state = Json::parseFirst(ready.mid(6));
    if (!ready.startsWith("READY ") || !state) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const QByteArray control = QByteArray::fromStdString(state->value("control", std::string()));

    Session session;
    session.setRunMode(QStringLiteral("YUN_MODE"));
    session.setGhttpSchema(QStringLiteral("http://"));
    session.setGlobalDomain(QStringLiteral("127.0.6.7"));
    session.setGserverPort(QStringLiteral("80"));
    session.setQueueToken(QStringLiteral("simtoken0001"));
    session.setClientIdentity(QStringLiteral("127.0.0.1-00000000"));
    TDM dm(session);
    dm.startServer();

    // The first seconds (start-up, first connection) are not counted.
    double cpuAtStart = 0;
    QElapsedTimer wall;
    // Runs inside app.exec(). The stop timer is armed only here, so the measured span starts with
    // the baseline: with 300, the loop runs about 303 s and elapsed is about 300.
    QTimer::singleShot(3000, [&] {
        cpuAtStart = cpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    });
    app.exec();
    // Read before the records request below, whose own work would otherwise be counted.
    const double cpu = cpuSeconds() - cpuAtStart;
    const double elapsed = double(wall.elapsed()) / 1000;

    Http::Request request;
    request.url = control + "records?kind=http_request&path=/index.php";
    const auto records = Json::parseFirst(Http::get(request).body);
    // Counts from start-up, the uncounted first seconds included; an answer that does not parse
    // gives 0.
    const size_t polls = records ? records->at("records").size() : 0;
    // For example, 0.6 s of CPU over 300 s prints as 0.200 %.
    std::printf("poll loop at rest: %.1f s, %zu polls in all, CPU %.3f s = %.3f %% of one core\n", elapsed, polls,
                cpu, 100 * cpu / elapsed);
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
