// The configuration file as the whole program meets it: the encodings an
// administrator's editor leaves, files that are no configuration at all, and
// a shared file with the account's state directory full or read-only.
#include "Ansi.h"
#include "Config.h"
#include "IniRepair.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ProgramRun;
using namespace X11Windows;

namespace {

// The group of the accounts that share the administrator's file.
constexpr gid_t kShared = 4242;

QByteArray encoded(const QString &text, Ini::Encoding encoding)
{
    switch (encoding) {
    case Ini::Encoding::Utf8: return text.toUtf8();
    case Ini::Encoding::Utf8WithBom: return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
    case Ini::Encoding::Utf16le:
        return QByteArray("\xFF\xFE", 2) + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text));
    case Ini::Encoding::Gbk: break;
    }
    return Ansi::encode(text);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An administrator's file for an automatic local login, with lines the
// program never writes; every key it does write already holds the value the
// login writes, so the only new lines are the window's geometry.
QString administratorsFile(const Simulator &simulator)
{
    return QStringLiteral("; 柜台客户端 — written by hand\r\n"
                          "[综合设置]\r\n"
                          "runMode=local\r\n"
                          "serverPort=%1\r\n"
                          "   ; 注释，带空格   \r\n"
                          "\r\n"
                          "[登陆信息]\r\n"
                          "ip=%2\r\n"
                          "windowCode=W01\r\n"
                          "windowName=柜台一\r\n"
                          "自动模式=1\r\n"
                          "\r\n"
                          "[其他]\r\n"
                          "名字 = \"值\" \r\n")
        .arg(simulator.httpPort)
        .arg(simulator.address);
}

bool reachedCallingPage(const Simulator &simulator, qint64 since)
{
    return hasRecord(simulator.records(since, QStringLiteral("http_request")), QStringLiteral("target"),
                     QStringLiteral("/callManager/index.do"));
}

} // namespace

class TestConfigFile : public QObject {
    Q_OBJECT

private slots:
    void encodingKeptThroughALoginRun_data();
    void encodingKeptThroughALoginRun();
    void fileThatIsNoConfiguration_data();
    void fileThatIsNoConfiguration();
    void stateDirectoryFullOrReadOnly_data();
    void stateDirectoryFullOrReadOnly();
    void refusedWriteIsShownByTheLogin();
};

void TestConfigFile::encodingKeptThroughALoginRun_data()
{
    QTest::addColumn<Ini::Encoding>("encoding");
    QTest::newRow("UTF-8 with mark") << Ini::Encoding::Utf8WithBom;
    QTest::newRow("UTF-8 without mark") << Ini::Encoding::Utf8;
    QTest::newRow("GBK") << Ini::Encoding::Gbk;
    QTest::newRow("UTF-16LE") << Ini::Encoding::Utf16le;
}

// Automatic local login, the window moved, closed: the file is still in its
// encoding, and what the run added is the geometry and nothing else.
void TestConfigFile::encodingKeptThroughALoginRun()
{
    QFETCH(Ini::Encoding, encoding);
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    const QString text = administratorsFile(simulator);
    const QByteArray original = encoded(text, encoding);
    putFile(installation.config(), original);
    QCOMPARE(Ini::detectEncoding(original), encoding);

    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    QTRY_VERIFY_WITH_TIMEOUT(reachedCallingPage(simulator, 0), kWindowTimeoutMs);
    xdotool({"windowmove", main->id, "57", "66"});
    QTRY_COMPARE(clientGeometry(*main).topLeft(), QPoint(57, 66));
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);

    const QByteArray after = fileBytes(installation.config());
    QCOMPARE(Ini::detectEncoding(after), encoding);
    QCOMPARE(Ini::readValue(installation.config(), Config::kSettingsSection, Config::kFormLeft), QStringLiteral("57"));
    QCOMPARE(Ini::readValue(installation.config(), Config::kLoginSection, Config::kWindowName), QStringLiteral("柜台一"));
    // Take the geometry lines out again: the administrator's bytes remain, all of them.
    QByteArray rest = after;
    const qsizetype mark = encoded(QString(), encoding).size();
    for (const QString &key : {Config::kFormWidth, Config::kFormHeight, Config::kFormLeft, Config::kFormTop}) {
        const QString line = key + u'=' + Ini::readValue(installation.config(), Config::kSettingsSection, key)
            + QStringLiteral("\r\n");
        const QByteArray bytes = encoded(line, encoding).mid(mark);
        QVERIFY2(rest.contains(bytes), qPrintable(line));
        rest.remove(rest.indexOf(bytes), bytes.size());
    }
    QCOMPARE(rest, original);
}

void TestConfigFile::fileThatIsNoConfiguration_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logged");
    QTest::newRow("FIFO") << "fifo" << "文件不是普通文件（管道），按缺失处理：";
    QTest::newRow("link to /dev/zero") << "zero" << "文件不是普通文件（设备），按缺失处理：";
    QTest::newRow("2 GiB sparse file") << "sparse" << "文件大于 16 MiB，按缺失处理：";
}

