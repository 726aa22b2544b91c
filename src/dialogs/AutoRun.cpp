#include "AutoRun.h"

#include "AppError.h"
#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace {

// Characters that force an Exec argument into double quotes.
constexpr QStringView kReserved = u" \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted Exec argument.
constexpr QStringView kEscapedInQuotes = u"\"`$\\";

[[noreturn]] void failSetData(const QString &name)
{
    throw AppError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

// The escapes every desktop entry string value takes.
QString escapeString(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += u"\\\\"; break;
        case '\n': out += u"\\n"; break;
        case '\t': out += u"\\t"; break;
        case '\r': out += u"\\r"; break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeString(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i].unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: out += u'\\'; out += text[i]; // left for the Exec quoting rules
        }
    }
    return out;
}

// Splits an (already string-unescaped) Exec value into its arguments; nothing
// when a quote is left open.
std::optional<QStringList> splitExec(QStringView exec)
{
    QStringList args;
    qsizetype i = 0;
    while (true) {
        while (i < exec.size() && (exec[i] == u' ' || exec[i] == u'\t'))
            ++i;
        if (i == exec.size())
            return args;
        QString arg;
        if (exec[i] == u'"') {
            for (++i;; ++i) {
                if (i == exec.size())
                    return std::nullopt;
                if (exec[i] == u'"')
                    break;
                if (exec[i] == u'\\' && i + 1 < exec.size() && kEscapedInQuotes.contains(exec[i + 1]))
                    ++i;
                arg += exec[i];
            }
            ++i;
        } else {
            while (i < exec.size() && exec[i] != u' ' && exec[i] != u'\t')
                arg += exec[i++];
        }
        args << arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
}

QByteArray entryText(const QString &name, const QString &program)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n")
                             .arg(escapeString(name), escapeString(AutoRun::execValue(program)));
    return text.toUtf8();
}

void writeEntry(const QString &name)
{
    const QString dir = AutoRun::autostartDir();
    if (!QDir().mkpath(dir))
        failSetData(name);
    QSaveFile file(AutoRun::entryPath(name));
    const auto readableByAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                               | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(readableByAll)
        || file.write(entryText(name, AppPaths::exeFilePath())) < 0 || !file.commit())
        failSetData(name);
}

void removeEntry(const QString &name)
{
    const QString path = AutoRun::entryPath(name);
    const QFileInfo entry(path);
    if (!entry.exists() && !entry.isSymLink())
        return;
    if (!QFile::remove(path))
        failSetData(name);
}

bool entryStartsThisProgram(const QString &name)
{
    const std::optional<QString> exec = AutoRun::readExec(AutoRun::entryPath(name));
    if (!exec)
        return false;
    return AutoRun::execProgram(*exec) == AppPaths::exeFilePath();
}

} // namespace

bool SetAutoRun(const QString &caozuo, const QString &mingcheng)
{
    if (caozuo == kAutoRunEnable) {
        writeEntry(mingcheng);
        return true;
    }
    if (caozuo == kAutoRunDisable) {
        removeEntry(mingcheng);
        return true;
    }
    return entryStartsThisProgram(mingcheng);
}

QString AutoRun::autostartDir()
{
    // Relative entries are invalid and skipped, as the base directory rules say.
    const QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':');
    const auto first = std::find_if(dirs.cbegin(), dirs.cend(),
                                    [](const QString &dir) { return dir.startsWith(u'/'); });
    return (first == dirs.cend() ? QStringLiteral("/etc/xdg") : *first) + QStringLiteral("/autostart");
}

QString AutoRun::entryPath(const QString &name)
{
    return autostartDir() + u'/' + name + QStringLiteral(".desktop");
}

QString AutoRun::execValue(const QString &program)
{
    QString arg = program;
    arg.replace(u'%', QStringLiteral("%%"));
    const bool needsQuotes = std::any_of(arg.cbegin(), arg.cend(),
                                         [](QChar c) { return kReserved.contains(c); });
    if (!needsQuotes)
        return arg;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(arg)) {
        if (kEscapedInQuotes.contains(c))
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

std::optional<QString> AutoRun::execProgram(const QString &value)
{
    const std::optional<QStringList> args = splitExec(value);
    if (!args || args->size() != 1)
        return std::nullopt;
    return args->first();
}

std::optional<QString> AutoRun::readExec(const QString &entryFile)
{
    QFile file(entryFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && QStringView(line).left(equals).trimmed() == u"Exec")
            return unescapeString(QStringView(line).mid(equals + 1).trimmed());
    }
    return std::nullopt;
}
