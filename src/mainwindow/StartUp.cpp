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
    // The session's runtime directory, made where it is set but missing (as
    // Qt makes it later anyway: every instance must choose the same one);
    // where it is unset or someone else's, a private directory of our own,
    // never no lock. Another account may have taken our name in the shared
    // temporary directory; the account's state directory stands in then.
    QStringList dirs;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtimeDir))
        dirs << runtimeDir;
    dirs << QDir::tempPath() + QStringLiteral("/tellarion-") + QString::number(::geteuid())
         << AppPaths::userStateDir() + QStringLiteral("/runtime");
    return dirs;
}

StartUp::SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    for (const QString &dir : lockDirectories()) {
        // The session's directory is made, never the path leading to it.
        if (!Files::makePrivateDirectory(dir, dir != runtimeDir))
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
        return;
    }
}

StartUp::SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
