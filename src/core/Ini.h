#pragma once

#include <QString>

// pro_config.ini beside the executable: every call opens, reads or writes,
// and closes; nothing is cached. writeini throws AppError
// ("Unable to write to <path>") when the file system refuses.
QString readini(const QString &section, const QString &key);
void writeini(const QString &section, const QString &key, const QString &value);

namespace Ini {
inline constexpr int kMaxValueLength = 2047;

// The same semantics on an explicit file; the two functions above use these
// with AppPaths::configFile(). No protection of secrets at this level.
QString readValue(const QString &filePath, const QString &section, const QString &key);
void writeValue(const QString &filePath, const QString &section, const QString &key,
                const QString &value);

bool isProtectedKey(const QString &section, const QString &key);
} // namespace Ini
