#include "StartUp.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString webEngineHelperPath()
{
    const QByteArray configured = qgetenv("QTWEBENGINEPROCESS_PATH");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
}

// A directory only this user can enter, or empty when none can be had.
QString privateDirectory(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return {};
    return QString::fromLocal8Bit(path);
}

} // namespace

bool StartUp::prepareWebEngine(QString *why)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    const QFileInfo helper(webEngineHelperPath());
    if (helper.isFile() && helper.isExecutable())
        return true;
    if (why)
        *why = QStringLiteral("Qt WebEngine cannot start: its helper program %1 is missing")
                   .arg(helper.filePath());
    return false;
}

QString StartUp::SingleInstanceLock::lockDirectory()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty())
        return QString::fromLocal8Bit(runtimeDir);
    return privateDirectory("/tmp/tellarion-" + QByteArray::number(::geteuid()));
}

StartUp::SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    const QString dir = lockDirectory();
    if (dir.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // Close-on-exec: a helper process must not keep the lock after we end.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    m_fd = fd;
}

StartUp::SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
