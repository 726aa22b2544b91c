#pragma once

// What a capture published: the one picture in the capture directory, which
// the display was told about and fetched through the capture file server.

#include "AppPaths.h"
#include "Places.h"
#include "SimulatedDisplay.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

inline QImage decodeWithDjpeg(const QString &path)
{
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), path});
    if (!djpeg.waitForFinished(10000) || djpeg.exitCode() != 0)
        return QImage();
    return QImage::fromData(djpeg.readAllStandardOutput(), "PPM").convertToFormat(QImage::Format_RGB32);
}

// Per channel, over all but a 2-pixel border of `a`; `b` is read `shift` away.
inline double meanDifference(const QImage &a, const QImage &b, QPoint shift = {})
{
    double sum = 0;
    int n = 0;
    for (int y = 2; y < a.height() - 2; ++y)
        for (int x = 2; x < a.width() - 2; ++x, ++n) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x + shift.x(), y + shift.y());
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * n);
}

namespace PublishedPictureDetail {
inline void check(const SimulatedDisplay::Announcement &shown, const QString &windowCode, QString &path)
{
    const QStringList files = QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 1);
    path = QDir(Places::current().captureDir()).filePath(files.first());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(shown.windowCode, windowCode);
    QCOMPARE(shown.imgUrl, QStringLiteral("http://127.0.0.1:10095/capture/") + files.first());
    QCOMPARE(shown.fetchStatus, 200);
    QCOMPARE(shown.picture, file.readAll());
}
} // namespace PublishedPictureDetail

// The published picture, decoded, once the display's fetch has been checked
// against the file; null, with the test failed, when something differs.
inline QImage publishedPicture(const SimulatedDisplay::Announcement &shown, const QString &windowCode)
{
    QString path;
    PublishedPictureDetail::check(shown, windowCode, path);
    return QTest::currentTestFailed() ? QImage() : decodeWithDjpeg(path);
}
