// Where a run keeps its files: decided once, from the program's path, the
// account's environment and its rights.
#include "Files.h"
#include "Places.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks which configuration file, account directories and capture and download directories Places
// settles on. Tables of rows drive most tests: the bare rule is called directly, while the others
// build a Places from the inputs of a temporary Installation or from fixed path strings. Where
// rights matter, the question goes through askedAs, which asks it in a child process and hands
// back bytes to compare, since rights belong to a process. Rows for another account are skipped
// unless the tests run as root. The metatype declarations let the enums travel through the test
// tables.
Q_DECLARE_METATYPE(Files::Access)
Q_DECLARE_METATYPE(Places::Placement)

namespace {

// Used as both user and group number. It is not root's 0, and such rows run only as root, so
// becoming it is a real change of account.
constexpr uid_t kOtherAccount = 65534;

// A failed open marks the test as failed but returns only from this helper, so the caller goes on.
// The file is closed, and its bytes written out, by the time the call returns.
void writeFile(const QString &path, const QByteArray &bytes = "[配置]\n")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An installation in a directory of its own: the program's directory, and an
// account's configuration, data and state homes.
struct Installation {
    // Removes the whole tree when the Installation goes, so the object must outlive every question
    // asked about it.
    QTemporaryDir root;
    Installation()
    {
        // Another account must reach everything in it.
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        // Created before the chmod below, which then sets 0755 whatever the umask: the owner may
        // add files here, others may only list and enter. The rows for another account rest on
        // that.
        QDir().mkpath(programDir());
        // Made in advance so that writeFile can open copy(). The home, data and state directories
        // are only named, not created.
        QDir().mkpath(root.filePath(QStringLiteral("config/tellarion")));
        ::chmod(QFile::encodeName(programDir()).constData(), 0755);
    }
    QString programDir() const { return root.filePath(QStringLiteral("opt")); }
    QString installed() const { return programDir() + QStringLiteral("/pro_config.ini"); }
    QString copy() const { return root.filePath(QStringLiteral("config/tellarion/pro_config.ini")); }
    // Order matters, as the values are positional: program, home, configuration, data, state,
    // runtime, temporary. The runtime directory is left empty, and no program file exists at the
    // first path.
    Places::Inputs inputs() const
    {
        return {programDir() + QStringLiteral("/tellarion"), root.filePath(QStringLiteral("home")),
                root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("data")),
                root.filePath(QStringLiteral("state")), QString(), root.filePath(QStringLiteral("tmp"))};
    }
};

// What `uid` finds: `ask` runs in a child process that has become that
// account; nullopt when it could not.
std::optional<QByteArray> askedAs(uid_t uid, const std::function<QByteArray()> &ask)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    // The child gets a copy of this process's memory, so `ask` can use the caller's locals, but
    // anything it changes stays in the child. Only the bytes in the pipe come back.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The group goes first, because a process that has given up root may no longer change it.
        // Both calls are left out when the account stays the same, so those rows need no
        // privileges.
        if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        // The child leaves by _exit, so no destructors run there. A normal return would remove the
        // temporary directory under the parent and carry on with the remaining tests twice.
        const QByteArray answer = ask();
        ::_exit(::write(fds[1], answer.constData(), size_t(answer.size())) == answer.size() ? 0 : 3);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buffer[4096];
    // Ends when no write end is open any more, which is why the parent closed its own first.
    // Reading comes before waitpid, since a child with more to say than the pipe holds would
    // otherwise block forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal, a failed change of account (2) and a short write (3) all give nullopt,
    // which keeps them apart from an empty answer.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

} // namespace

class TestPlaces : public QObject {
    Q_OBJECT

private slots:
    void placementRule_data()
    {
        QTest::addColumn<Files::Access>("installed");
        QTest::addColumn<bool>("copyExists");
        QTest::addColumn<Places::Placement>("placement");
        using A = Files::Access;
        using P = Places::Placement;
        // With Replace the copy makes no difference: both rows give Installed.
        QTest::newRow("replaceable, no copy") << A::Replace << false << P::Installed;
        QTest::newRow("replaceable, a copy left by another install") << A::Replace << true << P::Installed;
        // InPlace is the one access where an existing copy changes the result, from Shared to
        // AccountCopy.
        QTest::newRow("only the file writable, no copy") << A::InPlace << false << P::Shared;
        QTest::newRow("only the file writable, a copy") << A::InPlace << true << P::AccountCopy;
        // With None the placement is AccountCopy even before a copy exists; which file is read
        // meanwhile is checked in fileInEffect.
        QTest::newRow("not writable, no copy yet") << A::None << false << P::AccountCopy;
        QTest::newRow("not writable, a copy") << A::None << true << P::AccountCopy;
    }
    void placementRule()
    {
        QFETCH(Files::Access, installed);
        QFETCH(bool, copyExists);
        QFETCH(Places::Placement, placement);
        QCOMPARE(Places::placementFor(installed, copyExists), placement);
    }

