/*
 * Encodes an image as JPEG in memory and writes it to disk as a whole. encodeJpeg brings the
 * pixels into the 32-bit layout that compress expects, and turns a libjpeg failure into an
 * AppError once the C buffer is released.
 */
#include "JpegWriter.h"

#include "AppError.h"

#include <QSaveFile>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace {
struct ErrorManager {
    // Must stay the first member: onJpegError casts libjpeg's pointer to it back to the whole
    // ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    // libjpeg requires that error_exit does not return, so control jumps to the setjmp in
    // compress.
    std::longjmp(errors->escape, 1);
}

// Kept free of C++ objects with destructors: the encoder's errors leave it
// by longjmp. Returns false with `errors.message` set on failure.
bool compress(const QImage &image, int quality, ErrorManager &errors, unsigned char **out,
              unsigned long *outSize)
{
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onJpegError;
    // Set before the first encoder call, since an error jumping to an unset buffer would be
    // undefined.
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0 libjpeg allocates the memory itself; the caller has to free
    // it.
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    // The 32-bit image holds the 24-bit colour as B, G, R, unused in memory.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    // The defaults depend on in_color_space, so it is set first; the quality then replaces the
    // default tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}
} // namespace

QByteArray encodeJpeg(const QImage &image, int quality)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        throw AppError(QStringLiteral("选区太小，没有可保存的图片！"));
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "32-bit pixels are read as B, G, R, X");
    const QImage pixels = image.format() == QImage::Format_RGB32 ? image
                                                                 : image.convertToFormat(QImage::Format_RGB32);
    ErrorManager errors{};
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compress(pixels, quality, errors, &buffer, &size);
    QByteArray jpeg = ok ? QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size)) : QByteArray();
    // QByteArray has made its own copy by now. Freeing comes before the throw below, so neither
    // outcome leaks.
    std::free(buffer);
    if (!ok)
        throw AppError(QStringLiteral("图片编码失败：") + QString::fromLocal8Bit(errors.message));
    return jpeg;
}

void writeJpegFile(const QImage &image, int quality, const QString &path)
{
    const QByteArray jpeg = encodeJpeg(image, quality);
    QSaveFile file(path);
    // If open or write fails, commit is not reached and QSaveFile drops its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit())
        throw AppError(QStringLiteral("无法保存图片 %1：%2").arg(path, file.errorString()));
}

QString captureFileName(const QDateTime &now)
{
    // Day 5 at 14:03:09 gives 05140309.jpg. Month and year are left out, so names can recur.
    return now.toString(QStringLiteral("ddHHmmss")) + QStringLiteral(".jpg");
}
