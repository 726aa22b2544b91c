// The configuration as an ordinary account meets it: the probe program is
// copied into an installation directory and run as the account nobody, with
// a home of the test's own. Where the account may not replace the
// installation's file, it writes in place or into its own copy.
#include "Files.h"
#include "Ini.h"
#include "IniRepair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shell script in inPlaceWriteRefusedHalfWayKeepsTheOldContent and the --regid argument in
// Account::start spell this number out, so a change here has to be made there as well. The second
// account of sharedFileRepairedByEitherAccount is this value minus one.
constexpr uid_t kAccount = 65534; // nobody
constexpr gid_t kAccountGroup = 65534;
// Bounds each single wait, not a whole test. A run that exceeds it yields a Result with exit code
// -1.
constexpr int kProbeTimeoutMs = 60000;

// encode() returns a lazy proxy that refers to the temporary encoder. The QByteArray return type
// forces the conversion while that encoder still exists; returning auto would leave a dangling
// reference.
QByteArray gbk(const QString &text) { return QStringEncoder("GBK").encode(text); }

// The comment line, the blank line and the CRLF endings are there for the byte comparisons: a
// rewrite that normalised any of them would show. In the text expected after the writes, the new
// key formleft stands before the blank line that closes its section.
const QString kInstalled = QStringLiteral(
    "; the administrator's\r\n"
    "[综合设置]\r\n"
    "runMode=LOCAL\r\n"
    "\r\n"
    "[登陆信息]\r\n"
    "windowName=柜台一\r\n");

// After writing windowName=柜台二 and formleft=57.
const QString kWritten = QStringLiteral(
    "; the administrator's\r\n"
    "[综合设置]\r\n"
    "runMode=LOCAL\r\n"
    "formleft=57\r\n"
    "\r\n"
    "[登陆信息]\r\n"
    "windowName=柜台二\r\n");

// The defaults stand for a missing file. Owner 0 is also root's id, so the owner says something
// only together with exists.
struct FileState {
    bool exists = false;
    QByteArray bytes;
    uid_t owner = 0;
    mode_t mode = 0;
    ino_t inode = 0;
};

// Uses lstat, so the owner, mode and inode of a symbolic link would be its own, while the bytes
// would come from its target. A file that exists but can't be opened comes back with exists set
// and no bytes.
FileState stateOf(const QString &path)
{
    FileState state;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return state;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so the mode
    // compares directly with values such as 0600.
    state = {true, {}, st.st_uid, mode_t(st.st_mode & 07777), st.st_ino};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    return state;
}

// The mode is set by chmod after the file is created, because the umask would otherwise cut bits
// from modes such as 0666. A failing QVERIFY marks the test failed but returns only from this
// helper; the calling test goes on. Root's files get group 0, others the account's group.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode, uid_t owner)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
    QVERIFY(::chown(QFile::encodeName(path).constData(), owner, owner == 0 ? 0 : kAccountGroup) == 0);
}

// A program directory with the probe in it, owned and moded as asked.
class Installation {
public:
    // QTemporaryDir creates its directory for the owner alone, so another account can reach the
    // probe only after the chmod here. The configuration file isn't created: a test writes it or
    // leaves it absent.
    Installation(mode_t mode, uid_t owner)
    {
        const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/ini_probe");
        QFile::copy(probe, exe());
        ::chmod(QFile::encodeName(exe()).constData(), 0755);
        ::chmod(QFile::encodeName(m_dir.path()).constData(), mode);
        ::chown(QFile::encodeName(m_dir.path()).constData(), owner, owner == 0 ? 0 : kAccountGroup);
    }
    QString path() const { return m_dir.path(); }
    QString exe() const { return m_dir.filePath(QStringLiteral("ini_probe")); }
    QString config() const { return m_dir.filePath(QStringLiteral("pro_config.ini")); }

private:
    QTemporaryDir m_dir;
};