    // Real files, decided by this account and by another one that does not
    // own the installation.
    void fileInEffect_data()
    {
        QTest::addColumn<QString>("installed"); // missing, writable, read-only, directory, shared
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<Places::Placement>("placement");
        // Separate from the placement, because AccountCopy still reads the installed file until
        // the copy is there.
        QTest::addColumn<bool>("readsCopy");
        using P = Places::Placement;
        QTest::newRow("no file, program directory writable") << "missing" << false << false << P::Installed << false;
        QTest::newRow("writable file") << "writable" << false << false << P::Installed << false;
        QTest::newRow("writable file, a copy ignored") << "writable" << true << false << P::Installed << false;
        // The program directory stays writable to its owner here, so it is the file's own mode
        // that leads to AccountCopy.
        QTest::newRow("read-only file, no copy yet") << "read-only" << false << false << P::AccountCopy << false;
        QTest::newRow("read-only file, a copy") << "read-only" << true << false << P::AccountCopy << true;
        QTest::newRow("a directory in its place") << "directory" << false << false << P::AccountCopy << false;
        // Same files as the first row, but 0755 on the directory keeps this account from creating
        // one.
        QTest::newRow("other account: no file") << "missing" << false << true << P::AccountCopy << false;
        QTest::newRow("other account: administrator's file") << "writable" << false << true << P::AccountCopy
                                                             << false;
        // Mode 0666 lets the other account write into the file, while the 0755 directory keeps it
        // from putting a new file in its place: hence Shared rather than Installed.
        QTest::newRow("other account: shared file") << "shared" << false << true << P::Shared << false;
        QTest::newRow("other account: shared file, a copy") << "shared" << true << true << P::AccountCopy << true;
    }
    void fileInEffect()
    {
        QFETCH(QString, installed);
        QFETCH(bool, copy);
        QFETCH(bool, otherAccount);
        QFETCH(Places::Placement, placement);
        QFETCH(bool, readsCopy);
        if (otherAccount && ::geteuid() != 0)
            QSKIP("deciding as another account needs root to become it");
        Installation at;
        if (installed == u"directory") {
            QVERIFY(QDir().mkpath(at.installed()));
        } else if (installed != u"missing") {
            writeFile(at.installed());
            // Set after writing, as 0444 could stop the file from being opened, and set explicitly
            // because the umask would trim 0666.
            const mode_t mode = installed == u"read-only" ? 0444 : installed == u"shared" ? 0666 : 0644;
            QCOMPARE(::chmod(QFile::encodeName(at.installed()).constData(), mode), 0);
        }
        if (copy)
            writeFile(at.copy());
        // Places is built inside the child, so the rights it looks at are those of the account
        // asked about.
        const auto answer = askedAs(otherAccount ? kOtherAccount : ::geteuid(), [&] {
            const Places places(at.inputs());
            // The placement's number, a space, then the path. For the last row that is
            // AccountCopy's number and the path of copy().
            return QByteArray::number(int(places.placement())) + ' ' + QFile::encodeName(places.configInEffect());
        });
        // Must come before the dereference below; a child that failed gives no answer.
        QVERIFY(answer);
        QCOMPARE(*answer, QByteArray::number(int(placement)) + ' '
                              + QFile::encodeName(readsCopy ? at.copy() : at.installed()));
    }

    // Once decided, a change of rights changes nothing until places are
    // decided anew; only the account's copy, made by the first write of its
    // placement, is then read.
    void decidedOnce()
    {
        Installation at;
        writeFile(at.installed());
        const Places places(at.inputs());
        QCOMPARE(places.placement(), Places::Placement::Installed);
        QCOMPARE(::chmod(QFile::encodeName(at.installed()).constData(), 0444), 0);
        QCOMPARE(places.placement(), Places::Placement::Installed);
        // Same inputs as `places`, but built after the file became read-only, so only this object
        // sees the change.
        const Places anew(at.inputs());
        QCOMPARE(anew.placement(), Places::Placement::AccountCopy);
        QCOMPARE(anew.configInEffect(), at.installed());
        writeFile(at.copy());
        // The same object answered installed() a moment ago: the placement is fixed, but whether
        // the copy exists is looked up at the call.
        QCOMPARE(anew.configInEffect(), at.copy());
        QCOMPARE(places.configInEffect(), at.installed());
    }

