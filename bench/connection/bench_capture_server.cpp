// Capture file server benchmark: wrk with 64 and with 256 connections on a
// 200 KB JPEG, against the client's file server (its idle-connection limits
// on) and against nginx serving the same file on the same machine, taking
// turns in the same run: requests per second, medians of the rounds.
//
//   build/bench/connection/bench_capture_server [seconds per wrk run, 5] [rounds, 5] [server CPUs, 2]
//
// Both servers run on the same few processors, as many nginx workers as
// ours has threads, and wrk on others of its own: on a shared machine
// neither server then takes processors from wrk or from the other, and
// the load wrk can make is more than either can serve.
//
// Needs the Debian packages wrk and nginx.
#include "BenchStats.h"
#include "CaptureFileServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <utility>
#include <vector>

#include <sched.h>

namespace {

// Not the server's own port, which the tests take.
constexpr quint16 kOurPort = 10097;

// wrk takes twice the server's processors, a thread on each.
constexpr int kWrkShare = 2;

struct CpuSplit {
    cpu_set_t server;
    cpu_set_t wrk;
    QString serverList;
    QString wrkList;
    int wrkThreads = 0;
};

// The last processors this process may use go to the servers, those before
// them to wrk.
bool splitCpus(int serverCpus, CpuSplit &split)
{
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0)
        return false;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &usable))
            cpus.push_back(cpu);
    }
    const int wrkCpus = serverCpus * kWrkShare;
    if (int(cpus.size()) < serverCpus + wrkCpus)
        return false;
    CPU_ZERO(&split.server);
    CPU_ZERO(&split.wrk);
    QStringList serverList, wrkList;
    for (int i = 0; i < serverCpus + wrkCpus; ++i) {
        const int cpu = cpus[cpus.size() - 1 - size_t(i)];
        CPU_SET(cpu, i < serverCpus ? &split.server : &split.wrk);
        (i < serverCpus ? serverList : wrkList).prepend(QString::number(cpu));
    }
    split.serverList = serverList.join(u',');
    split.wrkList = wrkList.join(u',');
    split.wrkThreads = wrkCpus;
    return true;
}

struct Figures {
    double requestsPerSecond = 0;
    QString p99;
    QString transfer;
};

Figures runWrk(const QString &url, int connections, int seconds, const CpuSplit &cpus)
{
    QProcess wrk;
    wrk.setChildProcessModifier([&cpus] { ::sched_setaffinity(0, sizeof cpus.wrk, &cpus.wrk); });
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t%1").arg(cpus.wrkThreads), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), "--latency", url});
    wrk.waitForFinished(-1);
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    Figures figures;
    figures.requestsPerSecond = QRegularExpression(R"(Requests/sec:\s+([\d.]+))").match(out).captured(1).toDouble();
    figures.p99 = QRegularExpression(R"(\s99%\s+(\S+))").match(out).captured(1);
    figures.transfer = QRegularExpression(R"(Transfer/sec:\s+(\S+))").match(out).captured(1);
    if (figures.requestsPerSecond == 0)
        std::fprintf(stderr, "%s\n", qPrintable(out + QString::fromLocal8Bit(wrk.readAllStandardError())));
    return figures;
}

void print(const char *name, const Figures &f)
{
    std::printf("%-22s %12.0f req/s   p99 %-10s %s/s\n", name, f.requestsPerSecond, qPrintable(f.p99),
                qPrintable(f.transfer));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(kMinAlternations, std::atoi(argv[2])) : 5;
    const int serverCpus = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    CpuSplit cpus;
    if (!splitCpus(serverCpus, cpus)) {
        std::fprintf(stderr, "%d processors for the servers and %d for wrk are more than this process may use\n",
                     serverCpus, serverCpus * kWrkShare);
        return 1;
    }
    // Our server's threads and nginx, started from here, keep this set.
    if (::sched_setaffinity(0, sizeof cpus.server, &cpus.server) != 0) {
        std::perror("sched_setaffinity");
        return 1;
    }

    QTemporaryDir root;
    QDir(root.path()).mkpath("capture");
    QFile picture(root.filePath("capture/01123045.jpg"));
    if (!picture.open(QIODevice::WriteOnly))
        return 1;
    QByteArray jpeg(200 * 1024, '\0');
    for (qsizetype i = 0; i < jpeg.size(); ++i)
        jpeg[i] = char((i * 2654435761u) >> 13);
    jpeg[0] = char(0xFF), jpeg[1] = char(0xD8), jpeg[jpeg.size() - 2] = char(0xFF), jpeg[jpeg.size() - 1] = char(0xD9);
    picture.write(jpeg);
    picture.close();

    CaptureFileServer server(root.filePath("capture"), [](const QString &line) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
    }, kOurPort);
    server.start();
    if (!server.isListening()) {
        std::fprintf(stderr, "port %d is taken\n", kOurPort);
        return 1;
    }

    QFile config(root.filePath("nginx.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write(QStringLiteral(R"(worker_processes %2;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    client_body_temp_path %1;
    proxy_temp_path %1;
    fastcgi_temp_path %1;
    uwsgi_temp_path %1;
    scgi_temp_path %1;
    server {
        listen 127.0.0.1:10096;
        root %1;
    }
}
)").arg(root.path()).arg(server.workerThreads()).toUtf8());
    config.close();
    QProcess nginx;
    nginx.start(QStringLiteral("nginx"), {"-c", config.fileName(), "-g", "daemon off;"});
    if (!nginx.waitForStarted()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    QThread::msleep(500);

    const QString ours = QStringLiteral("http://127.0.0.1:%1/capture/01123045.jpg").arg(kOurPort);
    const QString theirs = QStringLiteral("http://127.0.0.1:10096/capture/01123045.jpg");
    // Neither meets its first connections and a cold file in a round.
    for (const QString &url : {ours, theirs})
        runWrk(url, 256, 1, cpus);

    // Alternating, each first every other round, so that neither gains from
    // going first on a shared machine.
    std::vector<std::pair<int, double>> ratios;
    for (const int connections : {64, 256}) {
        std::printf("200 KB file, wrk -t%d -c%d -d%ds on CPUs %s, %d rounds; servers on CPUs %s, %u threads each\n",
                    cpus.wrkThreads, connections, seconds, qPrintable(cpus.wrkList), rounds,
                    qPrintable(cpus.serverList), server.workerThreads());
        std::vector<double> oursRps, theirsRps;
        for (int round = 0; round < rounds; ++round)
            for (const QString &url : round % 2 ? QStringList{theirs, ours} : QStringList{ours, theirs}) {
                const Figures figures = runWrk(url, connections, seconds, cpus);
                print(url == ours ? "capture file server" : "nginx", figures);
                (url == ours ? oursRps : theirsRps).push_back(figures.requestsPerSecond);
            }
        std::printf("median requests per second at %d connections: ours %.0f, nginx %.0f\n", connections,
                    median(oursRps), median(theirsRps));
        ratios.emplace_back(connections, median(oursRps) / std::max(1.0, median(theirsRps)));
    }
    for (const auto &[connections, ratio] : ratios)
        printRatio(qPrintable(QStringLiteral("capture_server_%1").arg(connections)), ratio, 1.0);

    nginx.terminate();
    nginx.waitForFinished(5000);
    return 0;
}