// The account nobody with a home of its own; the XDG variables unset, so
// that the defaults under the home are what is used.
class Account {
public:
    // `sharedGroup`: a supplementary group the account is in (0: none).
    explicit Account(uid_t uid = kAccount, gid_t sharedGroup = 0) : m_uid(uid), m_sharedGroup(sharedGroup)
    {
        ::chown(QFile::encodeName(m_home.path()).constData(), uid, kAccountGroup);
    }
    QString home() const { return m_home.path(); }
    // Holds only because start() removes XDG_CONFIG_HOME and sets HOME; an inherited value could
    // send the probe elsewhere.
    QString ownCopy() const { return home() + QStringLiteral("/.config/tellarion/pro_config.ini"); }
    QString stateDir() const { return home() + QStringLiteral("/.local/state/tellarion"); }

    // Returns without waiting, and the caller owns the process. Destroying a QProcess that still
    // runs kills it, so a test that returns early on a failed check leaves no probe running.
    std::unique_ptr<QProcess> start(const Installation &installation, const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home());
        process->setProcessEnvironment(env);
        // The root directory is neither the installation nor the home, so a path resolved against
        // the working directory can't pass for one of the expected places.
        process->setWorkingDirectory(QStringLiteral("/"));
        // setpriv replaces itself with the probe: the process is the probe.
        const QString groups = m_sharedGroup ? QStringLiteral("--groups=%1").arg(m_sharedGroup)
                                             : QStringLiteral("--clear-groups");
        // The test runs as root, so the supplementary groups are replaced or cleared along with
        // the user and group ids; otherwise the probe could keep access through root's groups.
        process->start(QStringLiteral("setpriv"),
                       QStringList{QStringLiteral("--reuid=%1").arg(m_uid), "--regid=65534", groups,
                                   installation.exe()}
                           + arguments);
        return process;
    }

    // The -1 remains when the probe didn't finish in time, which sets a timeout apart from the
    // exit codes 0 and 1 the tests expect.
    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Standard output is trimmed so that single values compare without their line end. Standard
    // error is kept as printed, and noPlaceAtAll compares it exactly, so a line end added to that
    // message would fail there.
    Result run(const Installation &installation, const QStringList &arguments) const
    {
        const auto process = start(installation, arguments);
        if (!process->waitForFinished(kProbeTimeoutMs))
            return {};
        return {process->exitCode(), QString::fromUtf8(process->readAllStandardOutput()).trimmed(),
                QString::fromUtf8(process->readAllStandardError())};
    }

private:
    QTemporaryDir m_home;
    uid_t m_uid;
    gid_t m_sharedGroup;
};

