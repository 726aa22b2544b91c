#include "Http.h"

#include "AppError.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
    QByteArray body;
    QByteArray statusLine;
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    static_cast<Received *>(user)->body.append(data, qsizetype(size * count));
    return size * count;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    QByteArray line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/"))
        static_cast<Received *>(user)->statusLine = line.trimmed();
    return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

} // namespace

Http::Response Http::get(const Request &request)
{
    initCurlOnce();
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw AppError(QStringLiteral("HTTP client could not be created"));

    Received received;
    char error[CURL_ERROR_SIZE] = {};
    CURL *h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A read time-out per wait for data: the transfer fails once nothing at
    // all has arrived for that long.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (request.readTimeoutMs + 999) / 1000));
    // An empty proxy also keeps libcurl from taking one from the environment.
    const QByteArray proxy = request.proxyHost.toUtf8();
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
    if (!request.proxyHost.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        curl_easy_setopt(h, CURLOPT_PROXYPORT, long(request.proxyPort));
    }

    CurlList headers(nullptr, &curl_slist_free_all);
    for (const auto &[name, value] : request.headers) {
        const QByteArray line = name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    }
    // libcurl would add "Accept: */*" of its own; the peers expect only ours.
    if (!headers)
        headers.reset(curl_slist_append(nullptr, "Accept:"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
        const QString detail = error[0] ? QString::fromUtf8(error).trimmed()
                                        : QString::fromUtf8(curl_easy_strerror(result));
        throw AppError(detail);
    }
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(received.body);
    response.statusLine = std::move(received.statusLine);
    return response;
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
