#include "WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool isFramed(const QWindow &window)
{
    return !(window.flags() & Qt::FramelessWindowHint);
}

// The frame the window manager drew round a window of ours last; the best
// guess for a window it has not framed yet when none of ours is up.
QMargins &lastFrameSeen()
{
    static QMargins frame;
    return frame;
}

QMargins expectedFrame(const QWindow &window)
{
    if (!isFramed(window))
        return {};
    if (const QMargins own = window.frameMargins(); !own.isNull())
        return own;
    for (const QWindow *other : QGuiApplication::topLevelWindows())
        if (other->isVisible() && isFramed(*other) && !other->frameMargins().isNull())
            return other->frameMargins();
    return lastFrameSeen();
}

class Centring : public QObject {
public:
    explicit Centring(QWidget &window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window) {
            // The native window exists by now; its own show comes after the
            // widget's show handlers have given the window its final size.
            if (event->type() == QEvent::Show && m_window.windowHandle() != m_handle) {
                m_handle = m_window.windowHandle();
                if (m_handle)
                    m_handle->installEventFilter(this);
            }
        } else if (watched == m_handle) {
            if (event->type() == QEvent::Show) {
                place(expectedFrame(*m_handle));
                m_framing = true;
            } else if (event->type() == QEvent::Expose && m_framing && m_handle->isExposed()) {
                m_framing = false;
                const QMargins frame = m_handle->frameMargins();
                if (isFramed(*m_handle))
                    lastFrameSeen() = frame;
                // Also with the frame guessed right: the place asked for at
                // the showing was answered while the window manager was
                // still framing the window, and Qt may have read the frame's
                // place of that moment. Asking again sets Qt right at once
                // and costs nothing where it already is.
                place(frame);
            }
        }
        return false;
    }

private:
    void place(const QMargins &frame)
    {
        QRect outer(QPoint(), m_window.size().grownBy(frame));
        const QWidget *parent = m_window.parentWidget();
        const QWindow *owner = parent ? parent->window()->windowHandle() : nullptr;
        const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        outer.moveCenter(owner ? owner->frameGeometry().center() : WindowPlacement::freeArea(*screen).center());
        // Over a window pushed past the desktop's left or top edge, the title
        // bar stays within reach.
        const QRect desktop = screen->virtualGeometry();
        outer.moveTopLeft(QPoint(qMax(outer.left(), desktop.left()), qMax(outer.top(), desktop.top())));
        m_window.setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), m_window.size()));
    }

    QWidget &m_window;
    QPointer<QWindow> m_handle;
    bool m_framing = false;
};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The struts of the windows the window manager manages, docks among them;
// none without a window manager or an X server.
QList<WindowPlacement::Strut> x11Struts(QSize &root)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t *connection = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return {};
    root = QSize(screen->width_in_pixels, screen->height_in_pixels);
    const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
    const xcb_atom_t partial = atom(connection, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t whole = atom(connection, "_NET_WM_STRUT");
    const Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!list || list->format != 32)
        return {};
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    // All questions first: one round trip for all windows.
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    for (int i = 0; i < count; ++i)
        cookies.emplace_back(xcb_get_property(connection, 0, windows[i], partial, XCB_ATOM_CARDINAL, 0, 12),
                             xcb_get_property(connection, 0, windows[i], whole, XCB_ATOM_CARDINAL, 0, 4));
    QList<WindowPlacement::Strut> struts;
    for (const auto &[partialCookie, wholeCookie] : cookies) {
        const Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(connection, partialCookie, nullptr));
        const Reply<xcb_get_property_reply_t> w(xcb_get_property_reply(connection, wholeCookie, nullptr));
        WindowPlacement::Strut strut{};
        if (p && p->format == 32 && xcb_get_property_value_length(p.get()) == 12 * 4) {
            std::memcpy(strut.data(), xcb_get_property_value(p.get()), sizeof strut);
        } else if (w && w->format == 32 && xcb_get_property_value_length(w.get()) == 4 * 4) {
            // The older form reserves along the whole edge.
            std::memcpy(strut.data(), xcb_get_property_value(w.get()), 4 * 4);
            const std::uint32_t bottom = std::uint32_t(root.height() - 1), right = std::uint32_t(root.width() - 1);
            strut[5] = strut[7] = bottom;
            strut[9] = strut[11] = right;
        } else {
            continue;
        }
        struts.append(strut);
    }
    return struts;
}

