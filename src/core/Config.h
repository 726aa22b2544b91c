#pragma once

#include <QRect>
#include <QString>

// The names of pro_config.ini and typed access to the values that several
// places share. Every accessor goes through readini/writeini at once: nothing
// is cached, and writes throw AppError like writeini. Getters apply the
// defaults; values only the installer sets have no setter.
//
// The names are dynamically initialised: use them at run time, not in the
// initialiser of another global.
namespace Config {

inline const QString kSettingsSection = QStringLiteral("综合设置");
inline const QString kLoginSection = QStringLiteral("登陆信息");
inline const QString kProductSection = QStringLiteral("配置");

// 综合设置
inline const QString kRunMode = QStringLiteral("runMode");
inline const QString kServerPort = QStringLiteral("serverPort");
inline const QString kServerAddress = QStringLiteral("serverAddress");
inline const QString kHttpSchema = QStringLiteral("httpSchema");
inline const QString kProxyAddress = QStringLiteral("代理地址");
inline const QString kProxyPort = QStringLiteral("代理端口");
inline const QString kFormWidth = QStringLiteral("formwidth");
inline const QString kFormHeight = QStringLiteral("formheight");
inline const QString kFormLeft = QStringLiteral("formleft");
inline const QString kFormTop = QStringLiteral("formtop");
inline const QString kShowCapture = QStringLiteral("showCapture");

// 登陆信息
inline const QString kIp = QStringLiteral("ip");
inline const QString kWindowCode = QStringLiteral("windowCode");
inline const QString kWindowName = QStringLiteral("windowName");
inline const QString kUser = QStringLiteral("用户");
inline const QString kPassword = QStringLiteral("密码");
inline const QString kAutoMode = QStringLiteral("自动模式");
inline const QString kToken = QStringLiteral("token");

// 配置
inline const QString kProductName = QStringLiteral("产品名称");
inline const QString kAboutUs = QStringLiteral("关于我们");

// "自动模式": only "1" is on; written as "1" or "0".
bool autoLogin();
void setAutoLogin(bool on);

// The local queue server's address as typed at the last local login ("ip").
QString loginAddress();
void setLoginAddress(const QString &address);

// The counter of the last local login.
QString windowCode();
void setWindowCode(const QString &code);
QString windowName();
void setWindowName(const QString &name);

// "runMode" as stored: empty where none is set, which is cloud mode, and
// "serverPort" is then not read.
QString runMode();
// The local queue server's port, "80" when none is set.
QString serverPort();

// The cloud server, the default one when none is set.
QString serverAddress();
// Whether the installer set the cloud server at all.
bool serverAddressIsSet();
// Scheme prefix of the cloud pages, "https://" when none is set.
QString httpSchema();

// The cloud login as typed; the password in clear (stored protected).
QString user();
void setUser(const QString &user);
QString password();
void setPassword(const QString &password);
// The session token of the last cloud login, stored protected; only written.
void setToken(const QString &token);
// The cloud login's HTTP proxy: its host (empty: no proxy) and its port as
// stored, which the login checks.
QString proxyAddress();
QString proxyPort();
// A protected value that is stored but cannot be unsealed (the account's
// key was damaged or replaced): it reads as empty, and is no value to log
// in with.
bool isUnreadableSecret(const QString &section, const QString &key);

// "showCapture": only "1" asks for the capture button "截屏" in local mode;
// any other value, or none, keeps it hidden.
bool showCapture();

// The main window's geometry as stored, texts as read: the interpretation
// belongs to the window. Without a width the other three are not read.
struct StoredGeometry {
    QString width, height, left, top;
};
StoredGeometry formGeometry();
// Width, height, left, top of the outer frame, in this order.
void setFormGeometry(const QRect &outer);
// Width and height only: the stored left and top stay as they are.
void setFormSize(const QSize &outer);

// The application title, "Orvane" when none is set.
QString productName();
// The about box's text; empty where the box keeps its own.
QString aboutUs();

} // namespace Config
