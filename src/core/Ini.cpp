#include "Ini.h"

#include "Ansi.h"
#include "AppError.h"
#include "AppPaths.h"
#include "Config.h"
#include "Files.h"
#include "IniRepair.h"
#include "Log.h"
#include "Secrets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kUtf16Bom("\xFF\xFE", 2);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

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
        QStringDecoder decoder = makeDecoder();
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

[[noreturn]] void failWrite(const QString &path)
{
    throw AppError(QStringLiteral("Unable to write to %1").arg(path));
}

// --- Where and how the bytes are stored ---------------------------------

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPrivateFileMode = 0600;
const QRegularExpression kTemporaryName(QStringLiteral("^\\.pro_config\\.ini\\.[A-Za-z0-9]{6}$"));

// A link stays a link: the file it leads to is the one written.
QByteArray resolvedPath(const QString &path)
{
    QByteArray native = QFile::encodeName(path);
    if (char *target = ::realpath(native.constData(), nullptr)) {
        native = target;
        ::free(target);
    }
    return native;
}

bool mayWriteDirectory(const QByteArray &dir)
{
    return ::access(dir.constData(), W_OK | X_OK) == 0;
}

// A read-only file stays untouched, also for root, who passes access().
bool mayWriteFile(const QByteArray &path, const struct stat &st)
{
    return S_ISREG(st.st_mode) && ::access(path.constData(), W_OK) == 0
        && (::geteuid() != 0 || (st.st_mode & 0222) != 0);
}

// How this account may change the file at `path`: replace it (its directory
// is writable and the new file keeps the old one's owner), rewrite it in
// place (only the file is writable), or not at all.
enum class Access { Replace, InPlace, None };

