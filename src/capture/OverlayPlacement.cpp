#include "OverlayPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

QScreen *captureScreen()
{
    return QGuiApplication::primaryScreen();
}

void placeOverlay(QWidget &overlay, QScreen *screen, QSize picture)
{
    if (!screen)
        return;
    overlay.setScreen(screen);
    // Qt's logical pixels are device pixels divided by the screen's ratio.
    const qreal ratio = screen->devicePixelRatio();
    const QSize logical(int(std::ceil(picture.width() / ratio - 1e-6)),
                        int(std::ceil(picture.height() / ratio - 1e-6)));
    overlay.setGeometry(QRect(screen->geometry().topLeft(), logical));
    // Without a window manager the geometry alone covers the screen; with
    // one, only a full-screen window lies above its panels. A picture of
    // another size (a test's) keeps its own.
    if (logical == screen->geometry().size())
        overlay.setWindowState(Qt::WindowFullScreen);
}
