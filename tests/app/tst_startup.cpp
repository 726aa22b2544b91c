// The program as a whole process on a private X server: single instance,
// title, cancelled start, close path, geometry kept between runs, the log
// file without secrets.
#include "Ansi.h"
#include "AppError.h"
#include "Config.h"
#include "ProgramRun.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

using namespace ProgramRun;
using namespace X11Windows;

namespace {

struct FileState {
    QByteArray bytes;
    uid_t owner = uid_t(-1);
    mode_t mode = 0;
};

FileState stateOf(const QString &path)
{
    FileState state;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        state.owner = st.st_uid;
        state.mode = st.st_mode & 07777;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    return state;
}

} // namespace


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
    void webEngineThatCannotStart_data();
    void webEngineThatCannotStart();
    void singleInstanceWithoutItsRuntimeDirectory();
    void staleTemporaryFilesRemovedAtStart();
    void titleReadAfterTheCleanUp();
    void ordinaryAccountOnARootInstallation();
    void logFileHoldsNoSecret_data();
    void logFileHoldsNoSecret();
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
    QVERIFY(installation.get(Config::kSettingsSection, Config::kFormWidth).isEmpty());
}

namespace {

// A start whose first window is a plain box titled `title` (the product
// name), then the login window alone; both closed, the process ends with 0.
void closeTitledBoxThenLogin(const Installation &installation, const QString &title)
{
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(process->processId(), title); })));
    sendCloseRequest(*box);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(process->processId(), QStringLiteral("登陆")); })));
    QCOMPARE(visibleWindows(process->processId()).size(), 1);
    sendCloseRequest(*login);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
}

} // namespace

// The product name is the application title, which the plain boxes carry;
// window titles are their captions alone.
void TestStartup::titleFromProductName()
{
    Installation installation;
    installation.set(Config::kProductSection, Config::kProductName, QStringLiteral("柜台通"));
    installation.set(Config::kSettingsSection, Config::kFormWidth, QStringLiteral("500"));
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    installation.set(Config::kLoginSection, Config::kIp, QStringLiteral("192.168.1")); // "非法IP" at showing
    closeTitledBoxThenLogin(installation, QStringLiteral("柜台通"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("500"));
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
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("610"));
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormHeight), QStringLiteral("455"));
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormLeft), QStringLiteral("57"));
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormTop), QStringLiteral("66"));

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
    const QStringList keys{Config::kFormWidth, Config::kFormHeight, Config::kFormLeft, Config::kFormTop};
    for (qsizetype i = 0; i < keys.size(); ++i)
        installation.set(Config::kSettingsSection, keys[i], stored[i]);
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
    cloudLogin(installation, simulator);
    installation.set(Config::kLoginSection, Config::kPassword, QStringLiteral("123456")); // plain, as an older version kept it
    installation.set(Config::kLoginSection, Config::kAutoMode, QStringLiteral("1"));
    QTemporaryDir logon;

    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    QVERIFY(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                      QStringLiteral("a=ajaxLogin&userName=staff01&userPwd=123456")));
    const QString storedPassword = installation.get(Config::kLoginSection, Config::kPassword);
    QVERIFY2(!storedPassword.isEmpty() && storedPassword != QStringLiteral("123456"), qPrintable(storedPassword));
    QVERIFY(!installation.get(Config::kLoginSection, Config::kToken).isEmpty());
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
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("460"));
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormHeight), QStringLiteral("500"));
}

void TestStartup::webEngineThatCannotStart_data()
{
    QTest::addColumn<bool>("helperMissing");
    QTest::addColumn<QByteArray>("told");
    QTest::newRow("its helper program missing") << true << QByteArray("/nonexistent/QtWebEngineProcess is missing");
    QTest::newRow("the page module missing") << false << QByteArray("/tellarion-page.so is missing");
}

void TestStartup::webEngineThatCannotStart()
{
    QFETCH(bool, helperMissing);
    QFETCH(QByteArray, told);
    Installation installation;
    QTemporaryDir logon;
    QProcessEnvironment env;
    if (helperMissing)
        env.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), QStringLiteral("/nonexistent/QtWebEngineProcess"));
    else
        QVERIFY(QFile::remove(installation.path() + QStringLiteral("/tellarion-page.so")));
    const auto process = installation.start(logon, env);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
    const QByteArray error = process->readAllStandardError();
    QVERIFY2(error.contains("Qt WebEngine cannot start") && error.contains(told), error.constData());
    QVERIFY(!QFile::exists(installation.config()));
    QVERIFY(QDir(logon.path()).isEmpty()); // not even the single-instance lock
}

