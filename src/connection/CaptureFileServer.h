#pragma once

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <functional>
#include <memory>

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

    CaptureFileServer(QString directory, Log log, quint16 port = kPort);
    ~CaptureFileServer();
    CaptureFileServer(const CaptureFileServer &) = delete;
    CaptureFileServer &operator=(const CaptureFileServer &) = delete;

    // Starts listening; does nothing while listening. A port that cannot be
    // taken leaves the server stopped, to be tried again at the next start.
    void start();
    bool isListening() const { return m_daemon != nullptr; }

    // The body a path is answered with: the test answer or the file's
    // content, read whole at each request. Throws AppError for a request that cannot be served. Safe on
    // any thread.
    struct Answer {
        std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free}; // from malloc
        size_t size = 0;
    };
    Answer answerFor(const QByteArray &path) const;
    void log(const QString &line) const { m_log(line); }

private:
    QString m_directory;
    Log m_log;
    quint16 m_port;
    MHD_Daemon *m_daemon = nullptr;
};
