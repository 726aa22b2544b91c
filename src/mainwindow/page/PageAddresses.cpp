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

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    return -1;
}

} // namespace

QString PageAddresses::callingPage(const Session &session)
{
    if (session.isCloudMode())
        return session.ghttpSchema() + session.globalDomain()
            + QStringLiteral("/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=")
            + queryValue(Session::sysVersion());
    return QStringLiteral("http://") + session.globalDomain() + QLatin1Char(':') + session.gserverPort()
        + QStringLiteral("/callManager/index.do?windowCode=") + queryValue(session.gwindowCode())
        + QStringLiteral("&version=") + queryValue(Session::sysVersion());
}

QString PageAddresses::staffLogin(const Session &session)
{
    return QStringLiteral("http://") + session.globalDomain() + QLatin1Char(':') + session.gserverPort()
        + QStringLiteral("/login/staffLoginWindow.do?channel=call&windowCode=") + queryValue(session.gwindowCode());
}

QString PageAddresses::bridgeLoginTarget(const Session &session)
{
    return session.ghttpSchema() + session.globalDomain()
        + QStringLiteral("/index.php?g=Alone&m=Queue&a=staffIndex4app&token=") + queryValue(session.queueToken())
        + QStringLiteral("&loginType=bridge&version=") + queryValue(Session::sysVersion());
}

QString PageAddresses::originOf(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (!url.isValid() || host.isEmpty())
        return QStringLiteral("null");
    const QString scheme = url.scheme().toLower();
    QString origin = scheme + QStringLiteral("://") + (host.contains(u':') ? u'[' + host + u']' : host);
    const int port = url.port(defaultPort(scheme));
    if (port != defaultPort(scheme))
        origin += u':' + QString::number(port);
    return origin;
}

bool PageAddresses::isServerOrigin(const Session &session, const QUrl &url)
{
    const QString origin = originOf(url);
    if (origin == QLatin1String("null"))
        return false;
    return origin == originOf(QUrl(session.ghttpSchema() + session.globalDomain()))
        || origin == originOf(QUrl(callingPage(session)));
}
