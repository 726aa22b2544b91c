#pragma once

#include <QString>
#include <optional>

// Protection of stored secrets for the current user: libsodium secretbox
// with a random per-user key kept in the user's data directory. A key file
// that is not a private regular file of this account of the right length is
// renamed aside (one log line) and a new key made.
namespace Secrets {
inline constexpr auto kPrefix = "enc1:";

bool isProtected(const QString &stored);
// Throws AppError when the key cannot be created or read.
QString protect(const QString &clear);
// nullopt when the text cannot be opened (another user's key, damaged text).
std::optional<QString> unprotect(const QString &stored);

QString keyFilePath(); // $XDG_DATA_HOME/tellarion/secret.key
} // namespace Secrets
