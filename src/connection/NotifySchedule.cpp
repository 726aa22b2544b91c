/*
 * Decides when the poll loop acts and reads what the server answers. tick() compares the caller's
 * time with two stored moments, the next one to act at and the last one at which data came;
 * reconnecting() and statusReceived() move the first. interpretNotify() turns a body into the
 * status that statusReceived() takes. The address functions at the end keep no state.
 */
#include "NotifySchedule.h"

#include "AppError.h"
#include "Http.h"
#include "Json.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

NotifySchedule::Step NotifySchedule::tick(qint64 now)
{
    if (now < nextFetchNotifyTime)
        return Step::Wait;
    // Liveness is looked at only when the wait is over. Reconnect moves neither moment, so the
    // caller must follow it with reconnecting(), or the next tick asks for the same again.
    if (!isAlive(now))
        return Step::Reconnect;
    nextFetchNotifyTime = now + kAnswerWaitMs;
    return Step::Post;
}

bool NotifySchedule::isAlive(qint64 now) const
{
    // The division drops the fraction: 70999 ms give 70 and still count as alive, 71000 ms do not.
    // The absolute value makes a clock set far back count as lost, too.
    return std::llabs(now - nextFetchNotifySuccessTime) / 1000 <= kAliveSeconds;
}

void NotifySchedule::reconnecting(qint64 now)
{
    // The count is used before it is raised, so the waits in a row are 80 s, 110 s, 140 s and so
    // on, until answerArrived() sets it back to 0.
    nextFetchNotifyTime = now + (kReconnectBaseSeconds + kReconnectStepSeconds * m_keepExpTimes) * 1000;
    ++m_keepExpTimes;
}

void NotifySchedule::statusReceived(qint64 now, int status)
{
    switch (status) {
    case 0: nextFetchNotifyTime = now + kIdleWaitMs; break;
    case 1:
    // Due at once: the next tick posts if the link is alive.
    case 2: nextFetchNotifyTime = now; break;
    default: break; // the moment set at the post stands
    }
}

namespace {

// A value beyond int stands for "some other status", which changes nothing.
constexpr int kOtherStatus = std::numeric_limits<int>::min();

int statusOf(const Json::Value &answer)
{
    const auto it = answer.find("status");
    // An object without a status reads as 0 and so brings the long idle wait.
    if (it == answer.end())
        return 0;
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    // A number too large for a status is a status, just not one we know:
    // read as 0 it would stop the polling for ten minutes.
    if (Json::isUnfitNumber(*it))
        return kOtherStatus;
    // Unsigned values also pass is_number_integer(), so they are taken first; one beyond long long
    // would otherwise be converted wrongly.
    if (it->is_number_unsigned()) {
        const auto value = it->get<unsigned long long>();
        return value <= unsigned(std::numeric_limits<int>::max()) ? int(value) : kOtherStatus;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<long long>();
        const bool fits = value > std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
        return fits ? int(value) : kOtherStatus;
    }
    if (it->is_number_float()) {
        // A fraction is no integer (0), but one beyond an int is too large.
        const double value = it->get<double>();
        // 1.5 gives 0, while 3e9 gives kOtherStatus.
        const bool fits = value > double(std::numeric_limits<int>::min()) && value <= double(std::numeric_limits<int>::max());
        return fits ? 0 : kOtherStatus;
    }
    if (it->is_string()) {
        const QString digits = QString::fromStdString(it->get<std::string>());
        // toInt() alone would also take signs and surrounding blanks. Here "-1" and " 1" give 0,
        // "02" gives 2, and "99999999999" fails in toInt() and becomes kOtherStatus.
        const bool allDigits = !digits.isEmpty()
            && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!allDigits)
            return 0;
        bool ok = false;
        const int value = digits.toInt(&ok);
        return ok ? value : kOtherStatus;
    }
    return 0;
}

} // namespace

NotifyAnswer interpretNotify(const QString &body)
{
    const std::optional<Json::Value> parsed = Json::parseFirst(body.toUtf8());
    if (!parsed || !parsed->is_object())
        throw AppError(QStringLiteral("应答不是JSON对象：") + Json::excerpt(body));
    NotifyAnswer answer;
    answer.status = statusOf(*parsed);
    // With any other status "queueRemain" is not looked at, so a malformed one does not throw.
    // Status 2 without it is valid and asks for no refresh.
    if (answer.status == 2 && parsed->contains("queueRemain")) {
        const Json::Value &remain = parsed->at("queueRemain");
        if (!remain.is_array())
            throw AppError(QStringLiteral("queueRemain不是数组：") + Json::excerpt(body));
        answer.refresh = !remain.empty();
    }
    return answer;
}

QString notifyAddress(bool tls, const QString &domain, const QString &port, const QString &token,
                      const QString &version, const QString &identity)
{
    const auto encoded = [](const QString &value) { return QString::fromLatin1(Http::encodeQueryValue(value)); };
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + domain + u':'
        + (tls ? QString::number(kNotifyTlsPort) : port)
        + QStringLiteral("/index.php?g=Alone&m=Notify&a=fetchQueue4Change") + QStringLiteral("&token=")
        + encoded(token) + QStringLiteral("&v=") + encoded(version) + QStringLiteral("&identity=")
        + encoded(identity);
}

bool notifyUsesTls(const QString &httpSchema)
{
    return httpSchema.compare(QLatin1String("http://"), Qt::CaseInsensitive) != 0;
}