// The first pattern begins with a dot, so without QDir::Hidden such files would go unnoticed. A
// directory that doesn't exist gives an empty list, which lets a state directory that was never
// created pass.
QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({".pro_config.ini.*", "*.undo"}, QDir::Files | QDir::Hidden);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The tests build their own temporary directories, so none depends on the files or the
// order of another.
class TestIniAccount : public QObject {
    Q_OBJECT

private slots:
    // A QSKIP in initTestCase skips the whole class. Root is needed to give files away with chown
    // and to let setpriv change the user id.
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("runs the probe as another account: needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs setpriv");
    }

    // Who owns the directory and file decides, not only whether a write is possible. In a 0777
    // directory the account could rename a new file over root's, yet those rows expect a copy, or
    // an in-place write where the file's mode allows one.
    void wherePlacesGo_data()
    {
        QTest::addColumn<int>("dirMode");
        QTest::addColumn<bool>("accountsDir");
        QTest::addColumn<int>("fileMode"); // 0: no file
        QTest::addColumn<bool>("accountsFile");
        QTest::addColumn<QString>("place"); // "beside", "in place", "copy"
        QTest::newRow("packaged: root's directory and file") << 0755 << false << 0644 << false << "copy";
        QTest::newRow("root's directory, no file") << 0755 << false << 0 << false << "copy";
        QTest::newRow("root's file, writable for all") << 0755 << false << 0666 << false << "in place";
        QTest::newRow("the account's file in root's directory") << 0755 << false << 0644 << true << "in place";
        QTest::newRow("writable directory, root's file") << 0777 << false << 0644 << false << "copy";
        QTest::newRow("writable directory, root's writable file") << 0777 << false << 0666 << false << "in place";
        QTest::newRow("the account's own install") << 0755 << true << 0644 << true << "beside";
        QTest::newRow("the account's own install, no file") << 0755 << true << 0 << false << "beside";
    }

    // Each write and read is a process of its own, so the second write and the read must find by
    // themselves the place the first write chose.
    void wherePlacesGo()
    {
        QFETCH(int, dirMode);
        QFETCH(bool, accountsDir);
        QFETCH(int, fileMode);
        QFETCH(bool, accountsFile);
        QFETCH(QString, place);
        Installation installation(mode_t(dirMode), accountsDir ? kAccount : 0);
        if (fileMode)
            writeFile(installation.config(), gbk(kInstalled), mode_t(fileMode), accountsFile ? kAccount : 0);
        // With no file installed this is the default FileState, and the comparisons in the copy
        // branch then check that none has appeared.
        const FileState before = stateOf(installation.config());
        Account account;

        for (const QStringList &write : {QStringList{"write", "登陆信息", "windowName", "柜台二"},
                                         QStringList{"write", "综合设置", "formleft", "57"}}) {
            const Account::Result result = account.run(installation, write);
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        }
        const Account::Result read = account.run(installation, {"read", "登陆信息", "windowName"});
        QCOMPARE(read.out, QStringLiteral("柜台二"));
        // The first line printed is the configuration file in use; pictureAndDownloadDirectories
        // checks the second and third.
        const Account::Result places = account.run(installation, {"places"});
        const QString expectedRead = place == "copy" ? account.ownCopy() : installation.config();
        QCOMPARE(places.out.split(u'\n').value(0), expectedRead);

        // Without an installed file the sections stand in the order they were written, with no
        // blank line between them.
        const QByteArray written = fileMode ? gbk(kWritten)
                                            : gbk("[登陆信息]\r\nwindowName=柜台二\r\n[综合设置]\r\nformleft=57\r\n");
        const FileState after = stateOf(installation.config());
        const FileState copy = stateOf(account.ownCopy());
        if (place == "copy") {
            // The administrator's file stays as it was, byte for byte, and root's.
            QCOMPARE(after.exists, before.exists);
            QCOMPARE(after.bytes, before.bytes);
            QCOMPARE(after.owner, before.owner);
            QCOMPARE(after.inode, before.inode);
            QVERIFY(copy.exists);
            QCOMPARE(copy.bytes, written);
            QCOMPARE(copy.owner, kAccount);
            QCOMPARE(copy.mode, mode_t(0600));
        } else {
            QVERIFY(!copy.exists);
            QCOMPARE(after.bytes, written);
            if (place == "in place") {
                // An unchanged inode shows that the file itself was written, not replaced by a
                // rename. The rows with the account's own install may replace it, so only the
                // owner is checked for them.
                QCOMPARE(after.inode, before.inode);
                QCOMPARE(after.owner, before.owner);
                QCOMPARE(after.mode, before.mode);
            } else {
                QCOMPARE(after.owner, kAccount);
            }
        }
        QVERIFY2(leftovers(installation.path()).isEmpty(), qPrintable(leftovers(installation.path()).join(u' ')));
        QVERIFY(leftovers(account.stateDir()).isEmpty());
    }

    // The copy keeps a UTF-16LE file's encoding and every other byte.
    void ownCopyKeepsUtf16()
    {
        Installation installation(0755, 0);
        // The encoder writes no byte order mark by default, so the two bytes are put in front by
        // hand. The outer QByteArray turns the encoder's proxy into bytes that can be appended.
        const QByteArray installed = QByteArray("\xFF\xFE", 2)
            + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(kInstalled));
        writeFile(installation.config(), installed, 0644, 0);
        Account account;
        QCOMPARE(account.run(installation, {"write", "登陆信息", "windowName", "柜台二"}).exitCode, 0);
        QCOMPARE(account.run(installation, {"write", "综合设置", "formleft", "57"}).exitCode, 0);
        QCOMPARE(stateOf(installation.config()).bytes, installed);
        QCOMPARE(stateOf(account.ownCopy()).bytes, QByteArray("\xFF\xFE", 2)
                 + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(kWritten)));
    }

    // Nowhere to write: the message names the last place tried.
    void noPlaceAtAll()
    {
        Installation installation(0755, 0);
        writeFile(installation.config(), gbk(kInstalled), 0644, 0);
        Account account;
        ::chown(QFile::encodeName(account.home()).constData(), 0, 0);
        ::chmod(QFile::encodeName(account.home()).constData(), 0755);
        // The home went back to root after Account had given it away, with a mode that lets the
        // account enter but not create anything. With the installation closed too, both the
        // in-place write and the copy must fail.
        const Account::Result result = account.run(installation, {"write", "登陆信息", "windowName", "柜台二"});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, QStringLiteral("Unable to write to ") + account.ownCopy());
        QCOMPARE(stateOf(installation.config()).bytes, gbk(kInstalled));
        // A failed write must not disturb reading: the value still comes from the installed file.
        QCOMPARE(account.run(installation, {"read", "登陆信息", "windowName"}).out, QStringLiteral("柜台一"));
    }

    // Two processes writing 300 distinct keys each, wherever the writes go.
    void twoWritersLoseNothing_data()
    {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("accountsDir");
        QTest::addColumn<QString>("file"); // "installation" or "copy"
        QTest::newRow("in place") << 0666 << false << "installation";
        QTest::newRow("into the account's copy") << 0644 << false << "copy";
        QTest::newRow("beside the executable") << 0644 << true << "installation";
    }

    // Both writers run at once on the same file, so a read-modify-write without mutual exclusion
    // would drop keys. Key and value match by number: a17 must hold 17 and b17 must hold 17.
    void twoWritersLoseNothing()
    {
        QFETCH(int, fileMode);
        QFETCH(bool, accountsDir);
        QFETCH(QString, file);
        constexpr int kKeys = 300;
        Installation installation(0755, accountsDir ? kAccount : 0);
        writeFile(installation.config(), gbk(kInstalled), mode_t(fileMode), accountsDir ? kAccount : 0);
        Account account;
        const auto first = account.start(installation, {"write-many", "a", QString::number(kKeys)});
        const auto second = account.start(installation, {"write-many", "b", QString::number(kKeys)});
        for (QProcess *process : {first.get(), second.get()}) {
            QVERIFY(process->waitForFinished(kProbeTimeoutMs));
            QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
        }
        const QString written = file == "copy" ? account.ownCopy() : installation.config();
        QStringList lost;
        for (const QString prefix : {"a", "b"})
            for (int i = 0; i < kKeys; ++i)
                if (Ini::readValue(written, QStringLiteral("写入"), prefix + QString::number(i)) != QString::number(i))
                    lost << prefix + QString::number(i);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u' ')));
        // A key neither writer touches must survive all 600 writes.
        QCOMPARE(Ini::readValue(written, QStringLiteral("登陆信息"), QStringLiteral("windowName")),
                 QStringLiteral("柜台一"));
    }

    // A writer killed during its in-place writes leaves a file that reads;
    // the next start leaves no record and no temporary file behind.
    void killedInPlaceWriter()
    {
        // A file writable for all in a directory closed to the account forces the in-place path,
        // as in wherePlacesGo.
        Installation installation(0755, 0);
        writeFile(installation.config(), gbk(kInstalled), 0666, 0);
        Account account;
        for (int round = 0; round < 5; ++round) {
            const auto writer = account.start(installation, {"write-forever"});
            QVERIFY(writer->waitForStarted());
            // Waits 150, 187, 224, 261 and 298 ms over the five rounds, so the kills fall at
            // different points of the writer's work.
            QTest::qWait(150 + 37 * round);
            QVERIFY(::kill(pid_t(writer->processId()), SIGKILL) == 0);
            QVERIFY(writer->waitForFinished());
            QCOMPARE(account.run(installation, {"clean-up"}).exitCode, 0);
            for (int k = 0; k < 5; ++k) {
                const QString value = Ini::readValue(installation.config(), QStringLiteral("综合设置"),
                                                     QStringLiteral("k%1").arg(k));
                bool isNumber = value.isEmpty(); // not written yet
                // Checks the part before the first x: 12xxx yields 12 and passes, while a value
                // that doesn't start with a whole number fails. For an empty value toInt gets a
                // null pointer, as it would otherwise reset isNumber to false.
                value.section(u'x', 0, 0).toInt(isNumber ? nullptr : &isNumber);
                QVERIFY2(isNumber, qPrintable(QStringLiteral("k%1=").arg(k) + value));
            }
            QCOMPARE(Ini::readValue(installation.config(), QStringLiteral("登陆信息"), QStringLiteral("windowName")),
                     QStringLiteral("柜台一"));
            QVERIFY(leftovers(account.stateDir()).isEmpty());
        }
        QCOMPARE(stateOf(installation.config()).owner, uid_t(0));
    }

    // One group-writable file of root's in root's directory, shared by two
    // accounts: A's writer is killed at random moments, B writes in between
    // and reads throughout. No read ever meets a cut file, every value is
    // old or new, and the file is whole, and root's, afterwards.
    void sharedFileRepairedByEitherAccount()
    {
        // The kernel checks only the number, so no group with this id has to exist on the system.
        constexpr gid_t kShared = 4242;
        constexpr int kRounds = 300;
        Installation installation(0755, 0);
        const QByteArray head = gbk(kInstalled);
        // Grows to at least 48 KiB: a line takes 110 bytes plus the digits of its number, so the
        // loop ends after 436 lines at 49158 bytes. An in-place change of length in front of this
        // text has to move all of it, which widens the time in which a kill can cut a write.
        QByteArray untouched; // after every key the writers change
        for (int i = 0; untouched.size() < 48 * 1024; ++i)
            untouched += gbk(QStringLiteral("; 填充 %1 ").arg(i)) + QByteArray(100, 'y') + "\r\n";
        untouched += gbk(QStringLiteral("[尾]\r\nend=1\r\n"));
        writeFile(installation.config(), head + untouched, 0664, 0);
        // writeFile gave the file group 0; only with the shared group does mode 0664 let both
        // accounts write.
        QVERIFY(::chown(QFile::encodeName(installation.config()).constData(), 0, kShared) == 0);
        const FileState before = stateOf(installation.config());
        const Account a(kAccount, kShared), b(kAccount - 1, kShared);

        // Started before the first writer and stopped after the last, so its reads overlap every
        // round.
        const auto reader = b.start(installation, {"check-forever"});
        QVERIFY(reader->waitForStarted());
        QElapsedTimer elapsed;
        elapsed.start();
        int rounds = 0, cutOff = 0;
        // Ends after 300 rounds or once 90 seconds have passed, whichever comes first, so a slow
        // machine runs fewer rounds.
        for (; rounds < kRounds && elapsed.elapsed() < 90000; ++rounds) {
            const auto writer = a.start(installation, {"write-forever-big"});
            QVERIFY(writer->waitForStarted());
            // Waiting for output makes sure the writer is past its start-up; the random 1 to 30 ms
            // that follow then spread the kills over its writes.
            QVERIFY(writer->waitForReadyRead(kProbeTimeoutMs));
            QThread::usleep(QRandomGenerator::global()->bounded(1000, 30000));
            QVERIFY(::kill(pid_t(writer->processId()), SIGKILL) == 0);
            QVERIFY(writer->waitForFinished());
            {
                // Under the writers' lock: what the kill left, before anyone repairs it.
                const Files::Lock lock(QFile::encodeName(installation.path()));
                QVERIFY(lock.held());
                if (IniRepair::interpret(stateOf(installation.config()).bytes).state != IniRepair::State::Plain)
                    ++cutOff;
            }
            // B writes in rounds 0, 3, 6 and so on. After the others, A's own next writer is the
            // first to write to what the kill left, so both accounts meet cut writes.
            if (rounds % 3 == 0) {
                const Account::Result written = b.run(installation, {"write", "综合设置", "b", "b" + QString::number(rounds)});
                QVERIFY2(written.exitCode == 0, qPrintable(written.err));
            }
            // check-forever isn't meant to end by itself, so a reader that has stopped is taken as
            // a failure and its message is shown.
            QVERIFY2(reader->state() == QProcess::Running, reader->readAllStandardError().constData());
        }
        ::kill(pid_t(reader->processId()), SIGKILL);
        reader->waitForFinished();
        // Qt reports death by a signal as CrashExit. A normal exit here would mean the reader gave
        // up before the kill reached it.
        QVERIFY2(reader->exitStatus() == QProcess::CrashExit, reader->readAllStandardError().constData());
        qInfo("%d writers killed, %d of them in the middle of a write", rounds, cutOff);
        // If no kill had landed inside a write, the checks would pass without having tested a
        // repair.
        QVERIFY(cutOff > 0);

        // This read comes before the final state is taken: the last kill may have left a cut
        // write, and the file must be plain afterwards.
        QCOMPARE(a.run(installation, {"read", "尾", "end"}).out, QStringLiteral("1"));
        const FileState after = stateOf(installation.config());
        QCOMPARE(IniRepair::interpret(after.bytes).state, IniRepair::State::Plain);
        // The two checks leave out the end of the first section, where the writers' keys land and
        // whose content depends on the timing.
        QVERIFY(after.bytes.startsWith(gbk(QStringLiteral("; the administrator's\r\n[综合设置]\r\nrunMode=LOCAL\r\n"))));
        QVERIFY(after.bytes.endsWith(gbk(QStringLiteral("[登陆信息]\r\nwindowName=柜台一\r\n")) + untouched));
        QCOMPARE(after.inode, before.inode);
        QCOMPARE(after.owner, uid_t(0));
        QCOMPARE(after.mode, mode_t(0664));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(installation.config()).constData(), &st) == 0);
        QCOMPARE(st.st_gid, kShared);
        QVERIFY(leftovers(installation.path()).isEmpty());
    }

    // An in-place write that the file system refuses half-way (full): the
    // old content stays, byte for byte, and the write is reported failed.
    // A small file system of its own, mounted in a private mount namespace.
    void inPlaceWriteRefusedHalfWayKeepsTheOldContent()
    {
        // The staging directory lies outside the small file system, so the results can still be
        // written when that one is full, and they remain once the mount is gone.
        QTemporaryDir mountPoint;
        QTemporaryDir staging;
        Account account;
        QByteArray installed = gbk(kInstalled);
        // The padding brings the file to exactly 4096 bytes: its own size, the semicolons, then
        // two bytes of line end.
        installed += QByteArray(4096 - installed.size() - 2, ';') + "\r\n"; // one page: growing needs another
        writeFile(staging.filePath("pro_config.ini"), installed, 0666, 0);
        const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/ini_probe");
        // The script sizes the file system to the probe plus 64 KiB and lets dd fill the rest; dd
        // is expected to fail, hence the || true under set -e. The new value has 200 digits, so
        // the file must outgrow its page. From set +e on, the probe's failure is recorded instead
        // of ending the script, followed by the file's owner.
        const QString script = QStringLiteral(R"sh(
            set -e
            dir=$1; probe=$2; staging=$3; home=$4
            size=$(( $(stat -c %s "$probe") / 1024 + 64 ))
            mount -t tmpfs -o size=${size}k,mode=0755 tellarion-test "$dir"
            cp "$probe" "$dir/ini_probe"
            cp -p "$staging/pro_config.ini" "$dir/pro_config.ini"
            dd if=/dev/zero of="$dir/filler" bs=4096 2>/dev/null || true
            set +e
            setpriv --reuid=65534 --regid=65534 --clear-groups \
                env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME HOME="$home" \
                "$dir/ini_probe" write 综合设置 formleft "$(printf '%0200d' 7)"
            echo "exit=$?" > "$staging/result"
            cp "$dir/pro_config.ini" "$staging/after.ini"
            stat -c %u "$dir/pro_config.ini" >> "$staging/result"
        )sh");
        QProcess process;
        // The sh after the script becomes $0, so the four paths arrive as $1 to $4.
        process.start(QStringLiteral("unshare"), {"-m", "sh", "-c", script, "sh", mountPoint.path(), probe,
                                                  staging.path(), account.home()});
        QVERIFY(process.waitForFinished(kProbeTimeoutMs));
        // A set-up step that fails under set -e, such as a refused mount, ends the script before
        // the probe runs, so the test is skipped rather than failed.
        if (process.exitCode() != 0)
            QSKIP(qPrintable("no private tmpfs here: " + process.readAllStandardError()));
        const QByteArray error = process.readAllStandardError();
        // Exit code 1 from the probe, then owner 0: the file is still root's.
        QCOMPARE(stateOf(staging.filePath("result")).bytes, QByteArray("exit=1\n0\n"));
        QVERIFY2(error.contains("Unable to write to " + QFile::encodeName(mountPoint.path()) + "/pro_config.ini"),
                 error.constData());
        QCOMPARE(stateOf(staging.filePath("after.ini")).bytes, installed);
        QVERIFY(leftovers(account.stateDir()).isEmpty());
    }

    // Pictures and downloads beside the executable where the account may
    // write there, else in the account's data directory.
    void pictureAndDownloadDirectories_data()
    {
        QTest::addColumn<bool>("accountsDir");
        QTest::addColumn<bool>("openCaptureDir"); // capture/ there, writable for all
        QTest::addColumn<bool>("captureBeside");
        QTest::addColumn<bool>("downloadBeside");
        QTest::newRow("root's installation") << false << false << false << false;
        QTest::newRow("root's installation, open capture/") << false << true << true << false;
        QTest::newRow("the account's own install") << true << false << true << true;
    }

    void pictureAndDownloadDirectories()
    {
        QFETCH(bool, accountsDir);
        QFETCH(bool, openCaptureDir);
        QFETCH(bool, captureBeside);
        QFETCH(bool, downloadBeside);
        Installation installation(0755, accountsDir ? kAccount : 0);
        if (openCaptureDir) {
            const QByteArray capture = QFile::encodeName(installation.path() + QStringLiteral("/capture"));
            // mkdir applies the umask to its mode, so the chmod is needed to open the directory to
            // the account.
            QVERIFY(::mkdir(capture.constData(), 0777) == 0 && ::chmod(capture.constData(), 0777) == 0);
        }
        Account account;
        // Each directory is decided separately: an open capture/ in root's installation is used,
        // while downloads still go under the home.
        const QStringList places = account.run(installation, {"places"}).out.split(u'\n');
        const QString own = account.home() + QStringLiteral("/.local/share/tellarion");
        QCOMPARE(places.value(1), (captureBeside ? installation.path() : own) + QStringLiteral("/capture"));
        QCOMPARE(places.value(2), (downloadBeside ? installation.path() : own) + QStringLiteral("/download"));
    }
};

// Supplies a QCoreApplication, which applicationDirPath() needs to find the probe, without
// requiring a display.
QTEST_GUILESS_MAIN(TestIniAccount)
#include "tst_ini_account.moc"
