#include "Ini.h"

#include "AppError.h"
#include "Config.h"
#include "Files.h"
#include "IniRepair.h"
#include "Log.h"
#include "Places.h"
#include "Secrets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void failWrite(const QString &path)
{
    throw AppError(QStringLiteral("Unable to write to %1").arg(path));
}

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPrivateFileMode = 0600;
const QRegularExpression kTemporaryName(QStringLiteral("^\\.pro_config\\.ini\\.[A-Za-z0-9]{6}$"));

// Writers of one file exclude each other from their read to their rename:
// a lock on the file's directory, or on the file where the directory cannot
// be opened.
class WriteLock {
public:
    explicit WriteLock(const QByteArray &path, int timeoutMs = 10000) : m_dir(Files::parentOf(path), timeoutMs)
    {
        if (!m_dir.opened())
            m_file.emplace(path, timeoutMs);
    }
    bool held() const { return m_dir.held() || (m_file && m_file->held()); }

private:
    Files::Lock m_dir;
    std::optional<Files::Lock> m_file;
};

// Replaces the file in one step: a crash mid-write leaves the old file intact,
// at worst with a temporary file beside it that the next start removes.
void replaceFileAtomically(const QByteArray &native, const QString &shown, const QByteArray &data,
                           mode_t newFileMode)
{
    struct stat st {};
    const bool existed = ::stat(native.constData(), &st) == 0;
    if (existed && !Files::mayWriteFile(native, st))
        failWrite(shown);

    const QByteArray dir = Files::parentOf(native);
    QByteArray tmp = dir + "/.pro_config.ini.XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        failWrite(shown);

    bool ok = Files::writeAll(fd, data);
    ok = ok && ::fchmod(fd, existed ? (st.st_mode & 07777) : newFileMode) == 0;
    if (ok && existed && ::geteuid() == 0)
        ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.constData(), native.constData()) == 0;
    if (!ok) {
        ::unlink(tmp.constData());
        failWrite(shown);
    }
    if (const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// How a record found in a file is dealt with: finished or undone through
// the descriptor given (a writer's), through one opened for it (a reader
// that may write the file), or only read through.
enum class Repair { ThroughFd, Reopen, No };

// The same file open for writing, where this account may write it; -1 else.
int reopenForRepair(int fd, const QByteArray &native)
{
    struct stat seen {}, st {};
    const int rfd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A read-only file stays untouched, also for root.
    if (rfd >= 0 && ::fstat(fd, &seen) == 0 && ::fstat(rfd, &st) == 0 && S_ISREG(st.st_mode)
        && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino && (::geteuid() != 0 || (st.st_mode & 0222) != 0))
        return rfd;
    if (rfd >= 0)
        ::close(rfd);
    return -1;
}

// The content of the file open as `fd`, under the write lock: a record an
// interrupted in-place write left is read through, and settled as `repair`
// says. Never the bytes of a cut-off write; nullopt when they cannot be told
// apart.
std::optional<QByteArray> contentUnderLock(int fd, Repair repair, const QByteArray &native, const QString &shown)
{
    const std::optional<QByteArray> bytes = Files::readAll(fd, Files::kMaxInputFileSize);
    if (!bytes)
        return std::nullopt;
    const IniRepair::Reading reading = IniRepair::interpret(*bytes);
    if (reading.state == IniRepair::State::Unsure)
        return std::nullopt;
    if (reading.state != IniRepair::State::Plain && repair != Repair::No) {
        const int rfd = repair == Repair::ThroughFd ? fd : reopenForRepair(fd, native);
        if (rfd >= 0 && !IniRepair::settle(rfd, reading))
            AppLog::append(QStringLiteral("配置文件中断的写入无法修复：") + shown);
        if (rfd >= 0 && rfd != fd)
            ::close(rfd);
    }
    return reading.content;
}

// What a reader takes as the file: its content, or nothing for a missing or
// refused file. Under the writers' lock, so that no write is seen half-done.
QByteArray readContent(const QString &path)
{
    const QByteArray native = Files::resolvedPath(path);
    Files::Refusal why = Files::Refusal::None;
    const int fd = Files::openRegular(native, O_RDONLY, Files::kMaxInputFileSize, &why);
    if (fd < 0) {
        Files::logRefusal(path, why);
        return {};
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // A lock kept for ever must not keep the program from starting: read
    // without it then; the checksums of a record still tell a write apart.
    const WriteLock lock(native, 2000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const auto content = contentUnderLock(fd, lock.held() ? Repair::Reopen : Repair::No, native, path))
            return *content;
        QThread::msleep(20);
    }
    Files::logRefusal(path, Files::Refusal::Unreadable);
    return {};
}

// Opens the file for a write under the lock: nullopt when it does not exist,
// failWrite when it is not a regular file or cannot be read.
int openForWrite(const QByteArray &native, const QString &shown, int flags)
{
    Files::Refusal why = Files::Refusal::None;
    const int fd = Files::openRegular(native, flags, Files::kMaxInputFileSize, &why);
    if (fd < 0 && why != Files::Refusal::Missing) {
        Files::logRefusal(shown, why);
        failWrite(shown);
    }
    return fd;
}

// Read, change and replace under the lock. `base` is the content to start
// from when the file does not exist yet.
void writeReplacing(const QByteArray &native, const QString &shown, const QString &section,
                    const QString &key, const QString &value, const QByteArray &base = {},
                    mode_t newFileMode = kNewFileMode)
{
    const WriteLock lock(native);
    if (!lock.held())
        failWrite(shown);
    QByteArray bytes = base;
    if (const int fd = openForWrite(native, shown, O_RDONLY); fd >= 0) {
        const std::optional<QByteArray> content = contentUnderLock(fd, Repair::No, native, shown);
        ::close(fd);
        if (!content)
            failWrite(shown);
        bytes = *content;
    }
    const std::optional<QByteArray> out = Ini::withValue(bytes, section, key, value);
    if (!out)
        failWrite(shown);
    replaceFileAtomically(native, shown, *out, newFileMode);
}

// In place: the installation's file where only the file itself may be
// written. The record that lets any account finish or undo a cut-off write
// goes into the file itself (IniRepair), never into one account's home.
void writeInPlace(const QByteArray &native, const QString &shown, const QString &section,
                  const QString &key, const QString &value)
{
    const WriteLock lock(native);
    if (!lock.held())
        failWrite(shown);
    const int fd = openForWrite(native, shown, O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        failWrite(shown);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const std::optional<QByteArray> old = contentUnderLock(fd, Repair::ThroughFd, native, shown);
    if (!old)
        failWrite(shown);
    // A record that could not be settled stays in the file: write nothing then.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != off_t(old->size()))
        failWrite(shown);
    const std::optional<QByteArray> now = Ini::withValue(*old, section, key, value);
    if (!now)
        failWrite(shown);
    // Nothing to change (a login storing what the file holds): no record is
    // needed, so a full file system cannot refuse it.
    if (*now != *old && !IniRepair::writeOver(fd, *old, *now))
        failWrite(shown);
}

// Earlier versions kept the undo record of an in-place write in the writing
// account's state directory.
QString accountUndoRecordPath(const Places &places, const QByteArray &native)
{
    const QByteArray id = QCryptographicHash::hash(native, QCryptographicHash::Sha1).toHex().left(16);
    return places.stateDir() + QStringLiteral("/pro_config.ini.%1.undo").arg(QString::fromLatin1(id));
}

// Temporary files of our own that a killed writer left. Only while holding
// the directory's write lock: then no writer of ours is between its
// temporary file and its rename.
void removeStaleTemporaryFiles(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    const Files::Lock lock(native, 1000);
    if (!lock.held())
        return;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!kTemporaryName.match(name).hasMatch())
            continue;
        const QByteArray path = native + '/' + QFile::encodeName(name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::unlink(path.constData()) != 0)
            AppLog::append(QStringLiteral("临时文件无法删除：") + name);
    }
}

} // namespace

