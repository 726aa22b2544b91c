#include "LogFile.h"

#include "Places.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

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

    static QByteArray record(qint64 stamp, const QString &line)
    {
        return (LogFile::format(stamp, line) + QLatin1Char('\n')).toUtf8();
    }

    // Writes the batch in chunks of whole records, each chunk led by the
    // count of records lost before it when there is one. Past a failure the
    // rest of the batch is counted as lost.
    void writeBatch(const std::deque<Entry> &batch)
    {
        bool wrote = false;
        for (std::size_t next = 0; next < batch.size();) {
            if (!ensureOpen()) {
                m_lost += batch.size() - next;
                break;
            }
            QByteArray chunk;
            std::vector<qsizetype> ends; // where each record of the chunk ends
            const bool notice = m_lost > 0;
            if (notice) {
                chunk = record(QDateTime::currentMSecsSinceEpoch(),
                               QStringLiteral("日志文件恢复写入，此前%1行未能写入").arg(m_lost));
                ends.push_back(chunk.size());
            }
            std::size_t end = next;
            for (; end < batch.size(); ++end) {
                const QByteArray bytes = record(batch[end].stamp, batch[end].line);
                if (m_size + chunk.size() + bytes.size() > m_limits.fileBytes && m_size + chunk.size() > 0)
                    break;
                chunk += bytes;
                ends.push_back(chunk.size());
            }
            const qsizetype sent = writeSome(chunk);
            const auto whole = std::upper_bound(ends.begin(), ends.end(), sent) - ends.begin();
            const qsizetype wholeBytes = whole > 0 ? ends[whole - 1] : 0;
            if (sent < chunk.size()) {
                const int error = errno ? errno : ENOSPC; // a write of nothing sets no errno
                if (sent > wholeBytes)
                    noteCut(m_size + wholeBytes);
                m_size += wholeBytes;
                const qsizetype linesWritten = whole - (notice ? 1 : 0);
                if (notice && whole > 0)
                    m_lost = 0;
                m_lost += batch.size() - next - std::size_t(std::max<qsizetype>(linesWritten, 0));
                fail(error);
                break;
            }
            m_size += chunk.size();
            m_lost = 0;
            wrote = true;
            next = end;
            if (next < batch.size())
                rotate(); // a failure is seen at the top
        }
        if (wrote && m_fd >= 0)
            ::fdatasync(m_fd); // the batch is on disk before the writer waits again
    }

    // Bytes of `bytes` that reached the file; fewer than all on a failure,
    // with errno set by it.
    qsizetype writeSome(const QByteArray &bytes)
    {
        errno = 0;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    // A record cut off at `offset` of the current file: taken away before
    // the file is written again, if it is still the same file.
    void noteCut(qint64 offset)
    {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return;
        m_cut = Cut{offset, st.st_dev, st.st_ino};
    }

    // The file opened again after a failure: a cut-off record is removed,
    // and a file that ends inside a line (cut by another failure, a crash,
    // an editor) gets a line break, so the next record starts a line.
    bool repairEnd(const struct stat &st)
    {
        const std::optional<Cut> cut = std::exchange(m_cut, std::nullopt);
        if (cut && cut->device == st.st_dev && cut->inode == st.st_ino && m_size > cut->offset
            && ::ftruncate(m_fd, cut->offset) == 0)
            m_size = cut->offset;
        if (m_size == 0)
            return true;
        char last = 0;
        if (::pread(m_fd, &last, 1, m_size - 1) == 1 && last == '\n')
            return true;
        if (writeSome(QByteArrayLiteral("\n")) != 1) {
            fail(errno ? errno : ENOSPC);
            return false;
        }
        ++m_size;
        return true;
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
        if (!repairEnd(st))
            return false;
        m_failed = false;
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
        m_retryAt = SteadyClock::now() + std::chrono::milliseconds(m_limits.retryAfterMs);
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
    std::size_t m_lost = 0; // records not written since the last that was
    struct Cut {
        qint64 offset;
        dev_t device;
        ino_t inode;
    };
    std::optional<Cut> m_cut;
    SteadyClock::time_point m_retryAt;

    std::thread m_thread; // last: starts once everything above exists
};

// The process has one log file: every thread's lines go to the one writer.
struct TheWriter {
    std::mutex lifecycle;
    std::atomic<Writer *> writer{nullptr};
};

TheWriter &theWriter()
{
    static TheWriter one;
    return one;
}

} // namespace

QString LogFile::defaultDirectory()
{
    return Places::current().stateDir();
}

void LogFile::open(const QString &directory, std::function<void(const QString &)> report, const Limits &limits)
{
    const std::lock_guard lock(theWriter().lifecycle);
    if (theWriter().writer.load())
        return;
    try {
        // Never deleted in the program: the process ends with the writer running.
        theWriter().writer.store(new Writer(directory, report, limits), std::memory_order_release);
    } catch (const std::exception &error) {
        if (report)
            report(QStringLiteral("日志文件无法写入：%1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void LogFile::write(const QString &line) noexcept
{
    if (Writer *writer = theWriter().writer.load(std::memory_order_acquire))
        writer->push(line);
}

bool LogFile::flush(int timeoutMs)
{
    Writer *writer = theWriter().writer.load(std::memory_order_acquire);
    return !writer || writer->flush(timeoutMs);
}

void LogFile::close()
{
    const std::lock_guard lock(theWriter().lifecycle);
    delete theWriter().writer.exchange(nullptr);
}

QString LogFile::format(qint64 msecsSinceEpoch, const QString &line)
{
    QString text = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz  "));
    QString body = line;
    body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    text += body.replace(QLatin1String("\n"), QLatin1String("\n\t"));
    return text;
}
