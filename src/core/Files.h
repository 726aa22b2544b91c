#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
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

// Makes `path` (and its parents, where asked) and leaves it a directory of
// this account with mode 0700. False when it is someone else's or cannot be
// made.
bool makePrivateDirectory(const QString &path, bool withParents = true);

// The directory part of a native path ("/" for a file at the root).
QByteArray parentOf(const QByteArray &path);

} // namespace Files
