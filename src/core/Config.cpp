#include "Config.h"

#include "Ini.h"
#include "Places.h"
#include "Secrets.h"
#include "Session.h"

namespace {

QString setting(const QString &key) { return readini(Config::kSettingsSection, key); }
QString login(const QString &key) { return readini(Config::kLoginSection, key); }
void setLogin(const QString &key, const QString &value) { writeini(Config::kLoginSection, key, value); }

} // namespace

bool Config::autoLogin()
{
    return login(kAutoMode) == u"1";
}

void Config::setAutoLogin(bool on)
{
    setLogin(kAutoMode, on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString Config::loginAddress() { return login(kIp); }
void Config::setLoginAddress(const QString &address) { setLogin(kIp, address); }

QString Config::windowCode() { return login(kWindowCode); }
void Config::setWindowCode(const QString &code) { setLogin(kWindowCode, code); }
QString Config::windowName() { return login(kWindowName); }
void Config::setWindowName(const QString &name) { setLogin(kWindowName, name); }

QString Config::runMode() { return setting(kRunMode); }

QString Config::serverPort()
{
    const QString port = setting(kServerPort);
    return port.isEmpty() ? QStringLiteral("80") : port;
}

bool Config::serverAddressIsSet() { return !setting(kServerAddress).isEmpty(); }

QString Config::serverAddress()
{
    const QString address = setting(kServerAddress);
    return address.isEmpty() ? QString::fromLatin1(kDefaultCloudServer) : address;
}

QString Config::httpSchema()
{
    const QString schema = setting(kHttpSchema);
    return schema.isEmpty() ? QStringLiteral("https://") : schema;
}

QString Config::user() { return login(kUser); }
void Config::setUser(const QString &user) { setLogin(kUser, user); }
QString Config::password() { return login(kPassword); }
void Config::setPassword(const QString &password) { setLogin(kPassword, password); }
void Config::setToken(const QString &token) { setLogin(kToken, token); }
QString Config::proxyAddress() { return setting(kProxyAddress); }
QString Config::proxyPort() { return setting(kProxyPort); }

QString Config::productName()
{
    const QString name = readini(kProductSection, kProductName);
    return name.isEmpty() ? QString::fromLatin1(kDefaultProductName) : name;
}

QString Config::aboutUs() { return readini(kProductSection, kAboutUs); }

bool Config::isUnreadableSecret(const QString &section, const QString &key)
{
    const QString stored = Ini::readValue(Places::current().configInEffect(), section, key);
    return Ini::isProtectedKey(section, key) && Secrets::isProtected(stored) && !Secrets::unprotect(stored);
}

bool Config::showCapture()
{
    return setting(kShowCapture) == u"1";
}

Config::StoredGeometry Config::formGeometry()
{
    StoredGeometry stored;
    stored.width = setting(kFormWidth);
    if (!stored.width.isEmpty()) {
        stored.height = setting(kFormHeight);
        stored.left = setting(kFormLeft);
        stored.top = setting(kFormTop);
    }
    return stored;
}

void Config::setFormGeometry(const QRect &outer)
{
    setFormSize(outer.size());
    writeini(kSettingsSection, kFormLeft, QString::number(outer.left()));
    writeini(kSettingsSection, kFormTop, QString::number(outer.top()));
}

void Config::setFormSize(const QSize &outer)
{
    writeini(kSettingsSection, kFormWidth, QString::number(outer.width()));
    writeini(kSettingsSection, kFormHeight, QString::number(outer.height()));
}
