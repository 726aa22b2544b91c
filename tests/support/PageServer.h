#pragma once

// Serves the test pages over real HTTP on a loopback address, on the main
// thread, and remembers each request's target and cookies.

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class PageServer : public QObject {
public:
    struct Reply {
        QByteArray body;
        QByteArray contentType;
        QByteArray extraHeaders;
        QByteArray status;
    };
    struct Request {
        QByteArray target;
        QByteArray cookie;
    };

    explicit PageServer(const QHostAddress &address)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &PageServer::accept);
        m_server.listen(address);
    }

    bool listening() const { return m_server.isListening(); }
    QString origin() const
    {
        return "http://" + m_server.serverAddress().toString() + ':' + QString::number(m_server.serverPort());
    }
    quint16 port() const { return m_server.serverPort(); }

    void route(const QByteArray &path, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8",
               const QByteArray &extraHeaders = {}, const QByteArray &status = "200 OK")
    {
        m_routes.insert(path, {body, contentType, extraHeaders, status});
    }
    void redirect(const QByteArray &path, const QString &location)
    {
        route(path, {}, "text/plain", "Location: " + location.toUtf8() + "\r\n", "302 Found");
    }
    const QList<Request> &requests() const { return m_requests; }
    bool requested(const QByteArray &path) const
    {
        for (const Request &r : m_requests)
            if (r.target == path || r.target.startsWith(path + '?'))
                return true;
        return false;
    }
    void clearRequests() { m_requests.clear(); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        }
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        m_pending.remove(socket);
        Request request;
        request.target = lines.value(0).split(' ').value(1);
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("cookie:"))
                request.cookie = line.mid(7).trimmed();
        // The browser's own favicon fetches come and go; the pages' requests count.
        if (!request.target.startsWith("/favicon.ico"))
            m_requests.append(request);

        const QByteArray path = request.target.split('?').value(0);
        const auto found = m_routes.constFind(path);
        QByteArray head;
        QByteArray body;
        if (found == m_routes.cend()) {
            body = "not found";
            head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
        } else {
            body = found->body;
            head = "HTTP/1.1 " + found->status + "\r\nContent-Type: " + found->contentType + "\r\n"
                + found->extraHeaders;
        }
        socket->write(head + "Content-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Reply> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<Request> m_requests;
};
