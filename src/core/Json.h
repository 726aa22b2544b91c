#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Lenient reading of server answers: only the first complete JSON value of
// a text counts, a missing member reads as empty text or false. Whatever a
// server sends, reading it never fails worse than "no value": nesting is
// bounded, and a string that is not clean UTF-8 or holds raw control
// characters is read as well as it can be.
namespace Json {
using Value = nlohmann::json;

// The first complete JSON value in `text` (a byte-order mark and leading
// white space skipped, anything after it ignored); nullopt when there is none.
std::optional<Value> parseFirst(const QByteArray &text);
// A value whose extent a Json::Scanner found complete.
std::optional<Value> parseScanned(std::string_view value);

// A number that no number type holds (an integer beyond 64 bits, anything
// beyond a double) is kept as its text in a value of its own kind, so that
// a reader of numbers can tell it from a string and from a number that fits.
bool isUnfitNumber(const Value &value);

// Flag truth: missing, null, false, 0 and "" are false; everything else true.
bool truth(const Value &object, const char *member);
bool truth(const Value &value);
// A member as text: strings as they are, numbers and booleans in their JSON
// form (an unfit number as it was sent), missing or null as the empty text.
QString text(const Value &object, const char *member);

// Raw text a server sent, cut short for a log line or an error description:
// at most kExcerptChars characters, control characters shown as spaces.
inline constexpr qsizetype kExcerptChars = 200;
QString excerpt(std::string_view raw);
QString excerpt(const QString &text);
} // namespace Json
