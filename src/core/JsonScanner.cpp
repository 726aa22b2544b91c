/*
 * Recognises one JSON value with a state machine, then rewrites that value so that a strict parser
 * accepts it. scan() feeds bytes to step(), where m_mode says what may come next and m_frames
 * holds the open containers in place of recursion; all of it survives between calls, so a value
 * may be cut anywhere. A caller scans piece by piece, calls finish() when the input ends, and
 * calls reset() before the next value. repaired() checks no grammar itself: it relies on being
 * handed a value that the scanner found complete.
 */
#include "JsonScanner.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

// JSON's own four white space characters; std::isspace would also take vertical tab and form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::string_view kAction = "action";

} // namespace

namespace Json {

// ---- Scanner ----

std::size_t Scanner::scan(std::string_view text, std::size_t from)
{
    // i indexes this piece of text, while m_consumed counts over all pieces since reset(); both
    // must advance together, or the offsets in the frames and in m_nested go wrong.
    std::size_t i = from;
    while (m_state == State::Scanning && i < text.size()) {
        // Keys are left to step(), which has to compare each of their bytes with kAction.
        if (m_mode == Mode::String && !m_inKey) {
            // The body of a string needs no look at each byte.
            const std::size_t special = text.find_first_of("\"\\", i);
            const std::size_t upTo = special == std::string_view::npos ? text.size() : special;
            m_consumed += upTo - i;
            i = upTo;
            if (i == text.size())
                break;
        }
        if (step(text[i], m_consumed)) {
            ++m_consumed;
            ++i;
        } else if (m_state != State::Scanning) {
            break;
        }
        // Otherwise a number ended before this byte: the byte is looked at again.
    }
    return i;
}

void Scanner::finish()
{
    // After "-", "1.", "1e" or "1e+" a digit is still due, so such a number stays in Scanning, as
    // does a number inside an open container.
    const bool numberComplete = m_number == Number::Zero || m_number == Number::Int
        || m_number == Number::Fraction || m_number == Number::ExponentInt;
    if (m_state == State::Scanning && m_mode == Mode::Number && m_depth == 0 && numberComplete)
        m_state = State::Complete;
}

void Scanner::reset()
{
    // The remaining fields may keep old values: m_number, m_inKey, m_keyMatched and m_literal are
    // set when a token that reads them begins, and frames are read only below m_depth.
    m_state = State::Scanning;
    m_mode = Mode::Value;
    m_depth = 0;
    m_consumed = 0;
    m_nested.reset();
}

void Scanner::valueDone()
{
    // close() pops its frame before calling this, so a finished container counts as a value of its
    // parent, or as the whole value when no parent is left.
    if (m_depth == 0)
        m_state = State::Complete;
    else
        m_mode = Mode::CommaOrClose;
}

bool Scanner::open(bool object, std::size_t at)
{
    // The bound also protects m_frames from being overrun: 64 levels fit, and the 65th opening
    // bracket fails the scan.
    if (m_depth >= kMaxDepth)
        return false;
    // Frame has no initialisers, so all three fields must be written here; a stale hasAction would
    // report an object without the key.
    m_frames[m_depth++] = Frame{at, object, false};
    m_mode = object ? Mode::KeyOrClose : Mode::ValueOrClose;
    return true;
}

bool Scanner::close(bool object, std::size_t at)
{
    if (m_depth == 0 || m_frames[m_depth - 1].object != object)
        return false;
    const Frame frame = m_frames[--m_depth];
    // The outermost value is not nested, hence the depth check after the pop. Of two ranges the
    // one beginning earlier wins: a later sibling begins further on and is passed over, while an
    // enclosing object closes later but begins earlier and replaces its child. In
    // [{"action":1},{"action":2}] the result stays {1, 13}.
    if (frame.hasAction && m_depth > 0 && (!m_nested || frame.begin < m_nested->begin))
        m_nested = Range{frame.begin, at + 1};
    valueDone();
    return true;
}

bool Scanner::startValue(char c, std::size_t at)
{
    switch (c) {
    case '{': return open(true, at);
    case '[': return open(false, at);
    case '"':
        m_inKey = false;
        m_mode = Mode::String;
        return true;
    case '-': m_number = Number::Minus; break;
    // Zero is kept apart from Int because no digit may follow a leading zero: [01] fails at offset
    // 2, while a top-level 01 is complete after its first byte.
    case '0': m_number = Number::Zero; break;
    // The first letter is already taken, so m_literal points at the rest that must follow,
    // possibly in a later piece.
    case 't': m_literal = "rue"; m_mode = Mode::Literal; return true;
    case 'f': m_literal = "alse"; m_mode = Mode::Literal; return true;
    case 'n': m_literal = "ull"; m_mode = Mode::Literal; return true;
    default:
        if (c < '1' || c > '9')
            return false;
        m_number = Number::Int;
    }
    m_mode = Mode::Number;
    return true;
}

// True when the byte belongs to the number; false when the number ended
// before it (valueDone() has run) or the byte breaks it (state Failed).
bool Scanner::numberStep(char c)
{
    const bool exponent = c == 'e' || c == 'E';
    switch (m_number) {
    case Number::Minus:
        if (!isDigit(c))
            break;
        m_number = c == '0' ? Number::Zero : Number::Int;
        return true;
    case Number::Zero:
    case Number::Int:
        if (m_number == Number::Int && isDigit(c))
            return true;
        if (c == '.') {
            m_number = Number::Dot;
            return true;
        }
        if (exponent) {
            m_number = Number::Exponent;
            return true;
        }
        // The byte is not part of the number, so it is left to scan(): a comma after [12 is
        // offered to step() again in mode CommaOrClose.
        valueDone();
        return false;
    case Number::Dot:
        if (!isDigit(c))
            break;
        m_number = Number::Fraction;
        return true;
    case Number::Fraction:
        if (isDigit(c))
            return true;
        if (exponent) {
            m_number = Number::Exponent;
            return true;
        }
        valueDone();
        return false;
    case Number::Exponent:
        if (c == '+' || c == '-') {
            m_number = Number::ExponentSign;
            return true;
        }
        // A sign is optional, so a digit straight after the "e" is handled like one after the
        // sign; a second sign fails.
        [[fallthrough]];
    case Number::ExponentSign:
        if (!isDigit(c))
            break;
        m_number = Number::ExponentInt;
        return true;
    case Number::ExponentInt:
        if (isDigit(c))
            return true;
        valueDone();
        return false;
    }
    m_state = State::Failed;
    return false;
}

bool Scanner::step(char c, std::size_t at)
{
    bool took = false;
    switch (m_mode) {
    case Mode::String:
        took = true;
        if (c == '"') {
            if (!m_inKey) {
                valueDone();
                break;
            }
            // Only a full match counts: "act" stops at 3, and the seventh byte of "actions" sets
            // -1. Keys occur only inside an object, so there is a frame to mark.
            if (m_keyMatched == int(kAction.size()))
                m_frames[m_depth - 1].hasAction = true;
            m_mode = Mode::Colon;
        } else if (c == '\\') {
            m_keyMatched = -1; // an escaped key is not looked at
            m_mode = Mode::Escape;
        } else if (m_inKey && m_keyMatched >= 0) {
            const bool matches = m_keyMatched < int(kAction.size()) && c == kAction[std::size_t(m_keyMatched)];
            m_keyMatched = matches ? m_keyMatched + 1 : -1;
        }
        break;
    case Mode::Escape:
        if (c == 'u') {
            m_hexLeft = 4;
            m_mode = Mode::Unicode;
            took = true;
        } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
            m_mode = Mode::String;
            took = true;
        }
        break;
    case Mode::Unicode:
        if (isHex(c)) {
            if (--m_hexLeft == 0)
                m_mode = Mode::String;
            took = true;
        }
        break;
    case Mode::Number:
        // Returned directly, because false may just mean that the number ended; going through the
        // check at the bottom would turn that into a failure.
        return numberStep(c);
    case Mode::Literal:
        // m_literal does not rest on its terminator here, since valueDone() leaves this mode at
        // the last letter; a zero byte in the input therefore cannot match.
        if (c == *m_literal) {
            took = true;
            if (*++m_literal == '\0')
                valueDone();
        }
        break;
    case Mode::Value:
        took = isSpace(c) || startValue(c, at);
        break;
    case Mode::ValueOrClose:
        took = isSpace(c) || (c == ']' ? close(false, at) : startValue(c, at));
        break;
    case Mode::KeyOrClose:
    case Mode::Key:
        if (isSpace(c)) {
            took = true;
        } else if (c == '"') {
            m_inKey = true;
            m_keyMatched = 0;
            m_mode = Mode::String;
            took = true;
        } else if (c == '}' && m_mode == Mode::KeyOrClose) {
            // A closing brace is taken only right after the opening one. After a comma the mode is
            // Key, so {"a":1,} fails.
            took = close(true, at);
        }
        break;
    case Mode::Colon:
        took = isSpace(c) || c == ':';
        if (c == ':')
            m_mode = Mode::Value;
        break;
    case Mode::CommaOrClose:
        if (isSpace(c))
            took = true;
        else if (c == ',') {
            m_mode = m_frames[m_depth - 1].object ? Mode::Key : Mode::Value;
            took = true;
        } else if (c == '}' || c == ']')
            took = close(c == '}', at);
        break;
    }
    if (!took)
        m_state = State::Failed;
    return took;
}

