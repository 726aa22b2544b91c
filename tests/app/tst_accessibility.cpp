// The program as assistive technology sees it: over AT-SPI, on a session bus
// of the test's own that starts only the accessibility bus, as an ordinary
// account. The controls of the login window, the main window's toolbar, the
// settings dialog and the about box are found by role and name, boxes are
// alerts, and a login driven by AT-SPI actions alone reaches the calling page.
#include "Config.h"
#include "PrivateSessionBus.h"
#include "ProgramRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

using namespace ProgramRun;
using namespace X11Windows;

namespace {

// The environment that puts a program on the test's session bus, whose one
// service is the accessibility bus (at-spi2-core's launcher), with Qt's
// accessibility on.
QProcessEnvironment accessibilityEnvironment(const PrivateSessionBus &bus)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.address()));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

struct Control {
    QString role;
    QString name;
    QString description;
};

class Reader {
public:
    Reader(const OrdinaryAccount &account, QProcessEnvironment environment, qint64 pid)
        : m_account(account), m_environment(std::move(environment)), m_pid(pid)
    {
    }
    // What the driver printed, or an empty object when it failed (its
    // reason is on the test's error output).
    QJsonObject run(const QStringList &arguments) const
    {
        const auto driver = m_account.run(
            QStringLiteral("/usr/bin/python3"),
            QStringList{qEnvironmentVariable("TELLARION_SOURCE_DIR") + "/tests/app/atspi_driver.py",
                        QString::number(m_pid)} + arguments,
            m_environment);
        if (!driver->waitForFinished(60000) || driver->exitCode() != 0)
            return {};
        return QJsonDocument::fromJson(driver->readAllStandardOutput()).object();
    }
    bool press(const QString &window, const QString &name) const { return !run({"press", window, name}).isEmpty(); }
    bool wait(const QString &window, const QString &role, const QString &name) const
    {
        return !run({"wait", window, role, name}).isEmpty();
    }
    // The shown window named `window` (or the first one holding a control
    // named `holding`) with its role and controls.
    std::optional<std::pair<QString, QList<Control>>> window(const QString &window, const QString &holding = {}) const
    {
        const QJsonObject tree = run({"tree"});
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            QList<Control> controls;
            for (const QJsonValue &c : it.value()[QStringLiteral("controls")].toArray())
                controls.append({c["role"].toString(), c["name"].toString(), c["description"].toString()});
            const bool holds = std::any_of(controls.begin(), controls.end(),
                                           [&](const Control &c) { return c.name == holding; });
            if (it.key() == window || (!holding.isEmpty() && holds))
                return std::pair{it.value()[QStringLiteral("role")].toString(), controls};
        }
        return std::nullopt;
    }

private:
    const OrdinaryAccount &m_account;
    QProcessEnvironment m_environment;
    qint64 m_pid;
};

// Each expected control, by role and name, with a description where one is
// expected; the missing ones listed.
QStringList missing(const QList<Control> &controls, const QList<Control> &expected)
{
    QStringList absent;
    for (const Control &want : expected) {
        const bool found = std::any_of(controls.begin(), controls.end(), [&](const Control &c) {
            return c.role == want.role && c.name == want.name
                && (want.description.isEmpty() || c.description == want.description);
        });
        if (!found)
            absent.append(want.role + u' ' + want.name + u' ' + want.description);
    }
    return absent;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void loginByAssistiveTechnology();
};

