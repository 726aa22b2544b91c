/*
 * Answers HTTP requests on a loopback port from a table of canned replies and records what was
 * asked. The constructor starts the thread and waits for its port; run() then serves connections
 * in that thread's event loop, giving one reply and closing. The test's thread sets replies and
 * reads records meanwhile, so both containers are touched only under m_lock.
 */
#include "TestHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

bool TestHttpServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first match wins. An absent header and an empty one both come back empty; hasHeader() tells
// them apart.
QByteArray TestHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString TestHttpServer::Request::formValue(const QByteArray &key) const
{
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq >= 0 && pair.left(eq) == key) {
            QByteArray value = pair.mid(eq + 1);
            // Before the percent decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
            // b+c".
            value.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
        }
    }
    return {};
}

TestHttpServer::TestHttpServer()
{
    start();
    // Blocks until run() has its port, so m_port is fixed before anyone can ask for it and needs
    // no lock.
    m_port = m_listening.get_future().get();
}

TestHttpServer::~TestHttpServer()
{
    quit();
    wait();
}

QByteArray TestHttpServer::base() const
{
    return "127.0.0.1:" + QByteArray::number(m_port);
}

void TestHttpServer::setReply(const QByteArray &path, Reply reply)
{
    QMutexLocker lock(&m_lock);
    m_replies.insert(path, std::move(reply));
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_lock);
    return m_requests;
}

QList<TestHttpServer::Request> TestHttpServer::requestsTo(const QByteArray &path) const
{
    QList<Request> matching;
    // Goes over a copy from requests(), which takes the lock itself; holding m_lock here too would
    // deadlock, as the mutex is not recursive.
    for (const Request &request : requests())
        if (request.path == path)
            matching.append(request);
    return matching;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_lock);
    m_requests.clear();
}

void TestHttpServer::run()
{
    // Made here rather than as a member, so that the server and its sockets belong to this thread
    // and their signals arrive in its event loop.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            serve(socket);
    });
    m_listening.set_value(server.serverPort());
    exec();
}

void TestHttpServer::serve(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The head may arrive in several pieces; the buffer is shared with the handler and lives as
    // long as the connection to it.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
        QByteArray &buffer = *received;
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.target = requestLine.value(1);
        const QByteArray relative = request.target.startsWith('/')
            ? request.target : QUrl(QString::fromLatin1(request.target)).toEncoded(
                  QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const qsizetype question = relative.indexOf('?');
        request.path = question < 0 ? relative : relative.left(question);
        request.query = question < 0 ? QByteArray() : relative.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const Reply reply = replyFor(request);
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status)
                      + "\r\nContent-Type: application/json;charset=UTF-8\r\nContent-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n"
                      + reply.body);
        // Closes only after the pending bytes are written; the disconnected signal then deletes
        // the socket.
        socket->disconnectFromHost();
    });
}

TestHttpServer::Reply TestHttpServer::replyFor(const Request &request)
{
    // One lock covers both steps. The request is recorded before its reply is written, so a client
    // that has its answer finds the request in requests().
    QMutexLocker lock(&m_lock);
    m_requests.append(request);
    return m_replies.value(request.path, Reply{404, {}});
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}
