#pragma once

#include "Http.h"

#include <QByteArray>
#include <QObject>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One response-data event of the poll client.
struct NotifyData {
    bool complete = false;  // the whole answer is in `body`
    bool tooLarge = false;  // complete, but cut off at kMaxBody
    QByteArray body;
    QByteArray localIp;     // complete: our end of the connection that carried it
};

// The poll client: one worker thread keeps the connection to the server and
// works through the posted requests in order. Each request has a deadline
// for the whole transfer and nothing shorter, so that a server may hold a
// poll as long as the poll loop lets it. Each arrival of response data is
// handed to the owning thread, and the worker waits until that handler has
// returned. A transfer that fails, or is still running at its deadline,
// raises no event and closes the connection; the next request connects
// anew.
//
// The owning thread never waits for the worker except in the destructor,
// which first releases a worker that waits for a handler; so a handler may
// call anything here, dropConnection() included.
class NotifyClient {
public:
    static constexpr qsizetype kMaxBody = Http::kMaxBody;
    // The poll loop posts again 60 s after a post, behind the request still
    // out, and counts a server alive while its last data are at most 70
    // whole seconds old (up to 70.999 s): a server may therefore hold a poll
    // up to 71 s and still be in time. The deadline lies above that, with the
    // read time-out of the other requests (5 s) as a margin for the network;
    // it also ends a server that keeps the poll alive by dripping its answer,
    // which the loop's own rule never would, and lets the request queued
    // behind it go out.
    static constexpr int kDeadlineMs = 76000;

    using Handler = std::function<void(const NotifyData &)>;
    explicit NotifyClient(Handler onData);
    ~NotifyClient();
    NotifyClient(const NotifyClient &) = delete;
    NotifyClient &operator=(const NotifyClient &) = delete;

    // The server the next requests go to; the Host header carries `host`.
    void setServer(const QByteArray &host, int port, bool tls);
    // For the requests posted from now on; tests put in a short one.
    void setDeadline(int ms);
    // `target` is the request line's address, sent as it stands. A request
    // posted while another is out queues behind it; the connection is
    // opened when needed.
    void post(const QByteArray &target);
    // Closes the connection, aborts a transfer under way and forgets the
    // requests still queued. The next post connects anew.
    void dropConnection();

private:
    struct Job {
        QByteArray host;
        int port = 0;
        bool tls = false;
        QByteArray target;
        int deadlineMs = kDeadlineMs;
        std::uint64_t generation = 0;
    };
    struct Connection;

    void run();
    void perform(const Job &job, Connection &connection);
    bool deliver(const NotifyData &data, std::uint64_t generation); // false: aborted
    bool aborted(std::uint64_t generation) const;
    void wakeWorker();

    Handler m_onData;
    QObject m_receiver; // delivers the events on the owning thread

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    QByteArray m_host;
    int m_port = 0;
    bool m_tls = false;
    int m_deadlineMs = kDeadlineMs;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_shutdown{false};
    CURLM *m_multi = nullptr; // guarded by m_mutex for wake-ups from other threads
    std::thread m_worker;
};