// As a missing file: the cloud login window, at once, and one log line.
void TestConfigFile::fileThatIsNoConfiguration()
{
    QFETCH(QString, kind);
    QFETCH(QString, logged);
    Installation installation;
    const QByteArray path = QFile::encodeName(installation.config());
    if (kind == "fifo") {
        QVERIFY(::mkfifo(path.constData(), 0666) == 0);
    } else if (kind == "zero") {
        QVERIFY(::symlink("/dev/zero", path.constData()) == 0);
    } else {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::ftruncate(fd, off_t(2) << 30) == 0);
        ::close(fd);
    }
    QTemporaryDir logon;
    QElapsedTimer started;
    started.start();
    const auto process = installation.start(logon);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(process->processId(), QStringLiteral("登陆")); })));
    QVERIFY2(started.elapsed() < 10000, qPrintable(QString::number(started.elapsed())));

    const QString logFile = installation.path() + QStringLiteral("/state/tellarion/tellarion.log");
    const auto refusals = [&] {
        return QString::fromUtf8(fileBytes(logFile)).count(logged + installation.config());
    };
    QTRY_COMPARE_WITH_TIMEOUT(refusals(), 1, 10000);
    sendCloseRequest(*login);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(refusals(), 1);
    struct stat st {};
    QVERIFY(::lstat(path.constData(), &st) == 0);
    QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : kind == "zero" ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode));
}

void TestConfigFile::stateDirectoryFullOrReadOnly_data()
{
    QTest::addColumn<QString>("mountOptions");
    QTest::newRow("full") << "size=64k";
    QTest::newRow("read-only") << "ro,size=64k";
}

// A shared, group-writable file in root's program directory, rewritten in
// place; the account's state directory on a private file system that is
// full or read-only. The automatic login still reaches the calling page.
void TestConfigFile::stateDirectoryFullOrReadOnly()
{
    QFETCH(QString, mountOptions);
    if (::geteuid() != 0)
        QSKIP("needs root to become the ordinary account and to mount");
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    const QByteArray original = Ansi::encode(administratorsFile(simulator));
    putFile(installation.config(), original);
    QVERIFY(::chmod(QFile::encodeName(installation.config()).constData(), 0664) == 0);
    QVERIFY(::chown(QFile::encodeName(installation.config()).constData(), 0, kShared) == 0);
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    OrdinaryAccount account(kShared);
    const QString state = account.homePath() + QStringLiteral("/.local/state");
    QVERIFY(QDir().mkpath(state));
    const QString script = QStringLiteral(
        "mount -t tmpfs -o mode=0755,uid=%1,%2 tellarion-state \"%3\"\n"
        "[ -w \"%3\" ] && { mkdir \"%3/tellarion\"; chown %1 \"%3/tellarion\"; "
        "dd if=/dev/zero of=\"%3/filler\" bs=4096 2>/dev/null || true; }\n")
        .arg(OrdinaryAccount::kUid).arg(mountOptions, state);

    const auto process = account.start(installation, script);
    QVERIFY(process->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(reachedCallingPage(simulator, 0) || process->state() != QProcess::Running,
                             kWindowTimeoutMs);
    QVERIFY2(reachedCallingPage(simulator, 0), "the program ended before the calling page");
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);

    const QByteArray after = fileBytes(installation.config());
    QCOMPARE(IniRepair::interpret(after).state, IniRepair::State::Plain);
    QCOMPARE(Ini::readValue(installation.config(), Config::kLoginSection, Config::kWindowCode), QStringLiteral("W01"));
    QVERIFY(!Ini::readValue(installation.config(), Config::kSettingsSection, Config::kFormLeft).isEmpty());
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(installation.config()).constData(), &st) == 0);
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(st.st_gid, kShared);
    QVERIFY(!QFileInfo::exists(account.ownCopy()));
}

// The shared file itself on a full file system, with a value the login must
// change: the automatic login does not go quietly on trying, it says
// "Unable to write to" with the file's name, in a box and in the log.
void TestConfigFile::refusedWriteIsShownByTheLogin()
{
    if (::geteuid() != 0)
        QSKIP("needs root to become the ordinary account and to mount");
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    QTemporaryDir staging;
    QTemporaryDir shared; // a full file system is mounted here, for the program alone
    QByteArray original = Ansi::encode(administratorsFile(simulator).replace(
        QStringLiteral("ip="), QStringLiteral("ip = "))); // the login writes it as "ip=..."
    // Up to the end of its page: the record of a rewrite needs one more.
    original += ';' + QByteArray(4096 - 8 - original.size() - 3, '-') + "\r\n";
    putFile(staging.filePath("pro_config.ini"), original);
    QVERIFY(::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0);
    QVERIFY(QFile::link(shared.filePath("pro_config.ini"), installation.config()));
    OrdinaryAccount account(kShared);
    const QString script = QStringLiteral(
        "mount -t tmpfs -o mode=0755,size=64k tellarion-full \"%1\"\n"
        "cp \"%2/pro_config.ini\" \"%1/pro_config.ini\"\n"
        "chown 0:%3 \"%1/pro_config.ini\"; chmod 0664 \"%1/pro_config.ini\"\n"
        "dd if=/dev/zero of=\"%1/filler\" bs=4096 2>/dev/null || true\n")
        .arg(shared.path(), staging.path()).arg(kShared);
    const auto process = account.start(installation, script);
    QVERIFY(process->waitForStarted());
    const QString logFile = account.homePath() + QStringLiteral("/.local/state/tellarion/tellarion.log");
    const QString refusal = QStringLiteral("Unable to write to ") + installation.config();
    QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(fileBytes(logFile)).contains(refusal),
                              fileBytes(logFile).right(3000).constData(), kWindowTimeoutMs);
    // The general error report over the login window, which stays.
    const auto titles = [&] {
        QStringList names;
        for (const Window &window : visibleWindows(process->processId()))
            names << window.name;
        names.sort();
        return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(titles(), (QStringList{"Orvane", "登陆"}), 10000);
    QVERIFY(!reachedCallingPage(simulator, 0));
    process->kill();
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_config_file.moc"
