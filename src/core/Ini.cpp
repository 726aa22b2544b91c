#include "Ini.h"

#include "Ansi.h"
#include "AppError.h"
#include "AppPaths.h"
#include "Config.h"
#include "Log.h"
#include "Secrets.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kUtf16Bom("\xFF\xFE", 2);

bool asciiEqualsIgnoreCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\v' || u == '\f';
}

QStringView trimBlanks(QStringView s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && isBlank(s[begin])) ++begin;
    while (end > begin && isBlank(s[end - 1])) --end;
    return s.sliced(begin, end - begin);
}

QString unquote(QStringView value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            value = value.sliced(1, value.size() - 2);
    }
    return value.left(Ini::kMaxValueLength).toString();
}

// A file as raw bytes with its encoding; lines are found on the raw bytes so
// that every line a write does not touch is kept byte for byte.
class IniText {
public:
    explicit IniText(QByteArray bytes) : m_bytes(std::move(bytes))
    {
        m_utf16 = m_bytes.startsWith(kUtf16Bom);
        m_unit = m_utf16 ? 2 : 1;
        m_start = m_utf16 ? kUtf16Bom.size() : 0;
    }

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
        QStringDecoder decoder = m_utf16
            ? QStringDecoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless)
            : QStringDecoder(Ansi::kCodePage, QStringConverter::Flag::Stateless);
        qsizetype pos = m_start;
        const qsizetype size = m_bytes.size();
        while (pos < size) {
            const qsizetype newline = findNewline(pos);
            const bool terminated = newline >= 0;
            qsizetype contentEnd = terminated ? newline : size;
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

    QByteArray encode(const QString &text) const
    {
        if (m_utf16) {
            QStringEncoder encoder(QStringConverter::Utf16LE);
            return encoder.encode(text);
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
            return !line.terminated;
        });
        return ending;
    }

    bool utf16() const { return m_utf16; }
    const QByteArray &bytes() const { return m_bytes; }
    qsizetype contentStart() const { return m_start; }

private:
    char16_t unitAt(qsizetype pos) const
    {
        if (!m_utf16)
            return static_cast<uchar>(m_bytes[pos]);
        return static_cast<uchar>(m_bytes[pos]) | (static_cast<uchar>(m_bytes[pos + 1]) << 8);
    }

    qsizetype findNewline(qsizetype from) const
    {
        if (!m_utf16)
            return m_bytes.indexOf('\n', from);
        for (qsizetype pos = from; pos + 1 < m_bytes.size(); pos += 2)
            if (m_bytes[pos] == '\n' && m_bytes[pos + 1] == '\0')
                return pos;
        return -1;
    }

    QByteArray m_bytes;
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
    return trimBlanks(trimmed.sliced(1, close - 1));
}

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll(); // a directory or unreadable file reads as empty
}

[[noreturn]] void failWrite(const QString &path)
{
    throw AppError(QStringLiteral("Unable to write to %1").arg(path));
}

// Replaces the file in one step: a crash mid-write leaves the old file intact.
void replaceFileAtomically(const QString &path, const QByteArray &data)
{
    QByteArray native = QFile::encodeName(path);
    // A link stays a link: the file it leads to is the one replaced.
    if (char *target = ::realpath(native.constData(), nullptr)) {
        native = target;
        ::free(target);
    }
    struct stat st {};
    const bool exists = ::stat(native.constData(), &st) == 0;
    // A read-only file stays untouched, also for root, who could rename over it.
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0
                   || ::access(native.constData(), W_OK) != 0))
        failWrite(path);

    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? native.left(slash) : QByteArray("/");
    QByteArray tmp = dir + "/.pro_config.ini.XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        failWrite(path);

    bool ok = true;
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    ok = ok && ::fchmod(fd, mode) == 0;
    if (ok && exists && ::geteuid() == 0)
        ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.constData(), native.constData()) == 0;
    if (!ok) {
        ::unlink(tmp.constData());
        failWrite(path);
    }
    if (const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

QString flattenLineBreaks(QString value)
{
    // A value must stay on its line: a line break would inject keys.
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    return value;
}

} // namespace

bool Ini::isProtectedKey(const QString &section, const QString &key)
{
    return section == Config::kLoginSection
        && (key == Config::kPassword || asciiEqualsIgnoreCase(key, Config::kToken));
}

QString Ini::readValue(const QString &filePath, const QString &section, const QString &key)
{
    const IniText text(readFileBytes(filePath));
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

void Ini::writeValue(const QString &filePath, const QString &section, const QString &key,
                     const QString &value)
{
    QFile probe(filePath);
    QByteArray bytes;
    if (probe.exists()) {
        if (!probe.open(QIODevice::ReadOnly))
            failWrite(filePath);
        bytes = probe.readAll();
        probe.close();
    }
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
        out = old.left(replaceBegin) + text.encode(existingKey + u'=' + flatValue) + old.mid(replaceEnd);
    } else if (sectionSeen) {
        const QString lineText = (insertNeedsBreak ? eol : QString()) + key + u'=' + flatValue + eol;
        out = text.bytes().left(insertAt) + text.encode(lineText) + text.bytes().mid(insertAt);
    } else {
        out = bytes;
        if (out.isEmpty() && text.utf16())
            out = kUtf16Bom;
        QString tail;
        const bool endsWithBreak = out.size() <= text.contentStart()
            || out.endsWith(text.encode(QStringLiteral("\n")));
        if (!endsWithBreak)
            tail += eol;
        tail += u'[' + section + u']' + eol + key + u'=' + flatValue + eol;
        out += text.encode(tail);
    }
    replaceFileAtomically(filePath, out);
}

QString readini(const QString &section, const QString &key)
{
    const QString stored = Ini::readValue(AppPaths::configFile(), section, key);
    if (!Ini::isProtectedKey(section, key) || !Secrets::isProtected(stored))
        return stored;
    if (auto clear = Secrets::unprotect(stored))
        return *clear;
    AppLog::append(QStringLiteral("配置项“%1”的保存值无法解密，按空值处理").arg(key));
    return {};
}

void writeini(const QString &section, const QString &key, const QString &value)
{
    const QString stored = Ini::isProtectedKey(section, key) && !value.isEmpty()
        ? Secrets::protect(value) : value;
    Ini::writeValue(AppPaths::configFile(), section, key, stored);
}
