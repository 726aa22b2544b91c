#include "Json.h"

#include "JsonScanner.h"

#include <cstdint>
#include <vector>

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The subtype that marks a number's text among binary values, which JSON
// text never yields.
constexpr std::uint8_t kUnfitNumber = 0x4E;

Json::Value unfitNumber(const std::string &text)
{
    return Json::Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kUnfitNumber);
}
std::string unfitText(const Json::Value &value)
{
    const auto &bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// A copy to write out, unfit numbers in it as strings of their text (as the
// strict reader would take them); nesting is bounded, so is the recursion.
Json::Value writable(const Json::Value &value)
{
    if (Json::isUnfitNumber(value))
        return unfitText(value);
    if (!value.is_structured())
        return value;
    Json::Value copy = value;
    for (auto &element : copy)
        element = writable(element);
    return copy;
}

} // namespace

std::optional<Json::Value> Json::parseFirst(const QByteArray &text)
{
    const std::string_view all(text.constData(), std::size_t(text.size()));
    std::size_t at = all.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (at < all.size() && isSpace(all[at]))
        ++at;
    Scanner scanner;
    scanner.scan(all, at);
    scanner.finish();
    if (scanner.state() != Scanner::State::Complete)
        return std::nullopt;
    return parseScanned(all.substr(at, scanner.consumed()));
}

std::optional<Json::Value> Json::parseScanned(std::string_view value)
{
    std::vector<std::size_t> unfit;
    const std::string text = repaired(value, &unfit);
    if (unfit.empty()) {
        Value parsed = Value::parse(text, nullptr, false);
        if (parsed.is_discarded())
            return std::nullopt;
        return parsed;
    }
    // The strings that stand for numbers turn back into numbers' texts.
    std::size_t strings = 0;
    std::size_t next = 0;
    const Value::parser_callback_t restore = [&](int, Value::parse_event_t event, Value &parsed) {
        const bool isValue = event == Value::parse_event_t::value && parsed.is_string();
        if (event != Value::parse_event_t::key && !isValue)
            return true;
        const std::size_t ordinal = strings++;
        if (isValue && next < unfit.size() && unfit[next] == ordinal) {
            ++next;
            parsed = unfitNumber(parsed.get_ref<const std::string &>());
        }
        return true;
    };
    Value parsed = Value::parse(text, restore, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

bool Json::isUnfitNumber(const Value &value)
{
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kUnfitNumber;
}

bool Json::truth(const Value &value)
{
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return false;
    case Value::value_t::boolean:
        return value.get<bool>();
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return value.get<double>() != 0.0;
    case Value::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    default:
        return true; // objects, arrays, binary
    }
}

bool Json::truth(const Value &object, const char *member)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(member);
    return it != object.end() && truth(*it);
}

QString Json::text(const Value &object, const char *member)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (isUnfitNumber(*it))
        return QString::fromStdString(unfitText(*it));
    // Nesting is bounded when parsing, so writing it back is too.
    return QString::fromStdString(writable(*it).dump(-1, ' ', false, Value::error_handler_t::replace));
}

QString Json::excerpt(std::string_view raw)
{
    // Four bytes at most per character; a character cut at the end shows as U+FFFD.
    const std::size_t bytes = std::min(raw.size(), std::size_t(kExcerptChars) * 4);
    return excerpt(QString::fromUtf8(raw.data(), qsizetype(bytes)));
}

QString Json::excerpt(const QString &text)
{
    QString shown = text.left(kExcerptChars);
    for (QChar &c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return shown;
}
