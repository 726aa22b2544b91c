// The JSON helpers: the first value of any text, every member read the ways
// the client reads them; the scanner gives the same verdict however the
// text is split, and a value it calls complete is one the reader takes.
#include "Json.h"
#include "JsonScanner.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct Verdict {
    Json::Scanner::State state;
    std::size_t stop;
    std::size_t consumed;
    std::optional<Json::Scanner::Range> nested;
};

Verdict scanInTwo(std::string_view text, std::size_t at)
{
    Json::Scanner scanner;
    std::size_t stop = scanner.scan(text.substr(0, at));
    if (scanner.state() == Json::Scanner::State::Scanning)
        stop = at + scanner.scan(text.substr(at));
    return {scanner.state(), stop, scanner.consumed(), scanner.nestedMessage()};
}

bool same(const Verdict &a, const Verdict &b)
{
    const bool nestedSame = a.nested.has_value() == b.nested.has_value()
        && (!a.nested || (a.nested->begin == b.nested->begin && a.nested->end == b.nested->end));
    return a.state == b.state && a.stop == b.stop && a.consumed == b.consumed && nestedSame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<Json::Value> value = Json::parseFirst(input)) {
        (void)Json::truth(*value);
        if (value->is_object())
            for (const auto &[key, member] : value->items()) {
                (void)Json::text(*value, key.c_str());
                (void)Json::truth(*value, key.c_str());
            }
    }
    (void)Json::excerpt(std::string_view(input.constData(), std::size_t(input.size())));

    const std::string_view text(input.constData(), std::size_t(input.size()));
    const Verdict whole = scanInTwo(text, text.size());
    if (!same(whole, scanInTwo(text, size ? data[0] % (size + 1) : 0)) || !same(whole, scanInTwo(text, size / 2)))
        std::abort();
    if (whole.state == Json::Scanner::State::Complete && !Json::parseScanned(text.substr(0, whole.consumed)))
        std::abort();
    return 0;
}
