#pragma once

// An HTTP peer on loopback on a thread of its own, for clients that block the
// test's thread. Each request (read up to the blank line) is answered with
// what the handler returns: std::nullopt accepts and stays silent until the
// peer stops; a Reply can also send its bytes in pieces and then keep the
// connection open.

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class ThreadedHttpPeer {
public:
    struct Reply {
        Reply(QByteArray bytes) : pieces{std::move(bytes)} {}
        Reply(QList<QByteArray> paced, int gap, bool open)
            : pieces(std::move(paced)), gapMs(gap), stayOpen(open) {}
        QList<QByteArray> pieces; // the first at once, each further one gapMs later
        int gapMs = 0;
        bool stayOpen = false;    // then silent until the peer stops
    };
    using Handler = std::function<std::optional<Reply>(const QByteArray &request)>;

    // On a free port of 127.0.0.1.
    explicit ThreadedHttpPeer(Handler handler) : ThreadedHttpPeer("127.0.0.1", 0, std::move(handler)) {}

    // On a fixed address, for the server ports the program does not let one choose.
    ThreadedHttpPeer(const char *address, quint16 port, Handler handler)
        : m_address(address), m_handler(std::move(handler))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        m_listening = ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::listen(m_listen, 64) == 0;
        socklen_t len = sizeof addr;
        if (m_listening && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~ThreadedHttpPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }
    QByteArray url(const QByteArray &path) const
    {
        return "http://" + m_address + ':' + QByteArray::number(m_port) + path;
    }
    QList<QByteArray> requests() const
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

    static QByteArray answer(int status, const QByteArray &reason, const QByteArray &body,
                             const QByteArray &extraHeaders = {})
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    bool readable(int fd) const
    {
        pollfd p{fd, POLLIN, 0};
        while (!m_stop)
            if (::poll(&p, 1, 20) > 0)
                return true;
        return false;
    }

    void pause(int ms) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && std::chrono::steady_clock::now() < until)
            ::poll(nullptr, 0, 20);
    }

    void run()
    {
        QList<int> silent;
        while (m_listening && readable(m_listen)) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n") && readable(fd)) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            {
                QMutexLocker lock(&m_lock);
                m_requests.append(request);
            }
            const std::optional<Reply> reply = m_handler(request);
            for (qsizetype i = 0; reply && i < reply->pieces.size() && !m_stop; ++i) {
                if (i > 0)
                    pause(reply->gapMs);
                const QByteArray &piece = reply->pieces[i];
                ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
            }
            if (reply && !reply->stayOpen) {
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            } else {
                silent.append(fd);
            }
        }
        for (const int fd : std::as_const(silent))
            ::close(fd);
    }

    QByteArray m_address;
    Handler m_handler;
    int m_listen = -1;
    bool m_listening = false;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_lock;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
