#include "CaptureFileServer.h"

#include "Ansi.h"
#include "AppError.h"
#include "Tools.h"

#include <QFile>

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CaptureRequest captureRequestFor(const QString &path)
{
    const QStringList segments = split(path, QStringLiteral("/"));
    if (segments.isEmpty() || segments.first() != QLatin1String("capture"))
        return {};
    if (segments.size() < 2)
        return {CaptureRequest::Kind::Invalid, {}, QStringLiteral("请求中没有文件名：") + path};
    const QString &name = segments.at(1);
    const bool plain = !name.isEmpty() && !name.contains(u'\\') && !name.contains(u'/') && !name.contains(u':')
        && name != QLatin1String(".") && name != QLatin1String("..");
    if (!plain)
        return {CaptureRequest::Kind::Invalid, {}, QStringLiteral("文件名不合法：") + name};
    return {CaptureRequest::Kind::File, name, {}};
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString systemError(const QString &what)
{
    return what + QStringLiteral("：") + QString::fromLocal8Bit(std::strerror(errno));
}

CaptureFileServer::Answer answerOf(const char *data, size_t size)
{
    CaptureFileServer::Answer answer;
    answer.data.reset(static_cast<char *>(std::malloc(std::max<size_t>(size, 1))));
    if (!answer.data)
        throw std::bad_alloc();
    std::memcpy(answer.data.get(), data, size);
    answer.size = size;
    return answer;
}

// Never follows a symbolic link and reads only regular files, so nothing
// outside the directory is reachable; a FIFO does not block the opening.
CaptureFileServer::Answer readRegularFile(const QString &path)
{
    const FileDescriptor file(::open(QFile::encodeName(path).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw AppError(systemError(QStringLiteral("无法打开文件") + path));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw AppError(systemError(QStringLiteral("无法读取文件") + path));
    if (!S_ISREG(info.st_mode))
        throw AppError(QStringLiteral("不是普通文件：") + path);

    CaptureFileServer::Answer answer;
    answer.data.reset(static_cast<char *>(std::malloc(std::max<size_t>(size_t(info.st_size), 1))));
    if (!answer.data)
        throw std::bad_alloc();
    while (answer.size < size_t(info.st_size)) {
        const ssize_t got = ::read(file.get(), answer.data.get() + answer.size, size_t(info.st_size) - answer.size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw AppError(systemError(QStringLiteral("无法读取文件") + path));
        if (got == 0)
            break; // the file shrank meanwhile: serve what it holds
        answer.size += size_t(got);
    }
    return answer;
}

// Request paths are taken as received.
size_t keepEscapes(void *, MHD_Connection *, char *uri)
{
    return std::strlen(uri);
}

MHD_Result queueAnswer(MHD_Connection *connection, unsigned status, CaptureFileServer::Answer answer)
{
    MHD_Response *response = MHD_create_response_from_buffer(answer.size, answer.data.get(), MHD_RESPMEM_MUST_FREE);
    if (!response)
        return MHD_NO;
    answer.data.release(); // the response frees it
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result onRequest(void *server, MHD_Connection *connection, const char *url, const char *, const char *,
                     const char *, size_t *uploadSize, void **requestState)
{
    // The first call carries the header only; a request body is ignored.
    static int headerSeen;
    if (!*requestState) {
        *requestState = &headerSeen;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const auto *self = static_cast<const CaptureFileServer *>(server);
    try {
        return queueAnswer(connection, MHD_HTTP_OK, self->answerFor(QByteArray(url)));
    } catch (const std::exception &error) {
        const auto *appError = dynamic_cast<const AppError *>(&error);
        self->log(QStringLiteral("请求处理异常！")
                  + (appError ? appError->message() : QString::fromLocal8Bit(error.what())));
    }
    return queueAnswer(connection, MHD_HTTP_NOT_FOUND, answerOf("", 0));
}

} // namespace

CaptureFileServer::CaptureFileServer(QString directory, Log log, quint16 port)
    : m_directory(std::move(directory)), m_log(std::move(log)), m_port(port)
{
}

CaptureFileServer::~CaptureFileServer()
{
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
}

void CaptureFileServer::start()
{
    if (m_daemon)
        return;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 4u, 8u);
    m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_SUPPRESS_DATE_NO_CLOCK,
                                m_port, nullptr, nullptr, &onRequest, this,
                                MHD_OPTION_THREAD_POOL_SIZE, threads,
                                MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,
                                MHD_OPTION_END);
}

CaptureFileServer::Answer CaptureFileServer::answerFor(const QByteArray &path) const
{
    const CaptureRequest request = captureRequestFor(Ansi::decode(path));
    switch (request.kind) {
    case CaptureRequest::Kind::TestAnswer:
        return answerOf(kCaptureTestAnswer, sizeof kCaptureTestAnswer - 1);
    case CaptureRequest::Kind::Invalid:
        throw AppError(request.error);
    case CaptureRequest::Kind::File:
        break;
    }
    return readRegularFile(m_directory + u'/' + request.fileName);
}
