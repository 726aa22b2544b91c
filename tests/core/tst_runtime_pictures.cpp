// Pictures read ahead for a window made later: the same picture as read on
// the spot, an empty one for a file that is missing or no picture, and read
// anew once taken.
#include "AppPaths.h"
#include "RuntimePictures.h"

#include <QFile>
#include <QImage>
#include <QtTest>

class TestRuntimePictures : public QObject {
    Q_OBJECT

private slots:
    void readAheadAsOnTheSpot()
    {
        QImage drawn(37, 21, QImage::Format_RGB32);
        drawn.fill(QColor(10, 120, 200));
        drawn.setPixelColor(5, 7, Qt::yellow);
        const QString file = AppPaths::besideExe(QStringLiteral("ahead.png"));
        QVERIFY(drawn.save(file));
        QFile broken(AppPaths::besideExe(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("not a picture") > 0);
        broken.close();

        RuntimePictures::preload({"ahead.png", "broken.png", "absent.png"});
        QCOMPARE(RuntimePictures::picture(QStringLiteral("ahead.png")).toImage().convertToFormat(QImage::Format_RGB32), drawn);
        QVERIFY(RuntimePictures::picture(QStringLiteral("broken.png")).isNull());
        QVERIFY(RuntimePictures::picture(QStringLiteral("absent.png")).isNull());

        // Taken once: a later window sees the file as it is then.
        drawn.fill(Qt::red);
        QVERIFY(drawn.save(file));
        QCOMPARE(RuntimePictures::picture(QStringLiteral("ahead.png")).toImage().convertToFormat(QImage::Format_RGB32), drawn);
        QFile::remove(file);
        QFile::remove(broken.fileName());
    }
};

QTEST_MAIN(TestRuntimePictures)
#include "tst_runtime_pictures.moc"
