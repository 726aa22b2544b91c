// The log file: stamped lines from several threads, rotation by size, a
// state directory that cannot be written, and all of it again as an
// unprivileged account with a home of its own.
#include "ChownTree.h"
#include "Log.h"
#include "LogFile.h"
#include "Places.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFlushMs = 20000;
constexpr uid_t kNobody = 65534;
const QRegularExpression kRecord(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})  (.*)$)"));

QStringList recordsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The texts of the records, every one checked for its stamp.
QStringList textsOf(const QString &path)
{
    QStringList texts;
    for (const QString &record : recordsOf(path)) {
        const QRegularExpressionMatch match = kRecord.match(record);
        texts.append(match.hasMatch() ? match.captured(2) : QStringLiteral("<unstamped> ") + record);
    }
    return texts;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TestLogFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_state;

    QString logPath(const QString &suffix = {}) const
    {
        return m_state + u'/' + QLatin1String(LogFile::kFileName) + suffix;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_state = m_dir->filePath(QStringLiteral("state/tellarion"));
        takeLog();
    }
    void cleanup()
    {
        LogFile::close();
        m_dir.reset();
    }

    void linesFromSeveralThreads();
    void stampIsTheMomentOfLogging();
    void appendsToTheFileOfAnEarlierRun();
    void rotatesBySize();
    void lineBreaksStayInOneRecord();
    void unwritableStateDirectory_data();
    void unwritableStateDirectory();
    void defaultDirectory_data();
    void defaultDirectory();
    void writtenUnderTheAccountsHome();
    void asUnprivilegedAccount();
    void fullFileSystemKeepsRecordsWhole();
};

void TestLogFile::linesFromSeveralThreads()
{
    AppLog::startFile(m_state);
    constexpr int kThreads = 4;
    constexpr int kLines = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < kLines; ++n)
                AppLog::append(QStringLiteral("线程%1 第%2行").arg(t).arg(n));
        });
    for (int n = 0; n < kLines; ++n)
        AppLog::append(QStringLiteral("线程main 第%1行").arg(n));
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY(LogFile::flush(kFlushMs));

    const QStringList texts = textsOf(logPath());
    QCOMPARE(texts.size(), (kThreads + 1) * kLines);
    QHash<QString, int> next;
    static const QRegularExpression line(QStringLiteral("^线程(\\w+) 第(\\d+)行$"));
    for (const QString &text : texts) {
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        int &expected = next[match.captured(1)];
        QCOMPARE(match.captured(2).toInt(), expected); // in order per thread, none lost
        ++expected;
    }
    QCOMPARE(next.size(), kThreads + 1);
    QCOMPARE(takeLog().size(), (kThreads + 1) * kLines); // the viewer's lines are all there too
}

