// The program as assistive technology sees it: over AT-SPI, on a session bus
// of the test's own that starts only the accessibility bus, as an ordinary
// account. The controls of the login window, the main window's toolbar, the
// settings dialog, the about box and the capture toolbar are found by role
// and name, boxes are alerts, a login driven by AT-SPI actions alone reaches
// the calling page, and the capture's toolbar works by AT-SPI actions.
#include "Config.h"
#include "PrivateSessionBus.h"
#include "ProgramRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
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
            return (want.role.isEmpty() || c.role == want.role) && c.name == want.name
                && (want.description.isEmpty() || c.description == want.description);
        });
        if (!found)
            absent.append(want.role + u' ' + want.name + u' ' + want.description);
    }
    return absent;
}

// The program of an installation as the ordinary account runs it, on a
// session bus of the test's own whose one service is the accessibility bus.
class AssistedRun {
public:
    AssistedRun()
        // The accessibility bus keeps its socket in the account's runtime
        // directory and its address on the X screen, which the account's key
        // opens.
        : bus({{QStringLiteral("org.a11y.Bus"), QStringLiteral("/usr/libexec/at-spi-bus-launcher")}},
              {"HOME=" + QFile::encodeName(account.environment().value(QStringLiteral("HOME"))),
               "XDG_RUNTIME_DIR=" + QFile::encodeName(account.environment().value(QStringLiteral("XDG_RUNTIME_DIR"))),
               "XAUTHORITY=" + QFile::encodeName(account.environment().value(QStringLiteral("XAUTHORITY")))},
              OrdinaryAccount::kUid)
    {
    }
    bool start(const Installation &installation)
    {
        if (!bus.start() || ::chmod(QFile::encodeName(installation.path()).constData(), 0755) != 0)
            return false;
        environment = accessibilityEnvironment(bus);
        process = account.run(installation.exe(), {}, environment);
        if (!process->waitForStarted())
            return false;
        reader.emplace(account, environment, process->processId());
        return true;
    }

    OrdinaryAccount account;
    PrivateSessionBus bus;
    QProcessEnvironment environment;
    std::unique_ptr<QProcess> process;
    std::optional<Reader> reader;
};

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void loginByAssistiveTechnology();
    void captureByAssistiveTechnology();
};

void TestAccessibility::loginByAssistiveTechnology()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    installation.set(Config::kSettingsSection, Config::kServerPort, QString::number(simulator.httpPort));
    AssistedRun run;
    const qint64 started = simulator.lastRecord();
    QVERIFY2(run.start(installation), "the program did not start on the private session bus");
    const auto &process = run.process;
    const Reader &reader = *run.reader;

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

