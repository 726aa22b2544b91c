// The command line's options and configuration verbs, called in-process on
// the configuration beside this test's executable.
#include "Ansi.h"
#include "AppPaths.h"
#include "CommandLine.h"
#include "Config.h"
#include "ConfigKeys.h"
#include "Ini.h"
#include "Places.h"
#include "Secrets.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {

// Calls CommandLine::run in-process with string streams for standard input, output and error, and
// compares the exit status, the texts and the bytes of the configuration file. Most tests write a
// known file, run one or more config commands and then read the result back, either through the
// typed Config getters or straight from the file. The configuration file and the key of the sealed
// values lie on disk and outlive a single call, so tests depend on init() for a clean start.
struct Result {
    // Empty when the arguments ask for no command and the client is to start; otherwise the exit
    // status.
    std::optional<int> status;
    QString out, err;
};

Result run(const QStringList &arguments, const QString &input = {})
{
    // QTextStream needs a string it may modify, so the constant input is copied. It has to outlive
    // the stream that reads it.
    QString inText = input;
    Result result;
    QTextStream in(&inText), out(&result.out), err(&result.err);
    result.status = CommandLine::run(arguments, in, out, err);
    return result;
}

// QVERIFY returns from this helper alone: after a failure the calling test still runs on, though
// it is already marked as failed. The file is closed, and so flushed, on return, before the caller
// reads it.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An administrator's file in the legacy code page, with a comment and CR LF.
const QString kAdministrators = QStringLiteral(
    "; 柜台的设置\r\n"
    "[综合设置]\r\n"
    "runMode=LOCAL\r\n"
    "serverPort=8080\r\n"
    "\r\n"
    "[登陆信息]\r\n"
    "windowName=柜台一\r\n"
    "[综合设置]\r\n"
    "serverPort=9090\r\n");

} // namespace

// The temporary directory is a member so that the key file in it lasts for all the tests and is
// removed with the object at the end.
class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir data;

private slots:
    void initTestCase();
    void init();
    void noArgumentsStartsTheClient();
    void optionsAndUsage_data();
    void optionsAndUsage();
    void listShowsWhatTheClientReads();
    void setKeepsEveryOtherLine();
    void setTakesTheKeysSpelling();
    void refusedValues_data();
    void refusedValues();
    void valueTheEncodingCannotHold();
    void secretStoredSealedAndShownMasked();
    void secretFromStandardInput();
    void secretOfAnotherKey();
    void secretInClearFromAnEarlierVersion();
    void systemRefusesSecrets();
    void exampleFileNamesEveryKey();
};

void TestCommandLine::initTestCase()
{
    // The key of the sealed values in a home of the test's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // Has to come after the variable is set, so that places looked up from here on are worked out
    // with the test's own home.
    Places::forget();
}

// Runs before each test and each data row. A test that calls putFile replaces the whole content;
// one that does not starts with no configuration file, and its first set has to create it.
void TestCommandLine::init()
{
    QFile::remove(AppPaths::configFile());
    QFile::remove(Places::current().accountConfig());
}

void TestCommandLine::noArgumentsStartsTheClient()
{
    // An empty optional is not status 0: zero would mean that a command ran and the program is
    // done.
    QVERIFY(!run({}).status);
}

