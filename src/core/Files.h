#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// Small POSIX file operations shared by the configuration, the secret key
// and the single-instance lock.
namespace Files {

// An exclusive advisory lock (flock) on a file or directory, waited for at
// most `timeoutMs`, held until destruction. A directory can be locked by
// every account that may read it, and a lock on it survives the renames
// that replace the files inside.
class Lock {
public:
    explicit Lock(const QByteArray &path, int timeoutMs = 10000);
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    ~Lock();
    bool opened() const { return m_fd >= 0; }
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

bool writeAll(int fd, QByteArrayView data);
bool pwriteAll(int fd, QByteArrayView data, off_t offset);
// The whole content of an open file, read from its start; nullopt on error.
std::optional<QByteArray> readAll(int fd);
// The same, but nullopt also when the file holds more than `limit` bytes.
std::optional<QByteArray> readAll(int fd, qint64 limit);

// Files the program reads (its configuration, pictures, sound) are taken
// only when they are regular files of at most this size: a FIFO, a device or
// a huge file must neither block nor exhaust the program.
inline constexpr qint64 kMaxInputFileSize = 16 * 1024 * 1024;

enum class Refusal { None, Missing, NotRegular, TooLarge, Unreadable };

// Opens `path` (links followed) with `flags` | O_NONBLOCK | O_CLOEXEC and
// returns the descriptor of a regular file of at most `limit` bytes, else -1
// with the reason. The non-blocking flag is cleared again on success.
int openRegular(const QByteArray &path, int flags, qint64 limit, Refusal *why);

// Reads a file the program takes as input; nullopt when it is missing or
// refused. A refusal is logged once per file and reason in the process.
std::optional<QByteArray> readInputFile(const QString &path, qint64 limit = kMaxInputFileSize);
// The same check without reading: true for a usable input file.
bool isUsableInputFile(const QString &path, qint64 limit = kMaxInputFileSize);
// The log line of a refusal (once per file and reason), for callers that open
// files themselves.
void logRefusal(const QString &path, Refusal why, qint64 limit = kMaxInputFileSize);
// Refusals said before the log file started (the first reads of the
// configuration come earlier), into the file alone.
void writeRefusalsToLogFile();

// Makes `path` (and its parents, where asked) and leaves it a directory of
// this account with mode 0700. False when it is someone else's or cannot be
// made.
bool makePrivateDirectory(const QString &path, bool withParents = true);

// The directory part of a native path ("/" for a file at the root).
QByteArray parentOf(const QByteArray &path);

// The native path of the file a link leads to (a link stays a link: its
// target is what is written); the path itself where it leads nowhere.
QByteArray resolvedPath(const QString &path);
// True where something (a file, a link, anything) is at `path`.
bool exists(const QString &path);

// access() asks the kernel itself, so root is refused only where the file
// system says no (read-only mount, immutable directory).
bool mayWriteDirectory(const QByteArray &dir);
// A regular file this account may write; a read-only file stays untouched,
// also for root, who passes access().
bool mayWriteFile(const QByteArray &path, const struct stat &st);

// How this account may change the file at `path`: replace it (its directory
// is writable and the new file keeps the old one's owner), rewrite it in
// place (only the file is writable), or not at all. A missing file may be
// made where its directory is writable.
enum class Access { Replace, InPlace, None };
Access accessOf(const QByteArray &path);

} // namespace Files
