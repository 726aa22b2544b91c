#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Lenient reading of server answers: only the first complete JSON value of
// a text counts, a missing member reads as empty text or false.
namespace Json {
using Value = nlohmann::json;

// The first complete JSON value in `text` (leading white space skipped,
// anything after it ignored); nullopt when there is none.
std::optional<Value> parseFirst(const QByteArray &text);

// Flag truth: missing, null, false, 0 and "" are false; everything else true.
bool truth(const Value &object, const char *member);
bool truth(const Value &value);
// A member as text: strings as they are, numbers and booleans in their JSON
// form, missing or null as the empty text.
QString text(const Value &object, const char *member);
} // namespace Json