void TestLogFile::stampIsTheMomentOfLogging()
{
    AppLog::startFile(m_state);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    AppLog::append(QStringLiteral("第一行"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QTest::qWait(1100);
    AppLog::append(QStringLiteral("第二行"));
    QVERIFY(LogFile::flush(kFlushMs));

    const QStringList records = recordsOf(logPath());
    QCOMPARE(records.size(), 2);
    const QRegularExpressionMatch first = kRecord.match(records[0]);
    QVERIFY2(first.hasMatch(), qPrintable(records[0]));
    QCOMPARE(first.captured(2), QStringLiteral("第一行"));
    const qint64 stamp =
        QDateTime::fromString(first.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toMSecsSinceEpoch();
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(records[0]));
    const qint64 second = QDateTime::fromString(kRecord.match(records[1]).captured(1),
                                                QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toMSecsSinceEpoch();
    QVERIFY(second - stamp >= 1100);
}

void TestLogFile::appendsToTheFileOfAnEarlierRun()
{
    AppLog::startFile(m_state);
    AppLog::append(QStringLiteral("上次运行"));
    QVERIFY(LogFile::flush(kFlushMs));
    LogFile::close();
    AppLog::append(QStringLiteral("不在文件中")); // no file between the runs
    AppLog::startFile(m_state);
    AppLog::append(QStringLiteral("这次运行"));
    QVERIFY(LogFile::flush(kFlushMs));
    QCOMPARE(textsOf(logPath()), (QStringList{"上次运行", "这次运行"}));
}

void TestLogFile::rotatesBySize()
{
    constexpr qint64 kFileBytes = 2000;
    LogFile::open(m_state, nullptr, {.fileBytes = kFileBytes, .keptFiles = 2});
    constexpr int kLines = 400;
    for (int n = 0; n < kLines; ++n)
        LogFile::write(QStringLiteral("line %1").arg(n, 3, 10, QLatin1Char('0')));
    QVERIFY(LogFile::flush(kFlushMs));

    QVERIFY(QFile::exists(logPath(QStringLiteral(".1"))));
    QVERIFY(QFile::exists(logPath(QStringLiteral(".2"))));
    QVERIFY(!QFile::exists(logPath(QStringLiteral(".3"))));
    const qint64 record = LogFile::format(0, QStringLiteral("line 000")).toUtf8().size() + 1;
    for (const QString &suffix : {QStringLiteral(".2"), QStringLiteral(".1")}) {
        const qint64 size = QFileInfo(logPath(suffix)).size();
        QVERIFY2(size <= kFileBytes && size > kFileBytes - record, qPrintable(QString::number(size)));
    }
    QVERIFY(QFileInfo(logPath()).size() <= kFileBytes);

    // Oldest first across the files, the newest line last, the oldest dropped.
    const QStringList kept = textsOf(logPath(".2")) + textsOf(logPath(".1")) + textsOf(logPath());
    QCOMPARE(kept.last(), QStringLiteral("line 399"));
    const int first = kept.first().mid(5).toInt();
    QVERIFY(first > 0);
    for (qsizetype i = 0; i < kept.size(); ++i)
        QCOMPARE(kept[i], QStringLiteral("line %1").arg(first + i, 3, 10, QLatin1Char('0')));
}

void TestLogFile::lineBreaksStayInOneRecord()
{
    QCOMPARE(LogFile::format(0, QStringLiteral("a\r\nb\nc\rd")).mid(25), QStringLiteral("a\n\tb\n\tc\n\td"));
    QCOMPARE(LogFile::format(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89)).toMSecsSinceEpoch(), "x"),
             QStringLiteral("2025-03-04 05:06:07.089  x"));
}

void TestLogFile::unwritableStateDirectory_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a file where the directory goes") << "file";
    QTest::newRow("a directory without write permission") << "read-only directory";
    QTest::newRow("a log file without write permission") << "read-only file";
}

void TestLogFile::unwritableStateDirectory()
{
    QFETCH(QString, obstacle);
    if (obstacle != QLatin1String("file") && ::geteuid() == 0)
        QSKIP("root writes whatever the permissions; the unprivileged run has this row");
    QVERIFY(QDir().mkpath(QFileInfo(m_state).path()));
    if (obstacle == QLatin1String("file")) {
        QFile file(m_state);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(m_state));
        if (obstacle == QLatin1String("read-only file")) {
            QFile file(logPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(::chmod(QFile::encodeName(logPath()).constData(), 0400) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(m_state).constData(), 0500) == 0);
    }

    AppLog::startFile(m_state);
    std::thread worker([] {
        for (int n = 0; n < 50; ++n)
            AppLog::append(QStringLiteral("工作线程%1").arg(n));
    });
    for (int n = 0; n < 50; ++n)
        AppLog::append(QStringLiteral("主线程%1").arg(n));
    worker.join();
    QVERIFY(LogFile::flush(kFlushMs));
    AppLog::append(QStringLiteral("之后"));
    QVERIFY(LogFile::flush(kFlushMs));

    const QStringList pending = takeLog();
    const QStringList reports = pending.filter(QStringLiteral("日志文件无法写入："));
    QCOMPARE(reports.size(), 1); // once, however many lines
    QVERIFY2(reports.first().contains(logPath()), qPrintable(reports.first()));
    QCOMPARE(pending.size(), 50 + 50 + 1 + 1); // every line still reaches the viewer
    QVERIFY(!QFileInfo(logPath()).exists() || QFileInfo(logPath()).size() == 0);
    ::chmod(QFile::encodeName(m_state).constData(), 0700); // the temporary directory can go
}

void TestLogFile::defaultDirectory_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected"); // "~" for the home
    QTest::newRow("XDG_STATE_HOME set") << QByteArray("/srv/counter/state") << "/srv/counter/state/tellarion";
    QTest::newRow("unset") << QByteArray() << "~/.local/state/tellarion";
    QTest::newRow("relative, ignored") << QByteArray("state") << "~/.local/state/tellarion";
}

