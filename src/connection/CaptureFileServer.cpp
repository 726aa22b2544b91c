#include "CaptureFileServer.h"

#include "Ansi.h"
#include "AppError.h"
#include "MicroHttpdLibrary.h"
#include "Tools.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

using Answer = CaptureFileServer::Answer;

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
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString systemError(const QString &what)
{
    return what + QStringLiteral("：") + QString::fromLocal8Bit(std::strerror(errno));
}

Answer shared(const MicroHttpdLibrary &mhd, MHD_Response *response)
{
    if (!response)
        throw std::bad_alloc();
    return {response, mhd.destroy_response};
}

// Request paths are taken as received.
size_t keepEscapes(void *, MHD_Connection *, char *uri)
{
    return std::strlen(uri);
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
        const Answer answer = self->answerFor(QByteArray::fromRawData(url, qsizetype(std::strlen(url))));
        return self->mhd().queue_response(connection, MHD_HTTP_OK, answer.get());
    } catch (const std::exception &error) {
        self->log(QStringLiteral("请求处理异常！") + describeException(error));
    }
    return self->mhd().queue_response(connection, MHD_HTTP_NOT_FOUND, self->notFound());
}

// Each connection keeps at most about one segment of unsent data in the
// kernel: the worker thread hands over the rest as the peer takes it,
// rather than the peer's acknowledgements sending it from a long queue on
// the peer's time, and thousands of slow readers hold little kernel
// memory. The bound stays above the largest segment (loopback's, 64 KB
// less headers), or a corked tail would wait for the kernel's 200 ms flush.
void onConnection(void *server, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code)
{
    if (code != MHD_CONNECTION_NOTIFY_STARTED)
        return;
    constexpr int kUnsentBytes = 64 * 1024;
    const MicroHttpdLibrary &mhd = static_cast<CaptureFileServer *>(server)->mhd();
    if (const MHD_ConnectionInfo *info = mhd.get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBytes, sizeof kUnsentBytes);
}

// Every connection takes a file descriptor, and the rest of the program
// keeps kReservedFiles for itself: the soft limit is raised as far as the
// hard one allows (nothing in the process waits on descriptors with
// select()), and the connection limit is what then fits.
unsigned connectionBudget(unsigned wanted)
{
    constexpr rlim_t kReservedFiles = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted / 4;
    const rlim_t needed = wanted + kReservedFiles;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return wanted;
    return unsigned(std::max<rlim_t>(limit.rlim_cur / 2, 64));
}

// The kernel does the sending, so a worker for each processor this process
// may run on keeps them all busy; two at least, so that one waiting for a
// file to come from disk does not hold up every connection.
unsigned workerThreadCount()
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cpus = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable)
                                                                        : int(std::thread::hardware_concurrency());
    return unsigned(std::clamp(cpus, 2, CaptureFileServer::kMaxWorkerThreads));
}

} // namespace

CaptureFileServer::CaptureFileServer(QString directory, Log log, quint16 port)
    : m_directory(std::move(directory)), m_log(std::move(log)), m_port(port)
{
}

CaptureFileServer::~CaptureFileServer()
{
    if (m_daemon)
        m_mhd->stop_daemon(m_daemon);
}

void CaptureFileServer::start()
{
    if (m_daemon)
        return;
    try {
        m_mhd = &microHttpdLibrary();
    } catch (const AppError &) {
        return; // stays stopped, as when the port is taken; the library's failure is logged
    }
    if (!m_testAnswer) {
        m_testAnswer = shared(*m_mhd, m_mhd->create_response_from_buffer(sizeof kCaptureTestAnswer - 1,
                                                                        const_cast<char *>(kCaptureTestAnswer),
                                                                        MHD_RESPMEM_PERSISTENT));
        m_notFound = shared(*m_mhd, m_mhd->create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT));
    }
    m_workerThreads = workerThreadCount();
    m_connectionLimit = connectionBudget(kMaxConnections);
    // The library clears a connection's whole memory pool at each request:
    // a small pool keeps that cheap, and still holds a display's request
    // head several times over.
    constexpr size_t kConnectionMemory = 8 * 1024;
    m_daemon = m_mhd->start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_SUPPRESS_DATE_NO_CLOCK,
                                m_port, nullptr, nullptr, &onRequest, this,
                                MHD_OPTION_THREAD_POOL_SIZE, m_workerThreads,
                                MHD_OPTION_CONNECTION_LIMIT, m_connectionLimit,
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, connectionsPerPeer(),
                                MHD_OPTION_CONNECTION_TIMEOUT, unsigned(m_idleTimeout.count()),
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                                MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,
                                MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this,
                                MHD_OPTION_END);
}

