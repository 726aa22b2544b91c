// Attention for a waiting customer under a real window manager (openbox,
// xfwm4, mutter on the private X server): the main window's demands-attention
// state, its ICCCM urgency hint and the desktop notice, through a stand-in notification service on a private
// session bus of the test's own; then with no session bus at all, and all
// of it again as an unprivileged account with the browser's sandbox on.
#include "ChownTree.h"
#include "PrivateSessionBus.h"
#include "Config.h"
#include "DesktopAttention.h"
#include "Ini.h"
#include "Log.h"
#include "Session.h"
#include "StartUp.h"
#include "TApplication.h"
#include "TForm_Main.h"
#include "TestHttpServer.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const kDemandsAttention = "_NET_WM_STATE_DEMANDS_ATTENTION";
constexpr uid_t kNobody = 65534;
constexpr int kPageTimeoutMs = 60000; // Qt WebEngine starts slowly on a loaded machine

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString netWmState(const QWidget &window)
{
    return output(QStringLiteral("xprop"), {"-id", QString::number(window.winId()), "_NET_WM_STATE"});
}

// The urgency hint of the window's WM_HINTS, as the window manager reads it.
bool urgent(const QWidget &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const auto cookie = xcb_get_property(connection, 0, xcb_window_t(window.winId()), XCB_ATOM_WM_HINTS,
                                         XCB_ATOM_WM_HINTS, 0, 9);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get())) & (1u << 8);
}

bool windowManagerRuns()
{
    return output(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id #");
}

// As a pager would: the window manager honours it whatever the focus rules.
void activate(const QWidget &window)
{
    output(QStringLiteral("xdotool"), {"windowactivate", "--sync", QString::number(window.winId())});
}

// What a desktop's notification service does with Notify: a notice that
// names one to replace keeps that one's id; any other gets a new one.
class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        uint id;
    };
    QList<Call> calls;
    QSet<uint> shown;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
                const QString &, const QStringList &, const QVariantMap &, int)
    {
        const uint id = shown.contains(replacesId) ? replacesId : m_next++;
        shown.insert(id);
        calls.append({appName, replacesId, summary, id});
        return id;
    }

private:
    uint m_next = 1;
};

bool unprivilegedRun()
{
    return ::geteuid() != 0;
}

bool withoutBus()
{
    return qEnvironmentVariableIsSet("TELLARION_NO_BUS");
}

} // namespace

class TestAttention : public QObject {
    Q_OBJECT

    Session m_session;
    TestHttpServer server;
    std::unique_ptr<TForm_Main> form;
    std::unique_ptr<QWidget> other;
    NotificationStandIn standIn;
    std::optional<QDBusConnection> standInBus;

    // The page itself calls the native function, as the calling page does.
    void newCustomerFromThePage()
    {
        QSignalSpy calls(form->CEFWindowParent1, &PagePanel::nativeFunctionCalled);
        form->CEFWindowParent1->invokeJavascript(QStringLiteral("nativeRequestNotifyNewWaitor()"));
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 10000);
    }
    void makeInactive()
    {
        activate(*other);
        QTRY_VERIFY_WITH_TIMEOUT(other->isActiveWindow() && !form->isActiveWindow(), 10000);
    }
    void makeActive()
    {
        activate(*form);
        QTRY_VERIFY_WITH_TIMEOUT(form->isActiveWindow(), 10000);
    }
    // Runs this test again in a process of its own: the PASS lines it
    // printed, or "failed:" and all it printed.
    QString runAgain(const QStringList &arguments, const QProcessEnvironment &env, bool asNobody);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void inactiveWindowDemandsAttention();
    void activeWindowIsLeftAlone();
    void noNotificationService();
    void withoutSessionBus();
    void asUnprivilegedAccount();
};

