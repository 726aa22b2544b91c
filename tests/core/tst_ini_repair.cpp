// The repair record of in-place writes: every cut of a write's steps reads
// as the old or the new content.
#include "AppPaths.h"
#include "ConfigFileFixture.h"
#include "IniRepair.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// Replays planned in-place writes step by step on byte arrays, then on a real file. The plan from
// IniRepair::planWrite is treated as the list of changes a crash could interrupt.
class TestIniRepair : public ConfigFileTest {
    Q_OBJECT

private slots:
    // Every cut of an in-place write's steps, down to single bytes, reads as
    // the old or the new content, and is settled to exactly that.
    void cutInPlaceWritesReadOldOrNew_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("now");
        const QByteArray base = gbk(kSample);
        // Each replaced name gains six characters, so the new content is longer than the old.
        QTest::newRow("growing") << base << gbk(QString(kSample).replace("柜台一", "柜台一二三四五六七"));
        // The removed line is 16 bytes with its line break, so the plan must also get rid of a
        // tail.
        QTest::newRow("shrinking") << base << gbk(QString(kSample).remove("ip=192.168.1.5\r\n"));
        QTest::newRow("same length") << base << gbk(QString(kSample).replace("柜台一", "柜台二"));
        QTest::newRow("from nothing") << QByteArray() << gbk("[登陆信息]\r\nip=1\r\n");
        // The old content itself ends in 200 zero bytes. The very first cut leaves the file
        // untouched, so interpret() must return those zeros as content.
        QTest::newRow("ends like a record") << base + QByteArray(200, '\0') << base;
    }

    void cutInPlaceWritesReadOldOrNew()
    {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, now);
        const std::vector<IniRepair::Step> steps = IniRepair::planWrite(old, now);
        QByteArray image = old;
        // Does to a byte array what a step does to a file, stopping after the given number of
        // bytes. The array grows first, so replace() overwrites equal lengths, and a gap reads as
        // zeros: 4 bytes at offset 16 of a 10-byte file give 20 bytes, with 10 to 15 zero.
        const auto apply = [](QByteArray &file, const IniRepair::Step &step, qsizetype bytes) {
            if (step.truncate) {
                file.resize(qsizetype(step.offset), '\0');
                return;
            }
            const qsizetype end = qsizetype(step.offset) + bytes;
            if (file.size() < end)
                file.resize(end, '\0');
            file.replace(qsizetype(step.offset), bytes, step.data.left(bytes));
        };
        QTemporaryDir dir;
        const QString path = dir.filePath("cut.ini");
        int checked = 0;
        bool committed = false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const IniRepair::Step &step = steps[i];
            // The trailer is one aligned block: written whole or not at all.
            QList<qsizetype> cuts;
            // The full length is left out because it equals the next step's cut at 0: a 3-byte
            // step gives 0, 1 and 2. The state after the last step is compared once the loop ends.
            if (step.truncate || i == 0)
                cuts = {0};
            else
                for (qsizetype k = 0; k < step.data.size(); ++k)
                    cuts << k;
            for (const qsizetype k : cuts) {
                QByteArray cut = image;
                // A truncating step ignores the byte count, so applying it at 0 would already
                // shorten the file.
                if (k > 0)
                    apply(cut, step, k);
                const IniRepair::Reading reading = IniRepair::interpret(cut);
                const QString where = QStringLiteral("step %1, %2 bytes").arg(i).arg(k);
                QVERIFY2(reading.state != IniRepair::State::Unsure, qPrintable(where));
                QVERIFY2(reading.content == (committed ? now : old), qPrintable(where));
                {
                    // The inner scope closes the file, which flushes the bytes before settle()
                    // works on a descriptor of its own.
                    QFile file(path);
                    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    file.write(cut);
                }
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
                QVERIFY(fd >= 0);
                QVERIFY(IniRepair::settle(fd, reading));
                ::close(fd);
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(file.readAll() == reading.content, qPrintable(where));
                ++checked;
            }
            apply(image, step, step.data.size());
            // The new content counts once step 1 is whole. Cuts inside step 1 still expect the
            // old, while the cut before step 2 expects the new.
            committed = committed || i == 1;
        }
        QCOMPARE(image, now);
        // Guards against a plan so short that the loops prove little.
        QVERIFY(checked > now.size());
    }

    // Runs the whole write through a descriptor on the configuration file; afterwards the file
    // must hold the new bytes and nothing else.
    void inPlaceWriteThroughTheRecord()
    {
        putFile(gbk(kSample));
        const int fd = ::open(QFile::encodeName(AppPaths::configFile()).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        QByteArray now = gbk(QString(kSample).replace("柜台一", "柜台二"));
        QVERIFY(IniRepair::writeOver(fd, gbk(kSample), now));
        ::close(fd);
        QCOMPARE(fileBytes(), now);
    }
};

QTEST_GUILESS_MAIN(TestIniRepair)
#include "tst_ini_repair.moc"
