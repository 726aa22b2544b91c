/*
 * Finds and changes values in INI content held as raw bytes. Each operation wraps the bytes in an
 * IniText, which settles the encoding and hands out decoded lines together with their byte
 * offsets; sectionOf() and splitKeyLine() then interpret the decoded text. Reading, listing and
 * writing each walk the lines with the same rules for sections and names, so a change to those
 * rules in one walk has to be made in the others. withValue() splices newly encoded text between
 * untouched byte ranges, then reads its own result back before returning it. Nothing is kept
 * between calls.
 */
#include "IniText.h"

#include "Ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <optional>

namespace {

const QByteArray kUtf16Bom("\xFF\xFE", 2);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

bool asciiEqualsIgnoreCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        // Folding by hand keeps other characters distinct: the Kelvin sign U+212A does not match
        // "k", as full Unicode case folding would have it.
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

// CR is included because a line ending in two CRs and a newline loses just one of them as its
// break. Wider Unicode spaces, such as U+3000, are not blank and stay part of a name or value.
bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\v' || u == '\f';
}

// The result points into the caller's text and lives no longer than it; text of blanks alone gives
// an empty view.
QStringView trimBlanks(QStringView s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && isBlank(s[begin])) ++begin;
    while (end > begin && isBlank(s[end - 1])) --end;
    return s.sliced(begin, end - begin);
}

// One outer pair goes, and only if both ends are the same mark: "" becomes empty, while a lone
// quotation mark or a mismatched pair stays. The length limit applies after that, so the marks do
// not count towards it.
QString unquote(QStringView value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            value = value.sliced(1, value.size() - 2);
    }
    return value.left(Ini::kMaxValueLength).toString();
}

