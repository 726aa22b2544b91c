#include "CapturePublisher.h"

#include "CaptureFileServer.h"
#include "Http.h"
#include "Json.h"
#include "PublishAnswer.h"
#include "Session.h"
#include "Tools.h"

#include <QCoreApplication>

CapturePublisher::CapturePublisher(const Session &session, PictureHost pictureHost, QObject *parent)
    : QObject(parent), m_session(session), m_pictureHost(std::move(pictureHost))
{
}

QString CapturePublisher::pictureAddress(const QString &host, const QString &fileName)
{
    return QStringLiteral("http://") + host + u':' + QString::number(CaptureFileServer::kPort)
           + QStringLiteral("/capture/") + fileName;
}

CapturePublisher::Result CapturePublisher::showCapture(const QString &fileName)
{
    const QString picture = pictureAddress(m_pictureHost(), fileName);
    return publishRequest(Request::Announce,
                          QStringLiteral("http://") + m_session.globalDomain() + QStringLiteral("/callManager/showCapture.do?windowCode=")
                              + QString::fromLatin1(Http::encodeQueryValue(m_session.gwindowCode())) + QStringLiteral("&imgUrl=")
                              + QString::fromLatin1(Http::encodeQueryValue(picture)));
}

CapturePublisher::Result CapturePublisher::closeCapture()
{
    return publishRequest(Request::Withdraw,
                          QStringLiteral("http://") + m_session.globalDomain() + QStringLiteral("/callManager/closeCapture.do?windowCode=")
                              + QString::fromLatin1(Http::encodeQueryValue(m_session.gwindowCode())));
}

CapturePublisher::Result CapturePublisher::publishRequest(Request request, const QString &address)
{
    const auto detail = [&address](const QString &reason) {
        return QStringLiteral("发布请求失败：") + address + QStringLiteral("：") + reason;
    };
    QString body;
    PublishAnswer answer;
    try {
        body = getHttpContent(address);
        answer = readPublishAnswer(body);
    } catch (const AppError &error) {
        emit failed(request, ErrorMessage::error(error.message(), detail(error.message())));
        return Result::Failed;
    }
    switch (answer.kind) {
    case PublishAnswer::Kind::Empty:
        emit failed(request, ErrorMessage::notice(QCoreApplication::translate("TDM", "媒体服务器连接异常！"), detail(QStringLiteral("应答为空"))));
        return Result::Refused;
    case PublishAnswer::Kind::Refused:
        emit failed(request, ErrorMessage::notice(answer.message, QStringLiteral("发布被拒绝：") + address
                                                                     + QStringLiteral("：服务器应答 ")
                                                                     + Json::excerpt(body)));
        return Result::Refused;
    case PublishAnswer::Kind::Accepted:
        break;
    }
    emit published(request);
    return Result::Published;
}