// The session's runtime directory is set but gone: the program makes it,
// private, and the second instance still finds the first.
void TestStartup::singleInstanceWithoutItsRuntimeDirectory()
{
    Installation installation;
    QTemporaryDir logon;
    const QString missing = logon.filePath(QStringLiteral("missing"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), missing);
    const auto first = installation.start(logon, env);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(first->processId(), QStringLiteral("登陆")); })));
    QVERIFY(QFileInfo::exists(missing + QStringLiteral("/Kestrune.lock")));
    QCOMPARE(stateOf(missing).mode, mode_t(0700));

    const auto second = installation.start(logon, env);
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(second->processId(), QStringLiteral("信息")); })));
    sendCloseRequest(*box);
    QVERIFY(second->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    sendCloseRequest(*login);
    QVERIFY(first->waitForFinished(kWindowTimeoutMs));
}

// What killed writers left beside the configuration is gone once the
// program runs; other files stay.
void TestStartup::staleTemporaryFilesRemovedAtStart()
{
    Installation installation;
    installation.set(Config::kSettingsSection, Config::kFormWidth, QStringLiteral("500"));
    const QStringList stale{".pro_config.ini.Ab12Cd", ".pro_config.ini.x9Y8z7"};
    const QString kept = QStringLiteral(".pro_config.ini.keep");
    for (const QString &name : stale + QStringList{kept}) {
        QFile file(QDir(installation.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[综合设置]\r\n");
    }
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(process->processId(), QStringLiteral("登陆")); })));
    for (const QString &name : stale)
        QVERIFY2(!QFileInfo::exists(QDir(installation.path()).filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo::exists(QDir(installation.path()).filePath(kept)));
    sendCloseRequest(*login);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(installation.get(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("500"));
}

// An earlier version's write cut off, with its undo record in the account's
// state directory: the clean-up puts the old file back before the first read,
// so the title is the old product name, not the half-written one.
void TestStartup::titleReadAfterTheCleanUp()
{
    Installation installation;
    const QString rest = QStringLiteral("\r\n[综合设置]\r\nformwidth=500\r\nrunMode=local\r\n"
                                        "[登陆信息]\r\nip=192.168.1\r\n"); // "非法IP" at showing
    const QByteArray old = Ansi::encode(QStringLiteral("[配置]\r\n产品名称=柜台通") + rest);
    const QByteArray now = Ansi::encode(QStringLiteral("[配置]\r\n产品名称=窗口通") + rest);
    QCOMPARE(old.size(), now.size());
    const qsizetype cut = old.indexOf(Ansi::encode(QStringLiteral("柜台通"))) + 3; // inside a character
    const QByteArray found = now.left(cut) + old.mid(cut);
    {
        QFile file(installation.config());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(found);
    }
    const QString stateDir = installation.path() + QStringLiteral("/state/tellarion");
    QVERIFY(QDir().mkpath(stateDir));
    const QByteArray id = QCryptographicHash::hash(QFile::encodeName(QFileInfo(installation.config()).canonicalFilePath()),
                                                   QCryptographicHash::Sha1).toHex().left(16);
    const QString record = stateDir + QStringLiteral("/pro_config.ini.%1.undo").arg(QString::fromLatin1(id));
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("tellarion-undo 1 " + QByteArray::number(old.size()) + ' ' + QByteArray::number(now.size()) + '\n'
                   + old + now);
    }
    closeTitledBoxThenLogin(installation, QStringLiteral("柜台通"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFileInfo::exists(record));
    QFile file(installation.config());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
}

// A packaged install as a counter's staff account meets it: root's program
// directory and configuration, read-only for the account. The account logs
// in automatically to the calling page, its window comes back where it was
// left, the administrator's file stays as it was, and a picture in the
// account's own capture directory is served on port 10095.
void TestStartup::ordinaryAccountOnARootInstallation()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    const FileState administrators = stateOf(installation.config());
    QCOMPARE(administrators.owner, uid_t(0));
    QCOMPARE(administrators.mode, mode_t(0644));
    OrdinaryAccount account;

    const auto run = [&](const std::function<void(const Window &)> &whileShown) {
        const qint64 started = simulator.lastRecord();
        const auto process = account.start(installation);
        std::optional<Window> main;
        QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
        QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(started, QStringLiteral("http_request")),
                                           QStringLiteral("target"), QStringLiteral("/callManager/index.do")),
                                 kWindowTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(started, QStringLiteral("channel_message")),
                                           QStringLiteral("text"), QStringLiteral("\"login\"")),
                                 kWindowTimeoutMs);
        whileShown(*main);
        sendCloseRequest(*main);
        QVERIFY(process->waitForFinished(kWindowTimeoutMs));
        QCOMPARE(process->exitCode(), 0);
    };

    run([&](const Window &main) {
        xdotool({"windowsize", main.id, "610", "455"});
        xdotool({"windowmove", main.id, "57", "66"});
        QTRY_COMPARE(clientGeometry(main), QRect(57, 66, 610, 455));
    });
    if (QTest::currentTestFailed())
        return;
    const FileState after = stateOf(installation.config());
    QCOMPARE(after.bytes, administrators.bytes);
    QCOMPARE(after.owner, uid_t(0));
    QCOMPARE(after.mode, mode_t(0644));
    QCOMPARE(stateOf(account.ownCopy()).owner, OrdinaryAccount::kUid);
    QCOMPARE(Ini::readValue(account.ownCopy(), Config::kSettingsSection, Config::kFormLeft), QStringLiteral("57"));
    QCOMPARE(Ini::readValue(account.ownCopy(), Config::kLoginSection, Config::kWindowCode), QStringLiteral("W01"));
    QVERIFY(!QFileInfo::exists(installation.path() + QStringLiteral("/capture")));

    run([&](const Window &main) {
        QCOMPARE(clientGeometry(main), QRect(57, 66, 610, 455));
        QCOMPARE(stateOf(account.captureDir()).owner, OrdinaryAccount::kUid);
        const QByteArray picture = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(3000, 'p');
        const QString name = QStringLiteral("31120000.jpg");
        {
            QFile file(account.captureDir() + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(picture);
        }
        Http::Request request;
        request.url = "http://127.0.0.1:10095/capture/" + name.toLatin1();
        request.readTimeoutMs = 5000;
        const auto served = [&] {
            try {
                return Http::get(request).body;
            } catch (const AppError &) {
                return QByteArray(); // not listening yet
            }
        };
        QTRY_COMPARE_WITH_TIMEOUT(served(), picture, 10000);
    });
    QCOMPARE(stateOf(installation.config()).bytes, administrators.bytes);
    QCOMPARE(stateOf(installation.config()).owner, uid_t(0));
}