bool Ini::isProtectedKey(const QString &section, const QString &key)
{
    return section == Config::kLoginSection
        && (key == Config::kPassword || namesMatch(key, Config::kToken));
}

QString Ini::readValue(const QString &filePath, const QString &section, const QString &key)
{
    return valueIn(readContent(filePath), section, key);
}

QList<Ini::Entry> Ini::readEntries(const QString &filePath)
{
    return entriesIn(readContent(filePath));
}

void Ini::writeValue(const QString &filePath, const QString &section, const QString &key,
                     const QString &value)
{
    writeReplacing(Files::resolvedPath(filePath), filePath, section, key, value);
}

void Ini::writeConfigValue(const QString &section, const QString &key, const QString &value)
{
    const Places places = Places::current();
    const QString installed = places.installedConfig();
    switch (places.placement()) {
    case Places::Placement::Installed:
        return writeReplacing(Files::resolvedPath(installed), installed, section, key, value);
    case Places::Placement::Shared:
        return writeInPlace(Files::resolvedPath(installed), installed, section, key, value);
    case Places::Placement::AccountCopy:
        break;
    }
    // The account's own copy starts as the installation's file, byte for byte.
    const QString own = places.accountConfig();
    const bool ownExists = Files::exists(own);
    if (!Files::makePrivateDirectory(places.accountConfigDir()))
        failWrite(own);
    writeReplacing(Files::resolvedPath(own), own, section, key, value,
                   ownExists ? QByteArray() : readContent(installed), kPrivateFileMode);
}

