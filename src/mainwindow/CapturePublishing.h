#pragma once

#include "AppError.h"
#include "CapturePublisher.h"

#include <QObject>
#include <QPointer>

class TDM;
class TfrmCapture;

// How a picture the capture overlay publishes reaches the counter's
// display, and what the user is told on the way. Before a capture opens,
// the picture shown is withdrawn; once the overlay has saved its picture and
// closed, its address is announced through the data module. Whatever is to
// be told (the queue server's refusals, a failed announcement, a picture the
// overlay could not save) comes out of one signal, errorMessage, which the
// main window shows.
class CapturePublishing : public QObject {
    Q_OBJECT
public:
    // Publishes through `dm`; without one nothing is published or told.
    explicit CapturePublishing(TDM *dm, QObject *parent = nullptr);

    // False when the request itself failed: that is logged, not shown, and
    // no capture is to open over a picture that may still be shown.
    bool withdraw();
    // Each picture `overlay` publishes is announced, and its failures are
    // told, for as long as the overlay lives.
    void wire(TfrmCapture *overlay);

signals:
    void errorMessage(const ErrorMessage &message);

private:
    void publisherFailed(CapturePublisher::Request request, const ErrorMessage &message);

    QPointer<TDM> m_dm;
};
