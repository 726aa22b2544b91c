// The program as a whole process in a native Wayland session: it picks the
// session by itself, logs in automatically against the simulator and shows
// the calling page, refreshes it for a pushed customer, opens and closes the
// settings dialog and the log viewer under a pointer moved through the
// compositor, and keeps its size, but not a position it cannot know, between
// runs. XWayland stays a fallback.
#include "Config.h"
#include "Ini.h"
#include "Simulator.h"
#include "WaylandDesktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <memory>

using WaylandDesktop::View;

namespace {

constexpr int kWindowTimeoutMs = 60000; // a loaded machine starts Qt WebEngine slowly
constexpr QRgb kDesktopBackground = 0xFF203040; // sway.conf

// The built program in the stage, with its configuration beside it.
class Program {
public:
    Program() { QFile::remove(config()); }
    ~Program() { QFile::remove(config()); }

    static QString dir() { return qEnvironmentVariable("TELLARION_BINARY_DIR") + QStringLiteral("/bin"); }
    static QString config() { return dir() + QStringLiteral("/pro_config.ini"); }
    void set(const QString &section, const QString &key, const QString &value) const
    {
        Ini::writeValue(config(), section, key, value);
    }
    QString get(const QString &section, const QString &key) const { return Ini::readValue(config(), section, key); }

    // As the session starts it: the platform is the program's (Qt's) choice
    // unless `platform` is given.
    std::unique_ptr<QProcess> start(const QString &platform = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        const QString stage = qEnvironmentVariable("TELLARION_STAGE_DIR");
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), stage + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), stage + QStringLiteral("/data"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setWorkingDirectory(QDir::tempPath());
        process->start(dir() + QStringLiteral("/tellarion"), {});
        return process;
    }
};

void automaticLocalLogin(const Program &program)
{
    program.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    program.set(Config::kSettingsSection, Config::kServerPort, QStringLiteral("8080"));
    program.set(Config::kLoginSection, Config::kIp, QStringLiteral("127.0.0.1"));
    program.set(Config::kLoginSection, Config::kWindowCode, QStringLiteral("W01"));
    program.set(Config::kLoginSection, Config::kWindowName, QStringLiteral("柜台一"));
    program.set(Config::kLoginSection, Config::kAutoMode, QStringLiteral("1"));
}

// A window of `pid` that sway lists twice in a row, a moment apart, with the
// same size: the main window gets a new surface once the browser joins it.
std::optional<View> settledView(qint64 pid, const std::function<bool(const View &)> &wanted)
{
    const auto find = [&]() -> std::optional<View> {
        for (const View &view : WaylandDesktop::viewsOf(pid))
            if (wanted(view) && !view.rect.isEmpty())
                return view;
        return std::nullopt;
    };
    std::optional<View> found;
    const bool settled = QTest::qWaitFor([&] {
        const std::optional<View> first = find();
        if (!first)
            return false;
        QTest::qWait(300);
        found = find();
        return found && found->rect == first->rect;
    }, kWindowTimeoutMs);
    return settled ? found : std::nullopt;
}

// The main window: the program's name as its title, and no login in front.
std::optional<View> mainWindow(qint64 pid)
{
    return settledView(pid, [pid](const View &view) {
        return view.title == QLatin1String("Orvane") && !WaylandDesktop::viewTitled(pid, QStringLiteral("登陆"));
    });
}

// Records of the simulator after `since` whose kind and path are given.
qsizetype recordsOf(const Simulator &simulator, qint64 since, const QByteArray &kind, const QByteArray &path = {},
                    int waitSeconds = 0)
{
    const Json::Value answer = simulator.control("records?since=" + QByteArray::number(since) + "&kind=" + kind
                                                 + (path.isEmpty() ? QByteArray() : "&path=" + path)
                                                 + "&wait=" + QByteArray::number(waitSeconds));
    return answer.contains("records") ? qsizetype(answer["records"].size()) : 0;
}

qint64 lastRecord(const Simulator &simulator)
{
    return simulator.control("records?since=0").value("last", qint64(0));
}

bool closeWindow(const View &view)
{
    // The compositor's close request, as from the window's close button.
    return WaylandDesktop::command(QStringLiteral("[pid=%1 title=\"^%2$\"] kill").arg(view.pid).arg(view.title));
}

} // namespace

class TestWaylandStartup : public QObject {
    Q_OBJECT

