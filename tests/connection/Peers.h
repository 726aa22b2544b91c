#pragma once

// Stand-ins for the queue server on fixed loopback addresses, speaking the
// real wire formats over real sockets.

#include "Session.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <sys/socket.h>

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

// The session of a cloud login whose polls go to `server`, as the poll
// request's tests expect it.
inline void cloudLoginSession(Session &session, const QHostAddress &server)
{
    session.setRunMode(QStringLiteral("YUN_MODE"));
    session.setGhttpSchema(QStringLiteral("http://"));
    session.setGlobalDomain(server.toString());
    session.setGserverPort(QString());
    session.setQueueToken(QStringLiteral("tok123"));
    session.setClientIdentity(QStringLiteral("10.0.0.5-1A2B3C4D"));
    session.queueKeepExpTimes() = 0;
}
