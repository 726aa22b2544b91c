// The configuration file's reader and writer on any file content: NUL
// bytes, no final line break, huge lines, byte-order marks, odd-length
// UTF-16, mixed encodings. A value written reads back as written.
#include "Ini.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/tellarion-fuzz-%1.ini").arg(::getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    static const QString sections[] = {QStringLiteral("登陆信息"), QStringLiteral("综合设置"), QStringLiteral("a")};
    static const QString keys[] = {QStringLiteral("ip"), QStringLiteral("自动模式"), QStringLiteral("k")};
    for (const QString &section : sections)
        for (const QString &key : keys)
            (void)Ini::readValue(path, section, key);

    const QString section = sections[size % 3];
    const QString key = keys[(size / 3) % 3];
    const QString value = QStringLiteral("192.168.1.10 柜台");
    Ini::writeValue(path, section, key, value);
    if (Ini::readValue(path, section, key) != value)
        std::abort();
    QFile::remove(path);
    return 0;
}
