#include "CaptureFileServer.h"

#include "Ansi.h"
#include "AppError.h"
#include "Tools.h"

#include <QFile>

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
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

// File stamps come from a coarse clock, and some file systems keep no more
// than whole or double seconds: a file written again within that step may
// keep its stamps. Content is kept for later requests only when the stamps
// it was read with lie further back than that.
constexpr std::int64_t kSettledNs = 2'000'000'000;

std::int64_t coarseWallClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct stat statusOf(int fd, const QString &path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw AppError(systemError(QStringLiteral("无法读取文件") + path));
    return info;
}

QByteArray readWhole(int fd, qsizetype size, const QString &path)
{
    QByteArray content(size, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, content.data() + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw AppError(systemError(QStringLiteral("无法读取文件") + path));
        if (n == 0)
            break; // the file shrank meanwhile: serve what it holds
        got += n;
    }
    content.truncate(got);
    return content;
}

// Request paths are taken as received.
size_t keepEscapes(void *, MHD_Connection *, char *uri)
{
    return std::strlen(uri);
}

void releaseBody(void *body)
{
    delete static_cast<QByteArray *>(body);
}

// The response holds a reference to the body, which may be shared with the
// cache, until the library has sent it.
MHD_Result queueAnswer(MHD_Connection *connection, unsigned status, const QByteArray &body)
{
    auto *held = new QByteArray(body);
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(held->size()), const_cast<char *>(held->constData()), &releaseBody, held);
    if (!response) {
        delete held;
        return MHD_NO;
    }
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
    auto *self = static_cast<CaptureFileServer *>(server);
    try {
        return queueAnswer(connection, MHD_HTTP_OK, self->answerFor(QByteArray(url)));
    } catch (const std::exception &error) {
        self->log(QStringLiteral("请求处理异常！") + describeException(error));
    }
    return queueAnswer(connection, MHD_HTTP_NOT_FOUND, QByteArray());
}

} // namespace

CaptureFileServer::CaptureFileServer(QString directory, Log log, quint16 port)
    : m_directory(std::move(directory)), m_log(std::move(log)), m_port(port), m_now(&coarseWallClock)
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

QByteArray CaptureFileServer::answerFor(const QByteArray &path)
{
    const CaptureRequest request = captureRequestFor(Ansi::decode(path));
    switch (request.kind) {
    case CaptureRequest::Kind::TestAnswer:
        return QByteArray::fromRawData(kCaptureTestAnswer, sizeof kCaptureTestAnswer - 1);
    case CaptureRequest::Kind::Invalid:
        throw AppError(request.error);
    case CaptureRequest::Kind::File:
        break;
    }
    return fileContent(request.fileName);
}

// Never follows a symbolic link and reads only regular files, so nothing
// outside the directory is reachable; a FIFO does not block the opening.
// The name is opened anew at each request, so the answer is what lies under
// it now; the cache saves only the reading of a version already read.
QByteArray CaptureFileServer::fileContent(const QString &name)
{
    const QString path = m_directory + u'/' + name;
    const FileDescriptor file(::open(QFile::encodeName(path).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw AppError(systemError(QStringLiteral("无法打开文件") + path));
    const std::int64_t checkedAt = m_now(); // before the stamps are read
    const struct stat info = statusOf(file.get(), path);
    if (!S_ISREG(info.st_mode))
        throw AppError(QStringLiteral("不是普通文件：") + path);
    const FileVersion version = FileVersion::of(info);
    if (std::optional<QByteArray> kept = m_cache.find(name, version))
        return *std::move(kept);

    QByteArray content = readWhole(file.get(), qsizetype(info.st_size), path);
    const bool settled = version.changedNs + kSettledNs <= checkedAt;
    if (settled && FileVersion::of(statusOf(file.get(), path)) == version)
        m_cache.store(name, version, content);
    return content;
}
