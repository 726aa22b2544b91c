#pragma once

// Windows of another process on the test's X server, read and driven as a
// user's tools see them (xdotool, xwininfo, xprop), and a desktop's dock
// panel. Header only: a test that includes it links libxcb (PkgConfig::XCB).

#include <QHash>
#include <QList>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>

namespace X11Windows {

inline constexpr int kWindowTimeoutMs = 60000; // a loaded machine starts Qt WebEngine slowly

// The tool's standard output, one entry a line.
inline QStringList run(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

inline QStringList xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

struct Window {
    QString id; // decimal, as xdotool gives it
    QString name;
};

inline QList<Window> visibleWindows(qint64 pid)
{
    QList<Window> windows;
    for (const QString &id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}))
        windows.append({id, xdotool({"getwindowname", id}).value(0)});
    return windows;
}

inline std::optional<Window> windowTitled(qint64 pid, const QString &title)
{
    for (const Window &window : visibleWindows(pid))
        if (window.name == title)
            return window;
    return std::nullopt;
}

// Where xwininfo, given these arguments, says a window stands.
inline QRect xwininfoGeometry(const QStringList &arguments)
{
    QHash<QString, int> values;
    for (const QString &line : run(QStringLiteral("xwininfo"), arguments)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0)
            values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
    }
    return QRect(values.value("Absolute upper-left X"), values.value("Absolute upper-left Y"),
                 values.value("Width"), values.value("Height"));
}

// The client area on the screen.
inline QRect clientGeometry(const Window &window)
{
    return xwininfoGeometry({"-id", window.id});
}

// "= a, b, c, d" of a property xprop prints.
inline std::optional<std::array<int, 4>> fourCardinals(const QString &xpropLine)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(xpropLine);
    if (!match.hasMatch())
        return std::nullopt;
    return std::array<int, 4>{match.captured(1).toInt(), match.captured(2).toInt(),
                              match.captured(3).toInt(), match.captured(4).toInt()};
}

// What the window manager draws round the client area (none without one).
inline QMargins frameExtents(const Window &window)
{
    const auto extents = fourCardinals(
        run(QStringLiteral("xprop"), {"-id", window.id, "_NET_FRAME_EXTENTS"}).value(0));
    if (!extents)
        return {};
    const auto [left, right, top, bottom] = *extents;
    return QMargins(left, top, right, bottom);
}

// The outer frame: client area and the window manager's frame.
inline QRect frameGeometry(const Window &window)
{
    return clientGeometry(window).marginsAdded(frameExtents(window));
}

// The screen's free area the window manager gives windows (the screen
// without panels and docks); the root window's size without one.
inline QRect workArea()
{
    // The first desktop's.
    if (const auto area = fourCardinals(run(QStringLiteral("xprop"), {"-root", "_NET_WORKAREA"}).value(0)))
        return QRect((*area)[0], (*area)[1], (*area)[2], (*area)[3]);
    return xwininfoGeometry({"-root"});
}

// The window that `window` is transient for, decimal; empty when none.
inline QString transientFor(const Window &window)
{
    const QString line = run(QStringLiteral("xprop"), {"-id", window.id, "WM_TRANSIENT_FOR"}).value(0);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("# (0x[0-9a-f]+)")).match(line);
    return match.hasMatch() ? QString::number(match.captured(1).toUInt(nullptr, 16)) : QString();
}

// A window that `find` names twice in a row, a moment apart, and that has a
// size. A window can be replaced right after it appears (the main window gets
// a new native window once the browser joins it), and QTRY_* would evaluate
// the lookup once more after it succeeded.
template <typename Find> std::optional<Window> waitForWindow(Find find, int timeoutMs = kWindowTimeoutMs)
{
    std::optional<Window> found;
    const bool settled = QTest::qWaitFor([&] {
        const std::optional<Window> first = find();
        if (!first || clientGeometry(*first).isEmpty())
            return false;
        QTest::qWait(300);
        found = find();
        return found && found->id == first->id && !clientGeometry(*found).isEmpty();
    }, timeoutMs);
    return settled ? found : std::nullopt;
}

inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                    &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A 32-bit client message about `window`, each data word a number or an
// atom's name: to the window itself, or to the root window as a request to
// the window manager. A round trip: the event is out before we go on.
inline void sendClientMessage(const Window &window, const char *type, bool toWindowManager,
                              std::initializer_list<std::variant<quint32, const char *>> data)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.id.toUInt();
    event.type = internAtom(connection, type);
    int word = 0;
    for (const auto &value : data)
        event.data.data32[word++] = std::holds_alternative<quint32>(value)
            ? std::get<quint32>(value)
            : internAtom(connection, std::get<const char *>(value));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto cookie = toWindowManager
        ? xcb_send_event_checked(connection, 0, root,
                                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                 reinterpret_cast<const char *>(&event))
        : xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                 reinterpret_cast<const char *>(&event));
    free(xcb_request_check(connection, cookie));
    xcb_disconnect(connection);
}

// The window manager's close command: WM_DELETE_WINDOW to the window.
inline void sendCloseRequest(const Window &window)
{
    sendClientMessage(window, "WM_PROTOCOLS", false, {"WM_DELETE_WINDOW", quint32(XCB_CURRENT_TIME)});
}

// A panel of a desktop's own kind: a dock window along the bottom of an area
// of the screen (a monitor, in device pixels) that reserves its strip
// (_NET_WM_STRUT_PARTIAL), on a connection of its own that lives as long as
// the panel.
class DockPanel {
public:
    DockPanel(const QRect &area, int height)
        : m_connection(xcb_connect(nullptr, nullptr)),
          m_geometry(area.left(), area.bottom() + 1 - height, area.width(), height)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {0x00336699};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(m_geometry.x()),
                          int16_t(m_geometry.y()), uint16_t(m_geometry.width()), uint16_t(m_geometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &dock);
        const int rootHeight = screen->height_in_pixels;
        const uint32_t strut[12] = {0, 0, 0, uint32_t(rootHeight - m_geometry.top()), 0, 0, 0, 0, 0, 0,
                                    uint32_t(m_geometry.left()), uint32_t(m_geometry.right())};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~DockPanel() { xcb_disconnect(m_connection); }
    DockPanel(const DockPanel &) = delete;
    DockPanel &operator=(const DockPanel &) = delete;

    uint32_t window() const { return m_window; }
    QRect geometry() const { return m_geometry; }

private:
    xcb_atom_t atom(const char *name) const { return internAtom(m_connection, name); }

    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
    QRect m_geometry;
};

} // namespace X11Windows