bool isValidUtf8(QByteArrayView bytes, bool *nonAscii)
{
    // Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
    *nonAscii = false;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        *nonAscii = true;
        int length = 0;
        // The narrowed ranges carry the strictness: E0 80 80 is overlong and fails the lower bound
        // A0, and ED A0 80 would be the surrogate U+D800 and fails the upper bound 9F.
        uchar low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        else return false;
        // The length is tested first, which keeps the reads below inside the buffer; a sequence
        // cut off by the end of the bytes makes the whole input invalid.
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

// A file as raw bytes with its encoding; lines are found on the raw bytes so
// that every line a write does not touch is kept byte for byte.
class IniText {
public:
    explicit IniText(QByteArray bytes) : IniText(bytes, Ini::detectEncoding(bytes)) {}
    // Takes the encoding as given, without detection. Bytes passed with a marked encoding must
    // begin with that mark, because the content start is derived from the encoding: 2 for
    // UTF-16LE, 3 for UTF-8 with its mark, otherwise 0.
    IniText(QByteArray bytes, Ini::Encoding encoding) : m_bytes(std::move(bytes)), m_encoding(encoding)
    {
        m_utf16 = encoding == Ini::Encoding::Utf16le;
        m_unit = m_utf16 ? 2 : 1;
        m_start = bomOf(encoding).size();
    }

    static QByteArray bomOf(Ini::Encoding encoding)
    {
        switch (encoding) {
        case Ini::Encoding::Utf16le: return kUtf16Bom;
        case Ini::Encoding::Utf8WithBom: return kUtf8Bom;
        default: return {};
        }
    }

    // Offsets count raw bytes in the whole file, mark included, so they can be used to cut the
    // original bytes. Views taken from the text are valid only while the line is, that is, during
    // the callback.
    struct Line {
        qsizetype begin;      // first byte
        qsizetype contentEnd; // before the line break (CR included in the break)
        qsizetype end;        // one past the line break, or the end of the file
        bool terminated;
        bool crlf;
        QString text;         // decoded content
    };

    // Calls fn(line) for each line until it returns false.
    template <typename Fn> void forEachLine(Fn &&fn) const
    {
        // The decoder is stateless, so a broken sequence at the end of one line does not spill
        // into the next.
        QStringDecoder decoder = makeDecoder();
        qsizetype pos = m_start;
        const qsizetype size = m_bytes.size();
        while (pos < size) {
            const qsizetype newline = findNewline(pos);
            const bool terminated = newline >= 0;
            qsizetype contentEnd = terminated ? newline : size;
            // For "a=1\r\n" at position 0 the newline is at 4, the content ends at 3 and the line
            // at 5. The length test keeps the look back from reaching before the line's start. A
            // CR at the very end of the file is cut off too, though that line counts as
            // unterminated.
            const bool crlf = contentEnd - pos >= m_unit && unitAt(contentEnd - m_unit) == '\r';
            if (crlf)
                contentEnd -= m_unit;
            const qsizetype end = terminated ? newline + m_unit : size;
            const Line line{pos, contentEnd, end, terminated, crlf,
                            decoder.decode(QByteArrayView(m_bytes).sliced(pos, contentEnd - pos))};
            if (!fn(line))
                return;
            pos = end;
        }
    }

    // No byte-order mark is added here, since the result is spliced into the middle of existing
    // content; callers that need one prepend bomOf().
    QByteArray encode(const QString &text) const
    {
        switch (m_encoding) {
        case Ini::Encoding::Utf16le: return QStringEncoder(QStringConverter::Utf16LE).encode(text);
        case Ini::Encoding::Utf8:
        case Ini::Encoding::Utf8WithBom: return text.toUtf8();
        case Ini::Encoding::Gbk: break;
        }
        QStringEncoder encoder(Ansi::kCodePage);
        return encoder.encode(text);
    }

    // The file's own line ending, CRLF for a file that has none yet.
    QString lineEnding() const
    {
        QString ending = QStringLiteral("\r\n");
        forEachLine([&](const Line &line) {
            if (line.terminated)
                ending = line.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
            // Stops at the first line that has a break, so in a file with mixed endings the first
            // one decides.
            return !line.terminated;
        });
        return ending;
    }

    bool utf16() const { return m_utf16; }
    Ini::Encoding encoding() const { return m_encoding; }
    const QByteArray &bytes() const { return m_bytes; }
    qsizetype contentStart() const { return m_start; }

private:
    QStringDecoder makeDecoder() const
    {
        switch (m_encoding) {
        case Ini::Encoding::Utf16le:
            return QStringDecoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        case Ini::Encoding::Utf8:
        case Ini::Encoding::Utf8WithBom:
            return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        case Ini::Encoding::Gbk: break;
        }
        return QStringDecoder(Ansi::kCodePage, QStringConverter::Flag::Stateless);
    }

    char16_t unitAt(qsizetype pos) const
    {
        if (!m_utf16)
            return static_cast<uchar>(m_bytes[pos]);
        // Low byte first; the caller must make sure that a second byte exists at this position.
        return static_cast<uchar>(m_bytes[pos]) | (static_cast<uchar>(m_bytes[pos + 1]) << 8);
    }

    qsizetype findNewline(qsizetype from) const
    {
        // A plain byte search is enough here, as neither UTF-8 nor GBK uses the newline byte
        // inside a multi-byte character.
        if (!m_utf16)
            return m_bytes.indexOf('\n', from);
        // Stepping by whole units avoids false matches across two characters: U+0A05 followed by
        // U+4E00 is stored as 05 0A 00 4E, which holds 0A 00 at an odd offset.
        for (qsizetype pos = from; pos + 1 < m_bytes.size(); pos += 2)
            if (m_bytes[pos] == '\n' && m_bytes[pos + 1] == '\0')
                return pos;
        return -1;
    }

    QByteArray m_bytes;
    Ini::Encoding m_encoding = Ini::Encoding::Gbk;
    bool m_utf16 = false;
    int m_unit = 1;
    qsizetype m_start = 0;
};

struct KeyLine {
    QStringView key;
    QStringView value;
};

std::optional<KeyLine> splitKeyLine(QStringView line)
{
    // The first equals sign divides, so "a=b=c" is key "a" with value "b=c". A leading semicolon
    // has no special meaning: ";a=1" has the key ";a" and so does not match "a".
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return KeyLine{trimBlanks(line.left(eq)), trimBlanks(line.sliced(eq + 1))};
}

// The section a header line opens, or nullopt for any other line; a line
// without the closing bracket opens none.
std::optional<QStringView> sectionOf(QStringView line)
{
    const QStringView trimmed = trimBlanks(line);
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    // For "[main] x" the closing bracket is at 5 and the 4 characters after the opening one are
    // the name; the rest of the line is ignored. "[]" opens a section with an empty name, which
    // differs from nullopt.
    return trimBlanks(trimmed.sliced(1, close - 1));
}

// Each break character becomes one space, so CR LF turns into two.
QString flattenLineBreaks(QString value)
{
    // A value must stay on its line: a line break would inject keys.
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    return value;
}

// Walks the lines until the key is found or the matched section ends at the next header. A missing
// key and an empty value both give an empty string, so the caller cannot tell them apart.
QString valueOf(const IniText &text, const QString &section, const QString &key)
{
    bool inSection = false, sectionSeen = false;
    QString result;
    text.forEachLine([&](const IniText::Line &line) {
        if (const auto name = sectionOf(line.text)) {
            if (sectionSeen)
                return false; // only the first section of that name counts
            inSection = asciiEqualsIgnoreCase(*name, section);
            sectionSeen = inSection;
            return true;
        }
        if (inSection)
            if (const auto entry = splitKeyLine(line.text); entry && asciiEqualsIgnoreCase(entry->key, key)) {
                result = unquote(entry->value);
                return false;
            }
        return true;
    });
    return result;
}

} // namespace

