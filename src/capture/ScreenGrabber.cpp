#include "ScreenGrabber.h"

#include "AppError.h"
#include "DesktopSession.h"
#include "PortalScreenshot.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>

void InterceptScreen(QImage &bitmap)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw AppError(QStringLiteral("没有可截取的屏幕！"));
    if (DesktopSession::isWayland()) {
        // A Wayland client sees no pixels but its own; the portal pictures
        // every output.
        const QImage desktop = PortalScreenshot::take();
        const QRect part = primaryScreenPart(desktop.size(), screen->virtualGeometry(), screen->geometry());
        QImage grabbed = desktop.copy(part);
        grabbed.setDevicePixelRatio(1);
        bitmap = grabbed.convertToFormat(QImage::Format_RGB32);
        return;
    }
    // Window 0 is the whole desktop on X11; only the primary screen's part
    // is taken.
    QImage grabbed = screen->grabWindow(0).toImage();
    grabbed.setDevicePixelRatio(1);
    bitmap = grabbed.convertToFormat(QImage::Format_RGB32);
}

QRect primaryScreenPart(QSize picture, const QRect &desktop, const QRect &primary)
{
    if (desktop.isEmpty() || primary.isEmpty())
        return QRect(QPoint(), picture);
    const double sx = double(picture.width()) / desktop.width();
    const double sy = double(picture.height()) / desktop.height();
    const QPoint offset = primary.topLeft() - desktop.topLeft();
    const QRect part(int(std::lround(offset.x() * sx)), int(std::lround(offset.y() * sy)),
                     int(std::lround(primary.width() * sx)), int(std::lround(primary.height() * sy)));
    return part & QRect(QPoint(), picture);
}

void placeOverlay(QWidget &overlay, QSize picture)
{
    if (DesktopSession::windowPositionsKnown()) {
        overlay.setGeometry(0, 0, picture.width(), picture.height());
        return;
    }
    // The compositor places every window; only full screen on a chosen
    // output puts one over a whole screen.
    QScreen *primary = QGuiApplication::primaryScreen();
    overlay.setScreen(primary);
    overlay.resize(primary ? primary->geometry().size() : picture);
    overlay.setWindowState(overlay.windowState() | Qt::WindowFullScreen);
}
