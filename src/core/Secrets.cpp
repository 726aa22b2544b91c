#include "Secrets.h"

#include "AppError.h"
#include "Files.h"
#include "Log.h"
#include "Places.h"

#include <QDateTime>
#include <QFile>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

enum class KeyFile { Usable, Missing, Unusable };

// Only a regular file of this account, readable by nobody else, of exactly
// the key's length is a key: a link, a damaged file or one others could read
// protects nothing.
KeyFile readKey(const QByteArray &path, Key &key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? KeyFile::Missing : KeyFile::Unusable;
    struct stat st {};
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0 && st.st_size == off_t(key.size());
    if (usable) {
        const std::optional<QByteArray> content = Files::readAll(fd);
        usable = content && content->size() == qsizetype(key.size());
        if (usable)
            std::memcpy(key.data(), content->constData(), key.size());
    }
    ::close(fd);
    return usable ? KeyFile::Usable : KeyFile::Unusable;
}

// Renames the unusable key out of the way; never replaces an earlier one.
std::optional<QByteArray> setAside(const QByteArray &path)
{
    const QByteArray stem = path + ".unusable-"
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    for (int n = 0; n < 100; ++n) {
        const QByteArray aside = n == 0 ? stem : stem + '-' + QByteArray::number(n);
        if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

bool createKey(const QByteArray &path, Key &key)
{
    randombytes_buf(key.data(), key.size());
    QByteArray tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data()); // mode 0600
    if (fd < 0)
        return false;
    const bool written = Files::writeAll(fd, QByteArrayView(key.data(), qsizetype(key.size()))) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(tmp.constData(), path.constData()) == 0;
    ::unlink(tmp.constData());
    return linked;
}

// The key is created once per user, in a private directory. An unusable key
// is set aside and replaced at once, also when only reading, so that the
// next login can store its secrets again; what it protected reads as empty.
std::optional<Key> loadKey(bool create)
{
    const QString keyPath = Secrets::keyFilePath();
    const QByteArray native = QFile::encodeName(keyPath);
    Key key{};
    const KeyFile first = readKey(native, key);
    if (first == KeyFile::Usable)
        return key;
    if (first == KeyFile::Missing && !create)
        return std::nullopt;

    const auto refuse = [&]() -> std::optional<Key> {
        if (create)
            throw AppError(QStringLiteral("Unable to write to %1").arg(keyPath));
        return std::nullopt;
    };
    const QString dir = keyPath.left(keyPath.lastIndexOf(u'/'));
    if (!Files::makePrivateDirectory(dir))
        return refuse();
    // Two processes repairing or creating at once agree on one key.
    const Files::Lock lock(QFile::encodeName(dir));
    switch (readKey(native, key)) {
    case KeyFile::Usable:
        return key;
    case KeyFile::Unusable: {
        const std::optional<QByteArray> aside = setAside(native);
        if (!aside)
            return refuse();
        AppLog::append(QStringLiteral("密钥文件“%1”不可用，已改名为“%2”并新建密钥")
                           .arg(keyPath, QFile::decodeName(*aside)));
        break;
    }
    case KeyFile::Missing:
        break;
    }
    if (createKey(native, key) || readKey(native, key) == KeyFile::Usable)
        return key;
    return refuse();
}

} // namespace

QString Secrets::keyFilePath()
{
    return Places::current().dataDir() + QStringLiteral("/secret.key");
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
