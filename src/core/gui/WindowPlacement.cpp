#include "WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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
        outer.moveCenter(owner ? owner->frameGeometry().center() : screen->availableGeometry().center());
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

} // namespace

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