// The capture overlay opened, its toolbar pressed and left through AT-SPI;
// only the selection and the drawing take the mouse, by real X input.
void TestAccessibility::captureByAssistiveTechnology()
{
    // 截屏 withdraws the picture shown and 传屏 announces one, both on port 80
    // of the queue server: without it the overlay does not open.
    Simulator simulator(QStringLiteral("local"), {"--port80", "80"});
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    installation.set(Config::kSettingsSection, Config::kShowCapture, QStringLiteral("1"));
    AssistedRun run;
    const qint64 started = simulator.lastRecord();
    QVERIFY2(run.start(installation), "the program did not start on the private session bus");
    const Reader &reader = *run.reader;
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(run.process->processId()); })));
    const auto requests = [&](const QString &path) {
        const QJsonArray records = simulator.records(started, QStringLiteral("http_request"));
        return std::count_if(records.begin(), records.end(),
                             [&](const QJsonValue &r) { return r[QStringLiteral("target")].toString().contains(path); });
    };
    const auto mouse = [](const QStringList &steps) { return QProcess::execute(QStringLiteral("xdotool"), steps) == 0; };
    const auto drag = [&](QPoint from, QPoint to) {
        const QPoint middle = (from + to) / 2;
        return mouse({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                      "mousemove", QString::number(middle.x()), QString::number(middle.y()),
                      "mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
    };
    // On the bare root window, clear of the centred main window: black.
    const QPoint from(300, 200), to(700, 500);

    for (const QString &leave : {QStringLiteral("退出"), QStringLiteral("传屏")}) {
        const qsizetype withdrawn = requests(QStringLiteral("closeCapture.do"));
        QVERIFY(reader.press(QStringLiteral("Orvane"), QStringLiteral("截屏")));
        QTRY_COMPARE_WITH_TIMEOUT(requests(QStringLiteral("closeCapture.do")), withdrawn + 1, kWindowTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(reader.window(QStringLiteral("截屏")), kWindowTimeoutMs);

        // The toolbar shows once a selection exists.
        QVERIFY(drag(from, to));
        QVERIFY(reader.wait(QStringLiteral("截屏"), QStringLiteral("push button"), QStringLiteral("退出")));
        const auto overlay = reader.window(QStringLiteral("截屏"));
        QVERIFY(overlay);
        const QStringList absent = missing(overlay->second, {{"", "截屏工具", ""},
                                                             {"push button", "画框", "在选区上画方框"},
                                                             {"push button", "画线", "在选区上画线"},
                                                             {"push button", "撤销", "撤销上一次标注"},
                                                             {"push button", "传屏", "把选区传到窗口的显示屏"},
                                                             {"push button", "退出", "关闭截屏，什么也不传"},
                                                             {"push button", "写字", "在选区上写字"}});
        QVERIFY2(absent.isEmpty(), qPrintable(absent.join(u'\n')));

        if (leave == u"传屏") {
            // Two boxes, the second undone: the picture shows the first only.
            QVERIFY(reader.press(QStringLiteral("截屏"), QStringLiteral("画框")));
            QVERIFY(drag({350, 250}, {450, 350}));
            QVERIFY(reader.wait(QStringLiteral("截屏"), QStringLiteral("push button"), QStringLiteral("撤销")));
            QVERIFY(drag({500, 300}, {600, 420}));
            QVERIFY(reader.press(QStringLiteral("截屏"), QStringLiteral("撤销")));
        }
        QVERIFY(reader.press(QStringLiteral("截屏"), leave));
        QTRY_VERIFY_WITH_TIMEOUT(!reader.window(QStringLiteral("截屏")), kWindowTimeoutMs);
    }

    // 退出 announced nothing; 传屏 announced its picture, which the display fetched.
    QTRY_COMPARE_WITH_TIMEOUT(requests(QStringLiteral("showCapture.do?windowCode=W01&imgUrl=http://")), 1,
                              kWindowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!simulator.records(started, QStringLiteral("capture_fetch")).isEmpty(), kWindowTimeoutMs);
    const QImage picture = QImage::fromData(simulator.shownPicture(QStringLiteral("W01")), "JPEG");
    // One pixel less than the selection each way.
    QCOMPARE(picture.size(), QSize(to.x() - from.x() - 1, to.y() - from.y() - 1));
    // JPEG blurs a 1-pixel red line: any clearly red pixel near the box's left edge.
    const auto redNear = [&](QPoint p) {
        for (int x = p.x() - 5; x <= p.x() + 5; ++x) {
            const QColor c = picture.pixelColor(x, p.y());
            if (c.red() > 120 && c.red() > 2 * c.green() && c.red() > 2 * c.blue())
                return true;
        }
        return false;
    };
    QVERIFY2(redNear(QPoint(350, 300) - from), "the box drawn after 画框 is not in the picture");
    QVERIFY2(!redNear(QPoint(500, 360) - from), "the box undone by 撤销 is still in the picture");
    QVERIFY(!redNear(QPoint(400, 300) - from));

    sendCloseRequest(*main);
    QVERIFY(run.process->waitForFinished(kWindowTimeoutMs));
}

QTEST_GUILESS_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
