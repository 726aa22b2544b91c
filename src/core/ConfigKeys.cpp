#include "ConfigKeys.h"

#include "Config.h"
#include "Ini.h"
#include "Session.h"

#include <QRegularExpression>

const QList<ConfigKeys::Key> &ConfigKeys::all()
{
    using namespace Config;
    static const QList<Key> keys{
        {kSettingsSection, kRunMode, Kind::Text,
         QStringLiteral("run mode: YUN_MODE is the cloud server; any other value (exactly, case counts) "
                        "a queue server on the local network"),
         QStringLiteral("YUN_MODE (cloud mode)")},
        {kSettingsSection, kServerPort, Kind::Port,
         QStringLiteral("HTTP port of the local queue server; read only when runMode is set"),
         QStringLiteral("80")},
        {kSettingsSection, kServerAddress, Kind::Host,
         QStringLiteral("host name or address of the cloud server, without scheme or path (cloud mode)"),
         QString::fromLatin1(kDefaultCloudServer)},
        {kSettingsSection, kHttpSchema, Kind::Scheme,
         QStringLiteral("scheme of the cloud pages, with \"://\""), QStringLiteral("https://")},
        {kSettingsSection, kProxyAddress, Kind::Host,
         QStringLiteral("host of an HTTP proxy for the cloud login request"), QStringLiteral("no proxy")},
        {kSettingsSection, kProxyPort, Kind::Port,
         QStringLiteral("port of that proxy; read only when 代理地址 is set"), QStringLiteral("none")},
        {kSettingsSection, kShowCapture, Kind::Switch,
         QStringLiteral("1: the screen-capture button 截屏 in the toolbar (local mode only)"),
         QStringLiteral("hidden")},
        {kSettingsSection, kFormWidth, Kind::Integer,
         QStringLiteral("main window width in pixels; written when the window closes"),
         QStringLiteral("the run mode's size, centred")},
        {kSettingsSection, kFormHeight, Kind::Integer, QStringLiteral("main window height in pixels"),
         QStringLiteral("the run mode's size")},
        {kSettingsSection, kFormLeft, Kind::Integer, QStringLiteral("main window left edge in pixels"),
         QStringLiteral("centred")},
        {kSettingsSection, kFormTop, Kind::Integer, QStringLiteral("main window top edge in pixels"),
         QStringLiteral("centred")},
        {kLoginSection, kIp, Kind::Text,
         QStringLiteral("address of the local queue server, as typed at the last local login"),
         QStringLiteral("empty address field")},
        {kLoginSection, kWindowCode, Kind::Text, QStringLiteral("code of the counter of the last local login"),
         QStringLiteral("no counter chosen")},
        {kLoginSection, kWindowName, Kind::Text, QStringLiteral("name of that counter"), QStringLiteral("empty")},
        {kLoginSection, kUser, Kind::Text, QStringLiteral("cloud user name of the last cloud login"),
         QStringLiteral("empty field")},
        {kLoginSection, kPassword, Kind::Secret,
         QStringLiteral("cloud password, sealed for the account that stored it"), QStringLiteral("empty field")},
        {kLoginSection, kAutoMode, Kind::Switch, QStringLiteral("1: log in automatically at start"),
         QStringLiteral("off")},
        {kLoginSection, kToken, Kind::Secret,
         QStringLiteral("session token of the last cloud login, sealed; written by the login"),
         QStringLiteral("none")},
        {kProductSection, kProductName, Kind::Text, QStringLiteral("product name: the application title"),
         QString::fromLatin1(kDefaultProductName)},
        {kProductSection, kAboutUs, Kind::Text, QStringLiteral("text of the about box"),
         QStringLiteral("the about box's own text")},
    };
    return keys;
}

const ConfigKeys::Key *ConfigKeys::find(const QString &section, const QString &key)
{
    for (const Key &entry : all())
        if (Ini::namesMatch(entry.section, section) && Ini::namesMatch(entry.key, key))
            return &entry;
    return nullptr;
}

QString ConfigKeys::whyNot(const Key &key, const QString &value)
{
    if (value.isEmpty())
        return {};
    static const QRegularExpression integer(QStringLiteral("^-?[0-9]{1,9}$"));
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://$"));
    static const QRegularExpression host(QStringLiteral("^[^\\s/\\\\?#@]+$"));
    switch (key.kind) {
    case Kind::Port: {
        bool ok = false;
        const int port = value.toInt(&ok);
        if (!ok || port < 1 || port > 65535 || !value.front().isDigit())
            return QStringLiteral("a port is a number from 1 to 65535");
        return {};
    }
    case Kind::Integer:
        return integer.match(value).hasMatch() ? QString() : QStringLiteral("a whole number of pixels is expected");
    case Kind::Switch:
        return value == u"0" || value == u"1" ? QString() : QStringLiteral("1 (on) or 0 (off) is expected");
    case Kind::Scheme:
        return scheme.match(value).hasMatch() ? QString()
                                              : QStringLiteral("a scheme with \"://\" is expected, e.g. https://");
    case Kind::Host:
        if (value.contains(QStringLiteral("://")))
            return QStringLiteral("the host alone is expected, without a scheme such as https://");
        return host.match(value).hasMatch() ? QString()
                                            : QStringLiteral("the host alone is expected, without a path");
    case Kind::Text:
    case Kind::Secret:
        return {};
    }
    return {};
}
