#include "AppPaths.h"

#include <climits>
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