// Each row gives a fragment of the expected output and of the expected error, not the whole text.
// An empty fragment matches anything; the test then checks separately that the unused stream is
// empty.
void TestCommandLine::optionsAndUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // a part of standard output
    QTest::addColumn<QString>("err");  // a part of standard error
    // The version is a macro holding a string literal, joined to its neighbours at compile time.
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("tellarion " EXPECTED_VERSION "\n")
                               << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QStringLiteral("config set  [--system] SECTION KEY VALUE")
                            << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QStringLiteral("Exit status") << QString();
    QTest::newRow("config --help") << QStringList{"config", "--help"} << 0 << QStringLiteral("config keys") << QString();
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << QString()
                                    << QStringLiteral("unknown option '--frobnicate'");
    // Options that Qt itself would understand are refused like any other unknown one.
    QTest::newRow("a Qt option") << QStringList{"-platform", "xcb"} << 2 << QString()
                                 << QStringLiteral("unknown option '-platform'");
    QTest::newRow("--version with more") << QStringList{"--version", "x"} << 2 << QString()
                                         << QStringLiteral("--version takes no arguments");
    QTest::newRow("unknown command") << QStringList{"konfig"} << 2 << QString()
                                     << QStringLiteral("unknown command 'konfig'");
    QTest::newRow("config alone") << QStringList{"config"} << 2 << QString() << QStringLiteral("config needs a verb");
    QTest::newRow("unknown verb") << QStringList{"config", "delete"} << 2 << QString()
                                  << QStringLiteral("unknown config verb 'delete'");
    QTest::newRow("unknown option of a verb") << QStringList{"config", "list", "--all"} << 2 << QString()
                                              << QStringLiteral("unknown option '--all'");
    QTest::newRow("get without key") << QStringList{"config", "get", "综合设置"} << 2 << QString()
                                     << QStringLiteral("wrong arguments for config get");
    QTest::newRow("set without value") << QStringList{"config", "set", "综合设置", "runMode"} << 2 << QString()
                                       << QStringLiteral("wrong arguments for config set");
    // The option is known to set but not to get, so knowing the verb decides which options are
    // accepted.
    QTest::newRow("--stdin is set's") << QStringList{"config", "get", "综合设置", "runMode", "--stdin"} << 2
                                      << QString() << QStringLiteral("unknown option '--stdin'");
    // The message goes on to list the keys of the section; the fragment stops after the first, so
    // adding a key later does not break this row.
    QTest::newRow("unknown key") << QStringList{"config", "set", "综合设置", "serverport2", "1"} << 2 << QString()
                                 << QStringLiteral("no key 'serverport2' in [综合设置]; its keys there: runMode");
    QTest::newRow("unknown section") << QStringList{"config", "set", "设置", "runMode", "LOCAL"} << 2 << QString()
                                     << QStringLiteral("no section [设置]; its sections: 综合设置, 登陆信息, 配置");
    // With no file of the account's own, which init() has removed, the plain path and the --system
    // path are the same.
    QTest::newRow("path") << QStringList{"config", "path"} << 0 << AppPaths::configFile() + u'\n' << QString();
    QTest::newRow("path --system") << QStringList{"config", "path", "--system"} << 0 << AppPaths::configFile() + u'\n'
                                   << QString();
}

void TestCommandLine::optionsAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Result result = run(arguments);
    // Compared as optionals, so an empty status shows up as a difference instead of being read as
    // a number.
    QCOMPARE(result.status, std::optional<int>(status));
    QVERIFY2(result.out.contains(out), qPrintable(result.out));
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
    // Errors go to standard error alone and results to standard output alone, so a script can use
    // the output without filtering it.
    if (status != 0)
        QVERIFY(result.out.isEmpty());
    else
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    QVERIFY(!QFile::exists(AppPaths::configFile())); // nothing written on the way
}

// The first section of a name and the first key of a name count, as for the
// client; names as the file spells them.
void TestCommandLine::listShowsWhatTheClientReads()
{
    // The file has the settings section twice, with port 8080 in the first and 9090 in the second.
    // The listing shows 8080 and leaves the second section out altogether.
    putFile(AppPaths::configFile(), Ansi::encode(kAdministrators));
    const Result result = run({"config", "list"});
    QCOMPARE(result.status, std::optional<int>(0));
    QCOMPARE(result.out, QStringLiteral("; %1\n[综合设置]\nrunMode=LOCAL\nserverPort=8080\n[登陆信息]\nwindowName=柜台一\n")
                             .arg(AppPaths::configFile()));
    // Asked for in lower case while the file has serverPort: the case of a key does not matter
    // when reading.
    QCOMPARE(run({"config", "get", "综合设置", "serverport"}).out, QStringLiteral("8080\n"));
    const Result unknown = run({"config", "get", "综合设置", "nothing"});
    QCOMPARE(unknown.status, std::optional<int>(0));
    // A key the client does not know still succeeds with an empty line, as a missing value would;
    // the remark goes to standard error.
    QCOMPARE(unknown.out, QStringLiteral("\n"));
    QVERIFY(unknown.err.contains(QStringLiteral("the client reads no key 'nothing'")));

    // Without the file the listing still works and says that the defaults apply.
    QFile::remove(AppPaths::configFile());
    QVERIFY(run({"config", "list"}).out.contains(QStringLiteral("no such file: every key has its default")));
}

