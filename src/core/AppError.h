#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the program. Handlers let it rise to the
// general error report (TApplication), which shows its message.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message, const QString &detail = {})
        : std::runtime_error(message.toStdString()), m_message(message), m_detail(detail) {}
    const QString &message() const noexcept { return m_message; }
    // For a failed request: the address tried and the reason, as logged;
    // shown under the message.
    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_message;
    QString m_detail;
};

// Any exception as the text of a log line or a box: an AppError's own
// message, else what() in the local encoding.
inline QString describeException(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->message();
    return QString::fromLocal8Bit(error.what());
}
