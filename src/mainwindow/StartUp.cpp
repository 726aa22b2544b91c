#include "StartUp.h"

#include "AppPaths.h"
#include "Files.h"

#include <QCoreApplication>
#include <QDir>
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

// The runtime directory the session gives, where it is what it must be: an
// existing directory of this user that nobody else may enter.
bool isPrivateDirectory(const QByteArray &path)
{
    struct stat st {};
    return !path.isEmpty() && path.startsWith('/') && ::stat(path.constData(), &st) == 0
        && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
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

QStringList StartUp::SingleInstanceLock::lockDirectories()
{
    // Unset, missing or not private: directories of our own instead, never
    // no lock. Another account may have taken the name in the shared
    // temporary directory; the account's state directory is the last resort.
    QStringList dirs;
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(runtimeDir))
        dirs << QString::fromLocal8Bit(runtimeDir);
    dirs << QDir::tempPath() + QStringLiteral("/tellarion-") + QString::number(::geteuid())
         << AppPaths::userStateDir() + QStringLiteral("/runtime");
    return dirs;
}

StartUp::SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    for (const QString &dir : lockDirectories()) {
        if (!isPrivateDirectory(QFile::encodeName(dir)) && !Files::makePrivateDirectory(dir))
            continue;
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name + QStringLiteral(".lock"));
        // Close-on-exec: a helper process must not keep the lock after we end.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue; // for example a lock file left by another account
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_heldElsewhere = errno == EWOULDBLOCK;
            ::close(fd);
            if (m_heldElsewhere)
                return;
            continue;
        }
        m_fd = fd;
        m_directory = dir;
        return;
    }
}

StartUp::SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
