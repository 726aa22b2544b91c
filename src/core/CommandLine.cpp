/*
 * Answers the program's command line: help, version, and the config verbs that show and change the
 * configuration file. run() hands what follows "config" to a Verbs object, which sorts it into
 * options and operands, picks the verb and returns the exit status. Results go to the output
 * stream, complaints to the error stream. The verbs that use the file get its path from file(), so
 * --system must have been read before one of them runs. set() puts a value through its checks
 * before it writes, and list() and get() show a mask in place of a stored secret.
 */
#include "CommandLine.h"

#include "AppError.h"
#include "AppPaths.h"
#include "ConfigKeys.h"
#include "Files.h"
#include "Ini.h"
#include "Places.h"
#include "Secrets.h"
#include "Session.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Of fixed length, so that it does not tell how long the secret is.
const QString kMask = QStringLiteral("********");

QString helpText()
{
    return QStringLiteral(
        "Usage: tellarion\n"
        "       tellarion --help | --version\n"
        "       tellarion config VERB [--system] ...\n"
        "\n"
        "Without arguments: the counter client, in the desktop session.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "\n"
        "The configuration, pro_config.ini (no desktop session needed):\n"
        "  config path [--system]                   the file the client reads\n"
        "  config list [--system]                   every value in it\n"
        "  config get  [--system] SECTION KEY       one value\n"
        "  config set  [--system] SECTION KEY VALUE\n"
        "  config set  [--system] SECTION KEY --stdin\n"
        "                                           one value, from standard input with --stdin\n"
        "                                           (for passwords: an argument shows in the process list)\n"
        "  config keys                              every key the client reads, its meaning and default\n"
        "\n"
        "Without --system the verbs use the very file this account's client uses: the one\n"
        "beside the program where this account may replace it, else the account's own copy\n"
        "(~/.config/tellarion/pro_config.ini, made from the program's file at its first write).\n"
        "--system: the administrator's file beside the program, %1.\n"
        "Passwords (登陆信息 密码, token) are shown as ******** and stored sealed for this account.\n"
        "An empty VALUE stands for the key's default.\n"
        "\n"
        "Exit status: 0 done, 1 failed (for example a file this account may not write),\n"
        "2 wrong usage (unknown option or verb, a key the client does not read, a value it cannot use).\n")
        .arg(AppPaths::configFile());
}

// Carries out one command. config() sets m_system and nothing sets it back, so a second command
// needs a new object. The methods that return int return the exit status; usage() and failed()
// print the reason and supply the status for it.
class Verbs {
public:
    Verbs(QTextStream &in, QTextStream &out, QTextStream &err) : m_in(in), m_out(out), m_err(err) {}

    // The verb must come first; options may then stand before, between or after the operands. The
    // operands are counted only after the whole list has been read, so the order of options makes
    // no difference.
    int config(QStringList args)
    {
        if (args.isEmpty())
            return usage(QStringLiteral("config needs a verb: path, list, get, set or keys"));
        const QString verb = args.takeFirst();
        if (verb == u"--help" || verb == u"-h") {
            m_out << helpText();
            return CommandLine::kOk;
        }
        QStringList operands;
        bool stdinValue = false, optionsEnd = false;
        for (const QString &arg : args) {
            // After "--" everything is an operand, which lets a value begin with a dash: config
            // set SECTION KEY -- -x.
            if (!optionsEnd && arg == u"--") {
                optionsEnd = true;
            } else if (!optionsEnd && arg == u"--system") {
                m_system = true;
            } else if (!optionsEnd && arg == u"--stdin" && verb == u"set") {
                // Only set knows --stdin; with another verb it falls through to the unknown
                // options.
                stdinValue = true;
            } else if (!optionsEnd && isOption(arg)) {
                return unknownOption(arg);
            } else {
                operands << arg;
            }
        }
        if (verb == u"path" && operands.isEmpty())
            return path();
        if (verb == u"list" && operands.isEmpty())
            return list();
        // keys lists a built-in table and uses no file, so --system makes no sense with it and
        // ends in the "wrong arguments" message below.
        if (verb == u"keys" && operands.isEmpty() && !m_system)
            return keys();
        if (verb == u"get" && operands.size() == 2)
            return get(operands[0], operands[1]);
        // With --stdin a third operand would be a second value and is refused. Standard input is
        // read only once the count fits, so a mistyped command does not sit waiting for input.
        if (verb == u"set" && operands.size() == (stdinValue ? 2 : 3))
            return set(operands[0], operands[1], stdinValue ? readStdin() : operands[2]);
        // A known verb gets here only when its operands or options did not fit, which deserves
        // another message than a misspelt verb.
        for (const char *known : {"path", "list", "keys", "get", "set"})
            if (verb == QLatin1String(known))
                return usage(QStringLiteral("wrong arguments for config %1; see 'tellarion --help'").arg(verb));
        return usage(QStringLiteral("unknown config verb '%1'").arg(verb));
    }

