/*
 * Derives both answers from Qt's platform name, set once the application exists.
 */
#include "DesktopSession.h"

#include <QGuiApplication>

bool DesktopSession::isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool DesktopSession::windowPositionsKnown()
{
    return !isWayland();
}
