#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>

// What tells one state of a file from another: which file it is (device
// and inode, so a file renamed into place is another one) and its size and
// stamps. The change time cannot be set from outside, so any write leaves
// it changed as long as the clock has moved on since the last one.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    static FileVersion of(const struct stat &info);
    bool operator==(const FileVersion &) const = default;
};

// The content of a few recently served files, each kept with the version
// it was read from. Shared by all worker threads; the content handed out
// is shared, never copied.
class CaptureCache {
public:
    static constexpr std::size_t kEntries = 4;
    static constexpr qsizetype kMaxFileSize = 8 << 20;

    std::optional<QByteArray> find(const QString &name, const FileVersion &version);
    void store(const QString &name, const FileVersion &version, const QByteArray &content);

private:
    struct Entry {
        QString name;
        FileVersion version;
        QByteArray content;
        std::uint64_t lastUse = 0;
    };

    std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::uint64_t m_uses = 0;
};