    int usage(const QString &why)
    {
        m_err << "tellarion: " << why << '\n';
        return CommandLine::kUsage;
    }

    int unknownOption(const QString &option)
    {
        m_err << "tellarion: unknown option '" << option << "'\n"
              << "Try 'tellarion --help' for the options.\n";
        return CommandLine::kUsage;
    }

    // "-x" and "--x" are options; "-5" is a value (a window's left edge may be negative).
    static bool isOption(const QString &arg)
    {
        // A lone "-" and an empty argument are values as well; the size test also keeps arg[1]
        // within the string.
        return arg.size() > 1 && arg[0] == u'-' && !arg[1].isDigit();
    }

private:
    int failed(const QString &why)
    {
        m_err << "tellarion: " << why << '\n';
        return CommandLine::kFailed;
    }

    // The file the verb works on: the administrator's, or the one this
    // account's client reads.
    QString file() const { return m_system ? AppPaths::configFile() : Places::current().configInEffect(); }

    // A file that exists but cannot be read would read as empty: say so.
    std::optional<int> unreadable(const QString &path)
    {
        QFile probe(path);
        // A missing file is no failure, since each key then has its default. An empty result means
        // go on; otherwise it holds the exit status, with the reason already printed.
        if (!probe.exists() || probe.open(QIODevice::ReadOnly))
            return std::nullopt;
        return failed(QStringLiteral("%1 cannot be read by this account: %2").arg(path, probe.errorString()));
    }

    int path()
    {
        m_out << file() << '\n';
        return CommandLine::kOk;
    }

    // InClear is a protected key whose stored text bears no seal; Unreadable is sealed text that
    // this account cannot open.
    enum class SecretState { Empty, Sealed, InClear, Unreadable };

    static SecretState secretState(const QString &stored)
    {
        if (stored.isEmpty())
            return SecretState::Empty;
        if (!Secrets::isProtected(stored))
            return SecretState::InClear;
        // Only whether the unsealing succeeds matters here; the clear text is not passed on.
        return Secrets::unprotect(stored) ? SecretState::Sealed : SecretState::Unreadable;
    }

    int list()
    {
        const QString path = file();
        if (const auto status = unreadable(path))
            return *status;
        const bool exists = QFileInfo::exists(path);
        m_out << "; " << path;
        if (!exists)
            m_out << " (no such file: every key has its default)";
        m_out << '\n';
        QString section;
        bool first = true;
        for (const Ini::Entry &entry : Ini::readEntries(path)) {
            if (entry.key.startsWith(u';'))
                continue; // a comment to whoever reads the file, if a key to the client
            // `first` is needed because `section` starts out empty: entries under an empty section
            // name would otherwise get no heading. A section that comes up again after another one
            // gets its heading again.
            if (first || entry.section != section) {
                m_out << '[' << entry.section << "]\n";
                section = entry.section;
                first = false;
            }
            m_out << entry.key << '=';
            if (!Ini::isProtectedKey(entry.section, entry.key)) {
                m_out << entry.value << '\n';
                continue;
            }
            switch (secretState(entry.value)) {
            case SecretState::Empty:
                // Nothing follows the equals sign, so an unset secret can be told from a masked
                // one.
                break;
            case SecretState::Sealed:
                m_out << kMask;
                break;
            case SecretState::InClear:
                m_out << kMask << " (stored in clear; the next login seals it)";
                break;
            case SecretState::Unreadable:
                // One unreadable secret does not end the listing, and the status stays kOk; get()
                // on the same key fails.
                m_out << "(sealed, but not for this account's key: set it again)";
                break;
            }
            m_out << '\n';
        }
        return CommandLine::kOk;
    }

    // Prints a heading at each change of section, so the keys of one section must stand together
    // in the table, or its heading appears twice.
    int keys()
    {
        QString section;
        for (const ConfigKeys::Key &key : ConfigKeys::all()) {
            if (key.section != section) {
                // `section` is empty only before the first heading, which therefore gets no blank
                // line above it.
                m_out << (section.isEmpty() ? "" : "\n") << '[' << key.section << "]\n";
                section = key.section;
            }
            m_out << key.key << ": " << key.meaning << ". Empty: " << key.whenEmpty << ".\n";
        }
        return CommandLine::kOk;
    }

