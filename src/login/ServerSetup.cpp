#include "ServerSetup.h"

#include "Config.h"
#include "Places.h"
#include "Session.h"

#include <QFileInfo>

QString ServerSetup::missingServer(bool cloud)
{
    const QString &section = cloud ? Config::kSettingsSection : Config::kLoginSection;
    const QString &key = cloud ? Config::kServerAddress : Config::kIp;
    if (cloud ? Config::serverAddressIsSet() : !Config::loginAddress().isEmpty())
        return {};
    const QString file = Places::current().configInEffect();
    const QString where = QFileInfo::exists(file)
        ? QStringLiteral("配置文件“%1”中没有[%2]%3").arg(file, section, key)
        : QStringLiteral("配置文件“%1”不存在，其中的[%2]%3未设置").arg(file, section, key);
    if (cloud)
        return QStringLiteral("未配置云服务器：%1，现用内置地址%2；请在该文件中设置它")
            .arg(where, QString::fromLatin1(kDefaultCloudServer));
    return QStringLiteral("未配置本地服务器：%1；请在登录窗口输入服务器IP，或在该文件中设置它").arg(where);
}
