// The first start of an installation without a configuration, as a package
// without one leaves it: the built program in a directory of its own, in a
// network of its own (the built-in cloud server is never reached). The log
// file names the file read and the key to set; the failed login's box
// comes up and the log says why.
#include "../app/ProgramRun.h"

#include "Session.h"
#include "X11Windows.h"

#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

using namespace ProgramRun;
using namespace X11Windows;

class TestFirstStart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unconfiguredServerIsNamed();
};

void TestFirstStart::initTestCase()
{
    if (!QFile::exists(binaryDir() + QStringLiteral("/bin/tellarion")))
        QSKIP("the program is not built");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server");
}

void TestFirstStart::unconfiguredServerIsNamed()
{
    Installation installation;
    QVERIFY(!QFile::exists(installation.config()));
    QTemporaryDir logon;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), logon.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), installation.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), installation.path() + QStringLiteral("/state"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // A network without any way out; the X server is reached by its socket file.
    QStringList unshare{QStringLiteral("--net")};
    if (::geteuid() != 0)
        unshare = QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net")};
    process.start(QStringLiteral("unshare"), unshare + QStringList{installation.exe()});
    const auto stop = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished(kWindowTimeoutMs);
    });

    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(process.processId(), QStringLiteral("登陆")); })));
    const QString logFile = installation.path() + QStringLiteral("/state/tellarion/tellarion.log");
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
    QCOMPARE(visibleWindows(process.processId()).size(), 2); // the box over the login window
    // Why, in the log as under the box's text (the box's lines are those of
    // the window test): the address tried, and no password.
    QString failed;
    QTRY_VERIFY_WITH_TIMEOUT(
        (failed = logged().section(QStringLiteral("登录请求失败："), 1, 1).section(u'\n', 0, 0)).size() > 0, 10000);
    QVERIFY2(failed.contains(QStringLiteral("://%1/index.php?").arg(QString::fromLatin1(kDefaultCloudServer)))
                 && failed.contains(QStringLiteral("userPwd=***")) && !failed.contains(QStringLiteral("secret")),
             qPrintable(failed));
}

QTEST_GUILESS_MAIN(TestFirstStart)
#include "tst_first_start.moc"
