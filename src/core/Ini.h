#pragma once

#include <QString>

// The program's pro_config.ini: every call opens, reads or writes, and
// closes; nothing is cached. writeini throws AppError ("Unable to write to
// <path>", the last place tried) when no place can be written.
//
// Where: the file beside the executable while this account may replace it
// (a portable or home install). Otherwise reads come from the account's own
// copy (AppPaths::userConfigFile()) where one exists, else from the file
// beside the executable; writes go to that copy where it exists, else into
// the installation's file in place where only the file is writable, else
// into a new copy made from the installation's file.
QString readini(const QString &section, const QString &key);
void writeini(const QString &section, const QString &key, const QString &value);

namespace Ini {
inline constexpr int kMaxValueLength = 2047;

// How a file's bytes are read and written. UTF-16LE after its byte-order
// mark; UTF-8 after its mark, or without one where the whole file is valid
// UTF-8 and holds a byte outside ASCII; everything else (pure ASCII, new
// files) in the legacy code page, GBK. The GBK bytes of the sections the
// program reads are never valid UTF-8, so a file in which GBK finds them
// stays GBK.
enum class Encoding { Gbk, Utf8, Utf8WithBom, Utf16le };
Encoding detectEncoding(const QByteArray &fileBytes);

// The same semantics on an explicit file; the two functions above use these
// with the place described there. No protection of secrets at this level.
// Writers of one file are serialised across processes.
QString readValue(const QString &filePath, const QString &section, const QString &key);
void writeValue(const QString &filePath, const QString &section, const QString &key,
                const QString &value);

QString configFileToRead();
void writeConfigValue(const QString &section, const QString &key, const QString &value);

// At start-up, once the log file is started: removes the temporary files
// that killed writers of ours left, finishes or undoes an in-place write that
// was cut off, and puts the refusals of files said so far into the log file.
void cleanUpAfterInterruptedWrites();

bool isProtectedKey(const QString &section, const QString &key);
} // namespace Ini
