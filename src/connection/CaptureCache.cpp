#include "CaptureCache.h"

#include <algorithm>

namespace {

std::int64_t nanoseconds(const timespec &t)
{
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

FileVersion FileVersion::of(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<QByteArray> CaptureCache::find(const QString &name, const FileVersion &version)
{
    const std::lock_guard lock(m_lock);
    for (Entry &entry : m_entries) {
        if (entry.name == name && entry.version == version) {
            entry.lastUse = ++m_uses;
            return entry.content;
        }
    }
    return std::nullopt;
}

void CaptureCache::store(const QString &name, const FileVersion &version, const QByteArray &content)
{
    if (content.size() > kMaxFileSize)
        return;
    const std::lock_guard lock(m_lock);
    auto slot = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.name == name; });
    if (slot == m_entries.end() && m_entries.size() < kEntries)
        slot = m_entries.emplace(m_entries.end());
    else if (slot == m_entries.end())
        slot = std::min_element(m_entries.begin(), m_entries.end(),
                                [](const Entry &a, const Entry &b) { return a.lastUse < b.lastUse; });
    *slot = {name, version, content, ++m_uses};
}
