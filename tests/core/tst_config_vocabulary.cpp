// The configuration's names and typed accessors against files written out
// in full, so that a misspelt name cannot hide behind the constants.
#include "Ansi.h"
#include "AppPaths.h"
#include "Config.h"
#include "Ini.h"
#include "Places.h"
#include "Secrets.h"
#include "Session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Compares the names and typed getters and setters of Config with configuration texts spelled out
// in full. Tests of reading write such a text with this helper, in the legacy code page, and ask
// Config or readini for values; tests of writing call the setters and look at the file through
// fileText(). All of them share the one file at AppPaths::configFile(), which init() deletes
// before each test. QVERIFY returns from this helper alone, so after a failure the test runs on.
void putFile(const QString &text)
{
    QFile file(AppPaths::configFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Ansi::encode(text));
}

// A file that cannot be opened gives an empty text. A test that expects certain content then
// fails, but one that expects something to be absent would pass, so it needs another check beside
// it.
QString fileText()
{
    QFile file(AppPaths::configFile());
    return file.open(QIODevice::ReadOnly) ? Ansi::decode(file.readAll()) : QString();
}

// One value for each name in the table below, all different except the switches, so that a
// constant pointing at the wrong line returns a visibly wrong value.
const QString kInstalled = QStringLiteral(
    "[综合设置]\r\n"
    "runMode=LOCAL\r\n"
    "serverPort=8080\r\n"
    "serverAddress=queue.example.cn\r\n"
    "httpSchema=http://\r\n"
    "代理地址=10.0.0.1\r\n"
    "代理端口=3128\r\n"
    "formwidth=800\r\n"
    "formheight=600\r\n"
    "formleft=10\r\n"
    "formtop=20\r\n"
    "showCapture=1\r\n"
    "[登陆信息]\r\n"
    "ip=192.168.1.5\r\n"
    "windowCode=W01\r\n"
    "windowName=柜台一\r\n"
    "用户=zhang\r\n"
    "密码=old-plain\r\n"
    "自动模式=1\r\n"
    "token=tok\r\n"
    "[配置]\r\n"
    "产品名称=柜台通\r\n"
    "关于我们=欢迎\r\n");

} // namespace

