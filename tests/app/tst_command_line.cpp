// The installed program's command line as a counter's account uses it over
// SSH, without a display: options, the configuration verbs on the account's
// copy and on the administrator's file of a root installation, and a
// password set there that the client then logs in with.
#include "Ansi.h"
#include "Config.h"
#include "ProgramRun.h"
#include "Secrets.h"
#include "TestSupport.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ProgramRun;
using namespace X11Windows;

namespace {

// Runs the installed executable as a child process and judges it by exit status, output and the
// files it leaves. asAccount and asRoot take the display out of the environment and hand the
// process to finish, which fills an Outcome. The configuration tests put a root-owned file in
// place first and then compare its bytes and ownership. The last two tests start the graphical
// client against a simulator and need a display. An Outcome starts as status -1 and CrashExit, so
// a program that never started or never ended cannot pass for a success.
struct Outcome {
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QString out, err;
};

// Gives the process all its input at once, waits for its end and then collects both outputs. When
// the start or the end takes longer than the timeout, the Outcome goes back with its defaults and
// no text.
Outcome finish(QProcess &process, const QByteArray &input)
{
    Outcome outcome;
    if (!process.waitForStarted(kWindowTimeoutMs))
        return outcome;
    process.write(input);
    // Closing the channel gives the program end of file after the input, so a command reading
    // standard input does not wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(kWindowTimeoutMs))
        return outcome;
    outcome.status = process.exitCode();
    outcome.exit = process.exitStatus();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// The account over SSH: no display of any kind.
QProcessEnvironment withoutDisplay(QProcessEnvironment env)
{
    // QT_QPA_PLATFORM goes too, since it names a Qt platform outright and an inherited value would
    // change which display the client asks for.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

Outcome asAccount(const OrdinaryAccount &account, const Installation &installation, const QStringList &arguments,
                  const QByteArray &input = {}, const QProcessEnvironment &extra = {})
{
    QProcessEnvironment env = withoutDisplay(account.environment());
    // Added after the display variables were removed, so a test row can put one of them back, such
    // as DISPLAY=:9999.
    env.insert(extra);
    // Separate channels let the tests hold standard output and standard error to different
    // expectations.
    const auto process = account.run(installation, arguments, env, QProcess::SeparateChannels);
    return finish(*process, input);
}

// The administrator with sudo: root, own HOME, no display either.
Outcome asRoot(const Installation &installation, const QTemporaryDir &home, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = withoutDisplay(QProcessEnvironment::systemEnvironment());
    // These variables take precedence over the directories under HOME, so inherited ones would
    // lead the command past the temporary home set below.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(env);
    process.start(installation.exe(), arguments);
    return finish(process, {});
}

struct stat statOf(const QString &path)
{
    // Zeroed first, so a path that stat cannot read gives an inode and a mode of 0.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The administrator's file of a root installation: GBK, a comment, CR LF.
QByteArray administratorsFile(const QString &extra = {})
{
    // The text ends in CR LF, so a key added to the section begins on a line of its own. Anything
    // passed as extra lands in 综合设置 and is encoded together with the rest.
    return Ansi::encode(QStringLiteral("; 管理员的设置\r\n[综合设置]\r\nrunMode=LOCAL\r\nserverPort=8080\r\n") + extra);
}

// Returns void because QVERIFY leaves the function with a plain return when it fails.
void putRootFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QVERIFY(::chown(QFile::encodeName(path).constData(), 0, 0) == 0);
    // The mode is set explicitly because the one given at creation depends on the umask; 0666 has
    // to reach the file in full for the staff to write it.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutADisplay_data();
    void withoutADisplay();
    void accountsCopyAndTheAdministratorsFile();
    void administratorsFileTheStaffMayWrite();
    void passwordSetHereIsTheOneTheLoginSends();
    void terminalGetsOnlyTheProgramsLines_data();
    void terminalGetsOnlyTheProgramsLines();
};

// A skip here skips all the tests of the class. Tests that need an X server check for DISPLAY
// themselves, so the others still run without one.
void TestCommandLine::initTestCase()
{
    if (!QFile::exists(binaryDir() + QStringLiteral("/bin/tellarion")))
        QSKIP("the program is not built");
    if (::geteuid() != 0)
        QSKIP("needs root to become the ordinary account");
}

// The out and err columns are fragments that the output must contain, not whole texts. An empty
// err is stricter: nothing at all may appear there. The rows expect status 0 for an answer, 2 for
// an unknown option and 1 when the client finds no display.
void TestCommandLine::withoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE of a display that is not there
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("tellarion " EXPECTED_VERSION "\n")
                               << QString() << QStringList{};
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QStringLiteral("Usage: tellarion") << QString()
                            << QStringList{};
    // The option has to be answered before any display is tried, so a DISPLAY that nobody serves
    // makes no difference.
    QTest::newRow("--version, a display that is gone") << QStringList{"--version"} << 0 << QStringLiteral("tellarion ")
                                                       << QString() << QStringList{"DISPLAY=:9999"};
    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << 2 << QString()
                                    << QStringLiteral("tellarion: unknown option '--no-such-option'\n") << QStringList{};
    // No arguments at all means starting the client, which has to end with a message instead of a
    // window.
    QTest::newRow("the client itself") << QStringList{} << 1 << QString()
                                       << QStringLiteral("the counter client needs a desktop session (X11 or Wayland): "
                                                         "DISPLAY is not set\n")
                                       << QStringList{};
    QTest::newRow("the client, an X display that is gone")
        << QStringList{} << 1 << QString() << QStringLiteral("no X server accepts this client at DISPLAY=:9999")
        << QStringList{"DISPLAY=:9999"};
    // The fragment begins with a slash because the message gives the display's name as the end of
    // a path, and it goes on to say that DISPLAY is missing as well.
    QTest::newRow("the client, a Wayland display that is gone")
        << QStringList{} << 1 << QString() << QStringLiteral("/wayland-gone; DISPLAY is not set")
        << QStringList{"WAYLAND_DISPLAY=wayland-gone"};
    // Only the platform is named here and WAYLAND_DISPLAY stays unset, so the message must be
    // about the compositor.
    QTest::newRow("the client, Wayland asked for") << QStringList{} << 1 << QString()
                                                   << QStringLiteral("no Wayland compositor at ")
                                                   << QStringList{"QT_QPA_PLATFORM=wayland"};
    QTest::newRow("config keys") << QStringList{"config", "keys"} << 0 << QStringLiteral("[登陆信息]\n") << QString()
                                 << QStringList{};
}

// Answers and ends by itself (no signal, no core dump), and leaves nothing
// in the account's home.
void TestCommandLine::withoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, environment);
    Installation installation;
    // The ordinary account is neither owner nor root, so it needs the read and search bits for
    // others to reach the program in this directory.
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    OrdinaryAccount account;
    QProcessEnvironment extra;
    // Splits at the first equals sign only: DISPLAY=:9999 gives DISPLAY and :9999, and any later
    // equals sign stays in the value.
    for (const QString &setting : environment)
        extra.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    const Outcome outcome = asAccount(account, installation, arguments, {}, extra);
    // Checked before the status, because an exit code means nothing for a process that a signal
    // ended.
    QCOMPARE(outcome.exit, QProcess::NormalExit);
    QCOMPARE(outcome.status, status);
    QVERIFY2(outcome.out.contains(out), qPrintable(outcome.out));
    QVERIFY2(outcome.err.contains(err), qPrintable(outcome.err));
    // Every string contains the empty one, so the check above would let any error text through
    // when none is expected.
    if (err.isEmpty())
        QVERIFY2(outcome.err.isEmpty(), qPrintable(outcome.err));
    // Hidden entries are listed because configuration and state directories usually begin with a
    // dot. The X key file is the one entry expected in the home.
    QCOMPARE(QDir(account.homePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{".Xauthority"});
}

// Follows two settings through two files. formwidth goes into the account's copy alone, and
// serverPort later changes in the administrator's file alone, so at the end the same key reads
// 8080 from the copy and 9999 with --system.
void TestCommandLine::accountsCopyAndTheAdministratorsFile()
{
    Installation installation;
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    const QByteArray administrators = administratorsFile();
    putRootFile(installation.config(), administrators, 0644);
    OrdinaryAccount account;

    Outcome outcome = asAccount(account, installation, {"config", "path"});
    // Nothing has been set yet, so the path is still that of the installation's file; the same
    // question after the first set names the copy.
    QCOMPARE(outcome.out, installation.config() + u'\n');
    outcome = asAccount(account, installation, {"config", "set", "综合设置", "formwidth", "640"});
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.out.contains(account.ownCopy()), qPrintable(outcome.out));
    // The account's copy: the administrator's file byte for byte, with the one value added.
    QCOMPARE(fileBytes(account.ownCopy()), administrators + "formwidth=640\r\n");
    QCOMPARE(statOf(account.ownCopy()).st_uid, OrdinaryAccount::kUid);
    QCOMPARE(fileBytes(installation.config()), administrators);
    QCOMPARE(asAccount(account, installation, {"config", "path"}).out, account.ownCopy() + u'\n');
    QCOMPARE(asAccount(account, installation, {"config", "get", "综合设置", "formwidth"}).out, QStringLiteral("640\n"));
    // The administrator's file has no formwidth, and a key without a value prints as an empty
    // line.
    QCOMPARE(asAccount(account, installation, {"config", "get", "--system", "综合设置", "formwidth"}).out,
             QStringLiteral("\n"));
    // The listing is not the file's bytes: it opens with the path as a comment, leaves out the
    // administrator's own comment line, and ends its lines in LF as UTF-8.
    QCOMPARE(asAccount(account, installation, {"config", "list", "--system"}).out,
             QStringLiteral("; %1\n[综合设置]\nrunMode=LOCAL\nserverPort=8080\n").arg(installation.config()));

