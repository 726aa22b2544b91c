#pragma once

// A session bus of a test's own: dbus-daemon with a configuration of its
// own, whose one service directory holds only the services given here.
// What the machine has installed (a notification daemon, portals, ...) is
// never started on it. It ends with the object; started before anything in
// the process looks for a bus, `exportAddress()` makes it the process's.

#include "ChownTree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class PrivateSessionBus {
public:
    using Service = QPair<QString, QString>; // bus name, executable

    // `environment`: NAME=value entries the bus, and so what it starts, sees
    // in addition to the process's. `account`: the bus runs as that account
    // (the caller being root), which root may still reach.
    explicit PrivateSessionBus(QList<Service> services = {}, QList<QByteArray> environment = {},
                               std::optional<uid_t> account = std::nullopt)
        : m_services(std::move(services)), m_environment(std::move(environment)), m_account(account) {}
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool start()
    {
        const QString services = m_dir.filePath(QStringLiteral("services"));
        if (!m_dir.isValid() || !QDir().mkpath(services))
            return false;
        for (const auto &[name, exec] : std::as_const(m_services)) {
            QFile file(services + u'/' + name + QStringLiteral(".service"));
            if (!file.open(QIODevice::WriteOnly)
                || file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, exec).toUtf8()) < 0)
                return false;
        }
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)
            || config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                           "<busconfig>\n"
                                           "  <type>session</type>\n"
                                           "  <listen>unix:tmpdir=/tmp</listen>\n"
                                           "  <auth>EXTERNAL</auth>\n"
                                           "  <servicedir>%1</servicedir>\n"
                                           "  <policy context=\"default\">\n"
                                           "    <allow user=\"root\"/>\n"
                                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                           "    <allow eavesdrop=\"true\"/>\n"
                                           "    <allow own=\"*\"/>\n"
                                           "  </policy>\n"
                                           "</busconfig>\n")
                                .arg(services.toHtmlEscaped())
                                .toUtf8())
                   < 0)
            return false;
        config.close();
        if (m_account && !chownTree(m_dir.path(), *m_account))
            return false;

        // Everything the child needs is made before fork: it only execs.
        const QByteArray configArgument = "--config-file=" + QFile::encodeName(config.fileName());
        const QByteArray uid = "--reuid=" + QByteArray::number(m_account.value_or(0));
        const QByteArray gid = "--regid=" + QByteArray::number(m_account.value_or(0));
        const char *asAccount[] = {"setpriv", uid.constData(), gid.constData(), "--clear-groups", "dbus-daemon",
                                   configArgument.constData(), "--nofork", "--print-address=1", nullptr};
        const char *const *argv = m_account ? asAccount : asAccount + 4;
        QList<QByteArray> keptEnvironment;
        for (char **entry = environ; *entry; ++entry)
            keptEnvironment.append(*entry);
        keptEnvironment += m_environment;
        QList<const char *> envp;
        for (const QByteArray &entry : std::as_const(keptEnvironment))
            envp.append(entry.constData());
        envp.append(nullptr);

        // The bus's own messages (activations, a refused fd limit as root)
        // go to a log of its own, not into the test's output.
        const int log = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("bus.log"))).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int out[2];
        if (log < 0 || ::pipe(out) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::close(out[0]);
            ::execvpe(argv[0], const_cast<char **>(argv), const_cast<char **>(envp.data()));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(log);
        char c;
        while (m_pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        ::close(out[0]);
        return m_pid > 0 && !m_address.isEmpty();
    }

    QByteArray address() const { return m_address; }
    void exportAddress() const { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address); }

    ~PrivateSessionBus()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    QList<Service> m_services;
    QList<QByteArray> m_environment;
    std::optional<uid_t> m_account;
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    QByteArray m_address;
};
