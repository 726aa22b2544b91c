#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A one-shot blocking HTTP GET with libcurl: a new handle per request,
// a read time-out for each wait for data, no redirections, no proxy unless
// one is given (none is taken from the environment).
namespace Http {

// The largest body a request takes; past it the request fails. Answers of
// the servers are a few kilobytes.
inline constexpr qsizetype kMaxBody = 8 << 20;

struct Request {
    QByteArray url;                              // absolute, already encoded
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given
    QString proxyHost;                           // empty: no proxy
    int proxyPort = 0;
    long readTimeoutMs = 5000;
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