    void noteUnknown(const QString &section, const QString &key)
    {
        m_err << "tellarion: note: the client reads no key '" << key << "' in section [" << section << "]\n";
    }

    int get(const QString &section, const QString &key)
    {
        const QString path = file();
        if (const auto status = unreadable(path))
            return *status;
        // A key the client does not read is still looked up. The note goes to the error stream, so
        // that a script reading the output gets the value alone.
        if (!ConfigKeys::find(section, key))
            noteUnknown(section, key);
        const QString stored = Ini::readValue(path, section, key);
        if (!Ini::isProtectedKey(section, key)) {
            m_out << stored << '\n';
            return CommandLine::kOk;
        }
        switch (secretState(stored)) {
        case SecretState::Empty:
            m_out << '\n';
            break;
        case SecretState::Sealed:
        // Both states look alike here; list() is the verb that tells a secret stored in clear from
        // a sealed one.
        case SecretState::InClear:
            m_out << kMask << '\n';
            break;
        case SecretState::Unreadable:
            return failed(QStringLiteral("the stored %1 is sealed, but not for this account's key: "
                                         "the client reads it as empty; set it again")
                              .arg(key));
        }
        return CommandLine::kOk;
    }

    // Takes off one line end, as echo or a text file adds it: "abc\r\n" becomes "abc". With
    // "abc\n\n" one line feed remains, and set() refuses the value for it.
    QString readStdin()
    {
        QString value = m_in.readAll();
        if (value.endsWith(u'\n'))
            value.chop(1);
        if (value.endsWith(u'\r'))
            value.chop(1);
        return value;
    }

    // Where the administrator's file may not be changed by this account, why.
    static QString whyNotWritable(const QString &path)
    {
        const QFileInfo info(path);
        // Links are followed, so the checks concern the real file and its directory, not the place
        // where the link lies.
        const QString target = info.exists() ? info.canonicalFilePath() : path;
        struct stat st {};
        const QByteArray native = QFile::encodeName(target);
        if (::stat(native.constData(), &st) != 0) {
            // Without a file to look at, the question becomes whether one may be created in its
            // directory. An empty result means no objection.
            if (Files::mayWriteDirectory(QFile::encodeName(QFileInfo(target).absolutePath())))
                return {};
            return QStringLiteral("this account may not create files in %1").arg(QFileInfo(target).absolutePath());
        }
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("it is not a regular file");
        if (!Files::mayWriteFile(native, st))
            return QStringLiteral("this account may not write it");
        return {};
    }

    // What the value would read back as in a copy of `base` written by the
    // same code: anything the file would not keep is refused before the
    // file itself is touched.
    static QString dryRunProblem(const QString &base, const QString &section, const QString &key,
                                 const QString &value)
    {
        // The directory and the copy in it are removed when `dir` goes out of scope, on each way
        // out.
        QTemporaryDir dir;
        if (!dir.isValid())
            return {}; // the real write still checks for itself
        const QString copy = dir.filePath(QStringLiteral("pro_config.ini"));
        // Without a base file the trial starts from nothing, as the real write would. A copy that
        // fails raises no objection, because it says nothing about the value.
        if (QFile::exists(base) && !QFile::copy(base, copy))
            return {};
        try {
            Ini::writeValue(copy, section, key, value);
        } catch (const AppError &) {
            return QStringLiteral("the file cannot hold this value as given");
        }
        const QString back = Ini::readValue(copy, section, key);
        // Catches what the write does not report: a character that is replaced without an
        // exception shows only in the comparison.
        if (back != value)
            return QStringLiteral("the file's encoding cannot hold this value: it would read back as \"%1\"").arg(back);
        return {};
    }

