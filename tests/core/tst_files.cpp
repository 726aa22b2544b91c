// The check every input file goes through before it is read.
#include "Files.h"
#include "Log.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Each row makes one kind of file system entry in a fresh directory and puts the same questions to
// Files twice, so a repeated refusal is covered too.
class TestFiles : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The log list is shared by the process and guarded by this lock; clearing it makes the
        // final count belong to one row.
        QMutexLocker lock(&AppLog::CS());
        AppLog::logList().clear();
    }

    // The pictures and the sound go through the same check as the
    // configuration: never a blocking open, never more than the bound.
    void otherInputFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usable");
        QTest::newRow("picture") << "regular" << true;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to /dev/zero") << "zero" << false;
        QTest::newRow("just over the bound") << "large" << false;
        QTest::newRow("missing, said nowhere") << "missing" << false;
    }

    void otherInputFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        const QString path = dir.filePath(kind + ".png");
        const QByteArray native = QFile::encodeName(path);
        if (kind == "regular") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed at the end of this branch, so the bytes are on disk before they
            // are read back.
            file.write("\x89PNG");
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(native.constData(), 0666) == 0);
        } else if (kind == "zero") {
            QVERIFY(::symlink("/dev/zero", native.constData()) == 0);
        } else if (kind == "large") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Growing the file by resize() sets its length, one byte over the bound, without
            // writing any content.
            QVERIFY(file.resize(Files::kMaxInputFileSize + 1));
        }
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(Files::isUsableInputFile(path), usable);
            QCOMPARE(Files::readInputFile(path).has_value(), usable);
        }
        if (usable)
            QCOMPARE(*Files::readInputFile(path), QByteArray("\x89PNG"));
        QMutexLocker lock(&AppLog::CS());
        // A refused file is asked about four times, two calls in each of two passes, yet leaves
        // one line. A missing one leaves none.
        QCOMPARE(AppLog::logList().size(), usable || kind == "missing" ? 0 : 1);
        if (!AppLog::logList().isEmpty())
            QVERIFY(AppLog::logList().first().endsWith(path));
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
