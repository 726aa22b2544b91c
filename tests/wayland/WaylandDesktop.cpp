/*
 * Reads and drives a sway session for tests. Window and output queries and commands go through
 * swaymsg and its JSON, screenshots through grim, each as a child process that is waited for.
 * Pointer input instead uses a Wayland connection of its own, speaking the virtual pointer
 * protocol through hand-written interface tables. The pointer takes the desktop's rectangle from
 * sway once, when it is made, and places its moves within it.
 */
#include "WaylandDesktop.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstring>

namespace {

// zwlr_virtual_pointer_unstable_v1 (wlroots' protocol, which sway offers),
// written out from its description: the interfaces with their requests in
// protocol order. It has no events.
const wl_interface *const kNoTypes[8] = {};
// Declared ahead of its definition because the manager's create request needs its address as the
// type of the new object.
extern const wl_interface kPointerInterface;
const wl_interface *const kCreateTypes[] = {&wl_seat_interface, &kPointerInterface};
// In a signature "?o" is an object that may be null and "n" a new object's id; the type table has
// one entry for each argument, here seat and pointer.
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", const_cast<const wl_interface **>(kCreateTypes)},
    {"destroy", "", nullptr},
};
const wl_interface kManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};
// A request's place in the table is its opcode, so the unused ones must stay. The letters are the
// wire types: u unsigned, i signed, f fixed point. None of these arguments is an object, hence the
// null types.
const wl_message kPointerRequests[] = {
    {"motion", "uff", const_cast<const wl_interface **>(kNoTypes)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface **>(kNoTypes)},
    {"button", "uuu", const_cast<const wl_interface **>(kNoTypes)},
    {"axis", "uuf", const_cast<const wl_interface **>(kNoTypes)},
    {"frame", "", nullptr},
    {"axis_source", "u", const_cast<const wl_interface **>(kNoTypes)},
    {"axis_stop", "uu", const_cast<const wl_interface **>(kNoTypes)},
    {"axis_discrete", "uufi", const_cast<const wl_interface **>(kNoTypes)},
    {"destroy", "", nullptr},
};
const wl_interface kPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};

// Opcodes, which must match the places in the tables above: "frame" is the fifth pointer request,
// so Frame is 4.
enum ManagerRequest : uint32_t { CreateVirtualPointer = 0, ManagerDestroy = 1 };
enum PointerRequest : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, PointerDestroy = 8 };

// Empty when swaymsg does not start or finish within ten seconds. That parses as empty JSON, so
// the callers report no views, no outputs or a failed command.
QByteArray swaymsg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("swaymsg"), arguments);
    if (!process.waitForFinished(10000))
        return {};
    return process.readAllStandardOutput();
}

// Walks the tree depth first. Only nodes with a pid are windows; the others are just passed
// through to their children. Floating windows hang in a list of their own, so both lists are
// followed.
void collect(const QJsonObject &node, QList<WaylandDesktop::View> &out)
{
    if (node.contains(QStringLiteral("pid"))) {
        const QJsonObject r = node[QStringLiteral("rect")].toObject();
        out.append({node[QStringLiteral("pid")].toInteger(), node[QStringLiteral("name")].toString(),
                    node[QStringLiteral("app_id")].toString(), node[QStringLiteral("shell")].toString(),
                    QRect(r[QStringLiteral("x")].toInt(), r[QStringLiteral("y")].toInt(),
                          r[QStringLiteral("width")].toInt(), r[QStringLiteral("height")].toInt()),
                    node[QStringLiteral("fullscreen_mode")].toInt() != 0, node[QStringLiteral("focused")].toBool()});
    }
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node[QLatin1String(children)].toArray())
            collect(child.toObject(), out);
}

// Milliseconds since the first call, for event times. One clock serves all pointers, so their
// times share a base.
uint32_t now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return uint32_t(clock.elapsed());
}

} // namespace

QList<WaylandDesktop::View> WaylandDesktop::views()
{
    QList<View> out;
    collect(QJsonDocument::fromJson(swaymsg({"-t", "get_tree"})).object(), out);
    return out;
}

QList<WaylandDesktop::View> WaylandDesktop::viewsOf(qint64 pid)
{
    QList<View> out;
    for (const View &view : views())
        if (view.pid == pid)
            out.append(view);
    return out;
}

std::optional<WaylandDesktop::View> WaylandDesktop::viewTitled(qint64 pid, const QString &part)
{
    for (const View &view : viewsOf(pid))
        if (view.title.contains(part))
            return view;
    return std::nullopt;
}

bool WaylandDesktop::command(const QString &command)
{
    // The answer is an array with one result per command in the string; a single failure makes the
    // whole call false, and so does no answer.
    const QJsonArray results = QJsonDocument::fromJson(swaymsg({command})).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue result : results)
        if (!result[QStringLiteral("success")].toBool())
            return false;
    return true;
}

QRect WaylandDesktop::desktopRect()
{
    // Grows from a null rectangle, which adds nothing to a union: outputs of 1920x1080 at (0,0)
    // and 1280x720 at (1920,0) give 3200x1080 at (0,0).
    QRect desktop;
    for (const QJsonValue output : QJsonDocument::fromJson(swaymsg({"-t", "get_outputs"})).array()) {
        const QJsonObject r = output[QStringLiteral("rect")].toObject();
        if (output[QStringLiteral("active")].toBool())
            desktop |= QRect(r[QStringLiteral("x")].toInt(), r[QStringLiteral("y")].toInt(),
                             r[QStringLiteral("width")].toInt(), r[QStringLiteral("height")].toInt());
    }
    return desktop;
}

