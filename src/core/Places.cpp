#include "Places.h"

#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString baseDir(const QString &variable, const QString &home, const QString &fallbackUnderHome)
{
    return !variable.isEmpty() && QDir::isAbsolutePath(variable) ? variable : home + fallbackUnderHome;
}

const QString kProduct = QStringLiteral("/tellarion");

} // namespace

Places::Placement Places::placementFor(Files::Access installed, bool accountCopyExists)
{
    if (installed == Files::Access::Replace)
        return Placement::Installed;
    if (!accountCopyExists && installed == Files::Access::InPlace)
        return Placement::Shared;
    return Placement::AccountCopy;
}

Places::Inputs Places::Inputs::ofThisProcess()
{
    return {AppPaths::exeFilePath(),
            QDir::homePath(),
            qEnvironmentVariable("XDG_CONFIG_HOME"),
            qEnvironmentVariable("XDG_DATA_HOME"),
            qEnvironmentVariable("XDG_STATE_HOME"),
            qEnvironmentVariable("XDG_RUNTIME_DIR"),
            QDir::tempPath()};
}

Places::Places(const Inputs &inputs)
{
    m_programDir = inputs.executable.left(inputs.executable.lastIndexOf(QLatin1Char('/')));
    m_installedConfig = m_programDir + QStringLiteral("/pro_config.ini");
    m_configHome = baseDir(inputs.configHome, inputs.home, QStringLiteral("/.config"));
    m_accountConfigDir = m_configHome + kProduct;
    m_accountConfig = m_accountConfigDir + QStringLiteral("/pro_config.ini");
    m_dataDir = baseDir(inputs.dataHome, inputs.home, QStringLiteral("/.local/share")) + kProduct;
    m_stateDir = baseDir(inputs.stateHome, inputs.home, QStringLiteral("/.local/state")) + kProduct;
    m_captureDir = dirFor(QStringLiteral("capture"));
    m_downloadDir = dirFor(QStringLiteral("download"));
    if (QDir::isAbsolutePath(inputs.runtimeDir))
        m_lockDirs << (m_runtimeDir = inputs.runtimeDir);
    m_lockDirs << inputs.tempDir + QStringLiteral("/tellarion-") + QString::number(::geteuid())
               << m_stateDir + QStringLiteral("/runtime");
    m_placement = placementFor(Files::accessOf(Files::resolvedPath(m_installedConfig)),
                               Files::exists(m_accountConfig));
}

QString Places::dirFor(const QString &name) const
{
    const QString beside = m_programDir + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(beside);
    struct stat st {};
    const bool usable = ::stat(native.constData(), &st) == 0
        ? S_ISDIR(st.st_mode) && Files::mayWriteDirectory(native)
        : errno == ENOENT && Files::mayWriteDirectory(QFile::encodeName(m_programDir));
    return usable ? beside : m_dataDir + QLatin1Char('/') + name;
}

QString Places::configInEffect() const
{
    return m_placement == Placement::AccountCopy && Files::exists(m_accountConfig) ? m_accountConfig
                                                                                   : m_installedConfig;
}

namespace {

QMutex &decidedMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<Places> &decided()
{
    static std::optional<Places> places;
    return places;
}

} // namespace

Places Places::current()
{
    const QMutexLocker lock(&decidedMutex());
    if (!decided())
        decided().emplace(Inputs::ofThisProcess());
    return *decided();
}

void Places::forget()
{
    const QMutexLocker lock(&decidedMutex());
    decided().reset();
}
