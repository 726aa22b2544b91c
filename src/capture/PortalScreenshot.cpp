/*
 * Asks the desktop portal over the session bus for a screenshot and turns its asynchronous answer
 * into a blocking call that returns an image or throws AppError. The flow is fixed: subscribe to
 * the request's Response signal, make the call, wait in a local event loop, then read the file
 * named in the results. One deadline spans the call and the wait, and the answer's code decides
 * between the picture and an error.
 */
#include "PortalScreenshot.h"

#include "AppError.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

QString unavailable(const QString &why)
{
    return QStringLiteral("桌面截图服务不可用：") + why;
}

QString noAnswer(int timeoutMs)
{
    // The division is in floating point, so 5000 reads as 5 and 1500 as 1.5.
    return QStringLiteral("桌面截图服务%1秒内没有应答！").arg(timeoutMs / 1000.0);
}

// The request object's Response signal, from the portal only.
class ResponseWatch : public QObject {
    Q_OBJECT
public:
    explicit ResponseWatch(const QDBusConnection &bus) : m_bus(bus) {}
    ~ResponseWatch() override { unwatch(); }

    // Watches one path at a time: the earlier subscription goes first. An answer already stored in
    // code and results is kept.
    bool watch(const QString &requestPath)
    {
        unwatch();
        m_path = requestPath;
        return m_bus.connect(kService, m_path, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
    }
    const QString &path() const { return m_path; }

    // Empty until an answer comes; 0 is itself an answer (success), so it cannot stand for none.
    std::optional<uint> code;
    QVariantMap results;

signals:
    void answered();

private slots:
    void onResponse(uint response, const QVariantMap &values)
    {
        // The first answer stands; a later one neither overwrites it nor emits again.
        if (code)
            return;
        code = response;
        results = values;
        emit answered();
    }

private:
    void unwatch()
    {
        if (!m_path.isEmpty())
            m_bus.disconnect(kService, m_path, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
        m_path.clear();
    }

    QDBusConnection m_bus;
    QString m_path;
};

// Where the portal puts the request of `token`: known before the call, so
// that an answer coming at once is not missed.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // A unique bus name such as ":1.42" becomes "1_42", since object paths allow neither colons
    // nor dots.
    QString sender = bus.baseService();
    sender.remove(0, 1); // the leading ':'
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kObject + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString newToken()
{
    // Eight hex digits, zero-filled: 0xbeef ends the token as "0000beef". Letters and digits alone
    // keep it valid as an element of an object path.
    return QStringLiteral("tellarion%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QImage readPicture(const QVariantMap &results)
{
    const QString uri = results.value(QStringLiteral("uri")).toString();
    const QUrl url(uri);
    // A missing "uri" entry gives an empty string, which is no local file either and ends here.
    if (!url.isLocalFile())
        throw AppError(QStringLiteral("桌面截图服务给出的不是本地文件：") + uri);
    QImageReader reader(url.toLocalFile());
    const QImage picture = reader.read();
    if (picture.isNull())
        throw AppError(QStringLiteral("桌面截图文件无法读取：%1（%2）").arg(url.toLocalFile(), reader.errorString()));
    return picture;
}

} // namespace

QImage PortalScreenshot::take(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw AppError(unavailable(QStringLiteral("没有会话总线！")));

    const QDeadlineTimer deadline(timeoutMs);
    const QString token = newToken();
    ResponseWatch response(bus);
    response.watch(requestPath(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenshot, QStringLiteral("Screenshot"));
    call << QString() // no parent window
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    // The call gets what is left of the deadline, but at least 1 ms, because a negative timeout
    // would select the bus's default. If it takes 1200 of 5000 ms, the loop below has 3800 left.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(std::max<qint64>(1, deadline.remainingTime())));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        // These errors mean silence and get the same message as an expired wait; others carry the
        // bus's own text.
        if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
            || error.type() == QDBusError::TimedOut)
            throw AppError(noAnswer(timeoutMs));
        throw AppError(unavailable(error.message()));
    }
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != response.path() && !response.code)
        response.watch(handle); // a portal older than handle_token

    if (!response.code && !deadline.hasExpired()) {
        QEventLoop loop;
        QObject::connect(&response, &ResponseWatch::answered, &loop, &QEventLoop::quit);
        // The loop is the timer's context, so a timer still pending when the answer comes first
        // dies with it.
        QTimer::singleShot(std::max<qint64>(0, deadline.remainingTime()), &loop, &QEventLoop::quit);
        // Timers and sockets go on; a click meanwhile waits until the picture is in.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!response.code) {
        // The portal may still be at it: tell it that nobody waits any more.
        bus.send(QDBusMessage::createMethodCall(kService, response.path(), kRequest, QStringLiteral("Close")));
        throw AppError(noAnswer(timeoutMs));
    }
    switch (*response.code) {
    case 0:
        return readPicture(response.results);
    case 1:
        throw AppError(QStringLiteral("桌面截图被取消！"));
    default:
        throw AppError(QStringLiteral("桌面截图被拒绝！（应答 %1）").arg(*response.code));
    }
}

#include "PortalScreenshot.moc"