void TestCommandLine::setKeepsEveryOtherLine()
{
    const QByteArray before = Ansi::encode(kAdministrators);
    putFile(AppPaths::configFile(), before);
    const Result result = run({"config", "set", "综合设置", "serverPort", "7070"});
    QCOMPARE(result.status, std::optional<int>(0));
    QVERIFY2(result.out.contains(AppPaths::configFile()), qPrintable(result.out));
    QByteArray expected = before;
    // The search text includes the old value, so the 9090 of the repeated section is left alone in
    // the expected bytes. Everything else, the comment and the CR LF ends among it, has to match
    // exactly.
    expected.replace("serverPort=8080", "serverPort=7070");
    QCOMPARE(fileBytes(AppPaths::configFile()), expected);
    // Read back with the client's own function, so the command line and the client have to agree
    // on which of the two sections counts.
    QCOMPARE(readini(Config::kSettingsSection, Config::kServerPort), QStringLiteral("7070"));

    // A new key goes after the section's last line; an empty value is the default.
    QCOMPARE(run({"config", "set", "登陆信息", "自动模式", "1"}).status, std::optional<int>(0));
    QVERIFY(Config::autoLogin());
    QCOMPARE(run({"config", "set", "综合设置", "formleft", "-20"}).status, std::optional<int>(0));
    QCOMPARE(run({"config", "set", "综合设置", "serverPort", ""}).status, std::optional<int>(0));
    // The empty value hides the 7070 set above and does not let the 9090 of the later section
    // through.
    QCOMPARE(readini(Config::kSettingsSection, Config::kServerPort), QString());
    QCOMPARE(readini(Config::kSettingsSection, Config::kFormLeft), QStringLiteral("-20"));
    // After four more writes the administrator's comment and the first header are still the first
    // lines of the file.
    QVERIFY(fileBytes(AppPaths::configFile()).startsWith(Ansi::encode(QStringLiteral("; 柜台的设置\r\n[综合设置]\r\n"))));
}

// Written under the name the client knows, whatever the case typed.
void TestCommandLine::setTakesTheKeysSpelling()
{
    // There is no file yet: this call creates it with the section header, and the next one adds
    // its line under the same header.
    QCOMPARE(run({"config", "set", "综合设置", "RUNMODE", "LOCAL"}).status, std::optional<int>(0));
    QCOMPARE(run({"config", "set", "综合设置", "ServerPort", "8080"}).status, std::optional<int>(0));
    QCOMPARE(Ansi::decode(fileBytes(AppPaths::configFile())),
             QStringLiteral("[综合设置]\r\nrunMode=LOCAL\r\nserverPort=8080\r\n"));
}