CaptureFileServer::Answer CaptureFileServer::answerFor(const QByteArray &path)
{
    const CaptureRequest request = captureRequestFor(Ansi::decode(path));
    switch (request.kind) {
    case CaptureRequest::Kind::TestAnswer:
        return m_testAnswer;
    case CaptureRequest::Kind::Invalid:
        throw AppError(request.error);
    case CaptureRequest::Kind::File:
        break;
    }
    return fileAnswer(request.fileName);
}

// Never follows a symbolic link and serves only regular files, so nothing
// outside the directory is reachable; a FIFO does not block the opening.
// The name is looked up anew at each request and the answer is sent from
// an open file by the kernel, without a copy: a file renamed into place is
// served whole, old or new, and one written again in place as it then
// stands. While the name stands for the same file at the same size, the
// file is kept open for the next requests: sent from the same open file,
// the answer is what a new opening would send.
CaptureFileServer::Answer CaptureFileServer::fileAnswer(const QString &name)
{
    const QString path = m_directory + u'/' + name;
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(nativePath.constData(), &named) != 0) {
        const QString error = systemError(QStringLiteral("无法打开文件") + path);
        forget(name);
        throw AppError(error);
    }
    if (!S_ISREG(named.st_mode)) {
        forget(name);
        throw AppError(QStringLiteral("不是普通文件：") + path);
    }
    if (Answer kept = keptAnswer(name, {named.st_dev, named.st_ino, named.st_size}))
        return kept;

    FileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw AppError(systemError(QStringLiteral("无法打开文件") + path));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw AppError(systemError(QStringLiteral("无法读取文件") + path));
    if (!S_ISREG(info.st_mode))
        throw AppError(QStringLiteral("不是普通文件：") + path);
    // Non-blocking mode changes nothing for a regular file.
    MHD_Response *response = m_mhd->create_response_from_fd64(std::uint64_t(info.st_size), file.get());
    if (!response)
        throw std::bad_alloc();
    file.release(); // the answer closes it
    const Answer answer = shared(*m_mhd, response);
    keep(name, {info.st_dev, info.st_ino, info.st_size}, answer);
    return answer;
}

CaptureFileServer::Answer CaptureFileServer::keptAnswer(const QString &name, const FileIdentity &identity)
{
    const std::thread::id worker = std::this_thread::get_id();
    const std::lock_guard lock(m_keptLock);
    for (const KeptFile &kept : m_kept) {
        if (kept.name != name)
            continue;
        if (kept.identity != identity)
            return {};
        for (const auto &[thread, answer] : kept.answers) {
            if (thread == worker)
                return answer;
        }
        return {};
    }
    return {};
}

void CaptureFileServer::keep(const QString &name, const FileIdentity &identity, const Answer &answer)
{
    const std::thread::id worker = std::this_thread::get_id();
    const std::lock_guard lock(m_keptLock);
    auto kept = std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptFile &k) { return k.name == name; });
    if (kept != m_kept.end() && kept->identity != identity) {
        m_kept.erase(kept);
        kept = m_kept.end();
    }
    if (kept == m_kept.end()) {
        // A new file is the time to let go of kept ones that have been
        // removed or replaced since, which may never be asked for again.
        std::erase_if(m_kept, [this](const KeptFile &k) {
            struct stat now {};
            return ::lstat(QFile::encodeName(m_directory + u'/' + k.name).constData(), &now) != 0
                || !S_ISREG(now.st_mode) || FileIdentity{now.st_dev, now.st_ino, now.st_size} != k.identity;
        });
        if (m_kept.size() >= kKeptFiles)
            m_kept.pop_front();
        kept = m_kept.insert(m_kept.end(), KeptFile{name, identity, {}});
    }
    std::erase_if(kept->answers, [&](const auto &entry) { return entry.first == worker; });
    // More threads than a start has are left over from an earlier start.
    if (kept->answers.size() >= size_t(kMaxWorkerThreads))
        kept->answers.erase(kept->answers.begin());
    kept->answers.emplace_back(worker, answer);
}

// A file gone from its name is let go of at once, so that its disk space
// is not held.
void CaptureFileServer::forget(const QString &name)
{
    const std::lock_guard lock(m_keptLock);
    std::erase_if(m_kept, [&](const KeptFile &kept) { return kept.name == name; });
}