    void currentStaysUntilForgotten()
    {
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        // Runs on every way out, including the early return of a failed comparison. The variable
        // is put back before forgetting, so that the next current() reads the restored value.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_STATE_HOME", saved);
            Places::forget();
        });
        qputenv("XDG_STATE_HOME", "/srv/one");
        // Drops whatever an earlier call to current() may have settled before the variable was
        // set.
        Places::forget();
        QCOMPARE(Places::current().stateDir(), QStringLiteral("/srv/one/tellarion"));
        qputenv("XDG_STATE_HOME", "/srv/two");
        QCOMPARE(Places::current().stateDir(), QStringLiteral("/srv/one/tellarion"));
        Places::forget();
        QCOMPARE(Places::current().stateDir(), QStringLiteral("/srv/two/tellarion"));
    }

    void accountDirectories_data()
    {
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<QStringList>("expected"); // config, data, state, then the lock's
        // Carries the user number, so accounts sharing one temporary directory get different
        // names: for user 1000 it is /t/tellarion-1000.
        const QString lockInTmp = QStringLiteral("/t/tellarion-") + QString::number(::geteuid());
        // Lock directories come in order: runtime, temporary, then one under state. Without a
        // usable runtime directory, as in the next rows, the list is one shorter.
        QTest::newRow("all set") << "/c" << "/d" << "/s" << "/run/user/7"
                                 << QStringList{"/c/tellarion", "/d/tellarion", "/s/tellarion", "/run/user/7",
                                                lockInTmp, "/s/tellarion/runtime"};
        QTest::newRow("none set") << "" << "" << "" << ""
                                  << QStringList{"/h/.config/tellarion", "/h/.local/share/tellarion",
                                                 "/h/.local/state/tellarion", lockInTmp,
                                                 "/h/.local/state/tellarion/runtime"};
        // A value that does not start with a slash counts as unset, so the expected list equals
        // that of the row above.
        QTest::newRow("relative, ignored") << "c" << "d" << "s" << "run"
                                           << QStringList{"/h/.config/tellarion", "/h/.local/share/tellarion",
                                                          "/h/.local/state/tellarion", lockInTmp,
                                                          "/h/.local/state/tellarion/runtime"};
    }
    void accountDirectories()
    {
        QFETCH(QString, configHome);
        QFETCH(QString, dataHome);
        QFETCH(QString, stateHome);
        QFETCH(QString, runtimeDir);
        QFETCH(QStringList, expected);
        const Places places({QStringLiteral("/nowhere/bin/tellarion"), QStringLiteral("/h"), configHome, dataHome,
                             stateHome, runtimeDir, QStringLiteral("/t")});
        // Joined into one list, so the order of the lock directories and their number are compared
        // too.
        QCOMPARE((QStringList{places.accountConfigDir(), places.dataDir(), places.stateDir()} + places.lockDirs()),
                 expected);
        QCOMPARE(places.accountConfig(), expected.first() + QStringLiteral("/pro_config.ini"));
        QCOMPARE(places.installedConfig(), QStringLiteral("/nowhere/bin/pro_config.ini"));
        QCOMPARE(places.runtimeDir(), runtimeDir.startsWith(u'/') ? runtimeDir : QString());
    }

    // Beside the program where the account may write there, else under the
    // account's data directory.
    void captureAndDownload_data()
    {
        QTest::addColumn<QString>("beside"); // missing, directory, file
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<bool>("besideProgram");
        QTest::newRow("made beside the program") << "missing" << false << true;
        QTest::newRow("there already") << "directory" << false << true;
        // A plain file holding the name cannot serve as a directory, so the choice falls back to
        // the data directory although the program's is writable.
        QTest::newRow("a file in the way") << "file" << false << false;
        QTest::newRow("other account: not made there") << "missing" << true << false;
        QTest::newRow("other account: not writable there") << "directory" << true << false;
    }
    void captureAndDownload()
    {
        QFETCH(QString, beside);
        QFETCH(bool, otherAccount);
        QFETCH(bool, besideProgram);
        if (otherAccount && ::geteuid() != 0)
            QSKIP("deciding as another account needs root to become it");
        Installation at;
        // Both names are prepared alike, so a single base directory describes the expected answer
        // for the two.
        for (const char *name : {"capture", "download"}) {
            const QString path = at.programDir() + u'/' + QLatin1String(name);
            if (beside == u"directory")
                QVERIFY(QDir().mkpath(path));
            else if (beside == u"file")
                writeFile(path);
        }
        const auto answer = askedAs(otherAccount ? kOtherAccount : ::geteuid(), [&] {
            const Places places(at.inputs());
            // A newline separates the two paths, which the comparison below rebuilds in the same
            // order.
            return QFile::encodeName(places.captureDir() + u'\n' + places.downloadDir());
        });
        QVERIFY(answer);
        const QString base = besideProgram ? at.programDir() : at.root.filePath(QStringLiteral("data/tellarion"));
        QCOMPARE(QFile::decodeName(*answer), base + QStringLiteral("/capture\n") + base + QStringLiteral("/download"));
    }
};

QTEST_GUILESS_MAIN(TestPlaces)
#include "tst_places.moc"
