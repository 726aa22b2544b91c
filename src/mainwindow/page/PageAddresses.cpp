#include "PageAddresses.h"

#include "Http.h"
#include "Session.h"

namespace {

// A value that would change the address's structure ("&", "#", a space...)
// is percent-encoded; a plain one stays as it is.
QString queryValue(const QString &value)
{
    return QString::fromLatin1(Http::encodeQueryValue(value));
}

} // namespace

QString PageAddresses::callingPage()
{
    if (isCloudMode())
        return ghttpSchema + globalDomain
            + QStringLiteral("/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=")
            + queryValue(sysVersion);
    return QStringLiteral("http://") + globalDomain + QLatin1Char(':') + gserverPort
        + QStringLiteral("/callManager/index.do?windowCode=") + queryValue(gwindowCode)
        + QStringLiteral("&version=") + queryValue(sysVersion);
}

QString PageAddresses::staffLogin()
{
    return QStringLiteral("http://") + globalDomain + QLatin1Char(':') + gserverPort
        + QStringLiteral("/login/staffLoginWindow.do?channel=call&windowCode=") + queryValue(gwindowCode);
}

QString PageAddresses::bridgeLoginTarget()
{
    return ghttpSchema + globalDomain + QStringLiteral("/index.php?g=Alone&m=Queue&a=staffIndex4app&token=")
        + queryValue(queueToken) + QStringLiteral("&loginType=bridge&version=") + queryValue(sysVersion);
}