    // Checks come in the order of what the user can mend: the names, the form of the value, the
    // permission, then the trial write. Each refusal returns before the file is changed. A wrong
    // name or value gives kUsage; a file that cannot be written gives kFailed.
    int set(const QString &sectionGiven, const QString &keyGiven, const QString &value)
    {
        const ConfigKeys::Key *known = ConfigKeys::find(sectionGiven, keyGiven);
        if (!known) {
            QStringList names;
            for (const ConfigKeys::Key &key : ConfigKeys::all())
                if (Ini::namesMatch(key.section, sectionGiven))
                    names << key.key;
            // No key names collected means that the section itself is unknown, so the sections are
            // offered instead of keys.
            if (names.isEmpty()) {
                QStringList sections;
                for (const ConfigKeys::Key &key : ConfigKeys::all())
                    if (!sections.contains(key.section))
                        sections << key.section;
                return usage(QStringLiteral("the client reads no section [%1]; its sections: %2")
                                 .arg(sectionGiven, sections.join(QStringLiteral(", "))));
            }
            return usage(QStringLiteral("the client reads no key '%1' in [%2]; its keys there: %3")
                             .arg(keyGiven, sectionGiven, names.join(QStringLiteral(", "))));
        }
        // From here on the names are spelt as in the table, not as they were typed, so the file
        // gets the spelling of the table.
        const QString &section = known->section;
        const QString &key = known->key;
        const bool secret = known->kind == ConfigKeys::Kind::Secret;

        // A line break would end the value early in a file of one line per key, and the rest would
        // be read as a line of its own.
        if (value.contains(u'\n') || value.contains(u'\r'))
            return usage(QStringLiteral("a value is one line; this one holds a line break"));
        if (value.size() > Ini::kMaxValueLength)
            return usage(QStringLiteral("a value is read back up to %1 characters; this one has %2")
                             .arg(Ini::kMaxValueLength).arg(value.size()));
        // Secrets are exempt: the file holds them sealed, so blanks or quotation marks in a
        // password do not meet the rules for plain values.
        if (!secret) {
            const QString trimmed = value.trimmed();
            if (trimmed != value)
                return usage(QStringLiteral("white space around a value is dropped on reading; give the value without it"));
            // Only a matching pair counts: 'a' would read back as a, while a single quotation mark
            // or one at just one end is kept.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                return usage(QStringLiteral("quotation marks around a value are dropped on reading; give the value without them"));
            if (const QString why = ConfigKeys::whyNot(*known, value); !why.isEmpty())
                return usage(QStringLiteral("%1 %2: %3").arg(key, value, why));
        }
        // An empty secret is let through, since clearing the entry leaves nothing to seal.
        if (secret && m_system && !value.isEmpty())
            return usage(QStringLiteral("%1 is sealed with the key of the account that stores it, and no other "
                                        "account could read it from the administrator's file; set it as the "
                                        "counter's account, without --system")
                             .arg(key));

        const QString target = file();
        // Asked beforehand only for the administrator's file, to give the hint about its owner;
        // for the account's own file a failed write is reported by the handler below.
        if (m_system)
            if (const QString why = whyNotWritable(target); !why.isEmpty())
                return failed(QStringLiteral("%1 cannot be changed: %2 (the administrator's file: run the "
                                             "command as its owner, for example with sudo)")
                                  .arg(target, why));
        // A secret skips the trial, which would hand its clear text to a temporary copy.
        if (!secret)
            if (const QString why = dryRunProblem(target, section, key, value); !why.isEmpty())
                return usage(QStringLiteral("%1 %2: %3").arg(key, value, why));
        try {
            if (m_system)
                Ini::writeInstalledValue(section, key, value);
            else
                writeini(section, key, value); // seals the secrets, as the login stores them
        } catch (const AppError &error) {
            return failed(error.message());
        }
        // file() is asked again instead of using `target`: the first write may have created the
        // account's own copy, which is then the file in effect.
        m_out << "[" << section << "] " << key << (secret && !value.isEmpty() ? " set, sealed, in " : " set in ")
              << file() << '\n';
        return CommandLine::kOk;
    }

    QTextStream &m_in;
    QTextStream &m_out;
    QTextStream &m_err;
    // Set while config() reads the options; it chooses the file and, in set(), the way of writing.
    bool m_system = false;
};

} // namespace

QString CommandLine::version()
{
    return Session::sysVersion();
}

// No result means that there were no arguments and the caller should start the client; with
// arguments there is always a status to exit with.
std::optional<int> CommandLine::run(const QStringList &arguments, QTextStream &in, QTextStream &out,
                                    QTextStream &err)
{
    if (arguments.isEmpty())
        return std::nullopt;
    Verbs verbs(in, out, err);
    const QString &first = arguments.front();
    int status = kOk;
    if (first == u"--help" || first == u"-h") {
        // Help and version are accepted only on their own, so that a stray argument is reported
        // rather than ignored.
        if (arguments.size() == 1)
            out << helpText();
        else
            status = verbs.usage(QStringLiteral("--help takes no arguments"));
    } else if (first == u"--version") {
        if (arguments.size() == 1)
            out << "tellarion " << version() << '\n';
        else
            status = verbs.usage(QStringLiteral("--version takes no arguments"));
    } else if (first == u"config") {
        status = verbs.config(arguments.mid(1));
    } else if (Verbs::isOption(first)) {
        status = verbs.unknownOption(first);
    } else {
        status = verbs.usage(QStringLiteral("unknown command '%1'; see 'tellarion --help'").arg(first));
    }
    // The streams buffer their text; it must be out before the caller acts on the status and ends
    // the process.
    out.flush();
    err.flush();
    return status;
}
