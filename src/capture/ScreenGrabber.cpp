#include "ScreenGrabber.h"

#include "AppError.h"
#include "DesktopSession.h"
#include "OverlayPlacement.h"
#include "PortalScreenshot.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cmath>

void InterceptScreen(QImage &bitmap)
{
    QScreen *screen = captureScreen();
    if (!screen)
        throw AppError(QStringLiteral("没有可截取的屏幕！"));
    QImage grabbed;
    if (DesktopSession::isWayland()) {
        // A Wayland client sees no pixels but its own; the portal pictures
        // every output.
        const QImage desktop = PortalScreenshot::take();
        grabbed = desktop.copy(primaryScreenPart(desktop.size(), screen->virtualGeometry(), screen->geometry()));
    } else {
        // Window 0 is the whole desktop on X11; only the capture screen's
        // part is taken.
        grabbed = screen->grabWindow(0).toImage();
    }
    grabbed.setDevicePixelRatio(1);
    bitmap = grabbed.convertToFormat(QImage::Format_RGB32);
}

QRect primaryScreenPart(QSize picture, const QRect &desktop, const QRect &screen)
{
    if (desktop.isEmpty() || screen.isEmpty())
        return QRect(QPoint(), picture);
    const double sx = double(picture.width()) / desktop.width();
    const double sy = double(picture.height()) / desktop.height();
    const QPoint offset = screen.topLeft() - desktop.topLeft();
    const QRect part(int(std::lround(offset.x() * sx)), int(std::lround(offset.y() * sy)),
                     int(std::lround(screen.width() * sx)), int(std::lround(screen.height() * sy)));
    return part & QRect(QPoint(), picture);
}