void TestLogFile::defaultDirectory()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    stateHome.isNull() ? qunsetenv("XDG_STATE_HOME") : qputenv("XDG_STATE_HOME", stateHome);
    Places::forget();
    const QString directory = LogFile::defaultDirectory();
    qputenv("HOME", home);
    qunsetenv("XDG_STATE_HOME");
    Places::forget();
    QCOMPARE(directory, expected.replace(QLatin1Char('~'), m_dir->path()));
}

void TestLogFile::writtenUnderTheAccountsHome()
{
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    qunsetenv("XDG_STATE_HOME");
    Places::forget();
    AppLog::startFile(LogFile::defaultDirectory());
    qputenv("HOME", home);
    Places::forget();
    AppLog::append(QStringLiteral("在家目录下"));
    QVERIFY(LogFile::flush(kFlushMs));

    const QString directory = m_dir->filePath(QStringLiteral(".local/state/tellarion"));
    const QString path = directory + QStringLiteral("/tellarion.log");
    QCOMPARE(textsOf(path), QStringList{"在家目录下"});
    QCOMPARE(modeOf(directory), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(QFileInfo(path).ownerId(), ::geteuid());
    QVERIFY(takeLog().filter(QStringLiteral("日志文件无法写入")).isEmpty());
}

void TestLogFile::asUnprivilegedAccount()
{
    if (::geteuid() != 0)
        QSKIP("this is the unprivileged run");
    // A copy of this test that the account can reach, and a home of its own.
    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QString exe = place.filePath(QStringLiteral("tst_core_logfile"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    QVERIFY(QDir(place.path()).mkdir(QStringLiteral("home")));
    QVERIFY(chownTree(place.path(), kNobody));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), place.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_STATE_HOME"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(place.filePath(QStringLiteral("home")));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(kNobody),
                                            QStringLiteral("--regid=%1").arg(kNobody),
                                            QStringLiteral("--clear-groups"), exe});
    QVERIFY2(child.waitForFinished(240000), "the unprivileged run did not end");
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    for (const char *row : {"unwritableStateDirectory(a directory without write permission)",
                            "unwritableStateDirectory(a log file without write permission)",
                            "writtenUnderTheAccountsHome()", "linesFromSeveralThreads()"})
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestLogFile::") + QLatin1String(row)), qPrintable(output));
}

namespace {

// Takes every byte the file system has left: big pieces, then single ones
// into the last page. Returns the descriptor, to free it all by closing.
int fillUp(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static const QByteArray big(16384, 'x');
    while (::write(fd, big.constData(), size_t(big.size())) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    return fd;
}

// The flood against a log directory on a small file system, and what the
// file must be afterwards.
void floodOnSmallFileSystem(const QString &mountPoint)
{
    const QString state = mountPoint + QStringLiteral("/tellarion");
    const QString filler = mountPoint + QStringLiteral("/filler");
    std::atomic<int> reports{0};
    LogFile::open(state, [&reports](const QString &) { ++reports; },
                  {.fileBytes = qint64(1) << 30, .keptFiles = 0, .queuedLines = 1 << 20, .retryAfterMs = 0});
    const auto closeLog = qScopeGuard([] { LogFile::close(); });

    // Records of about 130 bytes, three-byte characters throughout, so that a
    // write cut off at a page's end cuts a character too.
    // The flood goes on past its count until a write has failed at least
    // once: under the sanitizers the writer may lag behind every fill.
    constexpr int kLines = 20000;
    constexpr int kMostLines = 5 * kLines; // still well inside the file system
    const QString padding = QStringLiteral("消息处理异常！连接断开，发送消息失败，action=heartbeat");
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        for (int n = 0; n < kLines || (reports.load() == 0 && n < kMostLines); ++n) {
            LogFile::write(QStringLiteral("第%1行 %2 末").arg(n).arg(padding));
            if (n % 64 == 0)
                QThread::usleep(200); // let the writer take batches of every size
            sent = n + 1;
        }
        flooding = false;
    });
    // Full and free again, while the lines come in. Full for long until the
    // writer has met the full disk once, so that a slow writer meets it too.
    int fills = 0;
    while (flooding) {
        const int fd = fillUp(filler);
        ++fills;
        for (int waited = 0; reports.load() == 0 && flooding && waited < 50; ++waited)
            QThread::msleep(1);
        QThread::msleep(3);
        ::close(fd);
        ::unlink(QFile::encodeName(filler).constData());
        QThread::msleep(3);
    }
    flood.join();
    QVERIFY(LogFile::flush(kFlushMs));
    LogFile::write(QStringLiteral("收尾")); // space again: what was lost is said
    QVERIFY(LogFile::flush(kFlushMs));
    QVERIFY(fills > 0);

