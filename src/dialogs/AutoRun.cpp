#include "AutoRun.h"

#include "AppError.h"
#include "AppPaths.h"
#include "Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace {

constexpr auto kAutoRunComment = "登录时启动排队叫号窗口客户端";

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

// The program's icon: the one a directory install puts beside it, else the
// themed one the package installs.
QString iconValue()
{
    const QString beside = AppPaths::besideExe(QStringLiteral("tellarion.png"));
    return QFileInfo::exists(beside) ? beside : QStringLiteral("tellarion");
}

// Desktops list startup programs by Name, so it carries the product's name;
// the file keeps the value name. TryExec: a session skips the entry once the
// program is gone, as an account's own entry outlives a removed package.
QByteArray entryText(const QString &name, const QString &program, const QString &productName)
{
    const QString shown = productName.trimmed().isEmpty() ? name : productName;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Comment=%2\n"
                                        "Icon=%3\n"
                                        "TryExec=%4\n"
                                        "Exec=%5\n")
                             .arg(escapeString(shown), escapeString(QString::fromUtf8(kAutoRunComment)),
                                  escapeString(iconValue()), escapeString(program),
                                  escapeString(AutoRun::execValue(program)));
    return text.toUtf8();
}

bool writeEntry(const QString &dir, const QString &path, const QString &name, const QString &productName)
{
    if (!QDir().mkpath(dir))
        return false;
    QSaveFile file(path);
    const auto readableByAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                               | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    return file.open(QIODevice::WriteOnly) && file.setPermissions(readableByAll)
           && file.write(entryText(name, AppPaths::exeFilePath(), productName)) >= 0 && file.commit();
}

bool entryExists(const QString &path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

// A hidden entry counts as removed, and hides the entries of its name in
// less important directories: how a desktop's settings switch one off for
// one account.
bool isHidden(const QHash<QString, QString> &entry)
{
    return entry.value(QStringLiteral("Hidden")) == QLatin1String("true");
}

bool startsThisProgram(const QString &path)
{
    const std::optional<QHash<QString, QString>> entry = AutoRun::readEntry(path);
    if (!entry || isHidden(*entry))
        return false;
    const auto exec = entry->constFind(QStringLiteral("Exec"));
    return exec != entry->cend() && AutoRun::execProgram(*exec) == AppPaths::exeFilePath();
}

// The account's own entry hides the machine-wide one of its name from it.
bool startsAtThisLogon(const QString &name)
{
    const QString own = AutoRun::userEntryPath(name);
    return startsThisProgram(entryExists(own) ? own : AutoRun::entryPath(name));
}

void enable(const QString &name, const QString &productName)
{
    const QString own = AutoRun::userEntryPath(name);
    if (writeEntry(AutoRun::autostartDir(), AutoRun::entryPath(name), name, productName)) {
        if (entryExists(own) && !startsThisProgram(own) && !QFile::remove(own))
            failSetData(name);
        return;
    }
    // Without the rights for every account, for the account that asks.
    if (!writeEntry(AutoRun::userAutostartDir(), own, name, productName))
        failSetData(name);
}

// Whatever cannot be removed may stay as long as this logon does not start
// the program through it (another program's entry, or the machine-wide one
// hidden by the account's own).
void disable(const QString &name)
{
    const QString machineWide = AutoRun::entryPath(name);
    if (entryExists(machineWide))
        QFile::remove(machineWide);
    const QString own = AutoRun::userEntryPath(name);
    if (entryExists(own)) {
        const std::optional<QHash<QString, QString>> entry = AutoRun::readEntry(own);
        if (!entry || !isHidden(*entry))
            QFile::remove(own);
    }
    if (startsAtThisLogon(name))
        failSetData(name);
}

} // namespace

bool SetAutoRun(const QString &caozuo, const QString &mingcheng, const QString &productName)
{
    if (caozuo == kAutoRunEnable) {
        enable(mingcheng, productName);
        return true;
    }
    if (caozuo == kAutoRunDisable) {
        disable(mingcheng);
        return true;
    }
    return startsAtThisLogon(mingcheng);
}

QString AutoRun::autostartDir()
{
    // Relative entries are invalid and skipped, as the base directory rules say.
    const QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':');
    const auto first = std::find_if(dirs.cbegin(), dirs.cend(),
                                    [](const QString &dir) { return dir.startsWith(u'/'); });
    return (first == dirs.cend() ? QStringLiteral("/etc/xdg") : *first) + QStringLiteral("/autostart");
}

QString AutoRun::userAutostartDir()
{
    return Places::current().configHome() + QStringLiteral("/autostart");
}

QString AutoRun::entryPath(const QString &name)
{
    return autostartDir() + u'/' + name + QStringLiteral(".desktop");
}

QString AutoRun::userEntryPath(const QString &name)
{
    return userAutostartDir() + u'/' + name + QStringLiteral(".desktop");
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

std::optional<QHash<QString, QString>> AutoRun::readEntry(const QString &entryFile)
{
    QFile file(entryFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QHash<QString, QString> values;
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
        const QString key = line.left(equals).trimmed();
        if (equals > 0 && !values.contains(key))
            values.insert(key, unescapeString(QStringView(line).mid(equals + 1).trimmed()));
    }
    return values;
}

std::optional<QString> AutoRun::readExec(const QString &entryFile)
{
    const std::optional<QHash<QString, QString>> entry = readEntry(entryFile);
    if (!entry || !entry->contains(QStringLiteral("Exec")))
        return std::nullopt;
    return entry->value(QStringLiteral("Exec"));
}
