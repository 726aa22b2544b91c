#pragma once

// Stand-ins for the queue server on fixed loopback addresses, speaking the
// real wire formats over real sockets.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The message channel's server side, on the test's own thread: records what
// each connection sent and writes whatever bytes a test asks for.
class ChannelPeer : public QObject {
public:
    explicit ChannelPeer(const QHostAddress &address, quint16 port = 12029) : m_address(address), m_port(port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_received.append(QByteArray());
                const qsizetype index = m_received.size() - 1;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, index] { m_received[index] += socket->readAll(); });
                m_connections.append(socket);
            }
        });
    }

    bool listen() { return m_server.listen(m_address, m_port); }
    // Takes over a socket that already listens, made elsewhere (in another
    // network namespace, say).
    bool listen(qintptr listeningSocket) { return m_server.setSocketDescriptor(listeningSocket); }
    void stopListening() { m_server.close(); }

    int connectionCount() const { return int(m_connections.size()); }
    QTcpSocket *latest() const { return m_connections.isEmpty() ? nullptr : m_connections.last().data(); }
    QByteArray received(int connection = -1) const
    {
        return m_received.value(connection < 0 ? m_received.size() - 1 : connection);
    }

    void send(const QByteArray &bytes)
    {
        latest()->write(bytes);
        latest()->flush();
    }
    // Closes every connection; `reset` sends RST instead of FIN.
    void dropAll(bool reset = false)
    {
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_connections)) {
            if (!socket)
                continue;
            if (reset) {
                const linger immediately{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
                             sizeof immediately);
                socket->abort();
            } else {
                socket->disconnectFromHost();
            }
        }
    }

private:
    QHostAddress m_address;
    quint16 m_port;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_connections;
    QList<QByteArray> m_received;
};

// An HTTP peer on its own thread, for clients that block the test's thread.
// Each request (read up to the blank line) is answered with what the
// handler returns; std::nullopt keeps the connection silent.
class ThreadedHttpPeer {
public:
    using Handler = std::function<std::optional<QByteArray>(const QByteArray &request)>;

    ThreadedHttpPeer(const char *address, quint16 port, Handler handler) : m_handler(std::move(handler))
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
        m_thread = std::thread([this] { run(); });
    }
    ~ThreadedHttpPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    bool isListening() const { return m_listening; }
    QList<QByteArray> requests() const
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

    static QByteArray answer(int status, const QByteArray &reason, const QByteArray &body)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        while (!m_stop)
            if (::poll(&p, 1, 20) > 0)
                return true;
        return false;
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
            if (const std::optional<QByteArray> reply = m_handler(request)) {
                ::send(fd, reply->constData(), size_t(reply->size()), MSG_NOSIGNAL);
                ::close(fd);
            } else {
                silent.append(fd);
            }
        }
        for (const int fd : std::as_const(silent))
            ::close(fd);
    }

    Handler m_handler;
    int m_listen = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable QMutex m_lock;
    QList<QByteArray> m_requests;
};

// An HTTP server side on the test's own thread for the poll client: every
// request (a GET without a body) is recorded and handed to `onRequest`,
// which answers through the socket as it likes (or not at all).
class HttpPeer : public QObject {
public:
    std::function<void(QTcpSocket *, const QByteArray &)> onRequest;

    explicit HttpPeer(const QHostAddress &address, quint16 port = 80) : m_address(address), m_port(port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_connections.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            }
        });
    }

    bool listen() { return m_server.listen(m_address, m_port); }
    int connectionCount() const { return int(m_connections.size()); }
    QTcpSocket *latest() const { return m_connections.isEmpty() ? nullptr : m_connections.last().data(); }
    QList<QByteArray> requests() const { return m_requests; }

    static QByteArray answer(const QByteArray &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

private:
    void readFrom(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray request = pending.left(end + 4);
            pending.remove(0, end + 4);
            m_requests.append(request);
            if (onRequest)
                onRequest(socket, request);
        }
    }

    QHostAddress m_address;
    quint16 m_port;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_connections;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<QByteArray> m_requests;
};
