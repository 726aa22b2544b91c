// The overlay's cost on a real X server: time from opening a capture to the
// overlay's first paint on screen, and the client's CPU time per pointer
// move while hovering (magnifier shown) and while adjusting, driven by
// xdotool. Run under Xvfb: bench/capture/run_overlay_bench.sh (alternates
// with Flameshot and prints the ratios).
//   bench_capture_overlay               measure our overlay
//   bench_capture_overlay --sweep KIND  print the xdotool commands of a sweep
//                                       (hover, select, adjust) for this screen
//   bench_capture_overlay --desktop     show the benchmark's desktop picture
//   bench_capture_overlay --floor       the hover sweep over a bare window that
//                                       repaints a magnifier-sized square
//   bench_capture_overlay --watch-open COMMAND...
//                                       time from starting COMMAND to the
//                                       screen's first change, then wait for
//                                       the screen to be restored
// Lines "result NAME VALUE" are for the driver script.
#include "TfrmCapture.h"

#include <QApplication>
#include <QPointer>
#include <QMouseEvent>
#include <QThread>
#include <atomic>
#include <chrono>
#include <xcb/xcb.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <optional>
#include <thread>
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

// The floor under any overlay of this toolkit: a full-screen window that
// shows a still picture and repaints, per pointer move, a magnifier-sized
// square where the pointer was and where it is.
class FloorOverlay : public QWidget {
public:
    explicit FloorOverlay(const QImage &picture) : m_picture(picture)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
        setGeometry(QRect(QPoint(0, 0), picture.size()));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter g(this);
        for (const QRect &r : event->region()) {
            g.setClipRect(r);
            g.drawImage(0, 0, m_picture);
        }
        g.setClipping(false);
        g.fillRect(m_square, Qt::red);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const QRect before = m_square;
        m_square = QRect(event->position().toPoint() + QPoint(2, 2), QSize(123, 128));
        repaint(QRegion(before) + m_square);
    }

private:
    QImage m_picture;
    QRect m_square;
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Samples of the root window's pixels over its own X connection: the top
// left corner (the overlay's first paint marks it), the middle and the
// bottom right corner.
class ScreenProbe {
public:
    ScreenProbe()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_size = QSize(screen->width_in_pixels, screen->height_in_pixels);
    }
    ~ScreenProbe() { xcb_disconnect(m_connection); }

    QByteArray sample() const
    {
        QByteArray all;
        const int w = m_size.width();
        const int h = m_size.height();
        for (const QPoint at : {QPoint(0, 0), QPoint(w / 2 - 4, h / 2 - 4), QPoint(w - 8, h - 8)}) {
            xcb_get_image_reply_t *reply = xcb_get_image_reply(
                m_connection,
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(at.x()), int16_t(at.y()), 8, 8,
                              ~0u),
                nullptr);
            if (reply) {
                all.append(reinterpret_cast<const char *>(xcb_get_image_data(reply)),
                           xcb_get_image_data_length(reply));
                free(reply);
            }
        }
        return all;
    }
    // Polls until the screen no longer (or, with `back`, again) looks like
    // `reference`; the time it first did, or none after `limitMs`.
    std::optional<Clock::time_point> waitFor(const QByteArray &reference, bool back, int limitMs) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (Clock::now() < end) {
            if ((sample() == reference) == back)
                return Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    QSize m_size;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Time from starting a command to the screen's first change; a peer's
// overlay opened that way is closed again by Esc.
int watchOpen(const QStringList &command)
{
    ScreenProbe probe;
    const QByteArray before = probe.sample();
    const auto start = Clock::now();
    QProcess process;
    process.start(command.front(), command.mid(1));
    const auto changed = probe.waitFor(before, false, 5000);
    if (!changed) {
        std::printf("  %s: no change on screen within 5 s\n", qPrintable(command.join(QLatin1Char(' '))));
        return 1;
    }
    std::printf("result open_ms %.2f\n", msSince(start, *changed));
    std::fflush(stdout);
    // Let the overlay finish opening before it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    if (!probe.waitFor(before, true, 5000))
        std::printf("  the screen was not restored after Esc\n");
    process.waitForFinished(5000);
    return 0;
}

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
    std::printf("result %s_ms %.4f\n", name, used / kMoves);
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
    if (argc > 2 && QLatin1String(argv[1]) == QLatin1String("--watch-open")) {
        QStringList command;
        for (int i = 2; i < argc; ++i)
            command << QString::fromLocal8Bit(argv[i]);
        return watchOpen(command);
    }
    Desktop desktop(screen);
    desktop.show();
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("--desktop"))
        return app.exec();
    settle(500);

    // From the request to the first paint: as the paint event begins, and
    // as the screen shows it.
    std::vector<double> paintMs;
    std::vector<double> shownMs;
    // BENCH_MOVES_ONLY: no opening rounds, for profiling the moves.
    QPointer<TfrmCapture> frmCapture;
    for (int i = 0; i < (qEnvironmentVariableIsSet("BENCH_MOVES_ONLY") ? 0 : 5); ++i) {
        ScreenProbe probe;
        const QByteArray before = probe.sample();
        std::atomic<bool> watching{true};
        std::atomic<bool> seen{false};
        Clock::time_point shown;
        std::thread watcher([&] {
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (watching && Clock::now() < end) {
                if (probe.sample() != before) {
                    shown = Clock::now();
                    seen = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const auto start = Clock::now();
        frmCapture = new TfrmCapture;
        frmCapture->show();
        Counter firstPaint;
        frmCapture->installEventFilter(&firstPaint);
        while (firstPaint.paints == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        paintMs.push_back(msSince(start, Clock::now()));
        frmCapture->removeEventFilter(&firstPaint);
        const auto limit = Clock::now() + std::chrono::seconds(5);
        while (!seen && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        watching = false;
        watcher.join();
        if (seen)
            shownMs.push_back(msSince(start, shown));
        delete frmCapture;
        settle(300);
    }
    std::printf("screen %dx%d\n  open to first paint: median %.1f ms (min %.1f, max %.1f); on screen: median %.1f ms\n",
                screen.width(), screen.height(), median(paintMs),
                paintMs.empty() ? 0 : *std::min_element(paintMs.begin(), paintMs.end()),
                paintMs.empty() ? 0 : *std::max_element(paintMs.begin(), paintMs.end()), median(shownMs));
    std::printf("result open_ms %.2f\n", median(shownMs));

    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("--floor")) {
        FloorOverlay floor(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
        Counter counter;
        floor.installEventFilter(&counter);
        floor.show();
        settle(500);
        measurePhase("floor", sweep(QStringLiteral("hover"), screen), counter);
        return 0;
    }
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
