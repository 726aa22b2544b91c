/*
 * Sorts the body of an answer into blank, refused or accepted, and throws for the rest.
 */
#include "PublishAnswer.h"

#include "AppError.h"
#include "Json.h"

PublishAnswer readPublishAnswer(const QString &body)
{
    // Tested before parsing, because a blank body has a kind of its own and must not end in the
    // exception below.
    if (body.trimmed().isEmpty())
        return {};
    const std::optional<Json::Value> answer = Json::parseFirst(body.toUtf8());
    if (!answer || !answer->is_object())
        throw AppError(QStringLiteral("媒体服务器的应答不是JSON对象：") + Json::excerpt(body));
    if (!Json::truth(*answer, "status"))
        return {PublishAnswer::Kind::Refused, Json::text(*answer, "message")};
    return {PublishAnswer::Kind::Accepted, {}};
}
