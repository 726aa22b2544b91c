// The login of the built program as a whole process, its boxes read as a
// screen reader reads them (AT-SPI, on a session bus of the test's own that
// starts the accessibility bus and nothing else).
// - The first start of an installation without a configuration, as a
//   package without one leaves it, in a network of its own (the built-in
//   cloud server is never reached): the log file names the file read and
//   the key to set, and so does the failed login's box.
// - A stored password that cannot be unsealed (the key damaged) with
//   automatic cloud login against the queue-server simulator: no attempt,
//   the window asks for the password, and the login by hand works.
#include "../app/ProgramRun.h"
#include "Places.h"

#include "ChownTree.h"
#include "PrivateSessionBus.h"
#include "Secrets.h"
#include "Session.h"
#include "X11Windows.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QJsonValue>

#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ProgramRun;
using namespace X11Windows;

namespace {

struct Accessible {
    QString service;
    QString path;
};

QDBusMessage accessibleCall(const QDBusConnection &bus, const Accessible &node, const QString &interface,
                            const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 3000);
}

QString nameOf(const QDBusConnection &bus, const Accessible &node)
{
    const QDBusMessage reply = accessibleCall(bus, node, QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("Get"),
                                              {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

QList<Accessible> childrenOf(const QDBusConnection &bus, const Accessible &node)
{
    const QDBusMessage reply = accessibleCall(bus, node, QStringLiteral("org.a11y.atspi.Accessible"),
                                              QStringLiteral("GetChildren"));
    QList<Accessible> children;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return children;
    const QDBusArgument list = reply.arguments()[0].value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        children.append({service, path.path()});
    }
    list.endArray();
    return children;
}

// The names of everything inside the program's window named `title`, as
// the accessibility bus shows them; empty while there is no such window.
QStringList namesInside(const QDBusConnection &bus, const QString &program, const QString &title)
{
    const QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
    for (const QString &service : names.arguments().value(0).toStringList()) {
        const Accessible root{service, QStringLiteral("/org/a11y/atspi/accessible/root")};
        if (!service.startsWith(u':') || nameOf(bus, root) != program)
            continue;
        for (const Accessible &window : childrenOf(bus, root)) {
            if (nameOf(bus, window) != title)
                continue;
            QStringList found;
            QList<Accessible> pending = childrenOf(bus, window);
            while (!pending.isEmpty()) {
                const Accessible node = pending.takeFirst();
                found << nameOf(bus, node);
                pending += childrenOf(bus, node);
            }
            return found;
        }
    }
    return {};
}

// The accessibility bus that the session bus starts on demand.
std::optional<QDBusConnection> accessibilityBus(const PrivateSessionBus &bus)
{
    const QString address = QString::fromLatin1(bus.address());
    const QDBusMessage reply = QDBusConnection::connectToBus(address, QStringLiteral("session ") + address)
                                   .call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                                                        QStringLiteral("/org/a11y/bus"),
                                                                        QStringLiteral("org.a11y.Bus"),
                                                                        QStringLiteral("GetAddress")));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    const QString a11y = reply.arguments().value(0).toString();
    QDBusConnection connection = QDBusConnection::connectToBus(a11y, QStringLiteral("a11y ") + a11y);
    if (!connection.isConnected())
        return std::nullopt;
    return connection;
}

} // namespace

class TestLoginRuns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unconfiguredServerIsNamed_data();
    void unconfiguredServerIsNamed();
    void unreadablePasswordIsAskedFor();
};

void TestLoginRuns::initTestCase()
{
    if (const char *reason = cannotRun())
        QSKIP(reason);
}

void TestLoginRuns::unconfiguredServerIsNamed_data()
{
    QTest::addColumn<bool>("ordinaryAccount");
    QTest::newRow("the installation's owner") << false;
    // A package's installation, which the account may not write.
    QTest::newRow("an ordinary account") << true;
}

