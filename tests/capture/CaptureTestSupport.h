#pragma once

#include "ScreenPattern.h"
#include "TfrmCapture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

// Failed comparisons of rectangles say which.
inline char *toString(const Rect &r)
{
    return qstrdup(qPrintable(QStringLiteral("Rect{%1, %2, %3, %4}").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom)));
}

// Runs xdotool without blocking the event loop: the overlay must answer
// the X server while the input arrives.
inline bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    QSignalSpy finished(&process, &QProcess::finished);
    if (!finished.wait(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline TfrmCapture *newOverlay(const QImage &screen)
{
    return new TfrmCapture([screen](QImage &bitmap) { bitmap = screen; });
}

// What a full paint of the overlay shows now (child controls aside).
inline QImage renderOverlay(TfrmCapture &overlay)
{
    QImage out(overlay.size(), QImage::Format_RGB32);
    QPainter g(&out);
    overlay.FormPaint(g);
    return out;
}

// Mouse events as the platform delivers them to the overlay, in Qt's order.
class MouseDriver {
public:
    explicit MouseDriver(QWidget *target) : m_target(target) {}

    void press(QPoint pt, Qt::MouseButton button = Qt::LeftButton)
    {
        m_buttons |= button;
        send(QEvent::MouseButtonPress, pt, button);
    }
    void move(QPoint pt) { send(QEvent::MouseMove, pt, Qt::NoButton); }
    void release(QPoint pt, Qt::MouseButton button = Qt::LeftButton)
    {
        m_buttons &= ~button;
        send(QEvent::MouseButtonRelease, pt, button);
    }
    void click(QPoint pt, Qt::MouseButton button = Qt::LeftButton)
    {
        press(pt, button);
        release(pt, button);
    }
    void drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
    {
        press(from, button);
        move((from + to) / 2);
        move(to);
        release(to, button);
    }
    // Qt sends the double click in place of the second press.
    void doublePress(QPoint pt, Qt::MouseButton button = Qt::LeftButton)
    {
        click(pt, button);
        m_buttons |= button;
        send(QEvent::MouseButtonDblClick, pt, button);
    }
    void doubleClick(QPoint pt)
    {
        doublePress(pt);
        release(pt);
    }

private:
    void send(QEvent::Type type, QPoint pt, Qt::MouseButton button)
    {
        QMouseEvent event(type, QPointF(pt), m_target->mapToGlobal(QPointF(pt)), button, m_buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(m_target, &event);
    }

    QWidget *m_target;
    Qt::MouseButtons m_buttons;
};
