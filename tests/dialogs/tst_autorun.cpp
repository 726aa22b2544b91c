#include "AppError.h"
#include "AppPaths.h"
#include "AutoRun.h"
#include "AutostartFixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include <optional>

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

// What dex, a real autostart runner, would start from the directory.
QString dexCommand(const QString &autostartDir)
{
    return runTool(QStringLiteral("dex"),
                   {QStringLiteral("-a"), QStringLiteral("-s"), autostartDir, QStringLiteral("--dry-run")});
}

} // namespace

class TestAutoRun : public QObject {
    Q_OBJECT

private slots:
    void init() { m_xdg.emplace(); }
    void cleanup() { m_xdg.reset(); }

    void location_data()
    {
        QTest::addColumn<QByteArray>("configDirs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QByteArray() << "/etc/xdg/autostart";
        QTest::newRow("empty") << QByteArray("") << "/etc/xdg/autostart";
        QTest::newRow("first of several") << QByteArray("/srv/a:/srv/b") << "/srv/a/autostart";
        QTest::newRow("empty first entry skipped") << QByteArray("::/srv/a:/srv/b") << "/srv/a/autostart";
        QTest::newRow("relative entry skipped") << QByteArray("xdg:/srv/b") << "/srv/b/autostart";
        QTest::newRow("only relative entries") << QByteArray("xdg:etc") << "/etc/xdg/autostart";
    }
    void location()
    {
        QFETCH(QByteArray, configDirs);
        QFETCH(QString, expected);
        if (configDirs.isNull())
            qunsetenv("XDG_CONFIG_DIRS");
        else
            qputenv("XDG_CONFIG_DIRS", configDirs);
        QCOMPARE(AutoRun::autostartDir(), expected);
        QCOMPARE(AutoRun::entryPath(kAutoRunValueName),
                 expected + QStringLiteral("/自动启动的项值名称.desktop"));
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

    void writeRefused_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("file instead of the autostart directory") << "xdg/autostart";
        QTest::newRow("file instead of the configuration directory") << "xdg";
    }
    void writeRefused()
    {
        QFETCH(QString, blocked);
        m_xdg->blockWithFile(m_xdg->root() + u'/' + blocked);

        QCOMPARE(errorOf(kAutoRunEnable), kFailure);
        QVERIFY(!SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QVERIFY(SetAutoRun(kAutoRunDisable, kAutoRunValueName)); // nothing there to delete
    }

    // Without the rights to change it, the entry still reads as it is, and a
    // delete that cannot remove it says so instead of pretending.
    void lockedEntryKeepsItsState()
    {
        QVERIFY(SetAutoRun(kAutoRunEnable, kAutoRunValueName));
        ImmutableDir locked(m_xdg->autostartDir());
        if (!locked.applied())
            QSKIP("this file system cannot make a directory immutable");

        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
        QCOMPARE(errorOf(kAutoRunDisable), kFailure);
        QVERIFY(QFileInfo::exists(m_xdg->entryFile()));
        QCOMPARE(errorOf(kAutoRunEnable), kFailure);
        QVERIFY(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
    }

private:
    std::optional<AutostartFixture> m_xdg;
};

QTEST_GUILESS_MAIN(TestAutoRun)
#include "tst_autorun.moc"
