#pragma once

// Network namespaces for the tests that need them, through iproute2 and
// setns(2). Header only.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace NetNamespace {

// Empty when `ip` with these arguments succeeded, else what went wrong.
inline QString ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    if (!process.waitForStarted())
        return QStringLiteral("iproute2 is not installed (no ip command)");
    process.waitForFinished();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return QStringLiteral("ip %1: %2").arg(arguments.join(u' '),
                                           QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
}

// Runs `work` on a thread that has entered the namespace `name` (made by
// `ip netns add`): sockets made there belong to it. False when it could not
// be entered.
template <typename Work> bool run(const QString &name, Work work)
{
    bool entered = false;
    std::thread([&] {
        const int ns = ::open(QFile::encodeName("/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return;
        entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (entered)
            work();
    }).join();
    return entered;
}

// A TCP socket listening on `address`:`port` inside the namespace; -1 on failure.
inline int listen(const QString &name, const QString &address, quint16 port)
{
    int listening = -1;
    run(name, [&] {
        listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
        if (::bind(listening, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listening, 8) != 0) {
            ::close(listening);
            listening = -1;
        }
    });
    return listening;
}

} // namespace NetNamespace
