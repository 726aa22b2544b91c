// The overlay's cost on a real X server: time from opening a capture to the
// overlay on screen, and the client's CPU time per pointer move while
// hovering (magnifier shown) and while adjusting, driven by xdotool.
// Run under Xvfb: bench/capture/run_overlay_bench.sh (also measures Flameshot).
//   bench_capture_overlay               measure our overlay
//   bench_capture_overlay --sweep KIND  print the xdotool commands of a sweep
//                                       (hover, select, adjust) for this screen
#include "TfrmCapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
constexpr int kMoves = 1000;

QStringList sweep(const QString &kind, QSize screen)
{
    const int w = screen.width();
    const int h = screen.height();
    QStringList commands;
    const auto move = [&](int x, int y) {
        commands << QStringLiteral("mousemove %1 %2").arg(x).arg(y) << QStringLiteral("sleep 0.002");
    };
    if (kind == QLatin1String("hover")) {
        for (int i = 0; i < kMoves; ++i) {
            const double t = i * 2 * M_PI / kMoves;
            move(int(w / 2 + w * 0.4 * std::sin(3 * t)), int(h / 2 + h * 0.4 * std::sin(2 * t)));
        }
    } else if (kind == QLatin1String("select")) {
        move(w / 4, h / 4);
        commands << QStringLiteral("mousedown 1");
        move(w / 2, h / 2);
        move(3 * w / 4, 3 * h / 4);
        commands << QStringLiteral("mouseup 1");
        move(w / 2 + 1, h / 2 + 1);
    } else if (kind == QLatin1String("adjust")) {
        move(w / 2, h / 2);
        commands << QStringLiteral("mousedown 1");
        for (int i = 0; i < kMoves; ++i) {
            const double t = i * 2 * M_PI / kMoves;
            move(int(w / 2 + w * 0.2 * std::sin(t)), int(h / 2 + h * 0.2 * std::sin(2 * t)));
        }
        commands << QStringLiteral("mouseup 1");
    }
    return commands;
}

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void runXdotool(const QStringList &commands)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
    xdotool.waitForStarted();
    xdotool.write(commands.join(QLatin1Char('\n')).toLatin1() + '\n');
    xdotool.closeWriteChannel();
    QEventLoop loop;
    QObject::connect(&xdotool, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the overlay work off what the X server still holds for it.
void settle(int ms = 300)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Counter : public QObject {
public:
    int moves = 0;
    int paints = 0;
    qint64 paintedPixels = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        moves += event->type() == QEvent::MouseMove;
        paints += event->type() == QEvent::Paint;
        if (event->type() == QEvent::Paint)
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                paintedPixels += qint64(r.width()) * r.height();
        return false;
    }
};

class Desktop : public QWidget {
public:
    explicit Desktop(QSize size) : m_image(size, QImage::Format_RGB32)
    {
        QPainter g(&m_image);
        QLinearGradient sky(0, 0, size.width(), size.height());
        sky.setColorAt(0, QColor(30, 60, 120));
        sky.setColorAt(1, QColor(200, 220, 240));
        g.fillRect(m_image.rect(), sky);
        for (int i = 0; i < 20; ++i)
            g.fillRect(QRect(40 + i * size.width() / 25, 30 + i * size.height() / 25, size.width() / 3,
                             size.height() / 3),
                       QColor(240 - i * 5, 240, 230 + i));
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(QRect(QPoint(0, 0), size));
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
};

void measurePhase(const char *name, const QStringList &commands, Counter &counter)
{
    counter.moves = counter.paints = 0;
    counter.paintedPixels = 0;
    const double before = cpuMs();
    runXdotool(commands);
    settle();
    const double used = cpuMs() - before;
    std::printf("  %-7s CPU %7.1f ms for %d moves sent: %.3f ms per move (moves handled %d, paints %d, "
                "%lld pixels per paint)\n",
                name, used, kMoves, used / kMoves, counter.moves, counter.paints,
                counter.paints ? counter.paintedPixels / counter.paints : 0);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    if (argc > 2 && QLatin1String(argv[1]) == QLatin1String("--sweep")) {
        std::printf("%s\n", qPrintable(sweep(QString::fromLatin1(argv[2]), screen).join(QLatin1Char('\n'))));
        return 0;
    }
    Desktop desktop(screen);
    desktop.show();
    settle(500);

    std::vector<double> openMs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        frmCapture = new TfrmCapture;
        frmCapture->show();
        Counter firstPaint;
        frmCapture->installEventFilter(&firstPaint);
        while (firstPaint.paints == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        openMs.push_back(timer.nsecsElapsed() / 1e6);
        frmCapture->removeEventFilter(&firstPaint);
        delete frmCapture;
        settle(200);
    }
    std::sort(openMs.begin(), openMs.end());
    std::printf("screen %dx%d\n  open to first paint: median %.1f ms (min %.1f, max %.1f)\n", screen.width(),
                screen.height(), openMs[2], openMs.front(), openMs.back());

    frmCapture = new TfrmCapture;
    Counter counter;
    frmCapture->installEventFilter(&counter);
    frmCapture->show();
    settle(500);
    measurePhase("hover", sweep(QStringLiteral("hover"), screen), counter);
    runXdotool(sweep(QStringLiteral("select"), screen));
    settle();
    measurePhase("adjust", sweep(QStringLiteral("adjust"), screen), counter);
    delete frmCapture;
    return 0;
}
