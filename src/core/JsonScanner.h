#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading JSON that a server sent, whatever it holds: first find where a
// value ends, byte by byte, then hand a repaired copy of exactly that value
// to the strict reader. Nothing here recurses or looks at a byte twice.
namespace Json {

// Arrays and objects nested deeper than this are refused: server answers
// need a handful of levels, and the strict reader's writer recurses.
inline constexpr int kMaxDepth = 64;

// Follows one JSON value through text that may arrive in pieces; its state
// is kept between calls. Checks the grammar and the nesting depth and builds
// nothing. Strings are taken leniently: raw control characters and any
// other bytes pass (repaired() mends them).
class Scanner {
public:
    enum class State : std::uint8_t { Scanning, Complete, Failed };

    // Positions are byte offsets from the value's first byte.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // Scans text[from, size). Returns where it stopped: one past the value's
    // last byte (Complete), the byte that cannot belong to the value
    // (Failed), or text.size() (Scanning: more is needed).
    std::size_t scan(std::string_view text, std::size_t from = 0);
    // The input has ended: a number at the top level ends with it.
    void finish();
    // Ready for a new value, as a new scanner would be.
    void reset();

    State state() const { return m_state; }
    // Bytes of the value scanned so far (up to where scan() stopped).
    std::size_t consumed() const { return m_consumed; }
    // Where the scan failed, as an offset from the value's first byte.
    std::size_t failedAt() const { return m_consumed; }
    // The outermost of the first whole objects with an "action" key found
    // nested inside the value: a message a broken value may have swallowed.
    std::optional<Range> nestedMessage() const { return m_nested; }

private:
    enum class Mode : std::uint8_t {
        Value,        // a value must begin
        ValueOrClose, // just after "["
        KeyOrClose,   // just after "{"
        Key,          // after "," in an object
        Colon,
        CommaOrClose,
        String,
        Escape,
        Unicode,
        Number,
        Literal,
    };
    enum class Number : std::uint8_t { Minus, Zero, Int, Dot, Fraction, Exponent, ExponentSign, ExponentInt };
    // No initialisers: a scanner is made for every "{" of a garbage flood.
    struct Frame {
        std::size_t begin;
        bool object;
        bool hasAction;
    };

    bool step(char c, std::size_t at); // false: the byte was not taken
    void valueDone();
    bool open(bool object, std::size_t at);
    bool close(bool object, std::size_t at);
    bool startValue(char c, std::size_t at);
    bool numberStep(char c);

    State m_state = State::Scanning;
    Mode m_mode = Mode::Value;
    Number m_number = Number::Minus;
    bool m_inKey = false;
    int m_keyMatched = 0; // bytes of "action" matched by the key so far; -1: another key
    int m_hexLeft = 0;
    const char *m_literal = nullptr;
    std::size_t m_consumed = 0;
    Frame m_frames[kMaxDepth];
    int m_depth = 0;
    std::optional<Range> m_nested;
};

// A copy of a scanned value that the strict reader accepts: raw control
// characters in strings escaped, bytes that are not UTF-8 and lone surrogate
// escapes replaced by U+FFFD, numbers that no number type holds (beyond the
// range of a double, or integers beyond 64 bits, which the reader would
// round) kept as strings of their text. `unfitNumbers`, when given, gets the
// places of those strings among all string tokens of the copy, keys
// included, counted from 0 in the order of the text.
std::string repaired(std::string_view value, std::vector<std::size_t> *unfitNumbers = nullptr);

} // namespace Json
