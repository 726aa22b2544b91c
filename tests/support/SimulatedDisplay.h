#pragma once

#include "CapturePublishing.h"
#include "TDM.h"
#include "TForm_Main.h"
#include "TfrmCapture.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <future>
#include <thread>

// The queue server's announce and withdraw requests on port 80, answered on
// a thread of its own (the client waits for the answer on its main thread).
// Like the counter's display, it fetches each announced picture before it
// answers, when `fetchPictures` is set.
class SimulatedDisplay {
public:
    struct Announcement {
        QString path;
        QString windowCode;
        QString imgUrl;
        int fetchStatus = 0;
        QByteArray picture;
    };

    SimulatedDisplay(QHostAddress address, bool fetchPictures, quint16 port = 80)
        : m_address(address), m_port(port), m_fetch(fetchPictures)
    {
        std::future<bool> ready = m_ready.get_future();
        m_thread = std::thread([this] { run(); });
        m_listening = ready.get();
    }
    ~SimulatedDisplay()
    {
        m_stop = true;
        m_thread.join();
    }
    bool isListening() const { return m_listening; }
    QString host() const { return m_address.toString(); }

    QList<Announcement> announcements() const
    {
        QMutexLocker lock(&m_mutex);
        return m_announcements;
    }

private:
    void run()
    {
        QTcpServer server;
        const bool ok = server.listen(m_address, m_port);
        m_ready.set_value(ok);
        if (!ok)
            return;
        while (!m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            serve(*socket);
        }
    }

    static QByteArray readHead(QTcpSocket &socket)
    {
        QByteArray data;
        while (!data.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            data += socket.readAll();
        return data;
    }

    void serve(QTcpSocket &socket)
    {
        const QByteArray head = readHead(socket);
        const QByteArray target = head.split(' ').value(1);
        const QUrl url(QString::fromLatin1("http://display") + QString::fromLatin1(target));
        const QUrlQuery query(url);
        Announcement a;
        a.path = url.path();
        a.windowCode = query.queryItemValue(QStringLiteral("windowCode"), QUrl::FullyDecoded);
        a.imgUrl = query.queryItemValue(QStringLiteral("imgUrl"), QUrl::FullyDecoded);
        if (m_fetch && a.path == QLatin1String("/callManager/showCapture.do"))
            fetch(a);
        {
            QMutexLocker lock(&m_mutex);
            m_announcements.append(a);
        }
        const QByteArray body = R"({"status":true,"message":"ok"})";
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
        socket.waitForBytesWritten(5000);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(2000);
    }

    static void fetch(Announcement &a)
    {
        const QUrl picture(a.imgUrl);
        QTcpSocket socket;
        socket.connectToHost(picture.host(), quint16(picture.port(80)));
        if (!socket.waitForConnected(5000))
            return;
        socket.write("GET " + picture.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: "
                     + picture.host().toLatin1() + "\r\nConnection: close\r\n\r\n");
        QByteArray data = readHead(socket);
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray headers = data.left(headEnd).toLower();
        a.fetchStatus = headers.split(' ').value(1).toInt();
        const qsizetype at = headers.indexOf("content-length:");
        const qsizetype length = at < 0 ? -1 : headers.mid(at + 15).split('\r').value(0).trimmed().toLongLong();
        QByteArray body = data.mid(headEnd + 4);
        while (body.size() < length && socket.waitForReadyRead(5000))
            body += socket.readAll();
        a.picture = body;
    }

    QHostAddress m_address;
    quint16 m_port;
    bool m_fetch;
    std::promise<bool> m_ready;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable QMutex m_mutex;
    QList<Announcement> m_announcements;
};

// Publishing wired as the main window wires it: the overlay's saved picture
// is announced through the data module, what is to be told is shown as the
// main window shows it, and the display accepts the picture.
inline void announceThroughDataModule(TfrmCapture *overlay, TDM &dataModule)
{
    auto *publishing = new CapturePublishing(&dataModule, overlay);
    publishing->wire(overlay);
    QObject::connect(publishing, &CapturePublishing::errorMessage, &TForm_Main::showError);
    QObject::connect(&dataModule.publisher(), &CapturePublisher::failed, publishing,
                     [](CapturePublisher::Request, const ErrorMessage &message) {
                         QFAIL(qPrintable(message.text + u' ' + message.detail));
                     });
}
