#include "StartUp.h"

#include "Files.h"
#include "PagePanel.h"
#include "Places.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString webEngineHelperPath()
{
    const QByteArray configured = qgetenv("QTWEBENGINEPROCESS_PATH");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
}

// An X server that takes this client as Qt's xcb platform would, with the
// session's DISPLAY and XAUTHORITY.
bool x11Reachable(QString *tried)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        *tried += QStringLiteral("DISPLAY is not set; ");
        return false;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return true;
    *tried += QStringLiteral("no X server accepts this client at DISPLAY=%1; ").arg(QString::fromLocal8Bit(display));
    return false;
}

// A compositor listening where libwayland would connect.
bool waylandReachable(bool explicitlyAsked, QString *tried)
{
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return true; // a socket handed over by the compositor itself
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty()) {
        if (!explicitlyAsked)
            return false;
        name = QStringLiteral("wayland-0");
    }
    const QString path = QDir::isAbsolutePath(name) ? name : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + name;
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool reached = false;
    if (size_t(native.size()) < sizeof address.sun_path) {
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        reached = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (!reached)
        *tried += QStringLiteral("no Wayland compositor at %1; ").arg(path);
    return reached;
}

} // namespace

bool StartUp::desktopSessionReachable(QString *why)
{
    // Qt's own choice: QT_QPA_PLATFORM's list in order, else native Wayland
    // where the session has it, then X11.
    QStringList platforms;
    for (const QString &entry : qEnvironmentVariable("QT_QPA_PLATFORM").split(u';', Qt::SkipEmptyParts))
        platforms << entry.section(u':', 0, 0).trimmed();
    const bool chosen = !platforms.isEmpty();
    if (!chosen)
        platforms = {QStringLiteral("wayland"), QStringLiteral("xcb")};
    QString tried;
    for (const QString &platform : platforms) {
        if (platform == u"xcb") {
            if (x11Reachable(&tried))
                return true;
        } else if (platform.startsWith(u"wayland")) {
            if (waylandReachable(chosen, &tried))
                return true;
        } else {
            return true; // offscreen, vnc, eglfs and the like need no session
        }
    }
    if (tried.endsWith(QStringLiteral("; ")))
        tried.chop(2);
    if (why)
        *why = tried;
    return false;
}

void StartUp::quietLibraryLogging()
{
    // Set before any category is used; QT_LOGGING_RULES is applied after
    // these and wins. The web engine's report of its set-up, and Qt's note
    // that the sandbox is off (the program's own choice as root), are for
    // the log file, which gets a line of its own from the entry.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\n"
                                                    "default.info=false"));
    // Chromium logs to the terminal by itself; it stays quiet unless the
    // report above is asked for, or Chromium's own logging flags are given.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (QLoggingCategory("qt.webenginecontext").isInfoEnabled() || flags.contains("--log-level")
        || flags.contains("--enable-logging"))
        return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3" + (flags.isEmpty() ? QByteArray() : " " + flags));
}

bool StartUp::prepareWebEngine(QString *why)
{
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    const QFileInfo helper(webEngineHelperPath());
    if (!helper.isFile() || !helper.isExecutable()) {
        if (why)
            *why = QStringLiteral("Qt WebEngine cannot start: its helper program %1 is missing")
                       .arg(helper.filePath());
        return false;
    }
    const QFileInfo module(PagePanel::moduleFile());
    if (!module.isFile()) {
        if (why)
            *why = QStringLiteral("Qt WebEngine cannot start: the page module %1 is missing").arg(module.filePath());
        return false;
    }
    return true;
}

QStringList StartUp::SingleInstanceLock::lockDirectories()
{
    return Places::current().lockDirs();
}

StartUp::SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    const Places places = Places::current();
    for (const QString &dir : places.lockDirs()) {
        // The session's directory is made, never the path leading to it.
        if (!Files::makePrivateDirectory(dir, dir != places.runtimeDir()))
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

// FcInit is safe beside Qt's own calls; Qt's later one finds the work done.
StartUp::FontConfigWarmUp::FontConfigWarmUp() : m_thread([] { FcInit(); }) {}

void StartUp::FontConfigWarmUp::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}
