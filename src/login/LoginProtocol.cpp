#include "LoginProtocol.h"

#include "AppError.h"
#include "Http.h"
#include "Json.h"
#include "Log.h"

namespace LoginProtocol {
namespace {

QString logged(const QString &line)
{
    AppLog::append(line);
    return line;
}

QString failure(const QString &shownAddress, const QString &reason)
{
    return logged(QStringLiteral("登录请求失败：") + shownAddress + QStringLiteral("：") + reason);
}

// The server said no: what it answered is the reason.
QString refusal(const QString &shownAddress, const QString &answer)
{
    return logged(QStringLiteral("登录被拒绝：") + shownAddress + QStringLiteral("：服务器应答 ") + answer);
}

Http::Request localRequest(const QByteArray &url)
{
    Http::Request request;
    request.url = url;
    request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                       {"Content-Encoding", "utf-8"}};
    return request;
}

struct Fetched {
    std::optional<QByteArray> body; // a successful answer that is not blank
    QString detail;                 // else why not, as logged
};

// An empty answer (no connection, a time-out, a status that is not a
// success, a blank body) tells the user only "网络连接错误！": the log line,
// shown with it, says where and why.
Fetched fetch(const Http::Request &request, const QString &shownAddress)
{
    QString reason;
    try {
        const Http::Response response = Http::get(request);
        Http::ensureSuccess(response);
        if (!response.body.trimmed().isEmpty())
            return {response.body, {}};
        reason = QStringLiteral("应答为空（%1）").arg(QString::fromLatin1(response.statusLine));
    } catch (const AppError &error) {
        reason = error.message();
    }
    return {std::nullopt, failure(shownAddress, reason)};
}

Json::Value parse(const QByteArray &body)
{
    return Json::parseFirst(body).value_or(Json::Value());
}

QByteArray localBase(const QString &address, const QString &port)
{
    return "http://" + address.toUtf8() + ':' + port.toUtf8();
}

bool isFormSafe(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr char kKept[] = "!$'()*-.@_";
    for (const char k : kKept)
        if (k && c == static_cast<unsigned char>(k))
            return true;
    return false;
}

} // namespace

QString counterEntry(const QString &name, const QString &code)
{
    return name + u'[' + code + u']';
}

Counter splitCounterEntry(const QString &entry)
{
    const qsizetype open = entry.indexOf(u'[');
    if (open < 0)
        return {entry, {}};
    const qsizetype close = entry.indexOf(u']');
    const QString code = close > open ? entry.mid(open + 1, close - open - 1) : QString();
    return {entry.left(open), code};
}

QByteArray encodeFormValue(const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : value.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (isFormSafe(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

QByteArray counterListUrl(const QString &address, const QString &port)
{
    return localBase(address, port) + "/login/fetchAllWindow.do";
}

QByteArray localLoginUrl(const QString &address, const QString &port, const QString &windowCode)
{
    return localBase(address, port) + "/login/loginByWindow.do?windowCode="
        + Http::encodeQueryValue(windowCode);
}

QByteArray cloudLoginUrl(const CloudCredentials &credentials)
{
    return credentials.schema.toUtf8() + credentials.domain.toUtf8()
        + "/index.php?g=Alone&m=StaffLogin&a=ajaxLogin&userName="
        + encodeFormValue(credentials.userName.trimmed())
        + "&userPwd=" + encodeFormValue(credentials.password.trimmed());
}

QString cloudLoginAddressShown(const CloudCredentials &credentials)
{
    CloudCredentials masked = credentials;
    if (!masked.password.trimmed().isEmpty())
        masked.password = QStringLiteral("***");
    return QString::fromUtf8(cloudLoginUrl(masked));
}

CounterList readCounterList(const QByteArray &body)
{
    const Json::Value answer = parse(body);
    if (!Json::truth(answer, "status"))
        return {Outcome::Refused, Json::text(answer, "message"), {}, {}};

    CounterList list{Outcome::Accepted, {}, {}, {}};
    if (const auto data = answer.find("data"); data != answer.end() && data->is_array())
        for (const Json::Value &counter : *data)
            list.entries.append(counterEntry(Json::text(counter, "name"), Json::text(counter, "code")));
    return list;
}

LocalLogin readLocalLogin(const QByteArray &body)
{
    const Json::Value answer = parse(body);
    if (!Json::truth(answer, "status"))
        return {Outcome::Refused, Json::text(answer, "message"), {}};
    return {Outcome::Accepted, {}, {}};
}

CloudLogin readCloudLogin(const QByteArray &body)
{
    const Json::Value answer = parse(body);
    if (Json::text(answer, "success").toUpper() != QLatin1String("TRUE"))
        return {Outcome::Refused, {}, {}, {}};

    CloudLogin login{Outcome::Accepted, Json::text(answer, "token"), Json::text(answer, "staffId"), {}};
    // A success that leaves the session without its token or staff id cannot
    // be used: the page and the polling would run unauthenticated.
    if (login.token.isEmpty() || login.staffId.isEmpty())
        return {};
    return login;
}

CounterList fetchCounterList(const QString &address, const QString &port)
{
    const QByteArray url = counterListUrl(address, port);
    const Fetched fetched = fetch(localRequest(url), QString::fromUtf8(url));
    if (!fetched.body)
        return {Outcome::NoAnswer, {}, {}, fetched.detail};
    CounterList list = readCounterList(*fetched.body);
    if (list.outcome == Outcome::Refused)
        list.detail = refusal(QString::fromUtf8(url), Json::excerpt(fetched.body->toStdString()));
    return list;
}

LocalLogin requestLocalLogin(const QString &address, const QString &port, const QString &windowCode)
{
    const QByteArray url = localLoginUrl(address, port, windowCode);
    const Fetched fetched = fetch(localRequest(url), QString::fromUtf8(url));
    if (!fetched.body)
        return {Outcome::NoAnswer, {}, fetched.detail};
    LocalLogin login = readLocalLogin(*fetched.body);
    if (login.outcome == Outcome::Refused)
        login.detail = refusal(QString::fromUtf8(url), Json::excerpt(fetched.body->toStdString()));
    return login;
}

CloudLogin requestCloudLogin(const CloudCredentials &credentials)
{
    const QString shown = cloudLoginAddressShown(credentials);
    Http::Request request;
    request.url = cloudLoginUrl(credentials);
    if (!credentials.proxyHost.isEmpty()) {
        bool isInteger = false;
        request.proxyHost = credentials.proxyHost;
        request.proxyPort = credentials.proxyPortText.toInt(&isInteger);
        if (!isInteger)
            return {Outcome::NoAnswer, {}, {},
                    failure(shown, QStringLiteral("代理端口“%1”不是整数").arg(credentials.proxyPortText))};
    }
    const Fetched fetched = fetch(request, shown);
    if (!fetched.body)
        return {Outcome::NoAnswer, {}, {}, fetched.detail};
    CloudLogin login = readCloudLogin(*fetched.body);
    if (login.outcome == Outcome::Refused) {
        // A token in a refusal is shown to nobody.
        std::optional<Json::Value> answer = Json::parseFirst(*fetched.body);
        if (answer && answer->is_object())
            answer->erase("token");
        login.detail = refusal(shown, answer && answer->is_object()
                                          ? Json::excerpt(answer->dump(-1, ' ', false, Json::Value::error_handler_t::replace))
                                          : Json::excerpt(fetched.body->toStdString()));
    } else if (login.outcome == Outcome::NoAnswer) {
        login.detail = failure(shown, QStringLiteral("应答中没有token或staffId"));
    }
    return login;
}

} // namespace LoginProtocol
