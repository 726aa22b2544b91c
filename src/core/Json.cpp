#include "Json.h"

#include <sstream>

std::optional<Json::Value> Json::parseFirst(const QByteArray &text)
{
    // Stream extraction parses one value and leaves whatever follows it.
    std::istringstream in(text.toStdString());
    Value value;
    try {
        in >> value;
    } catch (const Value::exception &) {
        return std::nullopt;
    }
    return value;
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
    return QString::fromStdString(it->dump());
}