    // The administrator's file is the administrator's.
    outcome = asAccount(account, installation, {"config", "set", "--system", "综合设置", "serverPort", "9999"});
    QCOMPARE(outcome.exit, QProcess::NormalExit);
    QCOMPARE(outcome.status, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("%1 cannot be changed: this account may not write it")
                                      .arg(installation.config())),
             qPrintable(outcome.err));
    // A refused change must leave the file untouched, so the whole content is compared and not
    // just the port.
    QCOMPARE(fileBytes(installation.config()), administrators);

    // As root with sudo: the file itself, its other lines, owner and mode kept.
    QTemporaryDir rootHome;
    outcome = asRoot(installation, rootHome, {"config", "set", "--system", "综合设置", "serverPort", "9999"});
    QCOMPARE(outcome.status, 0);
    QByteArray expected = administrators;
    expected.replace("serverPort=8080", "serverPort=9999");
    QCOMPARE(fileBytes(installation.config()), expected);
    QCOMPARE(statOf(installation.config()).st_uid, uid_t(0));
    // The mask drops the file type bits, leaving the permission bits to compare with 0644.
    QCOMPARE(statOf(installation.config()).st_mode & 07777, mode_t(0644));
    // The account keeps reading its copy, and says where.
    QCOMPARE(asAccount(account, installation, {"config", "get", "综合设置", "serverPort"}).out, QStringLiteral("8080\n"));
    QCOMPARE(asAccount(account, installation, {"config", "get", "--system", "综合设置", "serverPort"}).out,
             QStringLiteral("9999\n"));
}

