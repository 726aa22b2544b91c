#include "ScreenGrabber.h"

#include "AppError.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

void InterceptScreen(QImage &bitmap)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw AppError(QStringLiteral("没有可截取的屏幕！"));
    // Window 0 is the whole desktop on X11; only the primary screen's part
    // is taken.
    QImage grabbed = screen->grabWindow(0).toImage();
    grabbed.setDevicePixelRatio(1);
    bitmap = grabbed.convertToFormat(QImage::Format_RGB32);
}
