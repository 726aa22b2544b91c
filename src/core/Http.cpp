#include "Http.h"

#include "AppError.h"
#include "CurlLibrary.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

struct Received {
    const CurlLibrary *curl = nullptr;
    CURL *handle = nullptr;
    QByteArray body;
    QByteArray statusLine;
    long readTimeoutMs = 0;
    long deadlineMs = 0;
    QElapsedTimer sinceStart;
    // Time since the connection stood or data last arrived; invalid while
    // connecting, which has no time-out of ours.
    QElapsedTimer sinceData;
    bool timedOut = false;
    bool pastDeadline = false;
    bool tooLarge = false;
};

// The callbacks run inside libcurl's C code: nothing may be thrown through it.
size_t onBody(char *data, size_t size, size_t count, void *user) noexcept
{
    auto *received = static_cast<Received *>(user);
    if (qsizetype(size * count) > Http::kMaxBody - received->body.size()) {
        received->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    try {
        received->body.append(data, qsizetype(size * count));
    } catch (...) {
        return 0; // libcurl ends the transfer with a write error
    }
    received->sinceData.start();
    return size * count;
}

size_t onHeader(char *data, size_t size, size_t count, void *user) noexcept
{
    auto *received = static_cast<Received *>(user);
    try {
        const QByteArrayView line(data, qsizetype(size * count));
        if (line.startsWith("HTTP/"))
            received->statusLine = line.trimmed().toByteArray();
    } catch (...) {
        return 0;
    }
    received->sinceData.start();
    return size * count;
}

// Called before the request is sent on an established connection.
int onConnected(void *user, char *, char *, int, int) noexcept
{
    auto *received = static_cast<Received *>(user);
    if (!received->sinceData.isValid())
        received->sinceData.start();
    return CURL_PREREQFUNC_OK;
}

// The read time-out: each wait for data may last readTimeoutMs, however
// slowly the data came before. libcurl calls this at least once a second.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto *received = static_cast<Received *>(user);
    if (received->sinceStart.hasExpired(received->deadlineMs)) {
        received->pastDeadline = true;
        return 1;
    }
    if (!received->sinceData.isValid()) {
        // Counted from the TCP connection on: the TLS handshake already
        // waits for the server.
        curl_off_t connectedUs = 0;
        if (received->curl->easy_getinfo(received->handle, CURLINFO_CONNECT_TIME_T, &connectedUs) != CURLE_OK
            || connectedUs <= 0)
            return 0;
        received->sinceData.start();
    }
    if (!received->sinceData.hasExpired(received->readTimeoutMs))
        return 0;
    received->timedOut = true;
    return 1;
}

// One default for every request of the process; tests shorten it.
std::atomic<long> &processDeadlineMs()
{
    static std::atomic<long> ms{Http::kDeadlineMs};
    return ms;
}

using CurlHandle = std::unique_ptr<CURL, decltype(CurlLibrary::easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(CurlLibrary::slist_free_all)>;

} // namespace

Http::Response Http::get(const Request &request)
{
    const CurlLibrary &lib = curlLibrary();
    CurlHandle curl(lib.easy_init(), lib.easy_cleanup);
    if (!curl)
        throw AppError(QStringLiteral("HTTP client could not be created"));

    CURL *h = curl.get();
    Received received;
    received.curl = &lib;
    received.handle = h;
    received.readTimeoutMs = std::max(1L, request.readTimeoutMs);
    received.deadlineMs = std::max(1L, request.deadlineMs);
    char error[CURL_ERROR_SIZE] = {};
    lib.easy_setopt(h, CURLOPT_URL, request.url.constData());
    lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &received);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &received);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_PREREQFUNCTION, &onConnected);
    lib.easy_setopt(h, CURLOPT_PREREQDATA, &received);
    lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    lib.easy_setopt(h, CURLOPT_XFERINFODATA, &received);
    lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // libcurl's own limit as well, so that a connection attempt or a name
    // look-up that calls no progress function ends too.
    lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, received.deadlineMs);
    // An empty proxy also keeps libcurl from taking one from the environment.
    const QByteArray proxy = request.proxyHost.toUtf8();
    lib.easy_setopt(h, CURLOPT_PROXY, proxy.constData());
    if (!request.proxyHost.isEmpty()) {
        lib.easy_setopt(h, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        lib.easy_setopt(h, CURLOPT_PROXYPORT, long(request.proxyPort));
    }

    CurlList headers(nullptr, lib.slist_free_all);
    for (const auto &[name, value] : request.headers) {
        const QByteArray line = name + ": " + value;
        headers.reset(lib.slist_append(headers.release(), line.constData()));
    }
    // libcurl would add "Accept: */*" of its own; the peers expect only ours.
    if (!headers)
        headers.reset(lib.slist_append(nullptr, "Accept:"));
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    received.sinceStart.start();
    const CURLcode result = lib.easy_perform(h);
    if (received.pastDeadline || result == CURLE_OPERATION_TIMEDOUT)
        throw AppError(QStringLiteral("Request not complete within its deadline of %1 ms").arg(received.deadlineMs));
    if (received.timedOut)
        throw AppError(QStringLiteral("Read timed out after %1 ms without data").arg(received.readTimeoutMs));
    if (received.tooLarge)
        throw AppError(QStringLiteral("应答超过%1字节").arg(Http::kMaxBody));
    if (result != CURLE_OK) {
        const QString detail = error[0] ? QString::fromUtf8(error).trimmed()
                                        : QString::fromUtf8(lib.easy_strerror(result));
        throw AppError(detail);
    }
    Response response;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(received.body);
    response.statusLine = std::move(received.statusLine);
    return response;
}

long Http::defaultDeadlineMs()
{
    return processDeadlineMs().load(std::memory_order_relaxed);
}

void Http::setDefaultDeadlineMs(long ms)
{
    processDeadlineMs().store(ms, std::memory_order_relaxed);
}

void Http::ensureSuccess(const Response &response)
{
    if (response.status >= 200 && response.status <= 299)
        return;
    throw AppError(response.statusLine.isEmpty()
                       ? QStringLiteral("HTTP status %1").arg(response.status)
                       : QString::fromLatin1(response.statusLine));
}

QByteArray Http::encodeQueryValue(const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (c < 0x20 || c >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+' || c == '?') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out;
}
