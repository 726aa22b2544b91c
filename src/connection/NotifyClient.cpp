#include "NotifyClient.h"

#include "AppError.h"
#include "CurlLibrary.h"

#include <QScopeGuard>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

using CurlEasy = std::unique_ptr<CURL, decltype(CurlLibrary::easy_cleanup)>;
using CurlMulti = std::unique_ptr<CURLM, decltype(CurlLibrary::multi_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(CurlLibrary::slist_free_all)>;

// The worker sleeps until the socket, a wake-up or libcurl's own deadline
// stirs; this only bounds a sleep that libcurl itself did not shorten.
constexpr int kPollMs = 60000;

} // namespace

// The worker's connection: dropped by recreating the handles, which closes
// every socket libcurl keeps.
struct NotifyClient::Connection {
    CurlMulti multi{nullptr, nullptr};
    CurlEasy easy{nullptr, nullptr};
    std::uint64_t generation = 0;
    QByteArray host;
    int port = 0;
    bool tls = false;

    // Throws AppError when libcurl cannot be loaded.
    static Connection to(const Job &job)
    {
        const CurlLibrary &curl = curlLibrary();
        Connection connection;
        connection.multi = CurlMulti(curl.multi_init(), curl.multi_cleanup);
        connection.easy = CurlEasy(curl.easy_init(), curl.easy_cleanup);
        connection.generation = job.generation;
        connection.host = job.host;
        connection.port = job.port;
        connection.tls = job.tls;
        return connection;
    }
    bool serves(const Job &job) const
    {
        return multi && generation == job.generation && host == job.host && port == job.port && tls == job.tls;
    }
    bool isDropped(std::uint64_t current) const { return multi && generation != current; }
};

namespace {
struct Receiving {
    QByteArray body;
    bool tooLarge = false;
    std::function<bool()> arrived; // false: stop the transfer
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *receiving = static_cast<Receiving *>(user);
    const size_t length = size * count;
    if (receiving->body.size() + qsizetype(length) > NotifyClient::kMaxBody) {
        receiving->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    receiving->body.append(data, qsizetype(length));
    return receiving->arrived() ? length : CURL_WRITEFUNC_ERROR;
}
} // namespace

NotifyClient::NotifyClient(Handler onData)
    : m_onData(std::move(onData))
{
    m_worker = std::thread([this] { run(); });
}

NotifyClient::~NotifyClient()
{
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        wakeWorker();
    }
    m_wake.notify_all();
    m_worker.join();
}

void NotifyClient::setServer(const QByteArray &host, int port, bool tls)
{
    std::lock_guard lock(m_mutex);
    m_host = host;
    m_port = port;
    m_tls = tls;
}

void NotifyClient::setDeadline(int ms)
{
    std::lock_guard lock(m_mutex);
    m_deadlineMs = ms;
}

void NotifyClient::post(const QByteArray &target)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{m_host, m_port, m_tls, target, m_deadlineMs, m_generation});
    }
    m_wake.notify_all();
}

void NotifyClient::dropConnection()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_jobs.clear();
        wakeWorker();
    }
    m_wake.notify_all();
}

void NotifyClient::wakeWorker()
{
    // A multi handle exists only once libcurl is loaded.
    if (m_multi)
        curlLibrary().multi_wakeup(m_multi);
}

bool NotifyClient::aborted(std::uint64_t generation) const
{
    return m_shutdown || m_generation != generation;
}

void NotifyClient::run()
{
    Connection connection;
    while (true) {
        std::optional<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_shutdown || !m_jobs.empty() || connection.isDropped(m_generation); });
            if (m_shutdown)
                break;
            if (connection.isDropped(m_generation)) {
                m_multi = nullptr;
                connection = Connection{};
            }
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
        }
        if (!job || aborted(job->generation))
            continue;
        if (!connection.serves(*job)) {
            // Outside the lock: the first one loads libcurl.
            Connection fresh;
            try {
                fresh = Connection::to(*job);
            } catch (const AppError &) {
                continue; // fails as a transfer would; the library's failure is logged
            }
            std::lock_guard lock(m_mutex);
            connection = std::move(fresh);
            m_multi = connection.multi.get();
        }
        perform(*job, connection);
    }
    std::lock_guard lock(m_mutex);
    m_multi = nullptr;
}

void NotifyClient::perform(const Job &job, Connection &connection)
{
    CURL *h = connection.easy.get();
    CURLM *multi = connection.multi.get();
    if (!h || !multi)
        return;
    const CurlLibrary &curl = curlLibrary();
    curl.easy_reset(h);

    Receiving receiving{{}, false, [this, &job] { return deliver(NotifyData{}, job.generation); }};
    const QByteArray url = (job.tls ? "https://" : "http://") + job.host + ':' + QByteArray::number(job.port) + '/';
    CurlList headers(curl.slist_append(nullptr, ("Host: " + job.host).constData()), curl.slist_free_all);
    headers.reset(curl.slist_append(headers.release(), "Accept:"));

    curl.easy_setopt(h, CURLOPT_URL, url.constData());
    curl.easy_setopt(h, CURLOPT_REQUEST_TARGET, job.target.constData());
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl.easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(h, CURLOPT_PROXY, ""); // none taken from the environment
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &receiving);
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max(1, job.deadlineMs)));

    curl.multi_add_handle(multi, h);
    bool finished = false;
    CURLcode result = CURLE_OK;
    while (!finished && !aborted(job.generation)) {
        int running = 0;
        if (curl.multi_perform(multi, &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg *message = curl.multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
        if (!finished && curl.multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
            break;
    }
    curl.multi_remove_handle(multi, h);

    if (receiving.tooLarge)
        deliver(NotifyData{true, true, {}}, job.generation);
    else if (finished && result == CURLE_OK) {
        char *localIp = nullptr;
        curl.easy_getinfo(h, CURLINFO_LOCAL_IP, &localIp);
        deliver(NotifyData{true, false, receiving.body, localIp ? QByteArray(localIp) : QByteArray()},
                job.generation);
    }
}

bool NotifyClient::deliver(const NotifyData &data, std::uint64_t generation)
{
    auto handled = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        &m_receiver,
        [this, data, generation, handled] {
            const auto release = qScopeGuard([this, handled] {
                {
                    std::lock_guard lock(m_mutex);
                    *handled = true;
                }
                m_wake.notify_all();
            });
            if (!aborted(generation))
                m_onData(data);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return *handled || aborted(generation); });
    return !aborted(generation);
}