Ini::Encoding Ini::detectEncoding(const QByteArray &bytes)
{
    if (bytes.startsWith(kUtf16Bom))
        return Encoding::Utf16le;
    bool nonAscii = false;
    // If the bytes after the mark are not valid UTF-8, the file counts as GBK and the mark is no
    // longer skipped: it becomes part of the first line.
    if (bytes.startsWith(kUtf8Bom))
        return isValidUtf8(QByteArrayView(bytes).sliced(kUtf8Bom.size()), &nonAscii) ? Encoding::Utf8WithBom
                                                                                     : Encoding::Gbk;
    // The validity test must run first because it sets the flag. "a=1" is valid but pure ASCII and
    // gives GBK; "a=" followed by C3 A9 gives UTF-8.
    return isValidUtf8(bytes, &nonAscii) && nonAscii ? Encoding::Utf8 : Encoding::Gbk;
}

bool Ini::namesMatch(const QString &a, const QString &b)
{
    return asciiEqualsIgnoreCase(a, b);
}

QString Ini::valueIn(const QByteArray &content, const QString &section, const QString &key)
{
    return valueOf(IniText(content), section, key);
}

QList<Ini::Entry> Ini::entriesIn(const QByteArray &content)
{
    QList<Entry> entries;
    QStringList sectionsSeen;
    // Starts false, so keys above the first header are left out, just as valueOf() does not find
    // them.
    bool counts = false;
    QString section;
    const auto seen = [](const QStringList &names, QStringView name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const QString &other) { return asciiEqualsIgnoreCase(other, name); });
    };
    QStringList keysSeen;
    IniText(content).forEachLine([&](const IniText::Line &line) {
        if (const auto name = sectionOf(line.text)) {
            // A repeated section switches collecting off until the next new name: in [a] x=1 [A]
            // y=2 [b] z=3 the entry y is skipped and z is listed.
            counts = !seen(sectionsSeen, *name);
            if (counts) {
                section = name->toString();
                sectionsSeen << section;
                // Keys are unique per section, so the same key may appear again under another one.
                keysSeen.clear();
            }
        } else if (const auto entry = splitKeyLine(line.text); counts && entry && !seen(keysSeen, entry->key)) {
            keysSeen << entry->key.toString();
            entries.append({section, keysSeen.last(), unquote(entry->value)});
        }
        return true;
    });
    return entries;
}