void TestLoginRuns::unconfiguredServerIsNamed()
{
    QFETCH(bool, ordinaryAccount);
    if (ordinaryAccount && ::geteuid() != 0)
        QSKIP("needs root to become the ordinary account");
    constexpr uid_t kAccount = 65534;
    Installation installation;
    QVERIFY(!QFile::exists(installation.config()));
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);

    // Who runs the program, and so its bus, has a home and a runtime directory.
    QTemporaryDir home, busHome;
    for (const QTemporaryDir *dir : {&home, &busHome}) {
        const QString runtime = dir->filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        if (ordinaryAccount)
            QVERIFY(chownTree(dir->path(), kAccount));
    }
    // The accessibility bus and nothing else; it keeps its socket in the
    // bus's runtime directory.
    PrivateSessionBus bus({{QStringLiteral("org.a11y.Bus"), QStringLiteral("/usr/libexec/at-spi-bus-launcher")}},
                          {"HOME=" + QFile::encodeName(busHome.path()),
                           "XDG_RUNTIME_DIR=" + QFile::encodeName(busHome.filePath(QStringLiteral("runtime")))},
                          ordinaryAccount ? std::optional<uid_t>(kAccount) : std::nullopt);
    QVERIFY2(bus.start(), "no private session bus: is dbus-daemon installed?");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name)); // the home holds them
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(bus.address()));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    QStringList command{QStringLiteral("--net")}; // a network without any way out
    if (::geteuid() != 0)
        command = QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net")};
    if (ordinaryAccount) {
        const QString cookie = home.filePath(QStringLiteral(".Xauthority"));
        QVERIFY(QFile::copy(qEnvironmentVariable("XAUTHORITY"), cookie));
        QVERIFY(::chown(QFile::encodeName(cookie).constData(), kAccount, kAccount) == 0);
        env.insert(QStringLiteral("XAUTHORITY"), cookie);
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(kAccount)
                << QStringLiteral("--regid=%1").arg(kAccount) << QStringLiteral("--clear-groups");
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // unshare and setpriv replace themselves with the program.
    process.start(QStringLiteral("unshare"), command << installation.exe());
    const auto stop = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished(kWindowTimeoutMs);
    });

    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(process.processId(), QStringLiteral("登陆")); })));
    const QString logFile = home.filePath(QStringLiteral(".local/state/tellarion/tellarion.log"));
    const auto logged = [&logFile] {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString file = QStringLiteral("“%1”").arg(installation.config());
    const QString key = QStringLiteral("[综合设置]serverAddress");
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains(QStringLiteral("未配置云服务器：")), 30000);
    QStringList setup;
    for (const QString &line : logged().split(u'\n'))
        if (line.contains(QStringLiteral("未配置云服务器：")))
            setup << line;
    QCOMPARE(setup.size(), 1);
    QVERIFY2(setup[0].contains(file) && setup[0].contains(key), qPrintable(setup[0]));

    // The staff member's first login: user, password, OK.
    xdotool({"windowfocus", "--sync", login->id});
    xdotool({"type", "--delay", "20", "staff"});
    xdotool({"key", "Tab"});
    xdotool({"type", "--delay", "20", "secret"});
    xdotool({"key", "Tab", "Return"});
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(process.processId(), QStringLiteral("提示")); })));
    // The box as read out: its text, and under it the file and the key, and
    // why the login failed, as in the log.
    const std::optional<QDBusConnection> a11y = accessibilityBus(bus);
    QVERIFY(a11y);
    QStringList read;
    QTRY_VERIFY_WITH_TIMEOUT(
        (read = namesInside(*a11y, QStringLiteral("tellarion"), QStringLiteral("提示"))).contains(QStringLiteral("网络连接错误！")),
        30000);
    QString detail;
    for (const QString &name : read)
        if (name.startsWith(QStringLiteral("未配置云服务器：")))
            detail = name;
    const QStringList detailLines = detail.split(u'\n');
    QCOMPARE(detailLines.size(), 2);
    QCOMPARE(detailLines[0], setup[0].mid(setup[0].indexOf(QStringLiteral("未配置云服务器："))));
    QVERIFY2(detailLines[1].startsWith(QStringLiteral("登录请求失败："))
                 && detailLines[1].contains(QStringLiteral("://%1/index.php?").arg(QString::fromLatin1(kDefaultCloudServer)))
                 && detailLines[1].contains(QStringLiteral("userPwd=***")) && !detailLines[1].contains(QStringLiteral("secret")),
             qPrintable(detail));
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains(detailLines[1]), 10000);
}