// Qt keeps a screen's corner where the X server has it and divides its
// size by the ratio.
QRect toNative(const QScreen &screen)
{
    const QRect logical = screen.geometry();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * screen.devicePixelRatio()).toSize());
}

// Rounded inwards: no logical pixel of it lies on a panel.
QRect toLogical(const QScreen &screen, const QRect &native)
{
    const qreal ratio = screen.devicePixelRatio();
    const QPoint origin = screen.geometry().topLeft();
    const QPoint from = native.topLeft() - origin;
    const QPoint to = native.bottomRight() + QPoint(1, 1) - origin;
    const QPoint topLeft(int(std::ceil(from.x() / ratio - 1e-6)), int(std::ceil(from.y() / ratio - 1e-6)));
    const QPoint end(int(std::floor(to.x() / ratio + 1e-6)), int(std::floor(to.y() / ratio + 1e-6)));
    return QRect(origin + topLeft, origin + end - QPoint(1, 1)) & screen.geometry();
}

} // namespace

QRect WindowPlacement::withoutStrips(const QRect &monitor, const QList<Strut> &struts, const QSize &root)
{
    QRect free = monitor;
    for (const Strut &s : struts) {
        const auto reaches = [&](const QRect &strip) { return strip.isValid() && strip.intersects(monitor); };
        const auto cut = [&](const QRect &strip, auto &&apply) {
            if (!reaches(strip))
                return;
            QRect shrunk = free;
            apply(shrunk);
            if (shrunk.isValid())
                free = shrunk;
        };
        const int left = int(s[0]), right = int(s[1]), top = int(s[2]), bottom = int(s[3]);
        cut(QRect(QPoint(0, int(s[4])), QPoint(left - 1, int(s[5]))),
            [&](QRect &r) { r.setLeft(std::max(r.left(), left)); });
        cut(QRect(QPoint(root.width() - right, int(s[6])), QPoint(root.width() - 1, int(s[7]))),
            [&](QRect &r) { r.setRight(std::min(r.right(), root.width() - right - 1)); });
        cut(QRect(QPoint(int(s[8]), 0), QPoint(int(s[9]), top - 1)),
            [&](QRect &r) { r.setTop(std::max(r.top(), top)); });
        cut(QRect(QPoint(int(s[10]), root.height() - bottom), QPoint(int(s[11]), root.height() - 1)),
            [&](QRect &r) { r.setBottom(std::min(r.bottom(), root.height() - bottom - 1)); });
    }
    return free;
}

namespace {

// The panels' struts and the X screen's size where there are several
// screens; with one, the work area is that screen's own.
struct Struts {
    QList<WindowPlacement::Strut> struts;
    QSize root;
};

Struts desktopStruts()
{
    Struts found;
    if (QGuiApplication::screens().size() > 1)
        found.struts = x11Struts(found.root);
    return found;
}

QRect freeAreaAmong(const QScreen &screen, const Struts &found)
{
    if (found.root.isEmpty())
        return screen.availableGeometry();
    return toLogical(screen, WindowPlacement::withoutStrips(toNative(screen), found.struts, found.root));
}

} // namespace

QRect WindowPlacement::freeArea(const QScreen &screen)
{
    return freeAreaAmong(screen, desktopStruts());
}

QList<QRect> WindowPlacement::freeAreas()
{
    const Struts found = desktopStruts();
    QList<QRect> areas;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(freeAreaAmong(*primary, found));
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(freeAreaAmong(*screen, found));
    return areas;
}

QWidget *WindowPlacement::currentOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    // Until it is on the screen, a modal window is no modal one to Qt yet.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (window->isVisible() && window->isModal())
            return window;
    return QApplication::activeWindow();
}

void WindowPlacement::centreOverParent(QWidget &window)
{
    new Centring(window);
}
