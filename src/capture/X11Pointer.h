#pragma once

#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <deque>
#include <optional>

class QWidget;

// The device pixel positions of the X server's pointer events for a window.
// Qt 6.4 hands widgets positions rounded to logical pixels, which on a
// scaled desktop skips device pixels (every second one at ratio 2); the
// X events carry them all. Does nothing without an X server.
class X11PointerPositions : public QAbstractNativeEventFilter {
public:
    explicit X11PointerPositions(const QWidget &window);
    ~X11PointerPositions() override;
    X11PointerPositions(const X11PointerPositions &) = delete;
    X11PointerPositions &operator=(const X11PointerPositions &) = delete;

    // The position of the event that Qt delivered at `logical`, when its X
    // event was seen: the events before it are dropped with it.
    std::optional<QPoint> take(QPoint logical, qreal ratio);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    const QWidget &m_window;
    int m_opcode = -1;
    std::deque<QPoint> m_seen;
};
