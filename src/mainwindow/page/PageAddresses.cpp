#include "PageAddresses.h"

#include "Session.h"

QString PageAddresses::callingPage()
{
    if (isCloudMode())
        return ghttpSchema + globalDomain
            + QStringLiteral("/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=")
            + sysVersion;
    return QStringLiteral("http://") + globalDomain + QLatin1Char(':') + gserverPort
        + QStringLiteral("/callManager/index.do?windowCode=") + gwindowCode
        + QStringLiteral("&version=") + sysVersion;
}

QString PageAddresses::staffLogin()
{
    return QStringLiteral("http://") + globalDomain + QLatin1Char(':') + gserverPort
        + QStringLiteral("/login/staffLoginWindow.do?channel=call&windowCode=") + gwindowCode;
}

QString PageAddresses::bridgeLoginTarget()
{
    return ghttpSchema + globalDomain + QStringLiteral("/index.php?g=Alone&m=Queue&a=staffIndex4app&token=")
        + queueToken + QStringLiteral("&loginType=bridge&version=") + sysVersion;
}
