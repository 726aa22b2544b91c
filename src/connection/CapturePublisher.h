#pragma once

#include "AppError.h"

#include <QObject>
#include <QString>

#include <functional>

class Session;

// Publishing a captured picture to the counter's display: the announce
// request tells the queue server the picture's address on the capture file
// server, the withdraw request takes the picture shown away. Each request
// blocks the main thread until the queue server answers (or its time-out),
// then reports by signal: published when the server carried it out, failed
// with what the user is to be told otherwise (a notice when the server
// answered nothing or refused, an error when the request itself failed).
class CapturePublisher : public QObject {
    Q_OBJECT
public:
    enum class Request { Announce, Withdraw };
    Q_ENUM(Request)
    // What the signals said, for a caller that must decide at once.
    enum class Result { Published, Refused, Failed };

    // The host the display reaches us at, asked at each announcement.
    using PictureHost = std::function<QString()>;
    // The queue server and the counter come from `session`.
    CapturePublisher(const Session &session, PictureHost pictureHost, QObject *parent = nullptr);

    // `fileName` is a bare file name in the capture directory.
    Result showCapture(const QString &fileName);
    Result closeCapture();

    // Where the display fetches `fileName`, on the capture file server.
    static QString pictureAddress(const QString &host, const QString &fileName);

signals:
    void published(CapturePublisher::Request request);
    void failed(CapturePublisher::Request request, const ErrorMessage &message);

private:
    Result publishRequest(Request request, const QString &address);

    const Session &m_session;
    PictureHost m_pictureHost;
};