void TestAccessibility::loginByAssistiveTechnology()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    installation.set(Config::kSettingsSection, Config::kServerPort, QString::number(simulator.httpPort));
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    OrdinaryAccount account;
    // The accessibility bus keeps its socket in the account's runtime directory
    // and its address on the X screen, which the account's key opens.
    const QProcessEnvironment own = account.environment();
    PrivateSessionBus bus({{QStringLiteral("org.a11y.Bus"), QStringLiteral("/usr/libexec/at-spi-bus-launcher")}},
                          {"HOME=" + QFile::encodeName(own.value(QStringLiteral("HOME"))),
                           "XDG_RUNTIME_DIR=" + QFile::encodeName(own.value(QStringLiteral("XDG_RUNTIME_DIR"))),
                           "XAUTHORITY=" + QFile::encodeName(own.value(QStringLiteral("XAUTHORITY")))},
                          OrdinaryAccount::kUid);
    QVERIFY2(bus.start(), "the private session bus did not start");
    const QProcessEnvironment environment = accessibilityEnvironment(bus);

    const qint64 started = simulator.lastRecord();
    const auto process = account.run(installation.exe(), {}, environment);
    QVERIFY(process->waitForStarted());
    const Reader reader(account, environment, process->processId());

    QVERIFY(reader.wait(QStringLiteral("登陆"), QStringLiteral("push button"), QStringLiteral("连接")));
    auto login = reader.window(QStringLiteral("登陆"));
    QVERIFY(login);
    QCOMPARE(login->first, QStringLiteral("dialog"));
    QStringList absent = missing(login->second, {{"text", "服务器IP", ""},
                                                 {"push button", "连接", "从服务器取得窗口列表"},
                                                 {"combo box", "窗口", ""},
                                                 {"check box", "自动登录", "下次启动时自动登录"},
                                                 {"push button", "确定", ""},
                                                 {"push button", "取消", ""}});
    QVERIFY2(absent.isEmpty(), qPrintable(absent.join(u'\n')));

    // 确定 before any counter list: the box is an alert.
    QVERIFY(reader.press(QStringLiteral("登陆"), QStringLiteral("确定")));
    QVERIFY(reader.wait(QStringLiteral("提示"), QStringLiteral("label"), QStringLiteral("请先设置ip连接服务器！")));
    const auto box = reader.window(QStringLiteral("提示"));
    QVERIFY(box);
    QCOMPARE(box->first, QStringLiteral("alert"));
    QVERIFY(reader.press(QStringLiteral("提示"), QStringLiteral("OK")));

    QVERIFY(!reader.run({"set", "登陆", "服务器IP", simulator.address}).isEmpty());
    QVERIFY(reader.press(QStringLiteral("登陆"), QStringLiteral("连接")));
    QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(started, QStringLiteral("http_request")),
                                       QStringLiteral("target"), QStringLiteral("fetchAllWindow.do")),
                             kWindowTimeoutMs);
    // The counter is chosen from the opened list.
    QVERIFY(reader.press(QStringLiteral("登陆"), QStringLiteral("窗口")));
    QVERIFY(reader.wait(QStringLiteral("登陆"), QStringLiteral("list item"), QStringLiteral("柜台二[W02]")));
    QVERIFY(reader.press(QStringLiteral("登陆"), QStringLiteral("柜台二[W02]")));
    QVERIFY(reader.press(QStringLiteral("登陆"), QStringLiteral("确定")));
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(started, QStringLiteral("http_request")),
                                       QStringLiteral("target"), QStringLiteral("/callManager/index.do")),
                             kWindowTimeoutMs);
    QVERIFY(hasRecord(simulator.records(started, QStringLiteral("http_request")), QStringLiteral("target"),
                      QStringLiteral("windowCode=W02")));

    const auto toolbar = reader.window({}, QStringLiteral("参数设置"));
    QVERIFY(toolbar);
    absent = missing(toolbar->second, {{"push button", "参数设置", ""},
                                       {"push button", "切换员工", "回到登录窗口，换一位员工登录"},
                                       {"push button", "查看日志", ""},
                                       {"push button", "关于我们", ""}});
    QVERIFY2(absent.isEmpty(), qPrintable(absent.join(u'\n')));

    QVERIFY(reader.press(QStringLiteral("*"), QStringLiteral("关于我们")));
    QVERIFY(reader.wait(QStringLiteral("关于我们"), QStringLiteral("push button"), QStringLiteral("确定")));
    const auto about = reader.window(QStringLiteral("关于我们"));
    QVERIFY(about);
    QCOMPARE(about->first, QStringLiteral("dialog"));
    QVERIFY(reader.press(QStringLiteral("关于我们"), QStringLiteral("确定")));
    QTRY_VERIFY_WITH_TIMEOUT(!reader.window(QStringLiteral("关于我们")), kWindowTimeoutMs);

    QVERIFY(reader.press(QStringLiteral("*"), QStringLiteral("参数设置")));
    QVERIFY(reader.wait(QStringLiteral("参数设置"), QStringLiteral("check box"), QStringLiteral("开机启动")));
    const auto settings = reader.window(QStringLiteral("参数设置"));
    QVERIFY(settings);
    QCOMPARE(settings->first, QStringLiteral("dialog"));
    absent = missing(settings->second, {{"check box", "开机启动", "登录桌面时自动启动本程序"},
                                        {"check box", "自动登录", "启动时以上次的登录信息自动登录"},
                                        {"push button", "确定", "保存设置并关闭"}});
    QVERIFY2(absent.isEmpty(), qPrintable(absent.join(u'\n')));
    QVERIFY(reader.press(QStringLiteral("参数设置"), QStringLiteral("确定")));

    // A modal dialog still open would keep the main window from closing.
    QTRY_VERIFY_WITH_TIMEOUT(!reader.window(QStringLiteral("参数设置")), kWindowTimeoutMs);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

QTEST_GUILESS_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
