#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

// Colour JPEG of an image; throws AppError when the image is empty or the
// encoder fails.
QByteArray encodeJpeg(const QImage &image, int quality);

// Writes the JPEG to a temporary file beside `path` and renames it to
// `path`, replacing a file of that name: a reader never sees a half-written
// picture, and a failed write leaves nothing behind. Throws AppError.
void writeJpegFile(const QImage &image, int quality, const QString &path);

// "ddhhmmss.jpg" of the given local time.
QString captureFileName(const QDateTime &now);
