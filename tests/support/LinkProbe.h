#pragma once

// What tests reach inside the data module that nothing else may: the
// links' socket and timers (to stop a timer and drive its handler instead
// of waiting 10 s or 30 s, to watch the socket's reads), the capture file
// server, and the publishing requests in the form a caller once got them.

#include "AppError.h"
#include "TDM.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

struct LinkProbe {
    static QTcpSocket *messageClient(MessageChannel &channel) { return channel.messageClient; }
    static QTimer *tmConnectScan(MessageChannel &channel) { return channel.tmConnectScan; }
    static QTimer *tmHeartbeat(MessageChannel &channel) { return channel.tmHeartbeat; }
    static QTimer *fetchNotifyHeart(NotificationPolling &polling) { return polling.fetchNotifyHeart; }

    static MessageChannel &channel(TDM &dm) { return dm.m_channel; }
    static NotificationPolling &polling(TDM &dm) { return dm.m_polling; }
    static QTcpSocket *messageClient(TDM &dm) { return dm.m_channel.messageClient; }
    static QTimer *tmConnectScan(TDM &dm) { return dm.m_channel.tmConnectScan; }
    static QTimer *tmHeartbeat(TDM &dm) { return dm.m_channel.tmHeartbeat; }
    static QTimer *fetchNotifyHeart(TDM &dm) { return dm.m_polling.fetchNotifyHeart; }
    static CaptureFileServer &RtcHttpServer1(TDM &dm) { return dm.RtcHttpServer1; }
};

// One publishing request, reported as it was told: nothing when the queue
// server carried it out, what the user is told when it did not; a request
// that failed throws AppError with the reported text and detail.
template <typename Request> std::optional<ErrorMessage> publishingOutcome(TDM &dm, Request request)
{
    std::optional<ErrorMessage> failure;
    QObject receiver;
    QObject::connect(&dm.publisher(), &CapturePublisher::failed, &receiver,
                     [&failure](CapturePublisher::Request, const ErrorMessage &message) { failure = message; });
    request();
    if (failure && failure->kind == ErrorMessage::Kind::Error)
        throw AppError(failure->text, failure->detail);
    return failure;
}

inline std::optional<ErrorMessage> showCapture(TDM &dm, const QString &fileName)
{
    return publishingOutcome(dm, [&] { dm.showCapture(fileName); });
}

inline std::optional<ErrorMessage> closeCapture(TDM &dm)
{
    return publishingOutcome(dm, [&] { dm.closeCapture(); });
}
