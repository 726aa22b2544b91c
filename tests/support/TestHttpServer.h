#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QThread>

#include <future>

class QTcpSocket;

// A queue server of our own making on loopback, for answers under exact
// control. It runs on a thread of its own, because the client's requests
// block the thread that makes them.
class TestHttpServer : public QThread {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
    };
    struct Request {
        QByteArray target; // as sent: "/path?query", or an absolute address through a proxy
        QByteArray path;   // without query, scheme or host
        QByteArray query;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hasHeader(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const;
        // A query value decoded as a form value ("+" is a space).
        QString formValue(const QByteArray &key) const;
    };

    TestHttpServer();
    ~TestHttpServer() override;

    quint16 port() const { return m_port; }
    QByteArray base() const; // "127.0.0.1:<port>"

    void setReply(const QByteArray &path, Reply reply);
    void setJson(const QByteArray &path, const QByteArray &json) { setReply(path, {200, json}); }
    QList<Request> requests() const;
    QList<Request> requestsTo(const QByteArray &path) const;
    void clearRequests();

protected:
    void run() override;

private:
    void serve(QTcpSocket *socket);
    Reply replyFor(const Request &request);

    quint16 m_port = 0;
    std::promise<quint16> m_listening;
    mutable QMutex m_lock;
    QHash<QByteArray, Reply> m_replies;
    QList<Request> m_requests;
};

// A loopback port on which nothing listens.
quint16 closedPort();
