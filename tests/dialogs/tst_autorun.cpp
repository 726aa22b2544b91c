#include "AppError.h"
#include "AppPaths.h"
#include "AutoRun.h"
#include "AutostartFixture.h"
#include "Places.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kFailure = QStringLiteral("Failed to set data for '自动启动的项值名称'");

QString errorOf(const QString &caozuo)
{
    try {
        SetAutoRun(caozuo, kAutoRunValueName);
    } catch (const AppError &e) {
        return e.message();
    }
    return {};
}

QByteArray entryWithExec(const QByteArray &execLine)
{
    return "[Desktop Entry]\nType=Application\nName=x\n" + execLine + "\n";
}

// An entry, not written by the program, that starts this executable.
QByteArray ourEntry()
{
    return entryWithExec("Exec=" + AutoRun::execValue(AppPaths::exeFilePath()).toUtf8());
}

bool startsThis(const QString &entryFile)
{
    const std::optional<QString> exec = AutoRun::readExec(entryFile);
    return exec && AutoRun::execProgram(*exec) == AppPaths::exeFilePath();
}

// Whether dex, a real autostart runner, would start this executable at a
// logon with this environment (its own and the machine-wide directories).
bool logonStartsThis()
{
    const QStringList commands = runTool(QStringLiteral("dex"), {QStringLiteral("-a"), QStringLiteral("--dry-run")})
                                     .split(u'\n');
    return commands.contains(QStringLiteral("Executing command: ") + AppPaths::exeFilePath());
}

// What dex, a real autostart runner, would start from the directory.
QString dexCommand(const QString &autostartDir)
{
    return runTool(QStringLiteral("dex"),
                   {QStringLiteral("-a"), QStringLiteral("-s"), autostartDir, QStringLiteral("--dry-run")});
}

// An account without rights on the machine-wide directory, with a home of
// its own: nobody when the test runs as root, else the test's own account
// with that directory made read-only.
class OrdinaryAccount {
public:
    explicit OrdinaryAccount(const QString &root)
        : m_root(root), m_home(root + QStringLiteral("/home")), m_configDir(root + QStringLiteral("/machine")),
          m_probe(root + QStringLiteral("/bin/autorun probe"))
    {
        m_ready = prepare();
    }
    ~OrdinaryAccount() { QFile::setPermissions(autostartDir(), QFile::permissions(m_root)); }

    bool ready() const { return m_ready; }
    uint uid() const { return m_uid; }
    QString home() const { return m_home; }
    QString probe() const { return m_probe; }
    QString autostartDir() const { return m_configDir + QStringLiteral("/autostart"); }
    QString machineEntry() const { return autostartDir() + QStringLiteral("/自动启动的项值名称.desktop"); }

