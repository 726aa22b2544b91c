#pragma once

#include <QObject>
#include <QString>

inline constexpr auto kCloudMode = "YUN_MODE";
inline constexpr auto kDefaultProductName = "Orvane";
inline constexpr auto kDefaultCloudServer = "queue.orvane.cn";

// What a successful login leaves behind. The login builds it while it
// talks to the server and hands it over whole, so that nobody ever reads
// half a login.
struct LoginResult {
    QString globalDomain;
    QString gwindowCode;
    QString queueToken;
    QString queueStaffId;
};

// The values of one run of the client: filled by the start-up, the main
// window and the login, read by the windows, the page and the server
// connection, which are handed it. Written and read on the main thread.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(QObject *parent = nullptr);
    explicit Session(const QString &productName, QObject *parent = nullptr);

    // The product name: the title of the application's boxes.
    const QString &productName() const { return m_productName; }
    void setProductName(const QString &name);

    // "YUN_MODE" for cloud mode; anything else is local mode.
    const QString &runMode() const { return m_runMode; }
    void setRunMode(const QString &mode) { m_runMode = mode; }
    bool isCloudMode() const { return m_runMode == QLatin1String(kCloudMode); }

    const QString &gserverPort() const { return m_gserverPort; }
    void setGserverPort(const QString &port) { m_gserverPort = port; }
    const QString &ghttpSchema() const { return m_ghttpSchema; }
    void setGhttpSchema(const QString &schema) { m_ghttpSchema = schema; }
    const QString &globalDomain() const { return m_login.globalDomain; }
    void setGlobalDomain(const QString &domain) { m_login.globalDomain = domain; }
    const QString &gwindowCode() const { return m_login.gwindowCode; }
    void setGwindowCode(const QString &code) { m_login.gwindowCode = code; }
    const QString &queueToken() const { return m_login.queueToken; }
    void setQueueToken(const QString &token) { m_login.queueToken = token; }
    // Not empty once a login has succeeded.
    const QString &queueStaffId() const { return m_login.queueStaffId; }
    void setQueueStaffId(const QString &id) { m_login.queueStaffId = id; }
    const QString &identityHardware() const { return m_identityHardware; }
    void setIdentityHardware(const QString &identity) { m_identityHardware = identity; }

    // The values of a successful login, taken over at once; signalled once.
    void commitLogin(const LoginResult &result);
    const LoginResult &login() const { return m_login; }

    // The poll loop's reconnections since its last non-empty answer; only
    // the poll loop counts them.
    int queueKeepExpTimes() const { return m_queueKeepExpTimes; }
    int &queueKeepExpTimes() { return m_queueKeepExpTimes; }

    // The client's version, as the build gives it.
    static QString sysVersion();
    // The first local IPv4 address; empty when there is none.
    const QString &ipAddress() const { return m_ipAddress; }
    void setIpAddress(const QString &address) { m_ipAddress = address; }
    // ipAddress + "-" + identityHardware, fixed before the browser exists.
    const QString &clientIdentity() const { return m_clientIdentity; }
    void setClientIdentity(const QString &identity) { m_clientIdentity = identity; }

signals:
    void productNameChanged(const QString &name);
    void loginCommitted();

private:
    QString m_productName;
    QString m_runMode;
    QString m_gserverPort;
    QString m_ghttpSchema;
    LoginResult m_login;
    QString m_identityHardware;
    int m_queueKeepExpTimes = 0;
    QString m_ipAddress;
    QString m_clientIdentity;
};
