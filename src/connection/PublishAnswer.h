#pragma once

#include <QString>

// The queue server's answer to the announce and withdraw requests.
struct PublishAnswer {
    enum class Kind {
        Empty,    // a blank body: "媒体服务器连接异常！"
        Refused,  // "status" counts as failure: `message` is shown
        Accepted,
    };
    Kind kind = Kind::Empty;
    QString message;
};

// Throws AppError when a body that is not blank holds no JSON object.
PublishAnswer readPublishAnswer(const QString &body);

