// Encoding and writing the published picture of a 1920 x 1080 selection,
// beside `cjpeg -quality 90` on the same pixels in the same run.
// Run: build/bench/capture/bench_capture_jpeg [rounds]
#include "JpegWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Something like a desktop: flat areas, gradients, text and fine detail.
QImage desktopLike(QSize size)
{
    // Needs no initial fill, as the gradient covers every pixel.
    QImage image(size, QImage::Format_RGB32);
    QPainter g(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(30, 60, 120));
    sky.setColorAt(1, QColor(200, 220, 240));
    g.fillRect(image.rect(), sky);
    for (int i = 0; i < 12; ++i) {
        // Each window lies 140 right of and 70 below the one before and partly covers it. The last
        // starts at (1600, 810), so at 1920 x 1080 the painter clips its right and lower parts.
        const QRect window(60 + i * 140, 40 + i * 70, 700, 450);
        g.fillRect(window, QColor(240, 240, 240));
        // Moves the bottom edge up by 450 - 28 = 422, leaving a title bar 28 high.
        g.fillRect(window.adjusted(0, 0, 0, -window.height() + 28), QColor(50 + i * 10, 90, 160));
        g.setPen(Qt::black);
        for (int line = 0; line < 18; ++line)
            g.drawText(window.x() + 12, window.y() + 50 + line * 22,
                       QStringLiteral("排队叫号 Queue 0%1 — window %2 line %3").arg(i).arg(line).arg(line * 37));
    }
    return image;
}

// Sorts its own copy, so the caller's order stays. 15 values give index 7, the true middle; an
// even count gives the upper of the middle two.
double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin on construction. It
    // replaces any value from the environment, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const QImage image = desktopLike(QSize(1920, 1080));
    QTemporaryDir dir;
    const QString ppm = dir.filePath(QStringLiteral("selection.ppm"));
    // Written once before the loop, so producing cjpeg's input is in neither timing.
    image.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM");

    std::vector<double> ours;
    std::vector<double> cjpeg;
    qint64 ourBytes = 0;
    qint64 cjpegBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Starts from the image in memory and overwrites the same file each round, so the size
        // reported at the end is the last round's.
        writeJpegFile(image, 90, dir.filePath(QStringLiteral("01123045.jpg")));
        ours.push_back(timer.nsecsElapsed() / 1e6);
        ourBytes = QFileInfo(dir.filePath(QStringLiteral("01123045.jpg"))).size();

        // Restarting here keeps the size lookup out of cjpeg's time. execute() blocks until the
        // process ends, so that time includes starting cjpeg and its reading of the PPM file.
        timer.restart();
        const int rc = QProcess::execute(QStringLiteral("cjpeg"),
                                         {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-outfile"),
                                          dir.filePath(QStringLiteral("cjpeg.jpg")), ppm});
        cjpeg.push_back(timer.nsecsElapsed() / 1e6);
        // execute() returns -2 when the program can't be started and -1 when it crashes, so a
        // missing cjpeg also ends the run here, without a ratio.
        if (rc != 0) {
            std::fprintf(stderr, "cjpeg failed (%d)\n", rc);
            return 1;
        }
        cjpegBytes = QFileInfo(dir.filePath(QStringLiteral("cjpeg.jpg"))).size();
    }
    const double a = medianMs(ours);
    const double b = medianMs(cjpeg);
    // A ratio below 1 means ours took less time: 20 ms against 40 ms prints 0.50.
    std::printf("1920x1080 quality 90, median of %d: ours %.2f ms (%lld bytes), cjpeg %.2f ms (%lld bytes), "
                "ratio %.2f\n",
                rounds, a, ourBytes, b, cjpegBytes, a / b);
    return 0;
}
