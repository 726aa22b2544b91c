// The published picture's file: its name and its JPEG content.
#include "AppError.h"
#include "JpegWriter.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

class TestCaptureJpeg : public QObject {
    Q_OBJECT
private slots:
    void jpegFileNameAndContent();
    void jpegFailuresLeaveNothing();
};

void TestCaptureJpeg::jpegFileNameAndContent()
{
    // The name is day, hour, minute and second, each padded to two digits: the 1st at 12:30:45
    // gives 01 12 30 45. Month and year are not part of it.
    QCOMPARE(captureFileName(QDateTime(QDate(2026, 3, 1), QTime(12, 30, 45))), QStringLiteral("01123045.jpg"));
    QCOMPARE(captureFileName(QDateTime(QDate(2026, 3, 31), QTime(23, 5, 9))), QStringLiteral("31230509.jpg"));

    QTemporaryDir dir;
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    const QString path = dir.filePath(QStringLiteral("01123045.jpg"));
    writeJpegFile(image, 90, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A JPEG stream opens with the start-of-image marker FF D8, followed by the FF of the next
    // marker, and closes with the end-of-image marker FF D9. Checking both ends catches a file
    // that was cut short.
    QVERIFY(bytes.startsWith("\xFF\xD8\xFF"));
    QVERIFY(bytes.endsWith("\xFF\xD9"));
    // A second write within the same second replaces the file.
    image.fill(qRgb(10, 10, 10));
    writeJpegFile(image, 90, path);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("01123045.jpg")});
}

void TestCaptureJpeg::jpegFailuresLeaveNothing()
{
    QTemporaryDir dir;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The writer must report a missing directory by throwing; it does not create one.
    QVERIFY_THROWS_EXCEPTION(AppError, writeJpegFile(image, 90, dir.filePath(QStringLiteral("missing/x.jpg"))));
    QVERIFY_THROWS_EXCEPTION(AppError, writeJpegFile(QImage(), 90, dir.filePath(QStringLiteral("empty.jpg"))));
    QVERIFY_THROWS_EXCEPTION(AppError,
                             writeJpegFile(QImage(0, 5, QImage::Format_RGB32), 90, dir.filePath(QStringLiteral("e.jpg"))));
    // Hidden files are listed too, so a leftover partial file whose name starts with a dot would
    // also show.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestCaptureJpeg)
#include "tst_capture_jpeg.moc"
