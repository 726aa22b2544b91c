#include "Ini.h"

#include "Ansi.h"
#include "AppError.h"
#include "AppPaths.h"
#include "Config.h"
#include "Files.h"
#include "Log.h"
#include "Secrets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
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
    explicit WriteLock(const QByteArray &path) : m_dir(Files::parentOf(path))
    {
        if (!m_dir.opened())
            m_file.emplace(path);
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

bool Ini::namesMatch(const QString &a, const QString &b)
{
    return asciiEqualsIgnoreCase(a, b);
}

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

    // What a file holding only this value gives must be what the new file gives.
    const QByteArray alone = (text.utf16() ? kUtf16Bom : QByteArray())
        + text.encode(u'[' + section + QStringLiteral("]\n") + key + u'=' + flatValue + u'\n');
    if (valueIn(IniText(out), section, key) != valueIn(IniText(alone), section, key))
        return std::nullopt;
    return out;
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
    if (QFile file(QFile::decodeName(native)); file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            failWrite(shown);
        bytes = file.readAll();
    }
    const std::optional<QByteArray> out = composeWrite(bytes, section, key, value);
    if (!out)
        failWrite(shown);
    replaceFileAtomically(native, shown, *out, newFileMode);
}

// In place: the installation's file where only the file itself may be
// written. Before the file is touched, an undo record with its old and new
// content goes into the account's state directory; a write cut off half-way
// is undone from it by the next write or the next start.
QString undoRecordPath(const QByteArray &native)
{
    const QByteArray id = QCryptographicHash::hash(native, QCryptographicHash::Sha1).toHex().left(16);
    return AppPaths::userStateDir() + QStringLiteral("/pro_config.ini.%1.undo").arg(QString::fromLatin1(id));
}

constexpr QByteArrayView kUndoMagic = "tellarion-undo 1 ";

QByteArray undoRecord(const QByteArray &old, const QByteArray &now)
{
    return kUndoMagic.toByteArray() + QByteArray::number(old.size()) + ' ' + QByteArray::number(now.size())
        + '\n' + old + now;
}

std::optional<std::pair<QByteArray, QByteArray>> parseUndoRecord(const QByteArray &record)
{
    const qsizetype eol = record.indexOf('\n');
    if (!record.startsWith(kUndoMagic) || eol < 0)
        return std::nullopt;
    const QList<QByteArray> sizes = record.mid(kUndoMagic.size(), eol - kUndoMagic.size()).split(' ');
    bool okOld = false, okNew = false;
    const qsizetype oldSize = sizes.value(0).toLongLong(&okOld), newSize = sizes.value(1).toLongLong(&okNew);
    if (!okOld || !okNew || oldSize < 0 || newSize < 0 || eol + 1 + oldSize + newSize != record.size())
        return std::nullopt;
    return std::pair{record.mid(eol + 1, oldSize), record.mid(eol + 1 + oldSize)};
}

// What a write of `now` over `old` leaves when cut off: the first k bytes of
// the new content over the old one, longer or not yet shortened.
bool isCutOffWrite(const QByteArray &found, const QByteArray &old, const QByteArray &now)
{
    if (found.size() > old.size())
        return now.startsWith(found);
    if (found.size() != old.size())
        return false;
    qsizetype prefix = 0; // found == now up to here
    while (prefix < found.size() && prefix < now.size() && found[prefix] == now[prefix])
        ++prefix;
    qsizetype suffix = found.size(); // found == old from here on
    while (suffix > 0 && found[suffix - 1] == old[suffix - 1])
        --suffix;
    return suffix <= prefix;
}

bool restoreInPlace(int fd, const QByteArray &content)
{
    return Files::pwriteAll(fd, content, 0) && ::ftruncate(fd, off_t(content.size())) == 0 && ::fsync(fd) == 0;
}

// Undoes this account's cut-off write of `fd`'s file, if there is one; the
// file as another writer left it is kept. Called with the write lock held.
void undoCutOffWrite(int fd, const QString &recordPath)
{
    const QByteArray record = readFileBytes(recordPath);
    if (record.isEmpty())
        return;
    if (const auto contents = parseUndoRecord(record)) {
        const auto &[old, now] = *contents;
        const std::optional<QByteArray> found = Files::readAll(fd);
        if (!found)
            return;
        if (*found != now && *found != old && isCutOffWrite(*found, old, now) && !restoreInPlace(fd, old))
            return;
    }
    QFile::remove(recordPath);
}

void writeInPlace(const QByteArray &native, const QString &shown, const QString &section,
                  const QString &key, const QString &value)
{
    const WriteLock lock(native);
    if (!lock.held())
        failWrite(shown);
    const int fd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failWrite(shown);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        failWrite(shown);

    const QString recordPath = undoRecordPath(native);
    undoCutOffWrite(fd, recordPath);
    const std::optional<QByteArray> old = Files::readAll(fd);
    if (!old)
        failWrite(shown);
    const std::optional<QByteArray> now = composeWrite(*old, section, key, value);
    if (!now || !Files::makePrivateDirectory(AppPaths::userStateDir()))
        failWrite(shown);
    replaceFileAtomically(QFile::encodeName(recordPath), shown, undoRecord(*old, *now), kPrivateFileMode);

    const bool written = Files::pwriteAll(fd, *now, 0)
        && (now->size() >= old->size() || ::ftruncate(fd, off_t(now->size())) == 0) && ::fsync(fd) == 0;
    if (!written) {
        // Keep the old content; the record stays where even that fails.
        if (restoreInPlace(fd, *old))
            QFile::remove(recordPath);
        failWrite(shown);
    }
    QFile::remove(recordPath);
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

QString Ini::readValue(const QString &filePath, const QString &section, const QString &key)
{
    return valueIn(IniText(readFileBytes(filePath)), section, key);
}

QList<Ini::Entry> Ini::readEntries(const QString &filePath)
{
    QList<Entry> entries;
    QStringList sectionsSeen;
    bool counts = false;
    QString section;
    const auto seen = [](const QStringList &names, QStringView name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const QString &other) { return asciiEqualsIgnoreCase(other, name); });
    };
    QStringList keysSeen;
    IniText(readFileBytes(filePath)).forEachLine([&](const IniText::Line &line) {
        if (const auto name = sectionOf(line.text)) {
            counts = !seen(sectionsSeen, *name);
            if (counts) {
                section = name->toString();
                sectionsSeen << section;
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
                   ownExists ? QByteArray() : readFileBytes(installed), kPrivateFileMode);
}

void Ini::writeInstalledValue(const QString &section, const QString &key, const QString &value)
{
    const QString installed = AppPaths::configFile();
    const QByteArray native = resolvedPath(installed);
    switch (accessOf(native)) {
    case Access::Replace:
        return writeReplacing(native, installed, section, key, value);
    case Access::InPlace:
        return writeInPlace(native, installed, section, key, value);
    case Access::None:
        break;
    }
    failWrite(installed);
}

void Ini::cleanUpAfterInterruptedWrites()
{
    const QByteArray installed = resolvedPath(AppPaths::configFile());
    removeStaleTemporaryFiles(QFile::decodeName(Files::parentOf(installed)));
    removeStaleTemporaryFiles(AppPaths::userConfigDir());
    removeStaleTemporaryFiles(AppPaths::userStateDir());
    if (const QString record = undoRecordPath(installed); exists(record)) {
        const WriteLock lock(installed);
        const int fd = ::open(installed.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (lock.held() && fd >= 0)
            undoCutOffWrite(fd, record);
        if (fd >= 0)
            ::close(fd);
    }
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