// Where the administrator lets the staff write the file but not the
// directory, the account writes the file itself in place, as its client does.
void TestCommandLine::administratorsFileTheStaffMayWrite()
{
    Installation installation;
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    const QByteArray administrators = administratorsFile();
    putRootFile(installation.config(), administrators, 0666);
    // Taken before the change: a file replaced by a new one under the same name would have another
    // inode, so an equal number afterwards shows that it was written in place.
    const ino_t inode = statOf(installation.config()).st_ino;
    OrdinaryAccount account;
    const Outcome outcome = asAccount(account, installation, {"config", "set", "--system", "综合设置", "serverPort", "7777"});
    QCOMPARE(outcome.status, 0);
    QByteArray expected = administrators;
    expected.replace("serverPort=8080", "serverPort=7777");
    QCOMPARE(fileBytes(installation.config()), expected);
    QCOMPARE(statOf(installation.config()).st_ino, inode);
    QCOMPARE(statOf(installation.config()).st_uid, uid_t(0));
    // With --system the value belongs in the shared file alone; a copy in the account would hide
    // later changes by the administrator from it.
    QVERIFY(!QFile::exists(account.ownCopy()));
}

// The cloud login set up from the command line as the counter's account,
// the password through standard input: stored sealed, never in clear, and
// the client's automatic login sends it (the simulator takes only the
// right one, and only then does the main window come).
void TestCommandLine::passwordSetHereIsTheOneTheLoginSends()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server for the login");
    // ASCII and Chinese characters together make the UTF-8 and GBK forms differ, so the search for
    // clear text below has to look for both.
    const QString password = QStringLiteral("Kx9#pw密码");
    Simulator simulator(QStringLiteral("cloud"), {"--user", "staff07:" + password + ":31"});
    QVERIFY(simulator.ready());
    Installation installation;
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    // The file starts empty, so each setting the login uses has been written by the commands that
    // follow.
    putRootFile(installation.config(), QByteArray(), 0644);
    QTemporaryDir rootHome;
    for (const QStringList &setting :
         {QStringList{"runMode", "YUN_MODE"},
          QStringList{"serverAddress", simulator.address + u':' + QString::number(simulator.cloudPort)},
          QStringList{"httpSchema", "http://"}})
        QCOMPARE(asRoot(installation, rootHome, QStringList{"config", "set", "--system", "综合设置"} + setting).status, 0);

    OrdinaryAccount account;
    QCOMPARE(asAccount(account, installation, {"config", "set", "登陆信息", "用户", "staff07"}).status, 0);
    // The line end closes the input line and is not part of the password: the simulator accepts
    // the login only if it was left out before sealing.
    const Outcome sealed = asAccount(account, installation, {"config", "set", "登陆信息", "密码", "--stdin"},
                                     password.toUtf8() + '\n');
    QCOMPARE(sealed.status, 0);
    QVERIFY2(sealed.out.contains(QStringLiteral("sealed")), qPrintable(sealed.out));
    // With the automatic mode on, the client logs in with the stored values and the test needs no
    // input to the login window.
    QCOMPARE(asAccount(account, installation, {"config", "set", "登陆信息", "自动模式", "1"}).status, 0);

    const QByteArray copy = fileBytes(account.ownCopy());
    QVERIFY(!copy.contains(password.toUtf8()) && !copy.contains(Ansi::encode(password)));
    // The ASCII beginning has the same bytes in both encodings, so this also catches a password
    // stored only in part.
    QVERIFY(!copy.contains("Kx9"));
    QVERIFY(Secrets::isProtected(Ini::readValue(account.ownCopy(), Config::kLoginSection, Config::kPassword)));
    // Reading the value back must show a mask, and the full listing must not give the password
    // away either.
    const Outcome shown = asAccount(account, installation, {"config", "get", "登陆信息", "密码"});
    QCOMPARE(shown.out, QStringLiteral("********\n"));
    QVERIFY(!asAccount(account, installation, {"config", "list"}).out.contains(QStringLiteral("Kx9")));

    // Started without asAccount, which would take DISPLAY away: this run has to show its window.
    const auto process = account.start(installation);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    // The record is looked up without waiting, since the main window comes only after the login
    // was answered. Counting from 0 is right because this simulator serves this test alone.
    QVERIFY(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                      QStringLiteral("a=ajaxLogin&userName=staff07&userPwd=")));
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
}