// ---- Repair ----

namespace {

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    // Setting bit 0x20 turns an upper-case letter into its lower-case form: 'B' becomes 'b' and
    // gives 11. Other input than a hex digit gives a meaningless number.
    return (c | 0x20) - 'a' + 10;
}

// The \uXXXX escape at `at` (checked by the scanner), or -1.
int escapedUnit(std::string_view s, std::size_t at)
{
    // The length is tested first because repairString() also asks about the place after an escape,
    // which may lie at or past the end.
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        if (!isHex(s[k]))
            return -1;
        unit = unit * 16 + hexValue(s[k]);
    }
    return unit;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8Length(std::string_view s, std::size_t at)
{
    // Reading past the end yields 0, which no trail range accepts, so a sequence cut off by the
    // end counts as malformed.
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned lead = byte(at);
    const auto trail = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned b = byte(k);
        return b >= low && b <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return trail(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a low second byte would be an overlong form, and after ED a high one would
        // encode a surrogate.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return trail(at + 1, low, high) && trail(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 has the same overlong case; F4 followed by more than 8F would lie beyond U+10FFFF.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return trail(at + 1, low, high) && trail(at + 2) && trail(at + 3) ? 4 : 0;
    }
    return 0;
}

// Whether the strict reader would refuse the number as too large for a
// double (a number too small to be told from zero reads as zero).
bool overflows(std::string_view number)
{
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error != std::errc::result_out_of_range)
        return false;
    // Out of range one way or the other: which way is the decimal magnitude.
    std::size_t k = number[0] == '-' ? 1 : 0;
    // Digits before the point from the first non-zero one on, or minus the zeros that follow the
    // point: 123.4 gives 3, 0.001 gives -2.
    long magnitude = 0;
    bool significant = false;
    for (; k < number.size() && isDigit(number[k]); ++k)
        if (significant || number[k] != '0') {
            significant = true;
            ++magnitude;
        }
    if (!significant && k < number.size() && number[k] == '.') {
        for (++k; k < number.size() && number[k] == '0'; ++k)
            --magnitude;
    }
    const std::size_t e = number.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t d = e + 1;
        const bool negative = d < number.size() && number[d] == '-';
        if (d < number.size() && (number[d] == '-' || number[d] == '+'))
            ++d;
        for (; d < number.size() && isDigit(number[d]); ++d)
            exponent = std::min(exponent * 10 + (number[d] - '0'), 100000000L);
        if (negative)
            exponent = -exponent;
    }
    // 1e400 gives 1 + 400 and is too large; 1e-400 gives 1 - 400 and is merely tiny. The rough
    // estimate is enough, as only numbers far from 1 get here.
    return magnitude + exponent > 0;
}