// The temporary directory keeps the key for sealed passwords away from the home of the account
// running the tests; as a member it lasts until the last test is done.
class TestConfigVocabulary : public QObject {
    Q_OBJECT
    QTemporaryDir m_dataHome;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dataHome.isValid());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        // Called after the variable is set, so that the data directory is looked up anew and not
        // taken from an earlier answer.
        Places::forget();
    }

    void init() { QFile::remove(AppPaths::configFile()); }

    // The row's name and value are typed out while the section and key come from the constants. A
    // misspelt constant finds no line in the file and reads as empty.
    void namesFindTheirLines_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("runMode") << Config::kSettingsSection << Config::kRunMode << "LOCAL";
        QTest::newRow("serverPort") << Config::kSettingsSection << Config::kServerPort << "8080";
        QTest::newRow("serverAddress") << Config::kSettingsSection << Config::kServerAddress << "queue.example.cn";
        QTest::newRow("httpSchema") << Config::kSettingsSection << Config::kHttpSchema << "http://";
        QTest::newRow("代理地址") << Config::kSettingsSection << Config::kProxyAddress << "10.0.0.1";
        QTest::newRow("代理端口") << Config::kSettingsSection << Config::kProxyPort << "3128";
        QTest::newRow("formwidth") << Config::kSettingsSection << Config::kFormWidth << "800";
        QTest::newRow("formheight") << Config::kSettingsSection << Config::kFormHeight << "600";
        QTest::newRow("formleft") << Config::kSettingsSection << Config::kFormLeft << "10";
        QTest::newRow("formtop") << Config::kSettingsSection << Config::kFormTop << "20";
        QTest::newRow("showCapture") << Config::kSettingsSection << Config::kShowCapture << "1";
        QTest::newRow("ip") << Config::kLoginSection << Config::kIp << "192.168.1.5";
        QTest::newRow("windowCode") << Config::kLoginSection << Config::kWindowCode << "W01";
        QTest::newRow("windowName") << Config::kLoginSection << Config::kWindowName << "柜台一";
        QTest::newRow("用户") << Config::kLoginSection << Config::kUser << "zhang";
        QTest::newRow("密码") << Config::kLoginSection << Config::kPassword << "old-plain";
        QTest::newRow("自动模式") << Config::kLoginSection << Config::kAutoMode << "1";
        QTest::newRow("token") << Config::kLoginSection << Config::kToken << "tok";
        QTest::newRow("产品名称") << Config::kProductSection << Config::kProductName << "柜台通";
        QTest::newRow("关于我们") << Config::kProductSection << Config::kAboutUs << "欢迎";
    }

    void namesFindTheirLines()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Written again for each row, because init() has removed it since the last one.
        putFile(kInstalled);
        QCOMPARE(readini(section, key), value);
    }

    void gettersReadTheInstalledFile()
    {
        putFile(kInstalled);
        QVERIFY(Config::autoLogin());
        QCOMPARE(Config::loginAddress(), QStringLiteral("192.168.1.5"));
        QCOMPARE(Config::windowCode(), QStringLiteral("W01"));
        QCOMPARE(Config::windowName(), QStringLiteral("柜台一"));
        QCOMPARE(Config::serverAddress(), QStringLiteral("queue.example.cn"));
        QCOMPARE(Config::httpSchema(), QStringLiteral("http://"));
        QVERIFY(Config::showCapture());
        QCOMPARE(Config::user(), QStringLiteral("zhang"));
        // A value without the mark of a sealed one is returned as it stands, so files with a plain
        // password go on working.
        QCOMPARE(Config::password(), QStringLiteral("old-plain")); // plain from an earlier version
        // The geometry stays text: an empty field means not stored, which a number could not tell
        // apart from 0.
        const Config::StoredGeometry geometry = Config::formGeometry();
        QCOMPARE(geometry.width, QStringLiteral("800"));
        QCOMPARE(geometry.height, QStringLiteral("600"));
        QCOMPARE(geometry.left, QStringLiteral("10"));
        QCOMPARE(geometry.top, QStringLiteral("20"));
    }

    // init() has removed the file and nothing writes one here, so these are the answers of a fresh
    // installation. A missing file is no error for any of the getters called.
    void defaultsWithoutAFile()
    {
        QVERIFY(!Config::autoLogin());
        QCOMPARE(Config::serverAddress(), QString::fromLatin1(kDefaultCloudServer));
        QCOMPARE(Config::httpSchema(), QStringLiteral("https://"));
        QVERIFY(Config::loginAddress().isEmpty());
        QVERIFY(Config::windowCode().isEmpty() && Config::windowName().isEmpty());
        QVERIFY(Config::user().isEmpty() && Config::password().isEmpty());
        QVERIFY(Config::formGeometry().width.isEmpty());
        QVERIFY(!Config::showCapture());
    }

    void emptyValuesTakeTheDefaults()
    {
        // One key is empty and the other holds two spaces; both count as not set.
        putFile("[综合设置]\r\nserverAddress=\r\nhttpSchema=  \r\n");
        QCOMPARE(Config::serverAddress(), QString::fromLatin1(kDefaultCloudServer));
        QCOMPARE(Config::httpSchema(), QStringLiteral("https://"));
    }

    void onlyOneTurnsAutomaticLoginOn_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << "自动模式=1" << true;
        // Spaces around the 1 are ignored, so the value need not follow the equals sign directly.
        QTest::newRow("1 with spaces") << "自动模式= 1 " << true;
        QTest::newRow("0") << "自动模式=0" << false;
        QTest::newRow("true") << "自动模式=true" << false;
        QTest::newRow("2") << "自动模式=2" << false;
        QTest::newRow("empty") << "自动模式=" << false;
        // The section is there with a different key in it, so this is a missing line and not a
        // missing section.
        QTest::newRow("missing") << "ip=1.2.3.4" << false;
    }

    void onlyOneTurnsAutomaticLoginOn()
    {
        QFETCH(QString, line);
        QFETCH(bool, on);
        // Each row supplies a whole line, which lets the last row leave the key out instead of
        // giving it an empty value.
        putFile("[登陆信息]\r\n" + line + "\r\n");
        QCOMPARE(Config::autoLogin(), on);
    }

    void onlyOneShowsTheCaptureButton_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << "showCapture=1" << true;
        QTest::newRow("0") << "showCapture=0" << false;
        QTest::newRow("yes") << "showCapture=yes" << false;
        QTest::newRow("true") << "showCapture=true" << false;
        // The whole value has to be 1; beginning with it is not enough.
        QTest::newRow("11") << "showCapture=11" << false;
        QTest::newRow("empty") << "showCapture=" << false;
        QTest::newRow("missing") << "runMode=LOCAL" << false;
    }

    void onlyOneShowsTheCaptureButton()
    {
        QFETCH(QString, line);
        QFETCH(bool, on);
        putFile("[综合设置]\r\n" + line + "\r\n");
        QCOMPARE(Config::showCapture(), on);
    }

    // The width decides whether a geometry is stored at all. Height, left and top are present in
    // this file, yet all come back empty, so a caller never gets a position without a size.
    void geometryWithoutWidthReadsNothingElse()
    {
        putFile("[综合设置]\r\nformheight=600\r\nformleft=10\r\nformtop=20\r\n");
        const Config::StoredGeometry geometry = Config::formGeometry();
        QVERIFY(geometry.width.isEmpty() && geometry.height.isEmpty());
        QVERIFY(geometry.left.isEmpty() && geometry.top.isEmpty());
    }

    void settersWriteTheNamedLines()
    {
        Config::setLoginAddress(QStringLiteral("192.168.1.5"));
        Config::setWindowCode(QStringLiteral("W01"));
        Config::setWindowName(QStringLiteral("柜台一"));
        Config::setAutoLogin(true);
        Config::setUser(QStringLiteral("zhang"));
        // QRect takes left, top, width and height, while the file lists width and height first:
        // 543 and 654, then 21 and 32. Four different numbers show any mix-up.
        Config::setFormGeometry(QRect(21, 32, 543, 654));
        // Compares the whole file, so the order of the lines is checked as well: a section is
        // created by the first setter that needs it, and later keys go below the ones already
        // there. Changing the order of the calls above changes the expected text.
        QCOMPARE(fileText(), QStringLiteral("[登陆信息]\r\n"
                                            "ip=192.168.1.5\r\n"
                                            "windowCode=W01\r\n"
                                            "windowName=柜台一\r\n"
                                            "自动模式=1\r\n"
                                            "用户=zhang\r\n"
                                            "[综合设置]\r\n"
                                            "formwidth=543\r\n"
                                            "formheight=654\r\n"
                                            "formleft=21\r\n"
                                            "formtop=32\r\n"));
        Config::setAutoLogin(false);
        // The line is changed in place; the line breaks on both sides make sure that the whole
        // line matches.
        QVERIFY(fileText().contains(QStringLiteral("\r\n自动模式=0\r\n")));
    }

    void passwordIsStoredProtected()
    {
        Config::setPassword(QStringLiteral("s3cret"));
        // Uses the literal names and the plain file reader, so neither a wrong constant nor the
        // opening done by Config::password() can hide what was stored.
        const QString stored = Ini::readValue(AppPaths::configFile(), QStringLiteral("登陆信息"),
                                              QStringLiteral("密码"));
        QVERIFY(Secrets::isProtected(stored));
        QVERIFY(!fileText().contains(QStringLiteral("s3cret")));
        // Proves that the sealed text can be opened again, which the two checks before it do not.
        QCOMPARE(Config::password(), QStringLiteral("s3cret"));
    }
};

// The class with Q_OBJECT is defined in a source file, so the generated .moc has to be included
// after it.
QTEST_GUILESS_MAIN(TestConfigVocabulary)
#include "tst_config_vocabulary.moc"