    QFile file(state + QStringLiteral("/tellarion.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.endsWith('\n'));
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // no character cut in two
    static const QRegularExpression flooded(QStringLiteral("^第(\\d+)行 (.*) 末$"));
    static const QRegularExpression lost(QStringLiteral("^日志文件恢复写入，此前(\\d+)行未能写入$"));
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}"));
    int written = 0, counted = 0, notices = 0, last = -1;
    const QStringList records = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &record : records) {
        const QRegularExpressionMatch match = kRecord.match(record);
        QVERIFY2(match.hasMatch(), qPrintable(record));
        const QString text = match.captured(2);
        QVERIFY2(!stamp.match(text).hasMatch(), qPrintable(record)); // one stamp a line
        if (const QRegularExpressionMatch line = flooded.match(text); line.hasMatch()) {
            QCOMPARE(line.captured(2), padding);
            QVERIFY2(line.captured(1).toInt() > last, qPrintable(record));
            last = line.captured(1).toInt();
            ++written;
        } else if (const QRegularExpressionMatch notice = lost.match(text); notice.hasMatch()) {
            counted += notice.captured(1).toInt();
            ++notices;
        } else {
            QCOMPARE(text, QStringLiteral("收尾"));
            QCOMPARE(record, records.last());
        }
    }
    QVERIFY2(notices > 0, "the file system never filled up");
    QCOMPARE(written + counted, sent.load()); // every line in the file or counted
    QCOMPARE(reports.load(), 1);         // the failure itself is reported once
    qInfo("%d fills, %d lines written, %d lost and counted in %d records", fills, written, counted, notices);
}

} // namespace

// The log's file system filled up and freed again and again during a flood
// of lines: the records cut off at the full disk are taken away again, so
// every record of the file is whole with one stamp, and what could not be
// written is counted once writing works again. The file system is a small
// tmpfs in a mount namespace of the test's own; the unprivileged run writes
// to the one the root run made for it.
void TestLogFile::fullFileSystemKeepsRecordsWhole()
{
    const QByteArray given = qgetenv("TELLARION_SMALL_FS");
    if (!given.isEmpty()) {
        floodOnSmallFileSystem(QFile::decodeName(given));
        return;
    }
    if (::geteuid() != 0)
        QSKIP("a file system of its own needs root; the root run starts this one with it");
    QVERIFY2(::unshare(CLONE_NEWNS) == 0, strerror(errno));
    // Nothing mounted from here on reaches the machine's namespace.
    QVERIFY2(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, strerror(errno));
    const QString small = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    const QByteArray at = QFile::encodeName(small);
    QVERIFY2(::mount("tmpfs", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") == 0,
             strerror(errno));
    const auto unmount = qScopeGuard([at] { ::umount2(at.constData(), MNT_DETACH); });
    floodOnSmallFileSystem(small);
    if (QTest::currentTestFailed())
        return;

    // Again as an ordinary account, on the same file system made its own.
    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QString exe = place.filePath(QStringLiteral("tst_core_logfile"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    for (const QString &name : QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QVERIFY(QDir(small + u'/' + name).removeRecursively() || QFile::remove(small + u'/' + name));
    QVERIFY(chownTree(place.path(), kNobody));
    QVERIFY(::chown(at.constData(), kNobody, kNobody) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0711) == 0); // the way in
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TELLARION_SMALL_FS"), small);
    env.insert(QStringLiteral("HOME"), place.path());
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(place.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(kNobody),
                                            QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"),
                                            exe, QStringLiteral("fullFileSystemKeepsRecordsWhole")});
    QVERIFY2(child.waitForFinished(240000), "the unprivileged run did not end");
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PASS   : TestLogFile::fullFileSystemKeepsRecordsWhole()")),
             qPrintable(output));
    for (const QString &line : output.split(u'\n').filter(QStringLiteral(" fills, ")))
        qInfo("as an ordinary account: %s", qPrintable(line.section(QStringLiteral("() "), 1)));
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