void TestAttention::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server");
    QVERIFY2(windowManagerRuns(), "needs a window manager on the X server");
    if (!withoutBus()) {
        standInBus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                   QStringLiteral("notification-stand-in"));
        QVERIFY(standInBus->isConnected());
        QVERIFY(standInBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(standInBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("LOCAL"));
    writeini(Config::kSettingsSection, Config::kServerPort, QString::number(server.port()));
    server.setJson("/callManager/index.do", "{}");
    m_session.setProductName(QStringLiteral("Orvane"));
    form = std::make_unique<TForm_Main>(m_session, nullptr);
    m_session.setGlobalDomain(QStringLiteral("127.0.0.1"));
    m_session.setGwindowCode(QStringLiteral("W01"));
    form->loadWebAfterLogin();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(form->CEFWindowParent1->createBrowser());
    QSignalSpy answers(form->CEFWindowParent1, &PagePanel::javascriptAnswered);
    QTRY_VERIFY_WITH_TIMEOUT(
        (form->CEFWindowParent1->invokeJavascript(QStringLiteral("typeof nativeRequestNotifyNewWaitor")),
         answers.wait(200), !answers.isEmpty() && answers.last().at(1).toString() == QLatin1String("function")),
        kPageTimeoutMs);

    // Over the main window's middle: mutter sets the attention state only
    // on a window that something covers.
    other = std::make_unique<QWidget>();
    other->setWindowTitle(QStringLiteral("another program"));
    other->setGeometry(QRect(form->geometry().center() - QPoint(150, 100), QSize(300, 200)));
    other->show();
    QVERIFY(QTest::qWaitForWindowExposed(other.get()));
}

void TestAttention::cleanupTestCase()
{
    other.reset();
    form.reset();
}

void TestAttention::inactiveWindowDemandsAttention()
{
    if (withoutBus())
        QSKIP("the run without a session bus");
    makeInactive();
    QVERIFY(!netWmState(*form).contains(kDemandsAttention));
    AppLog::takeOver([](const QStringList &) {});

    QVERIFY(!urgent(*form));
    newCustomerFromThePage();
    QTRY_VERIFY_WITH_TIMEOUT(netWmState(*form).contains(kDemandsAttention), 10000);
    QVERIFY(urgent(*form));
    QTRY_COMPARE_WITH_TIMEOUT(standIn.calls.size(), 1, 10000);
    QCOMPARE(standIn.calls[0].replacesId, 0u);
    QCOMPARE(standIn.calls[0].summary, QString::fromUtf8(DesktopAttention::kNotice));
    QCOMPARE(standIn.calls[0].appName, QStringLiteral("Orvane"));

    // Two more customers, one right after the other: one notice each, each
    // replacing the one before.
    newCustomerFromThePage();
    newCustomerFromThePage();
    QTRY_COMPARE_WITH_TIMEOUT(standIn.calls.size(), 3, 10000);
    QCOMPARE(standIn.calls[1].replacesId, standIn.calls[0].id);
    QCOMPARE(standIn.calls[2].replacesId, standIn.calls[0].id);
    QCOMPARE(standIn.shown.size(), 1);
    QTest::qWait(300);
    QCOMPARE(standIn.calls.size(), 3);

    // Activated: the state and the hint are gone.
    makeActive();
    QTRY_VERIFY_WITH_TIMEOUT(!netWmState(*form).contains(kDemandsAttention), 10000);
    QTRY_VERIFY(!urgent(*form));
    QStringList logged;
    AppLog::takeOver([&](const QStringList &lines) { logged = lines; });
    QVERIFY2(logged.filter(QStringLiteral("桌面通知")).isEmpty(), qPrintable(logged.join(u'\n')));
}

void TestAttention::activeWindowIsLeftAlone()
{
    makeActive();
    const qsizetype notices = standIn.calls.size();
    newCustomerFromThePage();
    QTest::qWait(300);
    QCOMPARE(standIn.calls.size(), notices);
    QVERIFY(!netWmState(*form).contains(kDemandsAttention));
    QVERIFY(!urgent(*form));
}