void TestLoginRuns::unreadablePasswordIsAskedFor()
{
    Simulator simulator(QStringLiteral("cloud"));
    QVERIFY(simulator.ready());
    Installation installation;
    cloudLogin(installation, simulator);
    installation.set(Config::kLoginSection, Config::kAutoMode, QStringLiteral("1"));
    // Sealed with the program's key (its data directory, as Installation
    // starts it), and then the key damaged.
    qputenv("XDG_DATA_HOME", QFile::encodeName(installation.path() + QStringLiteral("/data")));
    Places::forget();
    installation.set(Config::kLoginSection, Config::kPassword, Secrets::protect(QStringLiteral("123456")));
    QFile key(Secrets::keyFilePath());
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("damaged");
    key.close();

    QTemporaryDir busHome;
    PrivateSessionBus bus({{QStringLiteral("org.a11y.Bus"), QStringLiteral("/usr/libexec/at-spi-bus-launcher")}},
                          {"HOME=" + QFile::encodeName(busHome.path()),
                           "XDG_RUNTIME_DIR=" + QFile::encodeName(busHome.path())});
    QVERIFY2(bus.start(), "no private session bus: is dbus-daemon installed?");
    QTemporaryDir logon;
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(bus.address()));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    const auto process = installation.start(logon, env);
    const auto stop = qScopeGuard([&process] {
        process->kill();
        process->waitForFinished(kWindowTimeoutMs);
    });

    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(process->processId(), QStringLiteral("提示")); })));
    const std::optional<QDBusConnection> a11y = accessibilityBus(bus);
    QVERIFY(a11y);
    QTRY_VERIFY_WITH_TIMEOUT(namesInside(*a11y, QStringLiteral("tellarion"), QStringLiteral("提示"))
                                 .contains(QStringLiteral("保存的密码无法读取，请重新输入密码后登录。")),
                             30000);
    const auto logins = [&simulator] {
        QStringList targets;
        for (const QJsonValue &record : simulator.records(0, QStringLiteral("http_request")))
            if (record[QStringLiteral("target")].toString().contains(QStringLiteral("a=ajaxLogin")))
                targets << record[QStringLiteral("target")].toString();
        return targets;
    };
    QVERIFY2(logins().isEmpty(), qPrintable(logins().join(u'\n')));

    // OK on the box; the password field has the focus: typed, then OK.
    xdotool({"windowfocus", "--sync", box->id});
    xdotool({"key", "Return"});
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] {
        return windowTitled(process->processId(), QStringLiteral("提示")) ? std::nullopt
                                                                          : windowTitled(process->processId(), QStringLiteral("登陆"));
    })));
    QVERIFY(logins().isEmpty());
    xdotool({"windowfocus", "--sync", login->id});
    xdotool({"type", "--delay", "20", "123456"});
    xdotool({"key", "Tab", "Return"});
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    const QStringList sent = logins();
    QVERIFY2(sent.size() == 1 && sent[0].endsWith(QStringLiteral("a=ajaxLogin&userName=staff01&userPwd=123456")),
             qPrintable(sent.join(u'\n')));
    // Stored sealed with the new key.
    const QString stored = installation.get(Config::kLoginSection, Config::kPassword);
    QVERIFY2(Secrets::isProtected(stored), qPrintable(stored));
    QCOMPARE(Secrets::unprotect(stored), std::optional<QString>(QStringLiteral("123456")));
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLoginRuns)
#include "tst_login_runs.moc"
