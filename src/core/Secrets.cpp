#include "Secrets.h"

#include "AppError.h"
#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

void ensureSodium()
{
    if (sodium_init() < 0)
        throw AppError(QStringLiteral("libsodium could not be initialised"));
}

bool readKey(const QByteArray &path, Key &key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    return n == ssize_t(key.size());
}

// The key is created once per user: a private directory, a 0600 file, and
// link() so that two processes racing on first use agree on one key.
std::optional<Key> loadKey(bool create)
{
    const QString keyPath = Secrets::keyFilePath();
    const QByteArray native = QFile::encodeName(keyPath);
    Key key{};
    if (readKey(native, key))
        return key;
    if (!create)
        return std::nullopt;

    const QString dir = keyPath.left(keyPath.lastIndexOf(u'/'));
    if (!QDir().mkpath(dir) || ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        throw AppError(QStringLiteral("Unable to create %1").arg(dir));

    randombytes_buf(key.data(), key.size());
    QByteArray tmp = native + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data()); // mode 0600
    if (fd < 0)
        throw AppError(QStringLiteral("Unable to write to %1").arg(keyPath));
    const bool written = ::write(fd, key.data(), key.size()) == ssize_t(key.size())
        && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(tmp.constData(), native.constData()) == 0;
    const int linkError = errno;
    ::unlink(tmp.constData());
    if (linked)
        return key;
    if (written && linkError == EEXIST && readKey(native, key))
        return key;
    throw AppError(QStringLiteral("Unable to write to %1").arg(keyPath));
}

} // namespace

QString Secrets::keyFilePath()
{
    return AppPaths::userDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/secret.key");
}

bool Secrets::isProtected(const QString &stored)
{
    return stored.startsWith(QLatin1String(kPrefix));
}

QString Secrets::protect(const QString &clear)
{
    ensureSodium();
    const Key key = *loadKey(true);
    const QByteArray message = clear.toUtf8();
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          message.size(), nonce, key.data());
    return QLatin1String(kPrefix) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> Secrets::unprotect(const QString &stored)
{
    if (!isProtected(stored) || sodium_init() < 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(int(qstrlen(kPrefix))).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!decoded || decoded.decoded.size() < overhead)
        return std::nullopt;
    const std::optional<Key> key = loadKey(false);
    if (!key)
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(decoded.decoded.constData());
    QByteArray clear(decoded.decoded.size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(clear.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   decoded.decoded.size() - crypto_secretbox_NONCEBYTES,
                                   nonce, key->data()) != 0)
        return std::nullopt;
    return QString::fromUtf8(clear);
}