QImage WaylandDesktop::screen()
{
    QProcess grim;
    grim.start(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-")});
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return {};
    // One fixed pixel format, whatever the PNG held, so that callers can compare pixels directly.
    // A failed grim gives a null image.
    return QImage::fromData(grim.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// ---- virtual pointer --------------------------------------------------------

struct WaylandDesktop::VirtualPointer::Connection {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    // Plain proxies, as the hand-written interfaces have no C types of their own. Each stays null
    // if its step of the constructor was not reached.
    wl_proxy *manager = nullptr;
    wl_proxy *pointer = nullptr;
    QRect extent;

    // Called for each global the compositor announces, during the constructor's first round trip;
    // binds the manager at version 1, the version the tables describe.
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<Connection *>(data);
        if (std::strcmp(interface, kManagerInterface.name) == 0)
            self->manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &kManagerInterface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}
};

WaylandDesktop::VirtualPointer::VirtualPointer() : m_connection(std::make_unique<Connection>())
{
    Connection &c = *m_connection;
    c.extent = desktopRect();
    c.display = wl_display_connect(nullptr);
    if (!c.display)
        return;
    // Static because libwayland keeps the pointer to it rather than a copy, beyond this
    // constructor.
    static const wl_registry_listener listener = {&Connection::global, &Connection::globalRemove};
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &listener, &c);
    // The announcements arrive during this round trip; without it the manager would still be null
    // below.
    wl_display_roundtrip(c.display);
    if (!c.manager)
        return;
    // No seat: the compositor's default one.
    c.pointer = wl_proxy_marshal_flags(c.manager, CreateVirtualPointer, &kPointerInterface,
                                       wl_proxy_get_version(c.manager), 0, nullptr, nullptr);
    wl_display_roundtrip(c.display);
}

// Objects go before what they came from, and each may be null after an early return. The round
// trip gets the destroy requests to the compositor before the connection closes.
WaylandDesktop::VirtualPointer::~VirtualPointer()
{
    Connection &c = *m_connection;
    if (c.pointer)
        wl_proxy_marshal_flags(c.pointer, PointerDestroy, nullptr, wl_proxy_get_version(c.pointer),
                               WL_MARSHAL_FLAG_DESTROY);
    if (c.manager)
        wl_proxy_marshal_flags(c.manager, ManagerDestroy, nullptr, wl_proxy_get_version(c.manager),
                               WL_MARSHAL_FLAG_DESTROY);
    if (c.registry)
        wl_registry_destroy(c.registry);
    if (c.display) {
        wl_display_roundtrip(c.display);
        wl_display_disconnect(c.display);
    }
}

bool WaylandDesktop::VirtualPointer::isValid() const
{
    return m_connection->pointer && !m_connection->extent.isEmpty();
}

void WaylandDesktop::VirtualPointer::moveTo(QPoint pt)
{
    Connection &c = *m_connection;
    if (!isValid())
        return;
    // The protocol wants a position inside an extent that starts at zero. On a desktop from x =
    // -1920, 3840 wide, x = 100 is sent as 2020 of 3840. The offsets are unsigned, so the point
    // must lie within the desktop.
    const QPoint at = pt - c.extent.topLeft();
    wl_proxy_marshal_flags(c.pointer, MotionAbsolute, nullptr, wl_proxy_get_version(c.pointer), 0, now(),
                           uint32_t(at.x()), uint32_t(at.y()), uint32_t(c.extent.width()),
                           uint32_t(c.extent.height()));
    // A frame closes a group of pointer events that belong together. The round trip after it
    // returns once the compositor has handled them.
    wl_proxy_marshal_flags(c.pointer, Frame, nullptr, wl_proxy_get_version(c.pointer), 0);
    wl_display_roundtrip(c.display);
}

void WaylandDesktop::VirtualPointer::button(bool pressed)
{
    Connection &c = *m_connection;
    if (!isValid())
        return;
    wl_proxy_marshal_flags(c.pointer, Button, nullptr, wl_proxy_get_version(c.pointer), 0, now(), uint32_t(BTN_LEFT),
                           uint32_t(pressed ? 1 : 0));
    wl_proxy_marshal_flags(c.pointer, Frame, nullptr, wl_proxy_get_version(c.pointer), 0);
    wl_display_roundtrip(c.display);
}

void WaylandDesktop::VirtualPointer::press() { button(true); }
void WaylandDesktop::VirtualPointer::release() { button(false); }

void WaylandDesktop::VirtualPointer::hover(QPoint pt)
{
    // Several motions with pauses, as a hand would arrive: for (100,50) they are (102,51),
    // (101,50) and (100,50). qWait keeps the test's own event loop running meanwhile.
    for (const QPoint step : {QPoint(2, 1), QPoint(1, 0), QPoint(0, 0)}) {
        moveTo(pt + step);
        QTest::qWait(100);
    }
}

void WaylandDesktop::VirtualPointer::click(QPoint pt)
{
    hover(pt);
    press();
    release();
}

void WaylandDesktop::VirtualPointer::drag(QPoint from, QPoint to)
{
    moveTo(from);
    press();
    constexpr int kSteps = 4;
    // Moves with the button held, so the target sees a drag and not a jump: from (0,0) to (100,40)
    // by way of (25,10), (50,20) and (75,30). The last step lands exactly on `to` before the
    // release.
    for (int i = 1; i <= kSteps; ++i)
        moveTo(from + (to - from) * i / kSteps);
    release();
}
