#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString resolveExecutable()
{
    // /proc/self/exe is the kernel's record of what runs here, independent of
    // argv[0], the working directory, or whether a QCoreApplication exists yet.
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return QString::fromLocal8Bit(buffer, length);
}

QString xdgBase(const char *variable, const QString &fallbackUnderHome)
{
    const QString base = qEnvironmentVariable(variable);
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return base;
    return QDir::homePath() + fallbackUnderHome;
}

// access() asks the kernel itself, so root is refused only where the file
// system says no (read-only mount, immutable directory).
bool mayWriteDirectory(const QByteArray &path)
{
    return ::access(path.constData(), W_OK | X_OK) == 0;
}

} // namespace

QString AppPaths::exeFilePath()
{
    static const QString path = resolveExecutable();
    return path;
}

QString AppPaths::exeDir()
{
    const QString exe = exeFilePath();
    return exe.left(exe.lastIndexOf(QLatin1Char('/')));
}

QString AppPaths::besideExe(const QString &name)
{
    return exeDir() + QLatin1Char('/') + name;
}

QString AppPaths::configFile() { return besideExe(QStringLiteral("pro_config.ini")); }
QString AppPaths::soundDir() { return besideExe(QStringLiteral("sound")); }

QString AppPaths::configHome() { return xdgBase("XDG_CONFIG_HOME", QStringLiteral("/.config")); }

QString AppPaths::userConfigDir() { return configHome() + QStringLiteral("/tellarion"); }

QString AppPaths::userDataDir()
{
    return xdgBase("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/tellarion");
}

QString AppPaths::userStateDir()
{
    return xdgBase("XDG_STATE_HOME", QStringLiteral("/.local/state")) + QStringLiteral("/tellarion");
}

QString AppPaths::userConfigFile() { return userConfigDir() + QStringLiteral("/pro_config.ini"); }

QString AppPaths::writableDirFor(const QString &name)
{
    const QString beside = besideExe(name);
    const QByteArray native = QFile::encodeName(beside);
    struct stat st {};
    const bool usable = ::stat(native.constData(), &st) == 0
        ? S_ISDIR(st.st_mode) && mayWriteDirectory(native)
        : errno == ENOENT && mayWriteDirectory(QFile::encodeName(exeDir()));
    return usable ? beside : userDataDir() + QLatin1Char('/') + name;
}

QString AppPaths::captureDir()
{
    static const QString dir = writableDirFor(QStringLiteral("capture"));
    return dir;
}

QString AppPaths::downloadDir()
{
    static const QString dir = writableDirFor(QStringLiteral("download"));
    return dir;
}
