// Channel stream throughput: the bytes per second the receive stream
// digests, for valid messages and for kinds of garbage, from 16 KiB to
// 1 MiB in 64 KiB reads (and, for the nested garbage, in 1 KiB reads, the
// worst case of an unfinished value). The work per byte is bounded when the
// rate stays flat as the size grows.
//
//   build/bench/connection/bench_channel_stream [rounds, default 5]
#include "BenchStats.h"
#include "ChannelStream.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

QByteArray repeatedTo(const QByteArray &unit, qsizetype size)
{
    QByteArray out;
    out.reserve(size + unit.size());
    while (out.size() < size)
        out += unit;
    out.truncate(size);
    return out;
}

struct Kind {
    const char *name;
    std::function<QByteArray(qsizetype)> make;
    qsizetype read;
};

// Median bytes per second of feeding `bytes` in reads of `read` bytes.
double rate(const QByteArray &bytes, qsizetype read, int rounds, std::size_t &items)
{
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        ChannelStream stream;
        items = 0;
        QElapsedTimer timer;
        timer.start();
        for (qsizetype at = 0; at < bytes.size(); at += read)
            items += stream.feed(bytes.mid(at, read)).size();
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    return double(bytes.size()) / median(seconds);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QByteArray message = R"({"action":"addQueue","queueId":2,"number":"A002","waitCount":2})";
    const std::vector<Kind> kinds{
        {"valid messages", [&](qsizetype n) { return repeatedTo(message, n); }, 64 << 10},
        {"nested, far error", [](qsizetype n) { return repeatedTo("{\"a\":[", n - 1) + 'x'; }, 64 << 10},
        {"nested, 1 KiB reads", [](qsizetype n) { return repeatedTo("{\"a\":[", n - 1) + 'x'; }, 1 << 10},
        {"brackets", [](qsizetype n) { return repeatedTo("[", n / 2) + repeatedTo("]", n - n / 2); }, 64 << 10},
        {"braces", [](qsizetype n) { return repeatedTo("{", n); }, 64 << 10},
        {"text", [](qsizetype n) { return repeatedTo("HTTP/1.1 200 OK pong ", n); }, 64 << 10},
        {"unfinished string", [](qsizetype n) { return "{\"action\":\"call\",\"x\":\"" + repeatedTo("y", n); },
         64 << 10},
    };
    const std::vector<qsizetype> sizes{16 << 10, 64 << 10, 256 << 10, 1 << 20};

    std::printf("%-22s", "MB/s");
    for (const qsizetype size : sizes)
        std::printf("%10lld KiB", static_cast<long long>(size >> 10));
    std::printf("%14s\n", "max/min");
    for (const Kind &kind : kinds) {
        std::printf("%-22s", kind.name);
        double low = 1e300, high = 0;
        for (const qsizetype size : sizes) {
            std::size_t items = 0;
            const double r = rate(kind.make(size), kind.read, rounds, items);
            low = std::min(low, r);
            high = std::max(high, r);
            std::printf("%14.1f", r / 1e6);
        }
        std::printf("%14.2f\n", high / low);
    }
    return 0;
}
