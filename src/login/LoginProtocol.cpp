#include "LoginProtocol.h"

#include "AppError.h"
#include "Http.h"
#include "Json.h"
#include "Log.h"

namespace LoginProtocol {
namespace {

Http::Request localRequest(const QByteArray &url)
{
    Http::Request request;
    request.url = url;
    request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                       {"Content-Encoding", "utf-8"}};
    return request;
}

// The body of a successful answer, or nullopt for an empty answer: no
// connection, a time-out, a status that is not a success, a blank body.
std::optional<QByteArray> fetch(const Http::Request &request)
{
    try {
        const Http::Response response = Http::get(request);
        Http::ensureSuccess(response);
        if (response.body.trimmed().isEmpty())
            return std::nullopt;
        return response.body;
    } catch (const AppError &error) {
        // The user is told "网络连接错误！"; the log keeps why.
        AppLog::append(QStringLiteral("登录请求失败：") + error.message());
        return std::nullopt;
    }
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

CounterList readCounterList(const QByteArray &body)
{
    const Json::Value answer = parse(body);
    if (!Json::truth(answer, "status"))
        return {Outcome::Refused, Json::text(answer, "message"), {}};

    CounterList list{Outcome::Accepted, {}, {}};
    if (const auto data = answer.find("data"); data != answer.end() && data->is_array())
        for (const Json::Value &counter : *data)
            list.entries.append(counterEntry(Json::text(counter, "name"), Json::text(counter, "code")));
    return list;
}

LocalLogin readLocalLogin(const QByteArray &body)
{
    const Json::Value answer = parse(body);
    if (!Json::truth(answer, "status"))
        return {Outcome::Refused, Json::text(answer, "message")};
    return {Outcome::Accepted, {}};
}

CloudLogin readCloudLogin(const QByteArray &body)
{
    const Json::Value answer = parse(body);
    if (Json::text(answer, "success").toUpper() != QLatin1String("TRUE"))
        return {Outcome::Refused, {}, {}};

    CloudLogin login{Outcome::Accepted, Json::text(answer, "token"), Json::text(answer, "staffId")};
    // A success that leaves the session without its token or staff id cannot
    // be used: the page and the polling would run unauthenticated.
    if (login.token.isEmpty() || login.staffId.isEmpty())
        return {};
    return login;
}

CounterList fetchCounterList(const QString &address, const QString &port)
{
    const auto body = fetch(localRequest(counterListUrl(address, port)));
    return body ? readCounterList(*body) : CounterList{};
}

LocalLogin requestLocalLogin(const QString &address, const QString &port, const QString &windowCode)
{
    const auto body = fetch(localRequest(localLoginUrl(address, port, windowCode)));
    return body ? readLocalLogin(*body) : LocalLogin{};
}

CloudLogin requestCloudLogin(const CloudCredentials &credentials)
{
    Http::Request request;
    request.url = cloudLoginUrl(credentials);
    if (!credentials.proxyHost.isEmpty()) {
        bool isInteger = false;
        request.proxyHost = credentials.proxyHost;
        request.proxyPort = credentials.proxyPortText.toInt(&isInteger);
        if (!isInteger)
            return {};
    }
    const auto body = fetch(request);
    return body ? readCloudLogin(*body) : CloudLogin{};
}

} // namespace LoginProtocol
