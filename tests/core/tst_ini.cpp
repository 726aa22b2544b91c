/*
 * Checks how values of the configuration file are found, decoded and changed, mainly by comparing
 * the bytes of the file after a write with the bytes expected. readini and writeini choose between
 * the installation's file and the account's own copy, while Ini::readValue and Ini::writeValue
 * work on the path they are given. A typical test puts a file in place, reads or writes through
 * these functions and looks at the result. Others use file modes, links, special files, child
 * processes and half-finished writes to see what survives a refusal, a rival or a kill.
 */
#include "AppError.h"
#include "AppPaths.h"
#include "ConfigFileFixture.h"
#include "Ini.h"
#include "IniRepair.h"
#include "Log.h"
#include "Places.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Root passes every permission check: a file where the account's own
// directory of the program belongs keeps the copy from being made.
void blockOwnCopy()
{
    // The blocking file needs its parent directory. Once it holds the name, creating a directory
    // there fails for any account.
    QVERIFY(QDir().mkpath(QFileInfo(Places::current().accountConfigDir()).path()));
    QFile file(Places::current().accountConfigDir());
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Expected contents are made by applying the same change to the sample text and encoding the
// result, so a comparison of the bytes also covers the lines that should not change.
class TestIni : public ConfigFileTest {
    Q_OBJECT

private slots:
    void readsGbkFileWithChineseNames()
    {
        putFile(gbk(kSample));
        QCOMPARE(readini("综合设置", "runMode"), QStringLiteral("LOCAL"));
        // The sample has this line as "serverPort = 8080 ", so the key is matched without regard
        // to case and the blanks around key and value are dropped.
        QCOMPARE(readini("综合设置", "SERVERPORT"), QStringLiteral("8080"));
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台一"));
        QCOMPARE(readini("配置", "产品名称"), QStringLiteral("Orvane"));
    }

    void writeChangesOnlyThatLine_data()
    {
        QTest::addColumn<bool>("utf16");
        QTest::newRow("gbk") << false;
        QTest::newRow("utf16le") << true;
    }

    void writeChangesOnlyThatLine()
    {
        QFETCH(bool, utf16);
        putFile(utf16 ? utf16le(kSample) : gbk(kSample));

        // The key is given in capitals on purpose: the line is found all the same and keeps the
        // spelling it has in the file.
        writeini("登陆信息", "WINDOWNAME", "柜台二");
        QString expected = kSample;
        expected.replace("windowName=柜台一", "windowName=柜台二");
        const QByteArray afterReplace = fileBytes();
        QCOMPARE(afterReplace, utf16 ? utf16le(expected) : gbk(expected));

        writeini("登陆信息", "windowCode", "W02"); // new key: end of its section
        // windowName is the last key of its section in the sample, so the new line goes directly
        // after it and not to the end of the file.
        expected.replace("windowName=柜台二\r\n", "windowName=柜台二\r\nwindowCode=W02\r\n");
        writeini("新节", "键", "值");              // new section: end of file
        expected += "[新节]\r\n键=值\r\n";
        QCOMPARE(fileBytes(), utf16 ? utf16le(expected) : gbk(expected));
        QCOMPARE(readini("新节", "键"), QStringLiteral("值"));
    }

    void createsNewFileInGbk()
    {
        // No file has been put in place here, so the write creates one, with CRLF line breaks and
        // no mark at the start.
        writeini("登陆信息", "windowName", "柜台一");
        QCOMPARE(fileBytes(), gbk("[登陆信息]\r\nwindowName=柜台一\r\n"));
    }

    // GBK texts, some of whose bytes happen to be valid UTF-8 and some not.
    // The sections the program reads are among those that never are, so a
    // file in which GBK finds them keeps being read as GBK.
    void gbkTextsAndUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("validUtf8");
        QTest::newRow("综合设置") << QStringLiteral("综合设置") << false;
        QTest::newRow("登陆信息") << QStringLiteral("登陆信息") << false;
        QTest::newRow("配置") << QStringLiteral("配置") << false;
        QTest::newRow("[综合设置] in brackets") << QStringLiteral("[综合设置]") << false;
        QTest::newRow("产品名称") << QStringLiteral("产品名称") << false;
        QTest::newRow("自动模式") << QStringLiteral("自动模式") << false;
        // GBK encodes this as C1 AA CD A8. The bits look like two UTF-8 pairs, but C1 could only
        // begin an overlong form, which strict UTF-8 forbids.
        QTest::newRow("联通 (overlong lead byte)") << QStringLiteral("联通") << false;
        QTest::newRow("柜台") << QStringLiteral("柜台") << false;
        QTest::newRow("一些") << QStringLiteral("一些") << true;
        QTest::newRow("为什么") << QStringLiteral("为什么") << true;
        // In GBK this is C5 A3, which is also a well-formed two-byte UTF-8 sequence, so the bytes
        // alone cannot tell the two encodings apart.
        QTest::newRow("牛") << QStringLiteral("牛") << true;
        QTest::newRow("住位") << QStringLiteral("住位") << true;
    }

    void gbkTextsAndUtf8()
    {
        QFETCH(QString, text);
        QFETCH(bool, validUtf8);
        QCOMPARE(Ini::detectEncoding(gbk(text)), validUtf8 ? Ini::Encoding::Utf8 : Ini::Encoding::Gbk);
        // With a section of the program's around it, any such text stays GBK.
        for (const QString section : {"综合设置", "登陆信息", "配置"}) {
            // One sequence that is invalid in UTF-8 decides for the whole file. 一些 alone is taken
            // for UTF-8, but the bytes of a section name such as 配置 turn the same text into GBK.
            const QByteArray file = gbk(u'[' + section + QStringLiteral("]\r\nkey=") + text + QStringLiteral("\r\n"));
            QCOMPARE(Ini::detectEncoding(file), Ini::Encoding::Gbk);
            putFile(file);
            QCOMPARE(Ini::readValue(AppPaths::configFile(), section, "key"), text);
        }
    }

    // A technician's UTF-8 file, with or without the mark, LF or CRLF: read
    // as UTF-8, written in UTF-8, every untouched byte kept.
    void utf8FileKeepsItsEncoding_data()
    {
        QTest::addColumn<bool>("bom");
        QTest::addColumn<bool>("crlf");
        QTest::newRow("with mark, CRLF") << true << true;
        QTest::newRow("with mark, LF") << true << false;
        QTest::newRow("without mark, CRLF") << false << true;
        QTest::newRow("without mark, LF") << false << false;
    }

    void utf8FileKeepsItsEncoding()
    {
        QFETCH(bool, bom);
        QFETCH(bool, crlf);
        const QByteArray mark = bom ? QByteArray("\xEF\xBB\xBF", 3) : QByteArray();
        // Used for the input and for the expected result, so both get the same mark and line
        // breaks. The mark is added after encoding, since toUtf8() does not write one.
        const auto utf8 = [&](QString text) {
            if (!crlf)
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            return mark + text.toUtf8();
        };
        putFile(utf8(kSample));
        QCOMPARE(readini("综合设置", "runMode"), QStringLiteral("LOCAL"));
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台一"));

        // The snowman has no code in GBK, so it reads back correctly only if the value was written
        // as UTF-8.
        writeini("登陆信息", "windowName", "柜台二 ☃");
        writeini("登陆信息", "windowCode", "W02");
        writeini("新节", "键", "值");
        QString expected = kSample;
        expected.replace("windowName=柜台一\r\n", "windowName=柜台二 ☃\r\nwindowCode=W02\r\n");
        expected += "[新节]\r\n键=值\r\n";
        QCOMPARE(fileBytes(), utf8(expected));
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台二 ☃"));
    }

    // A pure ASCII file is written in GBK, as the legacy rule says.
    void asciiFileTakesGbk()
    {
        putFile("; plain\r\n");
        writeini("登陆信息", "windowName", "柜台");
        QCOMPARE(fileBytes(), QByteArray("; plain\r\n") + gbk("[登陆信息]\r\nwindowName=柜台\r\n"));
    }

    // A file that a killed in-place writer left with its record: every
    // reader takes the old or the new content; one that may write the file
    // settles it, one that may not leaves it as it is.
    void recordLeftInTheFile_data()
    {
        // How many steps of a planned write were carried out before the writer was killed. After
        // one step the old name still counts; from the second on it is the new one.
        QTest::addColumn<int>("stepsDone");
        QTest::addColumn<bool>("mayWrite");
        QTest::addColumn<QString>("windowName");
        QTest::newRow("before the commit") << 1 << true << "柜台一";
        QTest::newRow("after the commit") << 2 << true << "柜台二";
        QTest::newRow("half-way over the old content") << 3 << true << "柜台二";
        QTest::newRow("after the commit, read-only file") << 2 << false << "柜台二";
    }

    void recordLeftInTheFile()
    {
        QFETCH(int, stepsDone);
        QFETCH(bool, mayWrite);
        QFETCH(QString, windowName);
        const QByteArray old = gbk(kSample);
        const QByteArray now = gbk(QString(kSample).replace("柜台一", "柜台二"));
        QByteArray image = old;
        // The plan is a sequence of steps, each with an offset and the data to put there. Applying
        // the first few to the old content gives the file a writer killed at that point leaves
        // behind.
        const std::vector<IniRepair::Step> steps = IniRepair::planWrite(old, now);
        for (int i = 0; i < stepsDone; ++i) {
            const IniRepair::Step &step = steps[std::size_t(i)];
            // The third step cut half-way: the start of the new content over the old.
            const QByteArray data = i == 2 ? step.data.left(step.data.size() / 2) : step.data;
            // A step may reach past the end of the image, which then grows as a file does, with
            // zero bytes in any gap.
            if (image.size() < qsizetype(step.offset) + data.size())
                image.resize(qsizetype(step.offset) + data.size(), '\0');
            // The length replaced equals the length of the data, so this overwrites in place and
            // moves nothing behind it.
            image.replace(qsizetype(step.offset), data.size(), data);
        }
        putFile(image);
        if (!mayWrite)
            QVERIFY(::chmod(QFile::encodeName(AppPaths::configFile()).constData(), 0444) == 0);
        QCOMPARE(Ini::readValue(AppPaths::configFile(), "登陆信息", "windowName"), windowName);
        // A key that the write did not touch must read correctly too, in a file whose content is
        // half old and half new.
        QCOMPARE(Ini::readValue(AppPaths::configFile(), "配置", "产品名称"), QStringLiteral("Orvane"));
        // The reads above are enough to settle a writable file: it is wholly old or wholly new
        // again, with no trace of the record. A read-only file still holds exactly the image it
        // was given.
        if (mayWrite)
            QCOMPARE(fileBytes(), windowName == "柜台一" ? old : now);
        else
            QCOMPARE(fileBytes(), image);
    }

    // What a reader meets as pro_config.ini that is no regular file, or far
    // too large: nothing, at once, and one log line however often it reads.
    void specialFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("FIFO") << "fifo" << "文件不是普通文件（管道），按缺失处理：";
        QTest::newRow("link to /dev/zero") << "zero" << "文件不是普通文件（设备），按缺失处理：";
        QTest::newRow("2 GiB sparse file") << "sparse" << "文件大于 16 MiB，按缺失处理：";
        QTest::newRow("directory") << "dir" << "文件不是普通文件（目录），按缺失处理：";
    }

    void specialFilesAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        const QByteArray path = QFile::encodeName(AppPaths::configFile());
        if (kind == "fifo") {
            // Opening a FIFO for reading normally blocks until a writer appears, so a reader
            // without the check would hang here.
            QVERIFY(::mkfifo(path.constData(), 0666) == 0);
        } else if (kind == "zero") {
            // The device never reaches an end of file, and the link hides it behind an ordinary
            // name, so the target has to be examined.
            QVERIFY(::symlink("/dev/zero", path.constData()) == 0);
        } else if (kind == "sparse") {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            // Extending a file this way sets its length to 2 GiB without filling the disk; the
            // unwritten part reads as zeros.
            QVERIFY(::ftruncate(fd, off_t(2) << 30) == 0);
            QVERIFY(::pwrite(fd, "[配置]\n", 8, 0) == 8);
            ::close(fd);
        } else {
            QVERIFY(QDir().mkpath(AppPaths::configFile()));
        }
        // Runs however the test is left, also when a failing check returns early, so that no FIFO,
        // link or huge file stays under the configuration's name.
        const auto removeIt = qScopeGuard([&] { ::unlink(path.constData()); });
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readini("综合设置", "runMode"), QString());
        QVERIFY_THROWS_EXCEPTION(AppError, Ini::writeValue(AppPaths::configFile(), "综合设置", "runMode", "x"));
        QMutexLocker lock(&AppLog::CS());
        // Three reads and one refused write leave a single line, so the message is not repeated
        // for the same file.
        QCOMPARE(AppLog::logList(), QStringList{logged + AppPaths::configFile()});
    }

    void keepsLfLineEndingsAndMissingFinalBreak()
    {
        putFile("[a]\nx=1\n[b]\ny=2");
        // The last line has no break, so one must be added before the new key; otherwise the
        // result would be "y=2z=3". The added breaks are LF, like those already in the file.
        writeini("b", "z", "3");
        writeini("a", "x", "4");
        QCOMPARE(fileBytes(), QByteArray("[a]\nx=4\n[b]\ny=2\nz=3\n"));
    }

    void valueForms_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces around") << "k =   some value \t" << "some value";
        // Blanks outside the quotes are dropped first, then one matching pair of quotes; blanks
        // inside the pair belong to the value.
        QTest::newRow("double quotes") << "k=\" padded \"" << " padded ";
        QTest::newRow("single quotes") << "k='x'" << "x";
        QTest::newRow("unmatched quotes") << "k=\"x'" << "\"x'";
        // A single character cannot be opening and closing quote at once, so it stays as the
        // value.
        QTest::newRow("lone quote") << "k=\"" << "\"";
        QTest::newRow("equals in value") << "k=a=b" << "a=b";
        QTest::newRow("auto 1 with spaces") << "k=1 " << "1";
        QTest::newRow("auto true") << "k=true" << "true";
        QTest::newRow("auto 2") << "k=2" << "2";
        // Values are cut to 2047 characters on reading: of the 3000 put into the file, the last
        // 953 are not returned.
        QTest::newRow("3000 chars") << "k=" + QString(3000, u'x') << QString(2047, u'x');
        QTest::newRow("empty") << "k=" << "";
    }

    void valueForms()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        putFile(gbk("[s]\r\n" + line + "\r\n"));
        QCOMPARE(readini("s", "k"), expected);
    }

    // A missing file, section or key gives an empty string and no exception. QCOMPARE treats null
    // and empty strings as equal, so this does not tell the three cases apart.
    void missingThingsReadEmpty()
    {
        QCOMPARE(readini("综合设置", "runMode"), QString()); // no file
        putFile(gbk(kSample));
        QCOMPARE(readini("没有", "runMode"), QString());
        QCOMPARE(readini("综合设置", "没有"), QString());
        QCOMPARE(readini("配置", "runMode"), QString()); // key of another section
    }

    void sectionAndKeyLines_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QByteArray>("afterWrite"); // after writing "2" there
        // Names are compared without regard to ASCII case, so [S] is a second section of the same
        // name, and neither reading nor writing gets as far as it.
        QTest::newRow("first section of a name counts")
            << QByteArray("[s]\r\nk=first\r\n[S]\r\nk=second\r\n") << "s" << "k" << "first"
            << QByteArray("[s]\r\nk=2\r\n[S]\r\nk=second\r\n");
        // The search ends with the first section of the name. The key further down is not found,
        // and the write adds a new line to the first section instead of changing the later one.
        QTest::newRow("key only in a later section of the name")
            << QByteArray("[s]\r\na=1\r\n[s]\r\nk=second\r\n") << "s" << "k" << ""
            << QByteArray("[s]\r\na=1\r\nk=2\r\n[s]\r\nk=second\r\n");
        // Without its closing bracket the line is ordinary text inside [s], so the key below it
        // still belongs to [s].
        QTest::newRow("unclosed bracket opens no section")
            << QByteArray("[s]\r\n[broken\r\nk=1\r\n") << "s" << "k" << "1"
            << QByteArray("[s]\r\n[broken\r\nk=2\r\n");
        QTest::newRow("text after the bracket")
            << QByteArray("[s] ; note\r\nk=1\r\n") << "s" << "k" << "1"
            << QByteArray("[s] ; note\r\nk=2\r\n");
        // A changed line is written anew as key=value, which drops its indentation and the blanks
        // around the equals sign; the section line stays as it was.
        QTest::newRow("indented lines")
            << QByteArray("  [s]  \r\n  k = 1\r\n") << "s" << "k" << "1"
            << QByteArray("  [s]  \r\nk=2\r\n");
        QTest::newRow("ASCII case ignored, key spelling kept")
            << QByteArray("[Ab]\r\nKey=1\r\n") << "aB" << "kEY" << "1"
            << QByteArray("[Ab]\r\nKey=2\r\n");
        QTest::newRow("key before any section")
            << QByteArray("k=1\r\n[s]\r\n") << "s" << "k" << ""
            << QByteArray("k=1\r\n[s]\r\nk=2\r\n");
        // A line without an equals sign is no entry, even if its text equals the key. It is kept,
        // and the new entry goes below it.
        QTest::newRow("line without equals sign")
            << QByteArray("[s]\r\nk\r\n") << "s" << "k" << ""
            << QByteArray("[s]\r\nk\r\nk=2\r\n");
    }

    void sectionAndKeyLines()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, read);
        QFETCH(QByteArray, afterWrite);
        putFile(file);
        // Read before writing, because the write changes the answer in each of these rows.
        QCOMPARE(readini(section, key), read);
        writeini(section, key, "2");
        QCOMPARE(fileBytes(), afterWrite);
    }

    // Root passes every permission check; a file where the account's
    // directory should be stops the copy all the same.
    void refusedWritesRaiseAndChangeNothing_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("read-only file") << false;
        QTest::newRow("directory in its place") << true;
    }

    void refusedWritesRaiseAndChangeNothing()
    {
        QFETCH(bool, directory);
        const QString path = AppPaths::configFile();
        if (directory) {
            QVERIFY(QDir().mkpath(path));
        } else {
            putFile(gbk(kSample));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        }
        // Without this the value would go into the account's own copy and the write would succeed.
        blockOwnCopy();
        try {
            writeini("综合设置", "runMode", "YUN_MODE");
            QFAIL("the write was not refused");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), "Unable to write to " + Places::current().accountConfig()); // the last place tried
        }
        // A directory in place of the file reads as empty; a read-only file still gives its old
        // value.
        QCOMPARE(readini("综合设置", "runMode"), directory ? QString() : QStringLiteral("LOCAL"));
        if (!directory)
            QCOMPARE(fileBytes(), gbk(kSample));
        // The temporary names begin with a dot, so QDir::Hidden is needed to list them at all.
        const auto leftovers = QDir(AppPaths::exeDir()).entryList({".pro_config.ini.*"}, QDir::Hidden | QDir::Files);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(',')));
    }

    // A file this account may not write: the value goes into the account's
    // own copy, made from the installation's file with only that line changed.
    void refusedInstallationFileGoesToTheOwnCopy_data()
    {
        QTest::addColumn<bool>("utf16");
        QTest::newRow("gbk") << false;
        QTest::newRow("utf16le") << true;
    }

    void refusedInstallationFileGoesToTheOwnCopy()
    {
        QFETCH(bool, utf16);
        const QByteArray installed = utf16 ? utf16le(kSample) : gbk(kSample);
        putFile(installed);
        QVERIFY(::chmod(QFile::encodeName(AppPaths::configFile()).constData(), 0444) == 0);
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台一")); // no copy yet

        writeini("登陆信息", "windowName", "柜台二");
        // The first write has made the copy and this one has to change it; a fresh copy from the
        // installation's file would lose the new window name.
        writeini("综合设置", "formleft", "57");
        QCOMPARE(fileBytes(), installed);
        QString expected = kSample;
        // serverPort is the last key of its section in the sample, so formleft comes right after
        // that line.
        expected.replace("windowName=柜台一", "windowName=柜台二")
            .replace("serverPort = 8080 \r\n", "serverPort = 8080 \r\nformleft=57\r\n");
        QFile copy(Places::current().accountConfig());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), utf16 ? utf16le(expected) : gbk(expected));
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台二"));
        // A value that was never written is still found, since the copy holds the complete file
        // and not just the changes.
        QCOMPARE(readini("综合设置", "runMode"), QStringLiteral("LOCAL"));

        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(Places::current().accountConfig()).constData(), &st) == 0);
        // The installed file has mode 0444, so the copy does not inherit its mode: only the
        // account can read and write it. The mask removes the file type from st_mode.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(::stat(QFile::encodeName(Places::current().accountConfigDir()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }

    // A portable install ignores a copy that another installation left.
    void replaceableFileIgnoresAnOwnCopy()
    {
        putFile(gbk(kSample));
        QVERIFY(QDir().mkpath(Places::current().accountConfigDir()));
        QFile copy(Places::current().accountConfig());
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(gbk("[综合设置]\r\nrunMode=OTHER\r\n"));
        copy.close();
        // The installation's file can be written here, so it is used for reading and writing,
        // although a copy with another value exists.
        QCOMPARE(readini("综合设置", "runMode"), QStringLiteral("LOCAL"));
        writeini("综合设置", "runMode", "YUN_MODE");
        // Both files are read by path, which leaves out the choice that readini makes between
        // them.
        QCOMPARE(Ini::readValue(AppPaths::configFile(), "综合设置", "runMode"), QStringLiteral("YUN_MODE"));
        QCOMPARE(Ini::readValue(Places::current().accountConfig(), "综合设置", "runMode"), QStringLiteral("OTHER"));
    }

    // Each writer holds the lock from its read to its rename.
    void twoWritersLoseNothing()
    {
        // Two processes write 300 keys each into one section. If one of them read the file before
        // the other's change and replaced it afterwards, that change would be gone, and its key
        // would be missing from the 600 checked below.
        constexpr int kKeys = 300;
        putFile(gbk(kSample));
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = ::fork();
            QVERIFY(children[c] >= 0);
            if (children[c] == 0) {
                int failed = 0;
                // Errors are caught and counted here, because an exception leaving the loop would
                // carry the child into the rest of the parent's test run.
                for (int i = 0; i < kKeys; ++i)
                    try {
                        writeini("写入", QStringLiteral("p%1k%2").arg(c).arg(i), QString::number(i));
                    } catch (const AppError &) {
                        ++failed;
                    }
                ::_exit(failed == 0 ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            QVERIFY(::waitpid(child, &status, 0) == child);
            // A child that crashed has no exit status, so WIFEXITED is checked first.
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        QStringList lost;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kKeys; ++i)
                if (readini("写入", QStringLiteral("p%1k%2").arg(c).arg(i)) != QString::number(i))
                    lost << QStringLiteral("p%1k%2").arg(c).arg(i);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u' ')));
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台一"));
    }

    // A UTF-16LE file cut in the middle of a code unit: the write completes
    // the unit and puts what it adds on whole units; the value reads back.
    void oddLengthUtf16File_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        // chopped(1) removes the second byte of the last code unit, so the file has an odd length.
        QTest::newRow("last line break cut") << utf16le("[配置]\r\n产品名称=柜台\r\n").chopped(1) << "登陆信息";
        QTest::newRow("no final line break") << utf16le("[配置]\r\n产品名称=柜台").chopped(1) << "登陆信息";
        QTest::newRow("into the cut section") << utf16le("[登陆信息]\r\nip=1\r\n").chopped(1) << "登陆信息";
        QTest::newRow("only the mark and a byte") << QByteArray("\xFF\xFE\x41", 3) << "登陆信息";
    }

    void oddLengthUtf16File()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        putFile(file);
        writeini(section, "windowName", "柜台二");
        // The second write meets the file that the first one has completed, and shows that what
        // was added starts on a whole unit.
        writeini(section, "windowCode", "W02");
        QCOMPARE(readini(section, "windowName"), QStringLiteral("柜台二"));
        QCOMPARE(readini(section, "windowCode"), QStringLiteral("W02"));
        const QByteArray afterTwo = fileBytes();
        QCOMPARE(afterTwo.size() % 2, 0);
        // The bytes of the cut file all stay where they were; the missing half of the unit comes
        // after them.
        QVERIFY(afterTwo.startsWith(file));
        // Leaves out the row of three bytes. For the others, mid(2) removes the mark from the
        // encoded key name, and the product name must read as empty exactly where the file does
        // not contain that key.
        if (file.size() > 8)
            QCOMPARE(readini("配置", "产品名称").isEmpty(), !file.contains(utf16le("产品名称").mid(2)));
        writeini(section, "windowName", "柜台三"); // a replacement keeps the size but for the value
        QCOMPARE(fileBytes().size(), afterTwo.size());
        QCOMPARE(readini(section, "windowName"), QStringLiteral("柜台三"));
    }

    // A killed writer's temporary files are ours to remove at the next start;
    // other names and other accounts' files stay.
    void staleTemporaryFilesRemovedAtStart()
    {
        putFile(gbk(kSample));
        QVERIFY(QDir().mkpath(Places::current().accountConfigDir()));
        // A temporary name ends in six letters or digits. Both directories a write can use are
        // covered, the program's and the account's.
        const QStringList ours{AppPaths::besideExe(".pro_config.ini.Ab12Cd"),
                               AppPaths::besideExe(".pro_config.ini.000000"),
                               Places::current().accountConfigDir() + "/.pro_config.ini.zZ9yY8"};
        // The first two names have four and seven characters at the end instead of six. The third
        // has the right form and is kept because of its owner.
        const QStringList kept{AppPaths::besideExe(".pro_config.ini.keep"),
                               AppPaths::besideExe(".pro_config.ini.Ab12Cd7"),
                               AppPaths::besideExe(".pro_config.ini.Other1")};
        for (const QString &path : ours + kept) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[综合设置]\r\n");
        }
        // Giving a file to another user needs root rights, so the test passes only when run with
        // them.
        QVERIFY(::chown(QFile::encodeName(kept.last()).constData(), 65534, 65534) == 0);
        // The name fits the pattern, but this is a directory, and the clean-up must leave it
        // alone.
        const QString directory = AppPaths::besideExe(".pro_config.ini.Dir123");
        QVERIFY(QDir().mkpath(directory));

        Ini::cleanUpAfterInterruptedWrites();
        for (const QString &path : ours)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo(directory).isDir());
        QCOMPARE(fileBytes(), gbk(kSample));
        for (const QString &path : kept)
            QFile::remove(path);
        QDir(directory).removeRecursively();
    }

    // Earlier versions kept the undo record of an in-place write in the
    // writing account's state directory: the start puts the old file back
    // where that write was cut off, and drops the record once used.
    void accountUndoRecordAppliedAtStart_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("restored");
        QTest::newRow("cut off inside a character") << "cut" << true;
        QTest::newRow("not begun") << "old" << false;
        QTest::newRow("finished") << "new" << false;
        QTest::newRow("changed by hand since") << "changed" << false;
    }

    void accountUndoRecordAppliedAtStart()
    {
        QFETCH(QString, found);
        QFETCH(bool, restored);
        const QByteArray old = gbk(kSample);
        const QByteArray now = gbk(QString(kSample).replace("windowName=柜台一", "windowName=柜台二"));
        const qsizetype cut = old.indexOf(gbk("柜台一")) + 3;
        const QByteArray bytes = found == u"cut" ? now.left(cut) + old.mid(cut)
            : found == u"old"                    ? old
            : found == u"new"                    ? now
                                                 : old + "x=1\r\n";
        putFile(bytes);
        const QString stateDir = Places::current().stateDir();
        QVERIFY(QDir().mkpath(stateDir));
        // The record's name contains the first 16 hex digits of the SHA-1 of the file's canonical
        // path, which ties it to one configuration file. canonicalFilePath() is empty for a
        // missing file, so the file is put in place before this.
        const QByteArray id = QCryptographicHash::hash(QFile::encodeName(QFileInfo(AppPaths::configFile()).canonicalFilePath()),
                                                       QCryptographicHash::Sha1).toHex().left(16);
        const QString record = stateDir + "/pro_config.ini." + QString::fromLatin1(id) + ".undo";
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The record starts with a line that gives both sizes; the old and the new content follow
        // without a separator, so the sizes are what divides them.
        file.write("tellarion-undo 1 " + QByteArray::number(old.size()) + ' ' + QByteArray::number(now.size()) + '\n'
                   + old + now);
        // Closing writes out the buffered data; the clean-up has to find a complete record.
        file.close();

        Ini::cleanUpAfterInterruptedWrites();
        QCOMPARE(fileBytes(), restored ? old : bytes);
        // The record goes away in each row, also where the file was left as it was, so it cannot
        // be applied to a later state of the file.
        QVERIFY(!QFileInfo::exists(record));
    }

    void writeKeepsPermissions()
    {
        putFile(gbk(kSample));
        const QByteArray path = QFile::encodeName(AppPaths::configFile());
        // A write that replaces the file by renaming another over it gives it a new inode, so the
        // old mode has to be carried over. 0640 differs from the 0600 of an account's copy.
        QVERIFY(::chmod(path.constData(), 0640) == 0);
        writeini("综合设置", "runMode", "YUN_MODE");
        struct stat st {};
        QVERIFY(::stat(path.constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }

    void writeThroughALinkKeepsTheLink()
    {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("shared.ini");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(gbk(kSample));
        file.close();
        QVERIFY(QFile::link(target, AppPaths::configFile()));
        // The write has to go to the link's target. A rename onto the link itself would put a
        // regular file in its place and leave the shared file unchanged.
        writeini("综合设置", "runMode", "YUN_MODE");
        QVERIFY(QFileInfo(AppPaths::configFile()).isSymLink());
        QCOMPARE(Ini::readValue(target, "综合设置", "runMode"), QStringLiteral("YUN_MODE"));
        // The shared file is the only entry in its directory afterwards, hidden names included, so
        // nothing temporary is left beside it.
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Hidden | QDir::Files) == QStringList{"shared.ini"});
    }

    void binaryGarbageIsHarmless()
    {
        QByteArray garbage;
        // 7919 is odd, so each run of 256 steps produces every byte value once. The sequence is
        // fixed, and a failure can be repeated.
        for (int i = 0; i < 4096; ++i)
            garbage += char((i * 7919 + 13) % 256);
        putFile(garbage);
        QCOMPARE(readini("综合设置", "runMode"), QString());
        writeini("综合设置", "runMode", "YUN_MODE");
        // The new section is appended at the end; bytes that cannot be understood are kept, not
        // repaired or dropped.
        QVERIFY(fileBytes().startsWith(garbage));
        QCOMPARE(readini("综合设置", "runMode"), QStringLiteral("YUN_MODE"));
    }

    void tenMegabyteFile()
    {
        QByteArray big;
        // Each round adds about 220 bytes, which makes roughly 47,000 sections. The file stays
        // below the 16 MiB at which it would be treated as missing.
        for (int i = 0; big.size() < 10 * 1024 * 1024; ++i)
            big += "[filler" + QByteArray::number(i) + "]\r\nkey=" + QByteArray(200, 'v') + "\r\n";
        // The section looked for comes last, so both the search and the write have to get past
        // everything before it.
        putFile(big + gbk("[配置]\r\n产品名称=柜台\r\n"));
        QCOMPARE(readini("配置", "产品名称"), QStringLiteral("柜台"));
        writeini("配置", "产品名称", "新");
        QCOMPARE(readini("配置", "产品名称"), QStringLiteral("新"));
        QVERIFY(fileBytes().startsWith(big));
    }

    void lineBreaksCannotInjectKeys()
    {
        // Each CR and LF in a value becomes a blank, so one line break turns into two. The text
        // that looks like a section and a key stays part of the value.
        writeini("登陆信息", "windowName", "柜台\r\n[配置]\r\n产品名称=Evil");
        QCOMPARE(readini("配置", "产品名称"), QString());
        QCOMPARE(readini("登陆信息", "windowName"), QStringLiteral("柜台  [配置]  产品名称=Evil"));
    }

    void killedWriterLeavesAParsableFile()
    {
        // The five keys exist before the child starts, so every complete state of the file
        // contains them, and one that is missing later means a damaged file.
        for (int k = 0; k < 5; ++k)
            writeini("综合设置", "k" + QString::number(k), "0");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The loop never ends by itself. The value is the counter followed by 0 to 96 letters,
            // so the length of the file keeps changing: 100, for example, is written as "100xxx".
            for (int i = 1;; ++i)
                writeini("综合设置", "k" + QString::number(i % 5), QString::number(i) + QString(i % 97, u'x'));
        }
        QTest::qWait(300);
        QVERIFY(::kill(child, SIGKILL) == 0);
        int status = 0;
        QVERIFY(::waitpid(child, &status, 0) == child);
        // Confirms that the child was still writing when the signal came and had not ended earlier
        // by itself.
        QVERIFY(WIFSIGNALED(status));
        for (int k = 0; k < 5; ++k) {
            const QString value = readini("综合设置", "k" + QString::number(k));
            bool isNumber = false;
            // Takes the part before the first x, so "100xxx" gives 100. An empty or mangled value
            // is no number and fails the check.
            value.section(u'x', 0, 0).toInt(&isNumber);
            QVERIFY2(isNumber, qPrintable("k" + QString::number(k) + "=" + value));
        }
        // The interrupted write may leave its private temporary file; never the config.
        for (const QString &tmp : QDir(AppPaths::exeDir()).entryList({".pro_config.ini.*"}, QDir::Hidden | QDir::Files))
            QFile::remove(AppPaths::besideExe(tmp));
    }
};

// Nothing here needs a window, so a QCoreApplication is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(TestIni)
#include "tst_ini.moc"
