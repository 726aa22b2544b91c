#pragma once

// The test desktop of wayland-session.sh as a test sees it: sway's windows
// and commands, the screen's pixels, and a pointer moved through the
// compositor, so that every client gets its input as from a real mouse.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace WaylandDesktop {

// One toplevel window as sway has it.
struct View {
    qint64 pid = 0;
    QString title;
    QString appId;
    QString shell; // "xdg_shell" for a native Wayland client, "xwayland" for an X11 one
    QRect rect; // on the desktop, borders included (the test desktop has none)
    bool fullscreen = false;
    bool focused = false;
};

QList<View> views();
QList<View> viewsOf(qint64 pid);
std::optional<View> viewTitled(qint64 pid, const QString &part);

// A sway command, e.g. "[pid=42] kill"; true when sway carried it out.
bool command(const QString &command);

// The union of sway's outputs.
QRect desktopRect();

// The screen as the compositor shows it (grim).
QImage screen();

// A pointer of the test's own (zwlr_virtual_pointer_manager_v1).
class VirtualPointer {
public:
    VirtualPointer();
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer &) = delete;
    VirtualPointer &operator=(const VirtualPointer &) = delete;

    // False when the compositor offers no virtual pointer.
    bool isValid() const;

    // Each returns once the compositor has taken the event.
    void moveTo(QPoint desktopPoint);
    // Moves there in a few steps a moment apart, handling events meanwhile:
    // a surface that has just come under the pointer may miss the first
    // motions.
    void hover(QPoint desktopPoint);
    void press();
    void release();
    // Hovers, then presses and releases.
    void click(QPoint desktopPoint);
    // Press at `from`, move there in steps, release at `to`.
    void drag(QPoint from, QPoint to);

private:
    struct Connection;
    void button(bool pressed);
    std::unique_ptr<Connection> m_connection;
};

} // namespace WaylandDesktop
