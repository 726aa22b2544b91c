// The clean-up of old pictures in the capture directory.
#include "CleanHistory.h"
#include "Log.h"
#include "Places.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

// Runs the capture clean-up on real files and checks both the directory and the log lines. A
// file's age is made by shifting the "now" handed to cleanHistoryFiles, not by changing the file's
// times. The log is shared by the whole process, so it is emptied before each test.
class TestCleanHistory : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QMutexLocker lock(&AppLog::CS());
        AppLog::logList().clear();
    }

    void cleanHistory_data()
    {
        QTest::addColumn<int>("ageSeconds"); // positive: created that long ago
        QTest::addColumn<bool>("deleted");
        QTest::newRow("31 min") << 31 * 60 << true;
        // 1859 seconds are still 30 whole minutes and the file stays; at 1860, the 31st is
        // complete and it goes. The same holds for times in the future.
        QTest::newRow("30 min 59 s") << 30 * 60 + 59 << false;
        QTest::newRow("30 min") << 30 * 60 << false;
        QTest::newRow("31 min in the future") << -31 * 60 << true;
        QTest::newRow("30 min 59 s in the future") << -(30 * 60 + 59) << false;
    }

    void cleanHistory()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, deleted);
        const QString dir = Places::current().captureDir();
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir + "/sub"));
        QFile file(dir + "/01123045.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QFileInfo info(file);
        // Not every file system records a creation time; the modification time of the new file
        // then stands in for it.
        const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();

        // A negative age puts "now" before the file's creation.
        cleanHistoryFiles(dir, created.addSecs(ageSeconds));
        QCOMPARE(QFile::exists(file.fileName()), !deleted);
        QVERIFY(QDir(dir + "/sub").exists()); // directories always stay
        const QStringList expected = deleted ? QStringList{"过期文件删除：01123045.jpg"} : QStringList{};
        QCOMPARE(takeLog(), expected);
    }

    void cleanHistoryEmptyOrMissingDirectoryLogsNothing()
    {
        const QString dir = Places::current().captureDir();
        QDir(dir).removeRecursively();
        cleanHistoryFiles(dir);
        QVERIFY(QDir().mkpath(dir));
        // A day ahead, any file would be old enough, so silence here comes from the directory
        // being empty.
        cleanHistoryFiles(dir, QDateTime::currentDateTime().addDays(1));
        QVERIFY(takeLog().isEmpty());
    }

    void cleanHistoryLogsFileItCannotDelete()
    {
        const QString dir = Places::current().captureDir();
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + "/stuck.jpg";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Root may delete anything else; the immutable flag stops even root.
        if (QProcess::execute("chattr", {"+i", path}) != 0)
            QSKIP("chattr +i is not available on this file system");
        cleanHistoryFiles(dir, QDateTime::currentDateTime().addSecs(3600));
        // Lifted before the checks, since a failing check returns at once and would leave a file
        // that later runs cannot remove.
        QProcess::execute("chattr", {"-i", path});
        QVERIFY(QFile::exists(path));
        // The line is logged although the file is still there.
        QCOMPARE(takeLog(), QStringList{"过期文件删除：stuck.jpg"});
    }
};

QTEST_GUILESS_MAIN(TestCleanHistory)
#include "tst_clean_history.moc"
