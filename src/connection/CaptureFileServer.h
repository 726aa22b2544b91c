#pragma once

#include "CaptureCache.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

struct MHD_Daemon;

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
class CaptureFileServer {
public:
    static constexpr quint16 kPort = 10095;
    using Log = std::function<void(const QString &)>;
    // Nanoseconds of the wall clock that stamps files.
    using Clock = std::function<std::int64_t()>;

    CaptureFileServer(QString directory, Log log, quint16 port = kPort);
    ~CaptureFileServer();
    CaptureFileServer(const CaptureFileServer &) = delete;
    CaptureFileServer &operator=(const CaptureFileServer &) = delete;

    // Starts listening; does nothing while listening. A port that cannot be
    // taken leaves the server stopped, to be tried again at the next start.
    void start();
    bool isListening() const { return m_daemon != nullptr; }
    // Tests put in a clock of their own, before the start.
    void setClock(Clock clock) { m_now = std::move(clock); }

    // The body a path is answered with: the test answer or the content the
    // file has at this moment, whole. Throws AppError for a request that
    // cannot be served. Safe on any thread.
    QByteArray answerFor(const QByteArray &path);
    void log(const QString &line) const { m_log(line); }

private:
    QByteArray fileContent(const QString &name);

    QString m_directory;
    Log m_log;
    quint16 m_port;
    Clock m_now;
    CaptureCache m_cache;
    MHD_Daemon *m_daemon = nullptr;
};