// Each row is a section, key and value that set has to refuse, with a part of the reason. The kind
// of check follows from the key: ports, switches, numbers, scheme and host have their own rules,
// and the free texts have the general ones about line breaks, outer white space, quotation marks
// and length.
void TestCommandLine::refusedValues_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("why");
    const QString settings = Config::kSettingsSection;
    // This row asks for the range in the message as well; the other port rows match its beginning
    // only.
    QTest::newRow("port of letters") << settings << "serverPort" << "http" << "a port is a number from 1 to 65535";
    QTest::newRow("port 0") << settings << "serverPort" << "0" << "a port is a number";
    QTest::newRow("port 65536") << settings << "serverPort" << "65536" << "a port is a number";
    // Number parsers such as QString::toInt take a leading plus sign, so a port check built on the
    // parse result alone would let this through.
    QTest::newRow("port +80") << settings << "serverPort" << "+80" << "a port is a number";
    QTest::newRow("proxy port") << settings << "代理端口" << "31 28" << "a port is a number";
    // The getters switch on for 1 and nothing else, so "true" would quietly mean off; it is
    // refused here with the two accepted values named.
    QTest::newRow("switch true") << Config::kLoginSection << "自动模式" << "true" << "1 (on) or 0 (off)";
    QTest::newRow("switch 2") << settings << "showCapture" << "2" << "1 (on) or 0 (off)";
    QTest::newRow("width in letters") << settings << "formwidth" << "wide" << "a whole number";
    QTest::newRow("scheme without ://") << settings << "httpSchema" << "https" << "a scheme with \"://\"";
    // The scheme has a key of its own, httpSchema, so the address must be the bare host.
    QTest::newRow("host with scheme") << settings << "serverAddress" << "https://queue.example.cn"
                                      << "without a scheme";
    QTest::newRow("host with path") << settings << "serverAddress" << "queue.example.cn/index.php"
                                    << "without a path";
    // Written as it is, the part after the break would stand on a line of its own and open a new
    // section in the file.
    QTest::newRow("line break") << Config::kLoginSection << "windowName" << "柜台\n[综合设置]" << "holds a line break";
    QTest::newRow("carriage return") << Config::kLoginSection << "windowName" << "a\rb" << "holds a line break";
    QTest::newRow("space before") << Config::kProductSection << "产品名称" << " 柜台通" << "white space around a value";
    QTest::newRow("tab after") << Config::kProductSection << "产品名称" << "柜台通\t" << "white space around a value";
    QTest::newRow("quoted") << Config::kProductSection << "产品名称" << "\"柜台通\"" << "quotation marks";
    // One character over the limit: 2047 is the longest value accepted.
    QTest::newRow("2048 characters") << Config::kProductSection << "关于我们" << QString(2048, u'x')
                                     << "up to 2047 characters; this one has 2048";
    // Secrets are held to the rule about line breaks as well, although they are stored sealed and
    // not as typed.
    QTest::newRow("password with a line break") << Config::kLoginSection << "密码" << "a\nb" << "line break";
}

// Refused before the file is touched, with the reason; the file stays byte for byte.
void TestCommandLine::refusedValues()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, why);
    const QByteArray before = Ansi::encode(kAdministrators);
    putFile(AppPaths::configFile(), before);
    const Result result = run({"config", "set", section, key, value});
    // The same status as for wrong arguments: a refused value counts as a mistake in the call,
    // while kFailed is used for a stored secret that cannot be opened.
    QCOMPARE(result.status, std::optional<int>(CommandLine::kUsage));
    QVERIFY2(result.err.contains(why), qPrintable(result.err));
    QCOMPARE(fileBytes(AppPaths::configFile()), before);
    // Nor may the refusal leave a new file of the account's own behind.
    QVERIFY(!QFile::exists(Places::current().accountConfig()));
}

// A character the legacy code page lacks would come back as something else.
void TestCommandLine::valueTheEncodingCannotHold()
{
    const QByteArray before = Ansi::encode(kAdministrators);
    putFile(AppPaths::configFile(), before);
    // The two Chinese characters exist in GBK and the emoji does not, so a single character is
    // enough to refuse the whole value.
    const Result result = run({"config", "set", "登陆信息", "windowName", QStringLiteral("窗口 😀")});
    QCOMPARE(result.status, std::optional<int>(CommandLine::kUsage));
    QVERIFY2(result.err.contains(QStringLiteral("the file's encoding cannot hold this value")), qPrintable(result.err));
    QCOMPARE(fileBytes(AppPaths::configFile()), before);
}

