// The program as a whole process on a private X server: single instance,
// title, cancelled start, close path, geometry kept between runs.
#include "ProgramRun.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace ProgramRun;
using namespace X11Windows;


class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<Simulator> tableSimulator;

private slots:
    void initTestCase();
    void cleanupTestCase() { tableSimulator.reset(); }
    void secondInstanceLeavesTheFirstRunning();
    void titleFromProductName();
    void closeRecordsGeometryAndTheNextStartRestoresIt();
    void storedGeometryTable_data();
    void storedGeometryTable();
    void cloudAutomaticLogin();
    void pageClosingItselfEndsTheProcess();
    void webEngineThatCannotStart();
};

void TestStartup::initTestCase()
{
    if (!QFile::exists(binaryDir() + QStringLiteral("/bin/tellarion")))
        QSKIP("the program is not built");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server");
}

void TestStartup::secondInstanceLeavesTheFirstRunning()
{
    Installation installation;
    QTemporaryDir logon;
    const auto first = installation.start(logon);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(first->processId(), QStringLiteral("登陆")); })));

    const auto second = installation.start(logon);
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(second->processId(), QStringLiteral("信息")); })));
    QCOMPARE(visibleWindows(second->processId()).size(), 1); // no login, no main window
    sendCloseRequest(*box);
    QVERIFY(second->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // The system's close command on the login window cancels the start.
    sendCloseRequest(*login);
    QVERIFY(first->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(installation.get(kSettings, QStringLiteral("formwidth")).isEmpty());
}

// The product name is the application title, which the plain boxes carry;
// window titles are their captions alone.
void TestStartup::titleFromProductName()
{
    Installation installation;
    installation.set(QStringLiteral("配置"), QStringLiteral("产品名称"), QStringLiteral("柜台通"));
    installation.set(kSettings, QStringLiteral("formwidth"), QStringLiteral("500"));
    installation.set(kSettings, QStringLiteral("runMode"), QStringLiteral("local"));
    installation.set(kLogin, QStringLiteral("ip"), QStringLiteral("192.168.1")); // "非法IP" at showing
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(process->processId(), QStringLiteral("柜台通")); })));
    sendCloseRequest(*box);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(process->processId(), QStringLiteral("登陆")); })));
    QCOMPARE(visibleWindows(process->processId()).size(), 1);
    sendCloseRequest(*login);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(installation.get(kSettings, QStringLiteral("formwidth")), QStringLiteral("500"));
}