    Simulator m_simulator;
    std::unique_ptr<WaylandDesktop::VirtualPointer> m_pointer;

private slots:
    void initTestCase();
    void localLoginPushAndDialogs();
    void xwaylandFallback();
    void resizeClosesThePagesDropDown();
    // Last: its second row leaves the compositor drawing no decorations.
    void sizeKeptBetweenRuns_data();
    void sizeKeptBetweenRuns();
};

void TestWaylandStartup::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "runs in wayland-session.sh");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "the session's XWayland");
    QVERIFY2(QFile::exists(Program::dir() + QStringLiteral("/tellarion")), "the program is built");
    QVERIFY(m_simulator.start({"--mode", "local", "--bind", "127.0.0.1", "--http-port", "8080", "--port80", "off",
                               "--customers", "1"}));
    m_pointer = std::make_unique<WaylandDesktop::VirtualPointer>();
    QVERIFY(m_pointer->isValid());
}

void TestWaylandStartup::localLoginPushAndDialogs()
{
    Program program;
    automaticLocalLogin(program);
    const qint64 started = lastRecord(m_simulator);
    auto process = program.start();
    std::optional<View> main = mainWindow(process->processId());
    QVERIFY(main);
    QCOMPARE(main->shell, QStringLiteral("xdg_shell")); // native, not through XWayland
    QCOMPARE(main->rect.size(), QSize(460, 500));
    // The calling page is up: it has asked for its list, and the channel has
    // logged the counter in.
    QVERIFY(recordsOf(m_simulator, started, "http_request", "/login/loginByWindow.do") > 0);
    QVERIFY(recordsOf(m_simulator, started, "http_request", "/callManager/index.do", 10) > 0);
    QVERIFY(recordsOf(m_simulator, started, "http_request", "/callManager/queue.do", 20) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(recordsOf(m_simulator, started, "channel_message") > 0, 20000);

    // A pushed customer makes the page load its list again.
    const qint64 beforePush = lastRecord(m_simulator);
    QVERIFY(m_simulator.control("addCustomer").value("ok", false));
    QVERIFY(recordsOf(m_simulator, beforePush, "channel_push") > 0);
    QVERIFY(recordsOf(m_simulator, beforePush, "http_request", "/callManager/queue.do", 20) > 0);

    // "参数设置", the first visible toolbar button, under the pointer.
    m_pointer->click(main->rect.topLeft() + QPoint(40, 12));
    const std::optional<View> dialog = settledView(process->processId(), [](const View &view) {
        return view.title.startsWith(QStringLiteral("参数设置"));
    });
    QVERIFY(dialog);
    QCOMPARE(dialog->rect.size(), QSize(366, 216));
    // "确定" closes it and keeps the automatic login as it was shown.
    m_pointer->click(dialog->rect.topLeft() + QPoint(143 + 36, 150 + 12));
    QTRY_VERIFY_WITH_TIMEOUT(!WaylandDesktop::viewTitled(process->processId(), QStringLiteral("参数设置")), 10000);
    QVERIFY(WaylandDesktop::viewTitled(process->processId(), QStringLiteral("Orvane")));
    QCOMPARE(program.get(Config::kLoginSection, Config::kAutoMode), QStringLiteral("1"));

    // "查看日志", the third button in local mode; the compositor's close ends it.
    m_pointer->click(main->rect.topLeft() + QPoint(200, 12));
    const std::optional<View> logViewer = settledView(process->processId(), [](const View &view) {
        return view.title.startsWith(QStringLiteral("日志查看"));
    });
    QVERIFY(logViewer);
    QVERIFY(closeWindow(*logViewer));
    QTRY_VERIFY_WITH_TIMEOUT(!WaylandDesktop::viewTitled(process->processId(), QStringLiteral("日志查看")), 10000);
    QVERIFY(closeWindow(*WaylandDesktop::viewTitled(process->processId(), QStringLiteral("Orvane"))));
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
}

void TestWaylandStartup::sizeKeptBetweenRuns_data()
{
    QTest::addColumn<bool>("clientDecorations");
    QTest::newRow("decorations by the compositor") << false;
    // As on GNOME: Qt draws the title bar, which belongs to the outer size.
    // The compositor keeps the rule: this row comes last.
    QTest::newRow("decorations by the client") << true;
}

void TestWaylandStartup::sizeKeptBetweenRuns()
{
    QFETCH(bool, clientDecorations);
    if (clientDecorations)
        QVERIFY(WaylandDesktop::command(QStringLiteral("for_window [app_id=\"tellarion\"] border csd")));
    Program program;
    automaticLocalLogin(program);
    // A position stored by a session that knew it stays as it is.
    program.set(Config::kSettingsSection, Config::kFormLeft, QStringLiteral("57"));
    program.set(Config::kSettingsSection, Config::kFormTop, QStringLiteral("66"));
    auto process = program.start();
    std::optional<View> main = mainWindow(process->processId());
    QVERIFY(main);
    QCOMPARE(main->rect.size(), QSize(460, 500));

    // The size the user gives the window is the size of the next run.
    QVERIFY(WaylandDesktop::command(QStringLiteral("[pid=%1] resize set width 610 px height 455 px")
                                        .arg(process->processId())));
    QTRY_COMPARE_WITH_TIMEOUT(WaylandDesktop::viewTitled(process->processId(), QStringLiteral("Orvane"))
                                  .value_or(View()).rect.size(),
                              QSize(610, 455), 10000);
    // Closed only once the program has drawn itself at that size, as a
    // person would close it.
    const QRect resized = WaylandDesktop::viewTitled(process->processId(), QStringLiteral("Orvane"))->rect;
    QTRY_VERIFY_WITH_TIMEOUT(WaylandDesktop::screen().pixel(resized.right() - 3, resized.center().y())
                                 != kDesktopBackground,
                             10000);    QVERIFY(closeWindow(*WaylandDesktop::viewTitled(process->processId(), QStringLiteral("Orvane"))));
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(program.get(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("610"));
    QCOMPARE(program.get(Config::kSettingsSection, Config::kFormHeight), QStringLiteral("455"));
    QCOMPARE(program.get(Config::kSettingsSection, Config::kFormLeft), QStringLiteral("57"));
    QCOMPARE(program.get(Config::kSettingsSection, Config::kFormTop), QStringLiteral("66"));

    process = program.start();
    main = mainWindow(process->processId());
    QVERIFY(main);
    QCOMPARE(main->rect.size(), QSize(610, 455));
    QVERIFY(closeWindow(*main));
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(program.get(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("610"));
    QCOMPARE(program.get(Config::kSettingsSection, Config::kFormLeft), QStringLiteral("57"));
}

void TestWaylandStartup::xwaylandFallback()
{
    Program program;
    auto process = program.start(QStringLiteral("xcb"));
    const std::optional<View> login = settledView(process->processId(), [](const View &view) {
        return view.title.contains(QStringLiteral("登陆"));
    });
    QVERIFY(login);
    QCOMPARE(login->shell, QStringLiteral("xwayland"));
    QVERIFY(closeWindow(*login));
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
}

// A client hears nothing of its window's moves on Wayland; a resize still
// closes what the page has popped up.
void TestWaylandStartup::resizeClosesThePagesDropDown()
{
    const QByteArray page = "<html><body style='margin:0;background:#ff0000'>"
                            "<select style='position:absolute;left:10px;top:10px;width:200px;height:30px'>"
                            "<option>a</option><option>b</option><option>c</option><option>d</option></select>"
                            "</body></html>";
    QVERIFY(m_simulator.control("answer?path=" + QUrl::toPercentEncoding("/callManager/index.do")
                                + "&contentType=text%2Fhtml&body=" + QUrl::toPercentEncoding(page))
                .value("ok", false));
    const auto unscript = qScopeGuard([&] { m_simulator.control("reset"); });
    Program program;
    automaticLocalLogin(program);
    auto process = program.start();
    const std::optional<View> main = mainWindow(process->processId());
    QVERIFY(main);
    const QPoint pageOrigin = main->rect.topLeft() + QPoint(0, 25); // below the toolbar
    const QPoint belowSelect = pageOrigin + QPoint(100, 55);
    const auto red = [&] { return WaylandDesktop::screen().pixel(belowSelect) == qRgb(255, 0, 0); };
    QTRY_VERIFY_WITH_TIMEOUT(red(), 20000);

    // Clicked open, the list covers the page below the select.
    QVERIFY(QTest::qWaitFor([&] {
        m_pointer->click(pageOrigin + QPoint(100, 25));
        return QTest::qWaitFor([&] { return !red(); }, 2000);
    }, 20000));
    QVERIFY(WaylandDesktop::command(QStringLiteral("[pid=%1] resize set width 600 px height 520 px")
                                        .arg(process->processId())));
    QTRY_VERIFY_WITH_TIMEOUT(red(), 10000);

    QVERIFY(closeWindow(*WaylandDesktop::viewTitled(process->processId(), QStringLiteral("Orvane"))));
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

QTEST_GUILESS_MAIN(TestWaylandStartup)
#include "tst_wayland_startup.moc"