    // One operation of the probe, run by the account.
    QString run(const QString &caozuo, int *exitCode = nullptr) const
    {
        return runAs(m_probe, {caozuo}, exitCode);
    }
    // Whether this account's logon starts `program`, as dex sees it.
    bool logonStarts(const QString &program) const
    {
        return runAs(QStringLiteral("dex"), {QStringLiteral("-a"), QStringLiteral("--dry-run")})
            .split(u'\n')
            .contains(QStringLiteral("Executing command: ") + program);
    }
    void asAdministrator(const std::function<void()> &change) const
    {
        const auto locked = QFile::permissions(autostartDir());
        if (!m_asRoot)
            QFile::setPermissions(autostartDir(), locked | QFileDevice::WriteOwner);
        change();
        QFile::setPermissions(autostartDir(), locked);
    }

private:
    bool prepare()
    {
        m_asRoot = ::geteuid() == 0;
        const passwd *nobody = m_asRoot ? ::getpwnam("nobody") : nullptr;
        m_uid = nobody ? nobody->pw_uid : ::geteuid();
        const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                            | QFileDevice::ExeOther;
        if ((m_asRoot && !nobody) || !QFile::setPermissions(m_root, shared)
            || !QDir().mkpath(autostartDir()) || !QDir().mkpath(m_home)
            || !QDir().mkpath(QFileInfo(m_probe).path())
            || !QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/autorun_probe"), m_probe))
            return false;
        if (m_asRoot)
            return ::chown(QFile::encodeName(m_home).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
        return QFile::setPermissions(autostartDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    QString runAs(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_configDir);
        if (!m_asRoot)
            return runTool(program, arguments, exitCode, env);
        return runTool(QStringLiteral("setpriv"),
                       QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + arguments,
                       exitCode, env);
    }

    QString m_root, m_home, m_configDir, m_probe;
    bool m_asRoot = false;
    bool m_ready = false;
    uint m_uid = 0;
};

} // namespace

class TestAutoRun : public QObject {
    Q_OBJECT

private slots:
    void init() { m_xdg.emplace(); }
    void cleanup() { m_xdg.reset(); }

    void location_data()
    {
        QTest::addColumn<QByteArray>("configDirs");
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QString>("machineWide");
        QTest::addColumn<QString>("own");
        const QByteArray unset;
        const QString home = QStringLiteral("/home/counter/.config/autostart");
        QTest::newRow("unset") << unset << unset << "/etc/xdg/autostart" << home;
        QTest::newRow("empty") << QByteArray("") << QByteArray("") << "/etc/xdg/autostart" << home;
        QTest::newRow("first of several") << QByteArray("/srv/a:/srv/b") << unset << "/srv/a/autostart" << home;
        QTest::newRow("empty first entry skipped")
            << QByteArray("::/srv/a:/srv/b") << unset << "/srv/a/autostart" << home;
        QTest::newRow("relative entry skipped") << QByteArray("xdg:/srv/b") << unset << "/srv/b/autostart" << home;
        QTest::newRow("only relative entries") << QByteArray("xdg:etc") << unset << "/etc/xdg/autostart" << home;
        QTest::newRow("own configuration directory")
            << unset << QByteArray("/srv/c") << "/etc/xdg/autostart" << "/srv/c/autostart";
        QTest::newRow("relative own configuration directory ignored")
            << unset << QByteArray("cfg") << "/etc/xdg/autostart" << home;
    }
    void location()
    {
        QFETCH(QByteArray, configDirs);
        QFETCH(QByteArray, configHome);
        QFETCH(QString, machineWide);
        QFETCH(QString, own);
        const QByteArray home = qgetenv("HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            Places::forget();
        });
        qputenv("HOME", "/home/counter");
        for (const auto &[name, value] : {std::pair{"XDG_CONFIG_DIRS", configDirs}, {"XDG_CONFIG_HOME", configHome}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        Places::forget();
        QCOMPARE(AutoRun::autostartDir(), machineWide);
        QCOMPARE(AutoRun::entryPath(kAutoRunValueName), machineWide + QStringLiteral("/自动启动的项值名称.desktop"));
        QCOMPARE(AutoRun::userAutostartDir(), own);
        QCOMPARE(AutoRun::userEntryPath(kAutoRunValueName), own + QStringLiteral("/自动启动的项值名称.desktop"));
    }

    void writeQueryDelete()
    {
        QVERIFY(!SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName)); // creates the missing directories
        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(SetAutoRun(QStringLiteral("anything else"), kAutoRunValueName));

        QFile entry(m_xdg->entryFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
        QVERIFY(text.contains(QStringLiteral("\nName=自动启动的项值名称\n")));
        QCOMPARE(AutoRun::execProgram(AutoRun::readExec(m_xdg->entryFile()).value_or(QString())),
                 std::optional<QString>(AppPaths::exeFilePath()));
        // Every user's session reads it.
        QVERIFY(entry.permissions() & QFileDevice::ReadOther);

        QVERIFY(SetAutoRun(kAutoRunDisable, kAutoRunValueName));
        QVERIFY(!QFileInfo::exists(m_xdg->entryFile()));
        QVERIFY(!SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(SetAutoRun(kAutoRunDisable, kAutoRunValueName)); // nothing left to delete
    }

    // The query matches only an entry that starts exactly this executable;
    // confirming rewrites any other entry with the exact path.
    void queryMatchesExactly_data()
    {
        const QString path = AppPaths::exeFilePath();
        const QByteArray exe = AutoRun::execValue(path).toUtf8(); // quoted only where it must be
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("starts");
        QTest::newRow("exact") << entryWithExec("Exec=" + exe) << true;
        QTest::newRow("spaces round the equals sign") << entryWithExec("Exec = " + exe) << true;
        QTest::newRow("desktop entry quoting") << entryWithExec("Exec=\"" + path.toUtf8() + "\"") << true;
        QTest::newRow("other letter case")
            << entryWithExec("Exec=" + AutoRun::execValue(path.toUpper()).toUtf8()) << false;
        QTest::newRow("literal quotes")
            << entryWithExec("Exec=\"\\\\\"" + path.toUtf8() + "\\\\\"\"") << false;
        QTest::newRow("shell quotes") << entryWithExec("Exec='" + path.toUtf8() + "'") << false;
        QTest::newRow("moved executable")
            << entryWithExec("Exec=/opt/elsewhere/" + QFileInfo(path).fileName().toUtf8()) << false;
        QTest::newRow("with an argument") << entryWithExec("Exec=" + exe + " --hidden") << false;
        QTest::newRow("open quote") << entryWithExec("Exec=\"" + path.toUtf8()) << false;
        QTest::newRow("no Exec") << entryWithExec("TryExec=" + exe) << false;
        QTest::newRow("Exec in another group")
            << QByteArray("[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=" + exe + "\n")
            << false;
    }
    void queryMatchesExactly()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, starts);
        m_xdg->writeEntry(entry);
        QCOMPARE(SetAutoRun(kAutoRunQuery, kAutoRunValueName), starts);

        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName));
        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/tellarion/tellarion" << "/opt/tellarion/tellarion";
        QTest::newRow("space") << "/opt/my app/tellarion" << "\"/opt/my app/tellarion\"";
        QTest::newRow("escaped inside quotes")
            << "/a b/$x`y\"z\\w" << "\"/a b/\\$x\\`y\\\"z\\\\w\"";
        QTest::newRow("reserved without escape") << "/a/it's(1)#;&" << "\"/a/it's(1)#;&\"";
        QTest::newRow("percent") << "/a/100%" << "/a/100%%";
        QTest::newRow("unicode") << "/opt/叫号/客户端" << "/opt/叫号/客户端";
    }
    void execQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(AutoRun::execValue(program), exec);
        QCOMPARE(AutoRun::execProgram(exec), std::optional<QString>(program));
    }

    // A copy of a program at an awkward path writes, finds and removes its
    // own entry; the entry is valid and starts exactly that copy.
    void awkwardPathRoundTrips_data()
    {
        QTest::addColumn<QString>("dirName");
        QTest::addColumn<bool>("dexReadsIt");
        QTest::newRow("spaces, quote, parentheses") << "Program  Files 'q' (x86)" << true;
        // dex leaves the string escapes in place ("\\$" stays "\$", "%%" stays
        // "%%"); GLib and the validator read them as the Desktop Entry format says.
        QTest::newRow("dollar and percent") << "$HOME 50%" << false;
    }
    void awkwardPathRoundTrips()
    {
        QFETCH(QString, dirName);
        QFETCH(bool, dexReadsIt);
        const QString dir = m_xdg->root() + u'/' + dirName;
        const QString probe = dir + QStringLiteral("/autorun probe");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/autorun_probe"),
                            probe));

        QCOMPARE(runTool(probe, {kAutoRunEnable}), QStringLiteral("true"));
        QCOMPARE(runTool(probe, {kAutoRunQuery}), QStringLiteral("true"));
        QVERIFY(!SetAutoRun(kAutoRunQuery, kAutoRunValueName)); // another program's entry
        int exitCode = -1;
        QCOMPARE(runTool(QStringLiteral("desktop-file-validate"), {m_xdg->entryFile()}, &exitCode),
                 QString());
        QCOMPARE(exitCode, 0);
        if (dexReadsIt)
            QCOMPARE(dexCommand(m_xdg->autostartDir()), QStringLiteral("Executing command: ") + probe);

        QCOMPARE(runTool(probe, {kAutoRunDisable}), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(m_xdg->entryFile()));
    }

    // Desktops list startup programs by Name: the product's name, with the
    // program's icon and a line on what it is; the file keeps the value name.
    void entryShowsTheProduct_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("iconBeside");
        QTest::addColumn<QString>("name");
        QTest::newRow("product, packaged icon") << "Orvane" << false << "Orvane";
        QTest::newRow("product, icon beside the program") << "Orvane" << true << "Orvane";
        QTest::newRow("no product name: the value name") << "" << false << "自动启动的项值名称";
    }
    void entryShowsTheProduct()
    {
        QFETCH(QString, product);
        QFETCH(bool, iconBeside);
        QFETCH(QString, name);
        const QString icon = AppPaths::besideExe(QStringLiteral("tellarion.png"));
        if (iconBeside)
            QVERIFY(QFile(icon).open(QIODevice::WriteOnly));
        const auto restore = qScopeGuard([&] { QFile::remove(icon); });
        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName, product));
        QCOMPARE(QFileInfo(m_xdg->entryFile()).fileName(), QStringLiteral("自动启动的项值名称.desktop"));
        const auto entry = AutoRun::readEntry(m_xdg->entryFile());
        QVERIFY(entry);
        QCOMPARE(entry->value(QStringLiteral("Name")), name);
        QCOMPARE(entry->value(QStringLiteral("Icon")), iconBeside ? icon : QStringLiteral("tellarion"));
        QVERIFY(!entry->value(QStringLiteral("Comment")).isEmpty());
        int exitCode = -1;
        QCOMPARE(runTool(QStringLiteral("desktop-file-validate"), {m_xdg->entryFile()}, &exitCode), QString());
        QCOMPARE(exitCode, 0);
        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(SetAutoRun(kAutoRunDisable, kAutoRunValueName));
    }

    void entryServesRealConsumers()
    {
        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName));
        int exitCode = -1;
        QCOMPARE(runTool(QStringLiteral("desktop-file-validate"), {m_xdg->entryFile()}, &exitCode),
                 QString());
        QCOMPARE(exitCode, 0);
        QCOMPARE(dexCommand(m_xdg->autostartDir()),
                 QStringLiteral("Executing command: ") + AppPaths::exeFilePath());
    }

    // Nowhere to write: neither machine-wide nor the account's own.
    void writeRefused_data()
    {
        QTest::addColumn<QStringList>("blocked");
        QTest::newRow("files instead of the autostart directories")
            << QStringList{"xdg/autostart", "config-home/autostart"};
        QTest::newRow("files instead of the configuration directories") << QStringList{"xdg", "config-home"};
    }
    void writeRefused()
    {
        QFETCH(QStringList, blocked);
        for (const QString &path : blocked)
            m_xdg->blockWithFile(m_xdg->root() + u'/' + path);

        QCOMPARE(errorOf(kAutoRunEnable), kFailure);
        QVERIFY(!SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(SetAutoRun(kAutoRunDisable, kAutoRunValueName)); // nothing there to delete
    }

    // Without the rights to change it, the machine-wide entry still reads as
    // it is, a delete that cannot remove it says so instead of pretending,
    // and a write goes to the account's own entry.
    void lockedEntryKeepsItsState()
    {
        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName));
        ImmutableDir locked(m_xdg->autostartDir());
        if (!locked.applied())
            QSKIP("this file system cannot make a directory immutable");

        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QCOMPARE(errorOf(kAutoRunDisable), kFailure);
        QVERIFY(QFileInfo::exists(m_xdg->entryFile()));
        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName));
        QVERIFY(startsThis(m_xdg->userEntryFile()));
        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
    }

    // What this account's logon starts: its own entry where it has one, else
    // the machine-wide one, as a real autostart runner sees it.
    void queryIsWhatThisLogonStarts_data()
    {
        const QByteArray ours = ourEntry();
        const QByteArray other = entryWithExec("Exec=/opt/elsewhere/tellarion");
        const QByteArray hidden = ours + "Hidden=true\n";
        QTest::addColumn<QByteArray>("machineWide");
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<bool>("starts");
        QTest::newRow("none") << QByteArray() << QByteArray() << false;
        QTest::newRow("machine-wide") << ours << QByteArray() << true;
        QTest::newRow("own") << QByteArray() << ours << true;
        QTest::newRow("both") << ours << ours << true;
        QTest::newRow("own for another program hides the machine-wide") << ours << other << false;
        QTest::newRow("own for another program") << QByteArray() << other << false;
        QTest::newRow("own switched off hides the machine-wide") << ours << hidden << false;
        QTest::newRow("machine-wide switched off") << hidden << QByteArray() << false;
    }
    void queryIsWhatThisLogonStarts()
    {
        QFETCH(QByteArray, machineWide);
        QFETCH(QByteArray, own);
        QFETCH(bool, starts);
        writeEntries(machineWide, own);
        QCOMPARE(SetAutoRun(kAutoRunQuery, kAutoRunValueName), starts);
        QCOMPARE(logonStartsThis(), starts);
    }

    void enable_data()
    {
        QTest::addColumn<bool>("machineWideRefused");
        QTest::addColumn<QByteArray>("ownBefore");
        QTest::addColumn<bool>("machineWideAfter");
        QTest::addColumn<bool>("ownAfter");
        const QByteArray none;
        QTest::newRow("machine-wide where it may be written") << false << none << true << false;
        QTest::newRow("own where the machine-wide may not") << true << none << false << true;
        QTest::newRow("own hiding the machine-wide removed")
            << false << entryWithExec("Exec=/opt/elsewhere/tellarion") << true << false;
        QTest::newRow("own switched off, switched on again")
            << true << QByteArray(ourEntry() + "Hidden=true\n") << false << true;
        QTest::newRow("own for this program kept") << false << ourEntry() << true << true;
    }
    void enable()
    {
        QFETCH(bool, machineWideRefused);
        QFETCH(QByteArray, ownBefore);
        QFETCH(bool, machineWideAfter);
        QFETCH(bool, ownAfter);
        if (machineWideRefused)
            m_xdg->blockWithFile(m_xdg->configDir());
        if (!ownBefore.isNull())
            m_xdg->writeUserEntry(ownBefore);

        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName));
        QCOMPARE(startsThis(m_xdg->entryFile()), machineWideAfter);
        QCOMPARE(startsThis(m_xdg->userEntryFile()), ownAfter);
        QCOMPARE(QFileInfo::exists(m_xdg->userEntryFile()), ownAfter);
        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(logonStartsThis());
    }

    // Every entry of the name that may be removed goes; the failure is
    // reported only where this logon still starts the program.
    void disable_data()
    {
        const QByteArray ours = ourEntry();
        const QByteArray other = entryWithExec("Exec=/opt/elsewhere/tellarion");
        const QByteArray none;
        QTest::addColumn<QByteArray>("machineWide");
        QTest::addColumn<bool>("machineWideLocked");
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("machineWideLeft");
        QTest::addColumn<bool>("ownLeft");
        QTest::newRow("nothing there") << none << false << none << false << false << false;
        QTest::newRow("both removed") << ours << false << ours << false << false << false;
        QTest::newRow("another program's entries by the name removed too")
            << other << false << other << false << false << false;
        QTest::newRow("machine-wide that cannot go") << ours << true << none << true << true << false;
        QTest::newRow("own removed, machine-wide that cannot go")
            << ours << true << ours << true << true << false;
        QTest::newRow("machine-wide that cannot go, switched off for this account")
            << ours << true << QByteArray(ours + "Hidden=true\n") << false << true << true;
        QTest::newRow("another program's machine-wide entry may stay")
            << other << true << ours << false << true << false;
    }
    void disable()
    {
        QFETCH(QByteArray, machineWide);
        QFETCH(bool, machineWideLocked);
        QFETCH(QByteArray, own);
        QFETCH(bool, refused);
        QFETCH(bool, machineWideLeft);
        QFETCH(bool, ownLeft);
        writeEntries(machineWide, own);
        std::optional<ImmutableDir> locked;
        if (machineWideLocked) {
            locked.emplace(m_xdg->autostartDir());
            if (!locked->applied())
                QSKIP("this file system cannot make a directory immutable");
        }

        QCOMPARE(errorOf(kAutoRunDisable), refused ? kFailure : QString());
        QCOMPARE(QFileInfo::exists(m_xdg->entryFile()), machineWideLeft);
        QCOMPARE(QFileInfo::exists(m_xdg->userEntryFile()), ownLeft);
        QCOMPARE(SetAutoRun(kAutoRunQuery, kAutoRunValueName), refused);
        QCOMPARE(logonStartsThis(), refused);
    }

    // A staff account as on a packaged install: the machine-wide directory is
    // root's, the account has a home of its own and no $XDG_CONFIG_HOME.
    void ordinaryAccount()
    {
        const OrdinaryAccount account(m_xdg->root());
        QVERIFY(account.ready());
        const QString ownEntry = account.home() + QStringLiteral("/.config/autostart/自动启动的项值名称.desktop");

        QCOMPARE(account.run(kAutoRunQuery), QStringLiteral("false"));
        QCOMPARE(account.run(kAutoRunEnable), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(account.machineEntry()));
        QCOMPARE(QFileInfo(ownEntry).ownerId(), account.uid());
        int exitCode = -1;
        QCOMPARE(runTool(QStringLiteral("desktop-file-validate"), {ownEntry}, &exitCode), QString());
        QCOMPARE(exitCode, 0);
        QVERIFY(account.logonStarts(account.probe()));
        QCOMPARE(account.run(kAutoRunQuery), QStringLiteral("true"));

        // The administrator's entry for every account stays, and says so.
        account.asAdministrator([&] {
            AutostartFixture::writeFile(account.machineEntry(),
                                        entryWithExec("Exec=" + AutoRun::execValue(account.probe()).toUtf8()));
        });
        QCOMPARE(account.run(kAutoRunDisable, &exitCode), kFailure);
        QCOMPARE(exitCode, 1);
        QVERIFY(!QFileInfo::exists(ownEntry));
        QVERIFY(QFileInfo::exists(account.machineEntry()));
        QCOMPARE(account.run(kAutoRunQuery), QStringLiteral("true"));
        QVERIFY(account.logonStarts(account.probe()));

        // Another program's machine-wide entry of the name is none of ours.
        account.asAdministrator([&] {
            AutostartFixture::writeFile(account.machineEntry(), entryWithExec("Exec=/opt/elsewhere/tellarion"));
        });
        QCOMPARE(account.run(kAutoRunQuery), QStringLiteral("false"));
        QCOMPARE(account.run(kAutoRunEnable), QStringLiteral("true"));
        QCOMPARE(account.run(kAutoRunQuery), QStringLiteral("true"));
        QVERIFY(account.logonStarts(account.probe()));
        QCOMPARE(account.run(kAutoRunDisable), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(ownEntry));
        QVERIFY(!account.logonStarts(account.probe()));
    }

private:
    // The entries a row gives; none for a null one.
    void writeEntries(const QByteArray &machineWide, const QByteArray &own) const
    {
        if (!machineWide.isNull())
            m_xdg->writeEntry(machineWide);
        if (!own.isNull())
            m_xdg->writeUserEntry(own);
    }

    std::optional<AutostartFixture> m_xdg;
};

QTEST_GUILESS_MAIN(TestAutoRun)
#include "tst_autorun.moc"
