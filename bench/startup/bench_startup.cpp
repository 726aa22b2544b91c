// Start-up benchmark: time from exec to the login window being mapped, and
// the client's resident memory at that moment, beside a bare Qt Widgets
// window (bench_bare_window: same Qt, platform and environment) shown from
// exec, the two taking turns.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/startup/bench_startup [runs]
//
// Each run copies the program into a fresh directory with no configuration
// (cloud mode, no automatic login: the window appears without any network).
#include "BenchStats.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

template <typename T> using XcbReply = std::unique_ptr<T, decltype(&free)>;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t atom)
{
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                               nullptr),
        &free);
    if (!reply)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Sample {
    double ms;
    qint64 rssKiB;
};

class Display {
public:
    Display() : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_pid = internAtom(m_connection, "_NET_WM_PID");
        m_name = internAtom(m_connection, "_NET_WM_NAME");
    }
    ~Display() { xcb_disconnect(m_connection); }
    bool ok() const { return !xcb_connection_has_error(m_connection); }

    // Blocks until `pid` maps a window whose name holds `name`.
    void waitForMap(qint64 pid, const QByteArray &name)
    {
        while (auto *event = xcb_wait_for_event(m_connection)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, &free);
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                continue;
            const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
            const QByteArray pidValue = property(m_connection, window, m_pid);
            if (pidValue.size() == 4 && *reinterpret_cast<const quint32 *>(pidValue.constData()) == pid
                && property(m_connection, window, m_name).contains(name))
                return;
        }
    }

private:
    xcb_connection_t *m_connection;
    xcb_atom_t m_pid, m_name;
};

std::optional<Sample> runOnce(Display &display, const QString &program)
{
    QTemporaryDir dir;
    const QFileInfo executable(program);
    const QString bin = executable.absolutePath() + QLatin1Char('/');
    for (const QString &name : QDir(bin).entryList({executable.fileName(), "*.so", "*.png"}, QDir::Files))
        QFile::copy(bin + name, dir.filePath(name));
    QTemporaryDir logon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), logon.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state"))); // its log file stays here
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedChannels);

    QElapsedTimer clock;
    clock.start();
    client.start(dir.filePath(executable.fileName()), {});
    if (!client.waitForStarted())
        return std::nullopt;
    display.waitForMap(client.processId(), "登陆");
    const Sample sample{clock.nsecsElapsed() / 1e6, residentKiB(client.processId())};
    client.kill();
    client.waitForFinished();
    return sample;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(kMinAlternations, atoi(argv[1])) : 15;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin/tellarion");
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    Display display;
    if (!display.ok() || !QFile::exists(program) || !QFile::exists(bare)) {
        std::fprintf(stderr, "needs an X server, the built program at %s and %s\n", qPrintable(program),
                     qPrintable(bare));
        return 1;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    std::vector<double> times, rss, bareTimes, bareRss;
    runOnce(display, program); // warm the file cache; not counted
    runOnce(display, bare);
    for (int i = 0; i < runs; ++i) {
        std::optional<Sample> ours, peer;
        // Each goes first every other time.
        if (i % 2)
            peer = runOnce(display, bare), ours = runOnce(display, program);
        else
            ours = runOnce(display, program), peer = runOnce(display, bare);
        if (!ours || !peer)
            return 1;
        times.push_back(ours->ms);
        rss.push_back(double(ours->rssKiB) / 1024.0);
        bareTimes.push_back(peer->ms);
        bareRss.push_back(double(peer->rssKiB) / 1024.0);
        std::printf("run %2d: %7.1f ms  %6.1f MiB | bare window %7.1f ms  %6.1f MiB\n", i + 1, ours->ms, rss.back(),
                    peer->ms, bareRss.back());
    }
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    std::printf("login window shown: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n", median(times),
                *low, *high, runs);
    std::printf("bare window shown: median %.1f ms\n", median(bareTimes));
    std::printf("resident memory then: median %.1f MiB, bare window %.1f MiB\n", median(rss), median(bareRss));
    printRatio("login_window", times, bareTimes);
    return 0;
}