void TestCommandLine::terminalGetsOnlyTheProgramsLines_data()
{
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES
    QTest::addColumn<bool>("report");   // the web engine's report on the terminal
    QTest::newRow("as started") << QString() << false;
    // The rule switches on the info messages of one logging category, and the test searches
    // standard error for that category's name.
    QTest::newRow("report asked for") << QStringLiteral("qt.webenginecontext.info=true") << true;
}

// A start to the calling page from a terminal: the web engine's report of
// its set-up and Chromium's own lines stay off it (the log file has the
// engine's line), unless the logging rules ask for them.
void TestCommandLine::terminalGetsOnlyTheProgramsLines()
{
    QFETCH(QString, rules);
    QFETCH(bool, report);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server");
    Simulator simulator(QStringLiteral("cloud"));
    QVERIFY(simulator.ready());
    Installation installation;
    cloudLogin(installation, simulator);
    installation.set(Config::kLoginSection, Config::kPassword, QStringLiteral("123456"));
    // The automatic login takes the client to the calling page, and so to a running web engine,
    // without any input.
    installation.set(Config::kLoginSection, Config::kAutoMode, QStringLiteral("1"));
    QTemporaryDir logon, home;
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.path());
    // Puts the log file under the temporary home, where the test reads it at the end as
    // state/tellarion/tellarion.log.
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    const auto process = installation.start(logon, env);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    // The page is shown: the web engine is up.
    QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                                       QStringLiteral("a=bridge4app")),
                             kWindowTimeoutMs);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    // Read after the process has ended, so lines written while it shuts down count too.
    const QString err = QString::fromLocal8Bit(process->readAllStandardError());
    // Compared in both directions: the report must be absent in the first row and present in the
    // second.
    QCOMPARE(err.contains(QStringLiteral("qt.webenginecontext")), report);
    // With the report asked for, its lines are on standard error by design, so an empty output is
    // required only of the ordinary start.
    if (!report) {
        QVERIFY2(err.isEmpty(), qPrintable(err));
        const QString log = QString::fromUtf8(fileBytes(home.filePath(QStringLiteral("state/tellarion/tellarion.log"))));
        // The engine's line has to be in the log, which shows that it was kept there and not
        // simply dropped from the terminal.
        QVERIFY2(log.contains(QStringLiteral("Qt WebEngine ")) && log.contains(QStringLiteral("sandbox off")),
                 qPrintable(log));
    }
}

// The test process opens no window itself; the client's windows belong to child processes, so this
// needs no display and the other tests run without one.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