void TestStartup::logFileHoldsNoSecret_data()
{
    QTest::addColumn<bool>("unprivileged");
    QTest::newRow("root") << false;
    QTest::newRow("ordinary account, browser sandbox on") << true;
}

// A cloud login with a password and a token, the bridge login that hands the
// password to the page, polls with the token: the log file of the account
// has every step, stamped, and neither secret in any form.
void TestStartup::logFileHoldsNoSecret()
{
    QFETCH(bool, unprivileged);
    if (unprivileged && ::geteuid() != 0)
        QSKIP("needs root to become the ordinary account");
    const QString password = QStringLiteral("Qz7&pw%密码");
    // On port 80, where the polls go.
    Simulator simulator(QStringLiteral("cloud"), {"--user", "staff07:" + password + ":31", "--cloud-port", "80"});
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("YUN_MODE"));
    installation.set(Config::kSettingsSection, Config::kServerAddress, simulator.address);
    installation.set(Config::kSettingsSection, Config::kHttpSchema, QStringLiteral("http://"));
    installation.set(Config::kLoginSection, Config::kUser, QStringLiteral("staff07"));
    installation.set(Config::kLoginSection, Config::kPassword, password);
    installation.set(Config::kLoginSection, Config::kAutoMode, QStringLiteral("1"));
    QTemporaryDir logon;
    QTemporaryDir rootHome;

    // The account's own home decides where the file goes.
    std::unique_ptr<QProcess> process;
    std::optional<OrdinaryAccount> account;
    QString home;
    if (unprivileged) {
        QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
        account.emplace();
        home = account->homePath();
        process = account->start(installation);
    } else {
        home = rootHome.path();
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_STATE_HOME"), QString());
        process = installation.start(logon, env);
    }
    const QString logFile = home + QStringLiteral("/.local/state/tellarion/tellarion.log");
    const auto logText = [&logFile] {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    // Written as it happens, not at the end.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("end call bridgeLogin")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                                       QStringLiteral("a=fetchQueue4Change&token=simtoken")),
                             30000);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);

    const QString text = logText();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression stamped(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  \S)"));
    for (const QString &line : lines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(text.contains(QStringLiteral("call4login from bridge")), qPrintable(text));
    for (const QString &secret : {password, QString::fromLatin1(QUrl::toPercentEncoding(password)),
                                  QStringLiteral("Qz7"), QStringLiteral("simtoken")})
        QVERIFY2(!text.contains(secret, Qt::CaseInsensitive), qPrintable(secret + u'\n' + text));
    const FileState file = stateOf(logFile);
    QCOMPARE(file.owner, unprivileged ? OrdinaryAccount::kUid : uid_t(0));
    QCOMPARE(file.mode & 077, mode_t(0));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