void Ini::writeInstalledValue(const QString &section, const QString &key, const QString &value)
{
    const QString installed = Places::current().installedConfig();
    const QByteArray native = Files::resolvedPath(installed);
    switch (Files::accessOf(native)) {
    case Files::Access::Replace:
        return writeReplacing(native, installed, section, key, value);
    case Files::Access::InPlace:
        return writeInPlace(native, installed, section, key, value);
    case Files::Access::None:
        break;
    }
    failWrite(installed);
}

void Ini::cleanUpAfterInterruptedWrites()
{
    const Places places = Places::current();
    Files::writeRefusalsToLogFile();
    const QByteArray installed = Files::resolvedPath(places.installedConfig());
    removeStaleTemporaryFiles(QFile::decodeName(Files::parentOf(installed)));
    removeStaleTemporaryFiles(places.accountConfigDir());
    removeStaleTemporaryFiles(places.stateDir());
    if (const QString record = accountUndoRecordPath(places, installed); Files::exists(record)) {
        const WriteLock lock(installed);
        const int fd = ::open(installed.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const std::optional<QByteArray> content = regular
            ? Files::readAll(fd, Files::kMaxInputFileSize) : std::nullopt;
        // The record holds the old and the new content.
        const std::optional<QByteArray> undo = Files::readInputFile(record, 2 * Files::kMaxInputFileSize + 64);
        if (lock.held() && content && undo && IniRepair::interpret(*content).state == IniRepair::State::Plain
            && IniRepair::applyAccountUndoRecord(fd, *undo))
            QFile::remove(record);
        if (fd >= 0)
            ::close(fd);
    }
    // A write of any account that was cut off is finished or undone by reading.
    readContent(places.installedConfig());
    if (Files::exists(places.accountConfig()))
        readContent(places.accountConfig());
}

QString readini(const QString &section, const QString &key)
{
    const QString stored = Ini::readValue(Places::current().configInEffect(), section, key);
    if (!Ini::isProtectedKey(section, key) || !Secrets::isProtected(stored))
        return stored;
    if (auto clear = Secrets::unprotect(stored))
        return *clear;
    AppLog::append(QStringLiteral("配置项“%1”的保存值无法解密，按空值处理").arg(key));
    return {};
}

void writeini(const QString &section, const QString &key, const QString &value)
{
    const QString stored = Ini::isProtectedKey(section, key) && !value.isEmpty()
        ? Secrets::protect(value) : value;
    Ini::writeConfigValue(section, key, stored);
}
