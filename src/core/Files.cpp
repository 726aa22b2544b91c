#include "Files.h"

#include "Log.h"
#include "LogFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Files::Lock::Lock(const QByteArray &path, int timeoutMs)
{
    m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return;
    // Polled rather than blocking: a lock that someone keeps for ever must
    // end in a refused write, not a frozen window.
    QElapsedTimer waited;
    waited.start();
    int pause = 1;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() >= timeoutMs)
            return;
        QThread::msleep(pause);
        pause = qMin(pause * 2, 20);
    }
}

Files::Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

bool Files::writeAll(int fd, QByteArrayView data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool Files::pwriteAll(int fd, QByteArrayView data, off_t offset)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::pwrite(fd, data.data() + done, size_t(data.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

std::optional<QByteArray> Files::readAll(int fd)
{
    return readAll(fd, std::numeric_limits<qint64>::max());
}

bool Files::makePrivateDirectory(const QString &path, bool withParents)
{
    const QByteArray native = QFile::encodeName(path);
    if (withParents)
        QDir().mkpath(QFileInfo(path).path());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QByteArray Files::parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

QByteArray Files::resolvedPath(const QString &path)
{
    QByteArray native = QFile::encodeName(path);
    if (char *target = ::realpath(native.constData(), nullptr)) {
        native = target;
        ::free(target);
    }
    return native;
}

bool Files::exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool Files::mayWriteDirectory(const QByteArray &dir)
{
    return ::access(dir.constData(), W_OK | X_OK) == 0;
}

bool Files::mayWriteFile(const QByteArray &path, const struct stat &st)
{
    return S_ISREG(st.st_mode) && ::access(path.constData(), W_OK) == 0
        && (::geteuid() != 0 || (st.st_mode & 0222) != 0);
}

Files::Access Files::accessOf(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT && mayWriteDirectory(parentOf(path)) ? Access::Replace : Access::None;
    if (!mayWriteFile(path, st))
        return Access::None;
    const bool keepsOwner = ::geteuid() == 0 || st.st_uid == ::geteuid();
    return keepsOwner && mayWriteDirectory(parentOf(path)) ? Access::Replace : Access::InPlace;
}

std::optional<QByteArray> Files::readAll(int fd, qint64 limit)
{
    QByteArray content;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        if (offset + n > limit) // it grew since it was looked at
            return std::nullopt;
        content.append(buffer, n);
        offset += n;
    }
}

int Files::openRegular(const QByteArray &path, int flags, qint64 limit, Refusal *why)
{
    Refusal reason = Refusal::None;
    int fd = ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        reason = errno == ENOENT || errno == ENOTDIR ? Refusal::Missing
            : errno == ENXIO || errno == EISDIR ? Refusal::NotRegular // a FIFO without reader, a directory
            : Refusal::Unreadable;
    else if (::fstat(fd, &st) != 0)
        reason = Refusal::Unreadable;
    else if (!S_ISREG(st.st_mode))
        reason = Refusal::NotRegular;
    else if (st.st_size > limit)
        reason = Refusal::TooLarge;
    if (reason == Refusal::None)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    else if (fd >= 0)
        ::close(fd), fd = -1;
    if (why)
        *why = reason;
    return fd;
}

namespace {

QMutex &refusalsMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList &saidRefusals()
{
    static QStringList said;
    return said;
}

QString kindOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("无法查看");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("管道");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("设备");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("目录");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("套接字");
    return QStringLiteral("非普通文件");
}

} // namespace

void Files::logRefusal(const QString &path, Refusal why, qint64 limit)
{
    if (why == Refusal::None || why == Refusal::Missing)
        return;
    QString line;
    switch (why) {
    case Refusal::NotRegular:
        line = QStringLiteral("文件不是普通文件（%1），按缺失处理：%2").arg(kindOf(path), path);
        break;
    case Refusal::TooLarge:
        line = QStringLiteral("文件大于 %1 MiB，按缺失处理：%2").arg(limit / (1024 * 1024)).arg(path);
        break;
    default:
        line = QStringLiteral("文件无法读取，按缺失处理：%1").arg(path);
        break;
    }
    // Once per file and finding: the configuration is read many times a run.
    {
        const QMutexLocker lock(&refusalsMutex());
        if (saidRefusals().contains(line))
            return;
        saidRefusals().append(line);
    }
    AppLog::append(line);
}

void Files::writeRefusalsToLogFile()
{
    const QMutexLocker lock(&refusalsMutex());
    for (const QString &line : saidRefusals())
        LogFile::write(line);
}

std::optional<QByteArray> Files::readInputFile(const QString &path, qint64 limit)
{
    Refusal why = Refusal::None;
    const int fd = openRegular(QFile::encodeName(path), O_RDONLY, limit, &why);
    if (fd < 0) {
        logRefusal(path, why, limit);
        return std::nullopt;
    }
    std::optional<QByteArray> content = readAll(fd, limit);
    ::close(fd);
    if (!content)
        logRefusal(path, Refusal::TooLarge, limit);
    return content;
}

bool Files::isUsableInputFile(const QString &path, qint64 limit)
{
    Refusal why = Refusal::None;
    const int fd = openRegular(QFile::encodeName(path), O_RDONLY, limit, &why);
    if (fd < 0) {
        logRefusal(path, why, limit);
        return false;
    }
    ::close(fd);
    return true;
}
