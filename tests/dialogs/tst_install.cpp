// The directory install: everything the program expects beside it, and a
// menu entry that starts exactly the installed program, wherever it went.
#include "AutoRun.h"
#include "AutostartFixture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Installs the build tree once with cmake into a temporary directory, then only reads the result.
// The tests share that tree through m_prefix, so none depends on another having run, but all need
// initTestCase to succeed: QtTest skips them when it fails.
class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Spaces and parentheses must be quoted in a desktop entry's Exec line, so this path makes
        // the menu entry test cover the quoting too.
        m_prefix = m_root.filePath(QStringLiteral("Counter Apps/tellarion (test)"));
        int exitCode = -1;
        const QString output = runTool(
            QStringLiteral("cmake"),
            {QStringLiteral("--install"), qEnvironmentVariable("TELLARION_BINARY_DIR"),
             QStringLiteral("--prefix"), m_prefix},
            &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output));
    }

    void programDirectory_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *file : {"tellarion", "logo.png", "company-logo.png", "sound/notify.wav",
                                 "tellarion.desktop", "tellarion.png"})
            QTest::newRow(file) << QString::fromLatin1(file);
    }
    void programDirectory()
    {
        QFETCH(QString, file);
        QVERIFY(QFileInfo(m_prefix + u'/' + file).isFile());
    }

    void layout()
    {
        QVERIFY(QFileInfo(m_prefix + QStringLiteral("/tellarion")).isExecutable());
        QVERIFY(QFileInfo(m_prefix + QStringLiteral("/capture")).isDir());
        // The configuration given at build time, or none.
        const QString given = qEnvironmentVariable("TELLARION_PRO_CONFIG");
        QFile installed(m_prefix + QStringLiteral("/pro_config.ini"));
        // Without a given configuration the file must be absent, not merely empty; with one, it
        // must match the source byte for byte.
        if (given.isEmpty()) {
            QVERIFY(!installed.exists());
        } else {
            QFile source(given);
            QVERIFY(source.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
            QCOMPARE(installed.readAll(), source.readAll());
        }
    }

    void menuEntryStartsTheInstalledProgram()
    {
        const QString entry = m_prefix + QStringLiteral("/tellarion.desktop");
        int exitCode = -1;
        // The validator can print warnings and still exit with 0, so the output must be empty as
        // well.
        QCOMPARE(runTool(QStringLiteral("desktop-file-validate"), {entry}, &exitCode), QString());
        QCOMPARE(exitCode, 0);

        const std::optional<QString> exec = AutoRun::readExec(entry);
        QVERIFY(exec);
        QCOMPARE(AutoRun::execProgram(*exec), std::optional<QString>(m_prefix + QStringLiteral("/tellarion")));
        // A second, independent reader of the entry; the dry run prints the command without
        // starting the program.
        QCOMPARE(runTool(QStringLiteral("dex"), {QStringLiteral("--dry-run"), entry}),
                 QStringLiteral("Executing command: ") + m_prefix + QStringLiteral("/tellarion"));
    }

private:
    // Owns the installed tree and deletes it on destruction.
    QTemporaryDir m_root;
    QString m_prefix;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