void TestStartup::closeRecordsGeometryAndTheNextStartRestoresIt()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QTemporaryDir logon;

    const auto run = [&](const std::function<void(const Window &)> &whileShown) {
        const qint64 started = simulator.lastRecord();
        const auto process = installation.start(logon);
        std::optional<Window> main;
        QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
        // The login started the server connection: the channel logs the counter in.
        QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(started, QStringLiteral("channel_message")),
                                           QStringLiteral("text"), QStringLiteral("\"login\"")),
                                 kWindowTimeoutMs);
        whileShown(*main);
        const qint64 before = simulator.lastRecord();
        sendCloseRequest(*main);
        QVERIFY(process->waitForFinished(kWindowTimeoutMs));
        QCOMPARE(process->exitCode(), 0);
        // Gone at once: no logout on the channel. (The page may still be
        // fetching what it loads; that is the browser's, not a logout.)
        QVERIFY(simulator.records(before, QStringLiteral("channel_message"), 1).isEmpty());
    };

    run([&](const Window &main) {
        QCOMPARE(clientGeometry(main).size(), QSize(460, 500));
        QVERIFY(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                          QStringLiteral("/login/loginByWindow.do?windowCode=W01")));
        xdotool({"windowsize", main.id, "610", "455"});
        xdotool({"windowmove", main.id, "57", "66"});
        QTRY_COMPARE(clientGeometry(main), QRect(57, 66, 610, 455));
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(installation.get(kSettings, QStringLiteral("formwidth")), QStringLiteral("610"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formheight")), QStringLiteral("455"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formleft")), QStringLiteral("57"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formtop")), QStringLiteral("66"));

    run([&](const Window &main) { QCOMPARE(clientGeometry(main), QRect(57, 66, 610, 455)); });
}

void TestStartup::storedGeometryTable_data()
{
    QTest::addColumn<QStringList>("stored"); // formwidth, formheight, formleft, formtop
    QTest::addColumn<QRect>("geometry");     // on a 1920 x 1080 screen
    QTest::newRow("no formwidth: centred") << QStringList{"", "520", "100", "80"} << QRect(730, 290, 460, 500);
    QTest::newRow("letters in formwidth") << QStringList{"wide", "520", "100", "80"} << QRect(100, 80, 460, 520);
    QTest::newRow("formleft missing") << QStringList{"600", "", "", "70"} << QRect(0, 70, 600, 500);
    QTest::newRow("off every screen") << QStringList{"600", "500", "5000", "100"} << QRect(660, 290, 600, 500);
}

void TestStartup::storedGeometryTable()
{
    QFETCH(QStringList, stored);
    QFETCH(QRect, geometry);
    if (!tableSimulator) { // one for the whole table
        tableSimulator = std::make_unique<Simulator>(QStringLiteral("local"));
        QVERIFY(tableSimulator->ready());
    }
    Installation installation;
    automaticLocalLogin(installation, *tableSimulator);
    const QStringList keys{"formwidth", "formheight", "formleft", "formtop"};
    for (qsizetype i = 0; i < keys.size(); ++i)
        installation.set(kSettings, keys[i], stored[i]);
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    QCOMPARE(clientGeometry(*main), geometry);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

void TestStartup::cloudAutomaticLogin()
{
    Simulator simulator(QStringLiteral("cloud"));
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(kSettings, QStringLiteral("runMode"), QStringLiteral("YUN_MODE"));
    installation.set(kSettings, QStringLiteral("serverAddress"),
                     simulator.address + u':' + QString::number(simulator.cloudPort));
    installation.set(kSettings, QStringLiteral("httpSchema"), QStringLiteral("http://"));
    installation.set(kLogin, QStringLiteral("用户"), QStringLiteral("staff01"));
    installation.set(kLogin, QStringLiteral("密码"), QStringLiteral("123456")); // plain, as an older version kept it
    installation.set(kLogin, QStringLiteral("自动模式"), QStringLiteral("1"));
    QTemporaryDir logon;

    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    QVERIFY(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                      QStringLiteral("a=ajaxLogin&userName=staff01&userPwd=123456")));
    const QString storedPassword = installation.get(kLogin, QStringLiteral("密码"));
    QVERIFY2(!storedPassword.isEmpty() && storedPassword != QStringLiteral("123456"), qPrintable(storedPassword));
    QVERIFY(!installation.get(kLogin, QStringLiteral("token")).isEmpty());
    QCOMPARE(clientGeometry(*main).width(), 672);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
}

void TestStartup::pageClosingItselfEndsTheProcess()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    simulator.answer("/callManager/index.do", "text/html", "<html><body><script>window.close()</script></body></html>");
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(installation.get(kSettings, QStringLiteral("formwidth")), QStringLiteral("460"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formheight")), QStringLiteral("500"));
}

void TestStartup::webEngineThatCannotStart()
{
    Installation installation;
    QTemporaryDir logon;
    QProcessEnvironment env;
    env.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), QStringLiteral("/nonexistent/QtWebEngineProcess"));
    const auto process = installation.start(logon, env);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
    QVERIFY(process->readAllStandardError().contains("Qt WebEngine cannot start"));
    QVERIFY(!QFile::exists(installation.config()));
    QVERIFY(QDir(logon.path()).isEmpty()); // not even the single-instance lock
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