Access accessOf(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT && mayWriteDirectory(Files::parentOf(path)) ? Access::Replace : Access::None;
    if (!mayWriteFile(path, st))
        return Access::None;
    const bool keepsOwner = ::geteuid() == 0 || st.st_uid == ::geteuid();
    return keepsOwner && mayWriteDirectory(Files::parentOf(path)) ? Access::Replace : Access::InPlace;
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Writers of one file exclude each other from their read to their rename:
// a lock on the file's directory, or on the file where the directory cannot
// be opened.
class WriteLock {
public:
    explicit WriteLock(const QByteArray &path, int timeoutMs = 10000) : m_dir(Files::parentOf(path), timeoutMs)
    {
        if (!m_dir.opened())
            m_file.emplace(path, timeoutMs);
    }
    bool held() const { return m_dir.held() || (m_file && m_file->held()); }

private:
    Files::Lock m_dir;
    std::optional<Files::Lock> m_file;
};

// Replaces the file in one step: a crash mid-write leaves the old file intact,
// at worst with a temporary file beside it that the next start removes.
void replaceFileAtomically(const QByteArray &native, const QString &shown, const QByteArray &data,
                           mode_t newFileMode)
{
    struct stat st {};
    const bool existed = ::stat(native.constData(), &st) == 0;
    if (existed && !mayWriteFile(native, st))
        failWrite(shown);

    const QByteArray dir = Files::parentOf(native);
    QByteArray tmp = dir + "/.pro_config.ini.XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        failWrite(shown);

    bool ok = Files::writeAll(fd, data);
    ok = ok && ::fchmod(fd, existed ? (st.st_mode & 07777) : newFileMode) == 0;
    if (ok && existed && ::geteuid() == 0)
        ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.constData(), native.constData()) == 0;
    if (!ok) {
        ::unlink(tmp.constData());
        failWrite(shown);
    }
    if (const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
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

namespace {

QString valueIn(const IniText &text, const QString &section, const QString &key)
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

// The file's new content with the one key changed, or nullopt when the value
// would not read back as written.
std::optional<QByteArray> composeWrite(QByteArray bytes, const QString &section, const QString &key,
                                       const QString &value)
{
    // An odd UTF-16LE file ends in half a code unit (a cut-off file): complete
    // it, so that what is added lies on whole units again.
    if (bytes.startsWith(kUtf16Bom) && bytes.size() % 2 != 0)
        bytes.append('\0');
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

    // The file must still be read in its encoding (a UTF-8 file that lost its
    // last non-ASCII byte reads the same as GBK), and what a file holding only
    // this value gives must be what the new file gives.
    const IniText written(out);
    if (written.encoding() != text.encoding()
        && !(text.encoding() == Ini::Encoding::Utf8 && written.encoding() == Ini::Encoding::Gbk))
        return std::nullopt;
    const IniText alone(IniText::bomOf(text.encoding())
                            + text.encode(u'[' + section + QStringLiteral("]\n") + key + u'=' + flatValue + u'\n'),
                        text.encoding());
    if (valueIn(written, section, key) != valueIn(alone, section, key))
        return std::nullopt;
    return out;
}

// How a record found in a file is dealt with: finished or undone through
// the descriptor given (a writer's), through one opened for it (a reader
// that may write the file), or only read through.
enum class Repair { ThroughFd, Reopen, No };

// The same file open for writing, where this account may write it; -1 else.
int reopenForRepair(int fd, const QByteArray &native)
{
    struct stat seen {}, st {};
    const int rfd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A read-only file stays untouched, also for root.
    if (rfd >= 0 && ::fstat(fd, &seen) == 0 && ::fstat(rfd, &st) == 0 && S_ISREG(st.st_mode)
        && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino && (::geteuid() != 0 || (st.st_mode & 0222) != 0))
        return rfd;
    if (rfd >= 0)
        ::close(rfd);
    return -1;
}

// The content of the file open as `fd`, under the write lock: a record an
// interrupted in-place write left is read through, and settled as `repair`
// says. Never the bytes of a cut-off write; nullopt when they cannot be told
// apart.
std::optional<QByteArray> contentUnderLock(int fd, Repair repair, const QByteArray &native, const QString &shown)
{
    const std::optional<QByteArray> bytes = Files::readAll(fd, Files::kMaxInputFileSize);
    if (!bytes)
        return std::nullopt;
    const IniRepair::Reading reading = IniRepair::interpret(*bytes);
    if (reading.state == IniRepair::State::Unsure)
        return std::nullopt;
    if (reading.state != IniRepair::State::Plain && repair != Repair::No) {
        const int rfd = repair == Repair::ThroughFd ? fd : reopenForRepair(fd, native);
        if (rfd >= 0 && !IniRepair::settle(rfd, reading))
            AppLog::append(QStringLiteral("配置文件中断的写入无法修复：") + shown);
        if (rfd >= 0 && rfd != fd)
            ::close(rfd);
    }
    return reading.content;
}

// What a reader takes as the file: its content, or nothing for a missing or
// refused file. Under the writers' lock, so that no write is seen half-done.
QByteArray readContent(const QString &path)
{
    const QByteArray native = resolvedPath(path);
    Files::Refusal why = Files::Refusal::None;
    const int fd = Files::openRegular(native, O_RDONLY, Files::kMaxInputFileSize, &why);
    if (fd < 0) {
        Files::logRefusal(path, why);
        return {};
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // A lock kept for ever must not keep the program from starting: read
    // without it then; the checksums of a record still tell a write apart.
    const WriteLock lock(native, 2000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const auto content = contentUnderLock(fd, lock.held() ? Repair::Reopen : Repair::No, native, path))
            return *content;
        QThread::msleep(20);
    }
    Files::logRefusal(path, Files::Refusal::Unreadable);
    return {};
}

// Opens the file for a write under the lock: nullopt when it does not exist,
// failWrite when it is not a regular file or cannot be read.
int openForWrite(const QByteArray &native, const QString &shown, int flags)
{
    Files::Refusal why = Files::Refusal::None;
    const int fd = Files::openRegular(native, flags, Files::kMaxInputFileSize, &why);
    if (fd < 0 && why != Files::Refusal::Missing) {
        Files::logRefusal(shown, why);
        failWrite(shown);
    }
    return fd;
}

// Read, change and replace under the lock. `base` is the content to start
// from when the file does not exist yet.
void writeReplacing(const QByteArray &native, const QString &shown, const QString &section,
                    const QString &key, const QString &value, const QByteArray &base = {},
                    mode_t newFileMode = kNewFileMode)
{
    const WriteLock lock(native);
    if (!lock.held())
        failWrite(shown);
    QByteArray bytes = base;
    if (const int fd = openForWrite(native, shown, O_RDONLY); fd >= 0) {
        const std::optional<QByteArray> content = contentUnderLock(fd, Repair::No, native, shown);
        ::close(fd);
        if (!content)
            failWrite(shown);
        bytes = *content;
    }
    const std::optional<QByteArray> out = composeWrite(bytes, section, key, value);
    if (!out)
        failWrite(shown);
    replaceFileAtomically(native, shown, *out, newFileMode);
}

// In place: the installation's file where only the file itself may be
// written. The record that lets any account finish or undo a cut-off write
// goes into the file itself (IniRepair), never into one account's home.
void writeInPlace(const QByteArray &native, const QString &shown, const QString &section,
                  const QString &key, const QString &value)
{
    const WriteLock lock(native);
    if (!lock.held())
        failWrite(shown);
    const int fd = openForWrite(native, shown, O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        failWrite(shown);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const std::optional<QByteArray> old = contentUnderLock(fd, Repair::ThroughFd, native, shown);
    if (!old)
        failWrite(shown);
    // A record that could not be settled stays in the file: write nothing then.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != off_t(old->size()))
        failWrite(shown);
    const std::optional<QByteArray> now = composeWrite(*old, section, key, value);
    if (!now)
        failWrite(shown);
    // Nothing to change (a login storing what the file holds): no record is
    // needed, so a full file system cannot refuse it.
    if (*now != *old && !IniRepair::writeOver(fd, *old, *now))
        failWrite(shown);
}

// Earlier versions kept the undo record of an in-place write in the writing
// account's state directory.
QString accountUndoRecordPath(const QByteArray &native)
{
    const QByteArray id = QCryptographicHash::hash(native, QCryptographicHash::Sha1).toHex().left(16);
    return AppPaths::userStateDir() + QStringLiteral("/pro_config.ini.%1.undo").arg(QString::fromLatin1(id));
}

// Temporary files of our own that a killed writer left. Only while holding
// the directory's write lock: then no writer of ours is between its
// temporary file and its rename.
void removeStaleTemporaryFiles(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    const Files::Lock lock(native, 1000);
    if (!lock.held())
        return;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!kTemporaryName.match(name).hasMatch())
            continue;
        const QByteArray path = native + '/' + QFile::encodeName(name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::unlink(path.constData()) != 0)
            AppLog::append(QStringLiteral("临时文件无法删除：") + name);
    }
}

} // namespace

Ini::Encoding Ini::detectEncoding(const QByteArray &bytes)
{
    if (bytes.startsWith(kUtf16Bom))
        return Encoding::Utf16le;
    bool nonAscii = false;
    if (bytes.startsWith(kUtf8Bom))
        return isValidUtf8(QByteArrayView(bytes).sliced(kUtf8Bom.size()), &nonAscii) ? Encoding::Utf8WithBom
                                                                                     : Encoding::Gbk;
    return isValidUtf8(bytes, &nonAscii) && nonAscii ? Encoding::Utf8 : Encoding::Gbk;
}

QString Ini::readValue(const QString &filePath, const QString &section, const QString &key)
{
    return valueIn(IniText(readContent(filePath)), section, key);
}

void Ini::writeValue(const QString &filePath, const QString &section, const QString &key,
                     const QString &value)
{
    writeReplacing(resolvedPath(filePath), filePath, section, key, value);
}

QString Ini::configFileToRead()
{
    const QString installed = AppPaths::configFile();
    if (accessOf(resolvedPath(installed)) == Access::Replace)
        return installed;
    const QString own = AppPaths::userConfigFile();
    return exists(own) ? own : installed;
}

void Ini::writeConfigValue(const QString &section, const QString &key, const QString &value)
{
    const QString installed = AppPaths::configFile();
    const QByteArray native = resolvedPath(installed);
    const Access access = accessOf(native);
    if (access == Access::Replace)
        return writeReplacing(native, installed, section, key, value);
    const QString own = AppPaths::userConfigFile();
    const bool ownExists = exists(own);
    if (!ownExists && access == Access::InPlace)
        return writeInPlace(native, installed, section, key, value);
    // The account's own copy starts as the installation's file, byte for byte.
    if (!Files::makePrivateDirectory(AppPaths::userConfigDir()))
        failWrite(own);
    writeReplacing(resolvedPath(own), own, section, key, value,
                   ownExists ? QByteArray() : readContent(installed), kPrivateFileMode);
}

void Ini::cleanUpAfterInterruptedWrites()
{
    Files::writeRefusalsToLogFile();
    const QByteArray installed = resolvedPath(AppPaths::configFile());
    removeStaleTemporaryFiles(QFile::decodeName(Files::parentOf(installed)));
    removeStaleTemporaryFiles(AppPaths::userConfigDir());
    removeStaleTemporaryFiles(AppPaths::userStateDir());
    if (const QString record = accountUndoRecordPath(installed); exists(record)) {
        const WriteLock lock(installed);
        const int fd = ::open(installed.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const std::optional<QByteArray> content = regular
            ? Files::readAll(fd, Files::kMaxInputFileSize) : std::nullopt;
        if (lock.held() && content && IniRepair::interpret(*content).state == IniRepair::State::Plain
            && IniRepair::applyAccountUndoRecord(fd, *content))
            QFile::remove(record);
        if (fd >= 0)
            ::close(fd);
    }
    // A write of any account that was cut off is finished or undone by reading.
    readContent(AppPaths::configFile());
    if (exists(AppPaths::userConfigFile()))
        readContent(AppPaths::userConfigFile());
}

QString readini(const QString &section, const QString &key)
{
    const QString stored = Ini::readValue(Ini::configFileToRead(), section, key);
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
    Ini::writeConfigValue(section, key, stored);
}
