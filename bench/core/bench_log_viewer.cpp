// How much a viewer tick costs once the log already holds many lines.
// Run: build/bench/core/bench_log_viewer [lines]   (offscreen platform is fine)
#include "Log.h"
#include "TFormLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    TFormLog viewer;
    // Ticks are made by hand below, so each one finds exactly the lines just appended.
    viewer.Timer1->stop();

    constexpr int perTick = 50; // a busy two seconds
    std::vector<double> tickMs;
    // Whole ticks only: 100000 lines make 2000 ticks, and 120 would make three, appending 150.
    for (int done = 0; done < total; done += perTick) {
        for (int i = 0; i < perTick; ++i)
            AppLog::append(QStringLiteral("收到消息：{\"action\":\"addQueue\",\"seq\":%1}").arg(done + i));
        // Started after the appends, so their cost stays out of the tick.
        QElapsedTimer timer;
        timer.start();
        viewer.Timer1Timer();
        tickMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    // A copy, so sorting leaves tickMs in time order for the slice below.
    auto last = std::vector<double>(tickMs.end() - std::min<size_t>(100, tickMs.size()), tickMs.end());
    std::sort(last.begin(), last.end());
    auto first = std::vector<double>(tickMs.begin(), tickMs.begin() + std::min<size_t>(100, tickMs.size()));
    std::sort(first.begin(), first.end());
    // With 100 samples the median is index 50 and p99 is index 99, the slowest tick.
    std::printf("lines=%d first-100-ticks median=%.3f ms  last-100-ticks median=%.3f ms p99=%.3f ms\n",
                total, first[first.size() / 2], last[last.size() / 2], last[last.size() * 99 / 100]);
    return 0;
}
