#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A one-shot blocking HTTP GET with libcurl: a new handle per request,
// a read time-out for each wait for data and a deadline for the whole
// request, no redirections, no proxy unless one is given (none is taken
// from the environment).
namespace Http {

// The whole of a request, from the connection to the last byte of the body,
// ends by this deadline: the read time-out alone lets a server that sends a
// byte every few seconds hold the caller for good, and the system's connect
// time-out is two minutes. The requests are the login's and the publishing's
// small JSON answers, which block the window while they run: three read
// time-outs' worth (the connection, the first byte, the rest) is more than
// a working server ever needs.
inline constexpr long kDeadlineMs = 15000;
// The deadline a Request starts with; tests set a short one.
long defaultDeadlineMs();
void setDefaultDeadlineMs(long ms);

// The largest body a request takes; past it the request fails. Answers of
// the servers are a few kilobytes.
inline constexpr qsizetype kMaxBody = 8 << 20;

struct Request {
    QByteArray url;                              // absolute, already encoded
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given
    QString proxyHost;                           // empty: no proxy
    int proxyPort = 0;
    long readTimeoutMs = 5000;
    long deadlineMs = defaultDeadlineMs();
};

struct Response {
    long status = 0;
    QByteArray statusLine; // "HTTP/1.1 500 Internal Server Error"
    QByteArray body;
};

// Throws AppError with a description on a transport failure, a body past
// kMaxBody included. Statuses are
// returned as they come; ensureSuccess() turns a non-2xx into an error.
Response get(const Request &request);
void ensureSuccess(const Response &response);

// Percent-encodes only what would change an address's structure
// (space, & # % + ? control and non-ASCII characters); plain values pass.
QByteArray encodeQueryValue(const QString &value);

} // namespace Http