// An integer without fraction or exponent that neither a 64-bit signed nor
// unsigned integer holds: the reader would make it a rounded double.
bool integerBeyond64Bits(std::string_view number)
{
    if (number.find_first_of(".eE") != std::string_view::npos)
        return false;
    const char *const begin = number.data();
    const char *const end = begin + number.size();
    // Negative numbers need the signed type, as from_chars takes no minus for an unsigned one.
    // 18446744073709551615 still fits below; one more does not.
    if (number[0] == '-') {
        long long value = 0;
        return std::from_chars(begin, end, value).ec == std::errc::result_out_of_range;
    }
    unsigned long long value = 0;
    return std::from_chars(begin, end, value).ec == std::errc::result_out_of_range;
}

// Expects `at` just behind the opening quote and leaves it just behind the closing one, which is
// copied too. Keys and values are treated alike.
void repairString(std::string_view s, std::size_t &at, std::string &out)
{
    static constexpr char hex[] = "0123456789abcdef";
    while (at < s.size()) {
        const auto c = static_cast<unsigned char>(s[at]);
        if (c == '"') {
            out += '"';
            ++at;
            return;
        }
        if (c == '\\') {
            const int unit = escapedUnit(s, at);
            if (unit < 0) {
                // Both bytes go together, so that the quote of an escaped \" is not taken for the
                // end of the string.
                out.append(s.substr(at, 2));
                at += 2;
            } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int low = escapedUnit(s, at + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(s.substr(at, 12));
                    at += 12;
                } else {
                    // Only the lone half is replaced; whatever follows it, even another escape, is
                    // examined on its own in the next round.
                    out += "\\ufffd";
                    at += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\ufffd";
                at += 6;
            } else {
                out.append(s.substr(at, 6));
                at += 6;
            }
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            ++at;
        } else if (c < 0x80) {
            out += char(c);
            ++at;
        } else if (const std::size_t length = utf8Length(s, at)) {
            out.append(s.substr(at, length));
            at += length;
        } else {
            // Skipping a single byte keeps a broken sequence from swallowing the closing quote: E2
            // 82 before a quote becomes two replacement characters, and the string still ends
            // there.
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
}

} // namespace

std::string repaired(std::string_view value, std::vector<std::size_t> *unfitNumbers)
{
    std::string out;
    out.reserve(value.size() + 16);
    std::size_t at = 0;
    std::size_t strings = 0;
    while (at < value.size()) {
        const char c = value[at];
        // Strings are consumed whole by repairString(), so a quote seen here opens a token, and a
        // digit or minus below begins a number.
        if (c == '"') {
            ++strings;
            out += c;
            ++at;
            repairString(value, at, out);
        } else if (c == '-' || isDigit(c)) {
            std::size_t end = at + 1;
            // Taking any run of these characters is enough, because the scanner has already
            // checked the number's form.
            while (end < value.size()
                   && (isDigit(value[end]) || value[end] == '.' || value[end] == 'e' || value[end] == 'E'
                       || value[end] == '+' || value[end] == '-'))
                ++end;
            const std::string_view number = value.substr(at, end - at);
            if (overflows(number) || integerBeyond64Bits(number)) {
                if (unfitNumbers)
                    unfitNumbers->push_back(strings);
                // The new string counts as a token whether or not places are collected.
                // {"a":1e400} becomes {"a":"1e400"}: the key is 0, and the recorded place is 1.
                ++strings;
                out += '"';
                out.append(number);
                out += '"';
            } else {
                out.append(number);
            }
            at = end;
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

} // namespace Json
