#include "LogFile.h"

#include "AppPaths.h"
#include "Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
// After a failure the file is tried again now and then, not at every line.
constexpr auto kRetryAfter = std::chrono::seconds(10);

struct Entry {
    qint64 stamp;
    QString line;
};

QString errorText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

class Writer {
public:
    Writer(const QString &directory, std::function<void(const QString &)> report, const LogFile::Limits &limits)
        : m_directory(directory),
          m_path(QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(LogFile::kFileName))),
          m_report(std::move(report)),
          m_limits(limits),
          m_thread([this] { run(); })
    {
    }

    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void push(const QString &line) noexcept
    {
        try {
            std::unique_lock lock(m_mutex);
            if (qsizetype(m_queue.size()) >= m_limits.queuedLines) {
                ++m_dropped;
                return;
            }
            const bool wasEmpty = m_queue.empty();
            m_queue.push_back({QDateTime::currentMSecsSinceEpoch(), line});
            ++m_pushed;
            lock.unlock();
            if (wasEmpty) // otherwise the writer is busy and will look again
                m_wake.notify_one();
        } catch (...) {
            // Memory exhausted: the line stays in the viewer only.
        }
    }

    bool flush(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_pushed;
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= target; });
    }

private:
    void run()
    {
        for (;;) {
            std::deque<Entry> batch;
            quint64 dropped = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || !m_queue.empty() || m_dropped > 0; });
                if (m_queue.empty() && m_dropped == 0)
                    return; // stopping, nothing left
                batch.swap(m_queue);
                dropped = std::exchange(m_dropped, 0);
            }
            const std::size_t lines = batch.size();
            if (dropped > 0)
                batch.push_back({QDateTime::currentMSecsSinceEpoch(),
                                 QStringLiteral("日志文件写入跟不上，丢弃了%1行").arg(dropped)});
            try {
                writeBatch(batch);
            } catch (...) {
                // Memory exhausted while formatting: these lines stay in the viewer only.
            }
            {
                const std::lock_guard lock(m_mutex);
                m_done += lines;
            }
            m_idle.notify_all();
        }
    }

    void writeBatch(const std::deque<Entry> &batch)
    {
        QByteArray chunk;
        for (const Entry &entry : batch) {
            const QByteArray bytes = (LogFile::format(entry.stamp, entry.line) + QLatin1Char('\n')).toUtf8();
            if (!ensureOpen())
                return; // dropped; the viewer has them
            if (m_size + chunk.size() + bytes.size() > m_limits.fileBytes && m_size + chunk.size() > 0) {
                if (!writeAll(chunk) || !rotate())
                    return;
                chunk.clear();
            }
            chunk += bytes;
        }
        if (!chunk.isEmpty() && writeAll(chunk))
            ::fdatasync(m_fd); // the batch is on disk before the writer waits again
    }

    bool ensureOpen()
    {
        if (m_fd >= 0)
            return true;
        if (m_failed && SteadyClock::now() < m_retryAt)
            return false;
        // A directory made here is the account's own; one that exists keeps its mode.
        QDir().mkpath(QFileInfo(m_directory).path());
        ::mkdir(QFile::encodeName(m_directory).constData(), 0700);
        m_fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            fail(errno);
            return false;
        }
        m_size = st.st_size;
        m_failed = false;
        return true;
    }

    bool writeAll(const QByteArray &bytes)
    {
        errno = 0;
        if (!Files::writeAll(m_fd, bytes)) {
            fail(errno ? errno : ENOSPC); // a write of nothing sets no errno
            return false;
        }
        m_size += bytes.size();
        return true;
    }

    // tellarion.log becomes tellarion.log.1, .1 becomes .2, ...; the last one is replaced.
    bool rotate()
    {
        ::close(m_fd);
        m_fd = -1;
        const auto numbered = [this](int n) { return m_path + '.' + QByteArray::number(n); };
        for (int n = m_limits.keptFiles; n >= 2; --n)
            ::rename(numbered(n - 1).constData(), numbered(n).constData());
        const bool moved = m_limits.keptFiles > 0 ? ::rename(m_path.constData(), numbered(1).constData()) == 0
                                                  : ::unlink(m_path.constData()) == 0;
        if (!moved) {
            fail(errno);
            return false;
        }
        return ensureOpen();
    }

    void fail(int error)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_failed = true;
        m_retryAt = SteadyClock::now() + kRetryAfter;
        if (m_reported || !m_report)
            return;
        m_reported = true;
        try {
            m_report(QStringLiteral("日志文件无法写入：%1（%2）").arg(QFile::decodeName(m_path), errorText(error)));
        } catch (...) {
            // Reporting must not end the writer.
        }
    }

    const QString m_directory;
    const QByteArray m_path;
    const std::function<void(const QString &)> m_report;
    const LogFile::Limits m_limits;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    quint64 m_dropped = 0;
    quint64 m_pushed = 0;
    quint64 m_done = 0;
    bool m_stop = false;

    // The writer thread's own.
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_failed = false;
    bool m_reported = false;
    SteadyClock::time_point m_retryAt;

    std::thread m_thread; // last: starts once everything above exists
};

std::mutex g_lifecycle;
std::atomic<Writer *> g_writer{nullptr};

} // namespace

QString LogFile::defaultDirectory()
{
    return AppPaths::userStateDir();
}

void LogFile::open(const QString &directory, std::function<void(const QString &)> report, const Limits &limits)
{
    const std::lock_guard lock(g_lifecycle);
    if (g_writer.load())
        return;
    try {
        // Never deleted in the program: the process ends with the writer running.
        g_writer.store(new Writer(directory, report, limits), std::memory_order_release);
    } catch (const std::exception &error) {
        if (report)
            report(QStringLiteral("日志文件无法写入：%1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void LogFile::write(const QString &line) noexcept
{
    if (Writer *writer = g_writer.load(std::memory_order_acquire))
        writer->push(line);
}

bool LogFile::flush(int timeoutMs)
{
    Writer *writer = g_writer.load(std::memory_order_acquire);
    return !writer || writer->flush(timeoutMs);
}

void LogFile::close()
{
    const std::lock_guard lock(g_lifecycle);
    delete g_writer.exchange(nullptr);
}

QString LogFile::format(qint64 msecsSinceEpoch, const QString &line)
{
    QString text = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz  "));
    QString body = line;
    body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    text += body.replace(QLatin1String("\n"), QLatin1String("\n\t"));
    return text;
}
