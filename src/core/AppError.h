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

// What the user is told of something that went wrong, in one form for
// every part that reports it: the text, and under it why (for a failed
// request the address tried and the reason, as logged). A notice is a
// server's own refusal, shown in an information box titled "提示"; an error
// is shown as the general error report.
struct ErrorMessage {
    enum class Kind { Notice, Error };
    Kind kind = Kind::Error;
    QString text;
    QString detail;

    static ErrorMessage notice(const QString &text, const QString &detail) { return {Kind::Notice, text, detail}; }
    static ErrorMessage error(const QString &text, const QString &detail = {}) { return {Kind::Error, text, detail}; }
};

// Any exception as the text of a log line or a box: an AppError's own
// message, else what() in the local encoding.
inline QString describeException(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->message();
    return QString::fromLocal8Bit(error.what());
}