std::optional<QByteArray> Ini::withValue(QByteArray bytes, const QString &section, const QString &key,
                                        const QString &value)
{
    // An odd UTF-16LE file ends in half a code unit (a cut-off file): complete
    // it, so that what is added lies on whole units again.
    if (bytes.startsWith(kUtf16Bom) && bytes.size() % 2 != 0)
        bytes.append('\0');
    // From here on the bytes include the added half unit, if there was one; the offsets found
    // below refer to this version.
    const IniText text(bytes);
    const QString eol = text.lineEnding();
    const QString flatValue = flattenLineBreaks(value);

    // Where the new text goes: the key's own line, or after the section's last
    // non-blank line, or a new section at the end.
    bool inSection = false, sectionSeen = false;
    qsizetype replaceBegin = -1, replaceEnd = -1, insertAt = -1;
    bool insertNeedsBreak = false;
    QString existingKey;
    text.forEachLine([&](const IniText::Line &line) {
        if (const auto name = sectionOf(line.text)) {
            if (sectionSeen)
                return false;
            inSection = asciiEqualsIgnoreCase(*name, section);
            sectionSeen = inSection;
            if (inSection) {
                // The header itself is the first insertion point, so a section without any lines
                // gets its key directly below it.
                insertAt = line.end;
                insertNeedsBreak = !line.terminated;
            }
            return true;
        }
        if (!inSection)
            return true;
        if (const auto entry = splitKeyLine(line.text); entry && asciiEqualsIgnoreCase(entry->key, key)) {
            replaceBegin = line.begin;
            replaceEnd = line.contentEnd;
            existingKey = entry->key.toString();
            return false;
        }
        // In a section ending with a blank line before the next header, the new key goes above
        // that blank line, which keeps the sections apart. Comment lines are not blank, so the key
        // goes below them.
        if (!trimBlanks(line.text).isEmpty()) {
            insertAt = line.end;
            insertNeedsBreak = !line.terminated;
        }
        return true;
    });

    QByteArray out;
    if (replaceBegin >= 0) {
        // Only the line's content changes; its own line break stays.
        const QByteArray &old = text.bytes();
        // The key keeps the spelling it has in the file, but blanks around it and around the
        // equals sign go: "  Key = 1" set to 2 becomes "Key=2".
        out = old.left(replaceBegin) + text.encode(existingKey + u'=' + flatValue) + old.mid(replaceEnd);
    } else if (sectionSeen) {
        // If the file ends right after "[a]", the break is added first; without it the key would
        // join the header's line and be ignored.
        const QString lineText = (insertNeedsBreak ? eol : QString()) + key + u'=' + flatValue + eol;
        out = text.bytes().left(insertAt) + text.encode(lineText) + text.bytes().mid(insertAt);
    } else {
        out = bytes;
        if (out.isEmpty() && text.utf16())
            out = kUtf16Bom;
        QString tail;
        // Content that is empty or holds just the mark needs no break, so the new header does not
        // get an empty line above it.
        const bool endsWithBreak = out.size() <= text.contentStart()
            || out.endsWith(text.encode(QStringLiteral("\n")));
        if (!endsWithBreak)
            tail += eol;
        tail += u'[' + section + u']' + eol + key + u'=' + flatValue + eol;
        out += text.encode(tail);
    }

    // The file must still be read in its encoding (a UTF-8 file that lost its
    // last non-ASCII byte reads the same as GBK), and what a file holding only
    // this value gives must be what the new file gives.
    const IniText written(out);
    // A change of detected encoding would make every other non-ASCII line read differently. It can
    // happen by chance: the GBK bytes C4 A3 are also valid UTF-8, so adding them to an ASCII file
    // would turn it into UTF-8, and the write is refused.
    if (written.encoding() != text.encoding()
        && !(text.encoding() == Ini::Encoding::Utf8 && written.encoding() == Ini::Encoding::Gbk))
        return std::nullopt;
    // The encoding is passed explicitly because detection on so short a text could come out
    // differently from that of the whole file.
    const IniText alone(IniText::bomOf(text.encoding())
                            + text.encode(u'[' + section + QStringLiteral("]\n") + key + u'=' + flatValue + u'\n'),
                        text.encoding());
    // Both sides go through the same reading, so what reading itself drops is no reason to refuse:
    // a value with blanks around it passes, although it reads back trimmed.
    if (valueOf(written, section, key) != valueOf(alone, section, key))
        return std::nullopt;
    return out;
}
