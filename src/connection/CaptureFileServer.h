#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Response;
struct MicroHttpdLibrary;

// What a request path of the capture file server asks for.
struct CaptureRequest {
    enum class Kind { TestAnswer, File, Invalid };
    Kind kind = Kind::TestAnswer;
    QString fileName; // Kind::File
    QString error;    // Kind::Invalid
};

// The path is the request target up to "?", as received. Only a plain file
// name under "capture" is a file; any other first segment gets the test
// answer.
CaptureRequest captureRequestFor(const QString &path);

// The answer to every path outside "capture", byte for byte.
inline constexpr char kCaptureTestAnswer[] = R"({"status":fail,"message":"test cuccess!"})";

// The HTTP server through which the counter's display fetches published
// pictures: all IPv4 addresses, requests answered on a pool of worker
// threads that never wait for the main thread.
//
// Connections that hold a request back cannot lock the display out: a
// connection that stays silent for the idle time-out is closed, and one
// peer address may hold only a share of all connections, far more than a
// display opens.
class CaptureFileServer {
public:
    static constexpr quint16 kPort = 10095;
    static constexpr std::chrono::seconds kIdleTimeout{10};
    // Connections at once, when the process may open that many files.
    static constexpr unsigned kMaxConnections = 4096;
    static constexpr int kMaxWorkerThreads = 8;
    using Log = std::function<void(const QString &)>;
    // An answer of the HTTP library, which may be queued on many
    // connections; it is let go once the last one has sent it.
    using Answer = std::shared_ptr<MHD_Response>;

    CaptureFileServer(QString directory, Log log, quint16 port = kPort);
    ~CaptureFileServer();
    CaptureFileServer(const CaptureFileServer &) = delete;
    CaptureFileServer &operator=(const CaptureFileServer &) = delete;

    // Starts listening; does nothing while listening. A port that cannot be
    // taken leaves the server stopped, to be tried again at the next start.
    void start();
    bool isListening() const { return m_daemon != nullptr; }
    // Tests shorten the idle time-out, before the start.
    void setIdleTimeout(std::chrono::seconds timeout) { m_idleTimeout = timeout; }
    // Known once started.
    unsigned connectionLimit() const { return m_connectionLimit; }
    unsigned connectionsPerPeer() const { return m_connectionLimit / 8; }
    unsigned workerThreads() const { return m_workerThreads; }
    // Files whose open answers are kept for later requests, at most.
    static constexpr std::size_t kKeptFiles = 16;

    // The answer for a path: the test answer or the file as it lies under
    // its name now. Throws AppError for a request that cannot be served.
    // Safe on any thread.
    Answer answerFor(const QByteArray &path);
    void log(const QString &line) const { m_log(line); }
    MHD_Response *notFound() const { return m_notFound.get(); }
    // Known once started.
    const MicroHttpdLibrary &mhd() const { return *m_mhd; }

private:
    // Which file a name stood for when it was opened.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        bool operator==(const FileIdentity &) const = default;
    };
    // Answers sent from one open file, one for each worker thread: the
    // library holds an answer's lock while it sends from it.
    struct KeptFile {
        QString name;
        FileIdentity identity;
        std::vector<std::pair<std::thread::id, Answer>> answers;
    };

    Answer fileAnswer(const QString &name);
    Answer keptAnswer(const QString &name, const FileIdentity &identity);
    void keep(const QString &name, const FileIdentity &identity, const Answer &answer);
    void forget(const QString &name);

    QString m_directory;
    Log m_log;
    quint16 m_port;
    std::chrono::seconds m_idleTimeout = kIdleTimeout;
    unsigned m_connectionLimit = 0;
    unsigned m_workerThreads = 0;
    Answer m_testAnswer;
    Answer m_notFound;
    std::mutex m_keptLock;
    std::deque<KeptFile> m_kept; // the least recently opened first
    const MicroHttpdLibrary *m_mhd = nullptr; // loaded at the first start
    MHD_Daemon *m_daemon = nullptr;
};
