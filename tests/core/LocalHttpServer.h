/*
 * Accepts connections on a free loopback port and answers them one after another from a single
 * thread. The constructor has the socket bound and the port known before it starts run(), which
 * reads a request up to its blank line, records it, asks the handler and sends the pieces of the
 * answer. The test's thread and the server's share the recorded requests, under a mutex, and the
 * stop flag, which the waiting loops look at every few dozen milliseconds so that the destructor
 * can join the thread. A slow answer holds up the next client, and the handler runs on the
 * server's thread.
 */
#pragma once

// A tiny HTTP peer on loopback for tests that call blocking clients: it runs
// on its own thread and answers each request with what the handler returns
// (std::nullopt: accept and stay silent until the server stops; an Answer
// can also send its bytes in pieces and then keep the connection open).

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

class LocalHttpServer {
public:
    struct Answer {
        // Not explicit, so that a handler can simply return the bytes of a response.
        Answer(QByteArray bytes) : pieces{std::move(bytes)} {}
        Answer(QList<QByteArray> paced, int gap, bool open)
            : pieces(std::move(paced)), gapMs(gap), stayOpen(open) {}
        QList<QByteArray> pieces; // the first at once, each further one gapMs later
        int gapMs = 0;
        bool stayOpen = false;    // then silent until the server stops
    };
    using Handler = std::function<std::optional<Answer>(const QByteArray &request)>;

    explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays 0 here, so the system picks a free one; getsockname() below reads it back
        // for port() and url().
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~LocalHttpServer()
    {
        // The flag comes before the join, or the thread would never end; the listening socket is
        // closed last, when nothing polls it any more.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    quint16 port() const { return m_port; }
    QByteArray url(const QByteArray &path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + path;
    }
    QList<QByteArray> requests() const
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

    // Content-Length counts bytes, so the body "hi" gives 2. Each line in extraHeaders has to
    // bring its own \r\n, since only the blank line is added after them.
    static QByteArray response(int status, const QByteArray &reason, const QByteArray &body,
                               const QByteArray &extraHeaders = {})
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    bool waitReadable(int fd) const
    {
        // Waits in slices of 50 ms to notice the stop flag. A closed connection also counts as
        // readable; the read that follows then returns 0 or less.
        pollfd p{fd, POLLIN, 0};
        while (!m_stop)
            if (::poll(&p, 1, 50) > 0)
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
        while (waitReadable(m_listen)) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            // Stops at the blank line that ends the headers, so a request body is recorded only as
            // far as it came along with them.
            while (!request.contains("\r\n\r\n") && waitReadable(fd)) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            {
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in requests().
                QMutexLocker lock(&m_lock);
                m_requests.append(request);
            }
            const std::optional<Answer> answer = m_handler(request);
            for (qsizetype i = 0; answer && i < answer->pieces.size() && !m_stop; ++i) {
                if (i > 0)
                    pause(answer->gapMs);
                // MSG_NOSIGNAL in the call below keeps a client that has hung up from ending the
                // test program with SIGPIPE.
                const QByteArray &piece = answer->pieces[i];
                ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
            }
            if (answer && !answer->stayOpen) {
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            } else {
                // Kept open, so that the client sees silence and not a closed connection; run()
                // closes these when the server stops.
                silent.append(fd);
            }
        }
        for (int fd : silent)
            ::close(fd);
    }

    Handler m_handler;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_lock;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