void TestCommandLine::secretStoredSealedAndShownMasked()
{
    // Mixes ASCII, punctuation, a percent sign and Chinese characters, so that sealing and opening
    // have to keep all of them.
    const QString password = QStringLiteral("Qz7&pw%密码");
    const Result result = run({"config", "set", "登陆信息", "密码", password});
    QCOMPARE(result.status, std::optional<int>(0));
    QVERIFY2(result.out.contains(QStringLiteral("set, sealed, in")), qPrintable(result.out));
    // Read straight from the file, without the opening that Config::password() does, to see what
    // is really stored.
    const QString stored = Ini::readValue(AppPaths::configFile(), Config::kLoginSection, Config::kPassword);
    QVERIFY2(Secrets::isProtected(stored), qPrintable(stored));
    QCOMPARE(Config::password(), password); // as the login reads it
    // The Chinese part has different bytes in UTF-8 and in the legacy code page, so the file is
    // searched for both forms.
    QVERIFY(!fileBytes(AppPaths::configFile()).contains(password.toUtf8()));
    QVERIFY(!fileBytes(AppPaths::configFile()).contains(Ansi::encode(password)));

    const Result shown = run({"config", "get", "登陆信息", "密码"});
    QCOMPARE(shown.out, QStringLiteral("********\n"));
    // section() from index 1 drops the first line of the listing, which names the file.
    QCOMPARE(run({"config", "list"}).out.section(u'\n', 1), QStringLiteral("[登陆信息]\n密码=********\n"));
    // The token as well, whatever the case of its name.
    QCOMPARE(run({"config", "set", "登陆信息", "TOKEN", "tok-123"}).status, std::optional<int>(0));
    QVERIFY(Secrets::isProtected(Ini::readValue(AppPaths::configFile(), Config::kLoginSection, Config::kToken)));
    QCOMPARE(run({"config", "get", "登陆信息", "token"}).out, QStringLiteral("********\n"));
    QVERIFY(!run({"config", "list"}).out.contains(QStringLiteral("tok-123")));
}

void TestCommandLine::secretFromStandardInput()
{
    // --stdin takes the place of the value, which keeps a password out of the argument list.
    const Result result = run({"config", "set", "登陆信息", "密码", "--stdin"}, QStringLiteral(" pass word \n"));
    QCOMPARE(result.status, std::optional<int>(0));
    // The spaces at both ends survive, while refusedValues shows them turned down for an ordinary
    // text.
    QCOMPARE(Config::password(), QStringLiteral(" pass word ")); // only the line's end goes
    // The option works for keys that are not secret too, and a CR LF end is removed as a whole.
    QCOMPARE(run({"config", "set", "登陆信息", "用户", "--stdin"}, QStringLiteral("staff01\r\n")).status,
             std::optional<int>(0));
    QCOMPARE(Config::user(), QStringLiteral("staff01"));
}

// Sealed with a key this account no longer has: the client reads nothing,
// and the command line says so instead of showing a mask.
void TestCommandLine::secretOfAnotherKey()
{
    // Sealed with the key that the next line deletes, so the stored value stays behind without its
    // key.
    QCOMPARE(run({"config", "set", "登陆信息", "密码", "old"}).status, std::optional<int>(0));
    QVERIFY(QFile::remove(Secrets::keyFilePath()));
    // Called for its side effect; the returned text is not needed. From here on there is a valid
    // key that does not fit the stored value, which is a different case from having no key at all.
    Secrets::protect(QStringLiteral("x")); // a new key
    const Result result = run({"config", "get", "登陆信息", "密码"});
    QCOMPARE(result.status, std::optional<int>(CommandLine::kFailed));
    QVERIFY2(result.err.contains(QStringLiteral("not for this account's key")), qPrintable(result.err));
    // No mask is printed, since it would suggest that a usable password is stored.
    QVERIFY(result.out.isEmpty());
    // The listing does not fail on such a value; it puts the advice where the mask would be.
    QVERIFY(run({"config", "list"}).out.contains(QStringLiteral("密码=(sealed, but not for this account's key: set it again)")));
}

void TestCommandLine::secretInClearFromAnEarlierVersion()
{
    // Written directly, since set would seal the password.
    putFile(AppPaths::configFile(), Ansi::encode(QStringLiteral("[登陆信息]\r\n密码=123456\r\n")));
    // get shows the mask just as for a sealed value; the difference is told by the listing alone.
    QCOMPARE(run({"config", "get", "登陆信息", "密码"}).out, QStringLiteral("********\n"));
    const QString listed = run({"config", "list"}).out;
    QVERIFY2(listed.contains(QStringLiteral("密码=******** (stored in clear; the next login seals it)")), qPrintable(listed));
    QVERIFY(!listed.contains(QStringLiteral("123456")));
}

