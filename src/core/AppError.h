#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the program. Handlers let it rise to the
// general error report (TApplication), which shows its message.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Any exception as the text of a log line or a box: an AppError's own
// message, else what() in the local encoding.
inline QString describeException(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->message();
    return QString::fromLocal8Bit(error.what());
}
