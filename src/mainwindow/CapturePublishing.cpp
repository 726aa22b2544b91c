#include "CapturePublishing.h"

#include "Log.h"
#include "TDM.h"
#include "TfrmCapture.h"

CapturePublishing::CapturePublishing(TDM *dm, QObject *parent) : QObject(parent), m_dm(dm)
{
    if (dm)
        connect(&dm->publisher(), &CapturePublisher::failed, this, &CapturePublishing::publisherFailed);
}

bool CapturePublishing::withdraw()
{
    return !m_dm || m_dm->closeCapture() != CapturePublisher::Result::Failed;
}

void CapturePublishing::wire(TfrmCapture *overlay)
{
    connect(overlay, &TfrmCapture::errorMessage, this, &CapturePublishing::errorMessage);
    connect(overlay, &TfrmCapture::published, this, [this](const QString &fileName) {
        if (m_dm)
            m_dm->showCapture(fileName);
    });
}

void CapturePublishing::publisherFailed(CapturePublisher::Request request, const ErrorMessage &message)
{
    // A failed withdrawal keeps the capture from opening; it is only logged.
    if (request == CapturePublisher::Request::Withdraw && message.kind == ErrorMessage::Kind::Error) {
        AppLog::append(QStringLiteral("消息处理异常！") + message.text);
        return;
    }
    emit errorMessage(message);
}