void TestAttention::noNotificationService()
{
    if (withoutBus())
        QSKIP("the run without a session bus");
    QVERIFY(standInBus->unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    makeInactive();
    AppLog::takeOver([](const QStringList &) {});
    newCustomerFromThePage();
    QTRY_VERIFY_WITH_TIMEOUT(netWmState(*form).contains(kDemandsAttention), 10000);
    QTest::qWait(300); // the bus's answer, "no such service", has come back
    QStringList logged;
    AppLog::takeOver([&](const QStringList &lines) { logged = lines; });
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join(u'\n')));
    makeActive();
    QVERIFY(standInBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void TestAttention::withoutSessionBus()
{
    if (!withoutBus()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TELLARION_NO_BUS"), QStringLiteral("1"));
        const QString passed = runAgain({QStringLiteral("withoutSessionBus")}, env, false);
        QVERIFY2(passed.contains(QStringLiteral("PASS   : TestAttention::withoutSessionBus()"))
                     && !passed.startsWith(QLatin1String("failed")),
                 qPrintable(passed));
        return;
    }
    QVERIFY(!QDBusConnection::sessionBus().isConnected());
    makeInactive();
    AppLog::takeOver([](const QStringList &) {});
    newCustomerFromThePage();
    QTRY_VERIFY_WITH_TIMEOUT(netWmState(*form).contains(kDemandsAttention), 10000);
    QVERIFY(urgent(*form));
    QStringList logged;
    AppLog::takeOver([&](const QStringList &lines) { logged = lines; });
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join(u'\n')));
    makeActive();
}

void TestAttention::asUnprivilegedAccount()
{
    if (unprivilegedRun())
        QSKIP("this is the unprivileged run");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")); // the account runs the sandbox
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));    // it starts a bus of its own
    const QString passed = runAgain({}, env, true);
    for (const char *name : {"inactiveWindowDemandsAttention()", "activeWindowIsLeftAlone()",
                             "noNotificationService()", "withoutSessionBus()"})
        QVERIFY2(passed.contains(QStringLiteral("PASS   : TestAttention::") + QLatin1String(name))
                     && !passed.startsWith(QLatin1String("failed")),
                 qPrintable(passed));
}

QString TestAttention::runAgain(const QStringList &arguments, const QProcessEnvironment &base, bool asNobody)
{
    // A copy of this test in a directory of its own, with its own settings
    // and, for the account, a home and the X server's cookie.
    QTemporaryDir place;
    const QString exe = place.filePath(QStringLiteral("tst_attention"));
    QFile::copy(QCoreApplication::applicationFilePath(), exe);
    QProcessEnvironment env = base;
    const QString home = place.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/runtime"));
    ::chmod(QFile::encodeName(home + QStringLiteral("/runtime")).constData(), 0700);
    env.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name)); // the copy's home holds them
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    const QString cookie = qEnvironmentVariable("XAUTHORITY");
    if (!cookie.isEmpty()) {
        QFile::copy(cookie, home + QStringLiteral("/.Xauthority"));
        env.insert(QStringLiteral("XAUTHORITY"), home + QStringLiteral("/.Xauthority"));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (asNobody) {
        if (!chownTree(place.path(), kNobody))
            return QStringLiteral("the test's copy cannot be given to the account");
        child.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(kNobody),
                                                           QStringLiteral("--regid=%1").arg(kNobody),
                                                           QStringLiteral("--clear-groups"), exe}
                                                   + arguments);
    } else {
        child.start(exe, arguments);
    }
    if (!child.waitForFinished(240000))
        return QStringLiteral("the run did not end");
    const QString out = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QStringLiteral("failed:\n") + out; // no line of it starts with PASS
    QStringList passed;
    for (const QString &line : out.split(u'\n'))
        if (line.startsWith(QLatin1String("PASS")))
            passed.append(line);
    return passed.join(u'\n');
}

int main(int argc, char **argv)
{
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Its service directory is empty: a notification daemon installed on the
    // machine is never started there, so the stand-in's name stays free.
    PrivateSessionBus bus;
    if (withoutBus()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else if (!bus.start()) {
        std::fprintf(stderr, "no private session bus: is dbus-daemon installed?\n");
        return 1;
    } else {
        bus.exportAddress();
    }
    PagePanel::setModuleFile(QStringLiteral(TELLARION_PAGE_MODULE));
    StartUp::prepareWebEngine(nullptr); // as the program does, before its application object
    TApplication app(argc, argv);
    TestAttention test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_attention.moc"
