#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The INI text format on a file's bytes, with no file behind it: how a value
// is found, how one is changed so that every other line stays byte for byte,
// and which encoding the bytes are in.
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

// Section and key names match with ASCII letters in either case, nothing else folded.
bool namesMatch(const QString &a, const QString &b);

// The value as a read finds it: white space around it and one pair of
// matching quotation marks dropped, at most kMaxValueLength characters.
// Empty where the section or the key is missing.
QString valueIn(const QByteArray &content, const QString &section, const QString &key);

// Every value as the reads find it: only the first section of a name counts,
// and in it the first key of a name. In the file's order.
struct Entry {
    QString section, key, value;
};
QList<Entry> entriesIn(const QByteArray &content);

// The content with the one key set (the section and the key added where
// missing), in the content's encoding and line ending; nullopt when the value
// would not read back as written.
std::optional<QByteArray> withValue(QByteArray content, const QString &section, const QString &key,
                                    const QString &value);
} // namespace Ini