// A password sealed for one account in the file of all of them would read
// as empty for every other: refused, and the file stays.
void TestCommandLine::systemRefusesSecrets()
{
    // The file holds no password to begin with, so an unchanged file also proves that none was
    // added.
    const QByteArray before = Ansi::encode(kAdministrators);
    putFile(AppPaths::configFile(), before);
    const Result result = run({"config", "set", "--system", "登陆信息", "密码", "secret"});
    QCOMPARE(result.status, std::optional<int>(CommandLine::kUsage));
    QVERIFY2(result.err.contains(QStringLiteral("without --system")), qPrintable(result.err));
    QCOMPARE(fileBytes(AppPaths::configFile()), before);
    // Clearing one is fine.
    QCOMPARE(run({"config", "set", "--system", "登陆信息", "token", ""}).status, std::optional<int>(0));
    // Ordinary settings are accepted with --system; the refusal above depends on the key being a
    // secret.
    QCOMPARE(run({"config", "set", "--system", "综合设置", "serverPort", "6060"}).status, std::optional<int>(0));
    QCOMPARE(Ini::readValue(AppPaths::configFile(), Config::kSettingsSection, Config::kServerPort),
             QStringLiteral("6060"));
}

// The packaged example: every key the client reads, commented out, in
// sections the client finds; copied into place it changes nothing.
void TestCommandLine::exampleFileNamesEveryKey()
{
    // The directory of the sources comes from the environment, so the test needs that variable set
    // by whoever runs it.
    const QString example = qEnvironmentVariable("TELLARION_SOURCE_DIR") + QStringLiteral("/packaging/pro_config.ini.example");
    const QByteArray bytes = fileBytes(example);
    QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "UTF-8 with a byte-order mark");
    const QString text = QString::fromUtf8(bytes.mid(3));
    // Decoding replaces invalid sequences, so the text would not encode back to the same bytes if
    // the file were not proper UTF-8.
    QVERIFY(text.toUtf8() == bytes.mid(3));
    // The reader takes a commented line such as ";runMode=" for an entry whose key begins with the
    // semicolon. A key without it would be a setting in force.
    for (const Ini::Entry &entry : Ini::readEntries(example)) // nothing set: only comments
        QVERIFY2(entry.key.startsWith(u';'), qPrintable(entry.key));
    for (const ConfigKeys::Key &key : ConfigKeys::all()) {
        // The line break before the semicolon ties the match to the start of a line, so a key that
        // is merely mentioned in a sentence does not count.
        QVERIFY2(text.contains(QStringLiteral("\n;") + key.key + u'='), qPrintable(key.key));
        // The key sits in its own section.
        const qsizetype at = text.indexOf(QStringLiteral("\n;") + key.key + u'=');
        // Searching backwards from the key finds the nearest header above it. The match begins at
        // the line break, hence the + 1 below, and the length adds 2 for the brackets: a section
        // name of four characters compares six.
        const qsizetype header = text.lastIndexOf(u"\n[", at);
        QCOMPARE(text.mid(header + 1, key.section.size() + 2), u'[' + key.section + u']');
    }
    // The sections are found: a value set in the copy lands under its header.
    QFile::copy(example, AppPaths::configFile());
    // QFile::copy carries the permissions over, and the example may be read-only in the source
    // tree; set has to be able to write the copy.
    QFile::setPermissions(AppPaths::configFile(), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(run({"config", "set", "--system", "综合设置", "runMode", "LOCAL"}).status, std::optional<int>(0));
    QCOMPARE(run({"config", "list"}).out.section(u'\n', 1), QStringLiteral("[综合设置]\nrunMode=LOCAL\n"));
    QCOMPARE(readini(Config::kSettingsSection, Config::kRunMode), QStringLiteral("LOCAL"));
    // In UTF-8, after the last line of its own section, everything else kept.
    QByteArray expected = bytes;
    // The formtop line is the last one of the settings section in the example. The new line ends
    // in a bare LF like its neighbours, where a file made from nothing gets CR LF.
    expected.replace(";formtop=\n", ";formtop=\nrunMode=LOCAL\n");
    QCOMPARE(fileBytes(AppPaths::configFile()), expected);
}

// Needs no display: it sets up a QCoreApplication, not a graphical one.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
