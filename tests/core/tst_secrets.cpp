// The secrets kept in the configuration file (the password, the token):
// stored protected under a private key of the account, read back in clear,
// and what happens when the key or the stored text cannot serve.
#include "AppPaths.h"
#include "ConfigFileFixture.h"
#include "Ini.h"
#include "Log.h"
#include "Places.h"
#include "Secrets.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// writeini and readini go through the protection, while Ini::readValue and Ini::writeValue handle
// the stored text itself, so the tests use the latter pair to look behind the former. Each change
// of XDG_DATA_HOME is followed by Places::forget(), so that the key is looked for under the new
// directory.
class TestSecrets : public ConfigFileTest {
    Q_OBJECT

private slots:
    // An unusable key is renamed aside, a new private key made and one line
    // logged; what the old key protected reads as empty.
    void unusableKeyIsSetAside_data()
    {
        // The tag selects a branch in the test. "directory" has no branch of its own and falls to
        // the last else, so a new tag needs its branch before that one.
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("empty") << "empty";
        QTest::newRow("too long") << "long";
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("readable by others") << "0644";
        QTest::newRow("another owner") << "owner";
        QTest::newRow("a directory") << "directory";
    }

    void unusableKeyIsSetAside()
    {
        QFETCH(QString, damage);
        // A data home per row keeps the files set aside by earlier rows out of the count below.
        QTemporaryDir dataHome;
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        Places::forget();
        // A failed QVERIFY returns from the function at once; the guard still puts the shared data
        // home back. Being declared after dataHome, it runs before that directory is deleted.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
            Places::forget();
        });
        // The first write in an empty data home makes the key that is damaged below, and leaves a
        // password only that key can open.
        writeini("登陆信息", "密码", "s3cret");
        const QString key = Secrets::keyFilePath();
        const QByteArray native = QFile::encodeName(key);
        QFile file(key);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        QCOMPARE(original.size(), 32);
        QByteArray asideContent = original.left(10);
        if (damage == "truncated" || damage == "empty" || damage == "long") {
            // The 32 bytes become 10, 0 or 33, so a key one byte too long must be refused as well.
            asideContent = damage == "truncated" ? original.left(10) : damage == "empty" ? QByteArray() : original + "x";
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(asideContent);
            file.close();
        } else if (damage == "symlink") {
            // The target is still a whole key, so the link alone is what makes it unusable.
            const QString target = dataHome.filePath("elsewhere.key");
            QVERIFY(QFile::rename(key, target));
            QVERIFY(QFile::link(target, key));
        } else if (damage == "0644") {
            // The content stays good here; only the mode is at fault.
            QVERIFY(::chmod(native.constData(), 0644) == 0);
            asideContent = original;
        } else if (damage == "owner") {
            // Giving a file to another owner needs root's rights, without which this row fails
            // here.
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
            asideContent = original;
        } else {
            QVERIFY(QFile::remove(key));
            QVERIFY(QDir().mkdir(key));
        }
        {
            // Emptying the log lets the count below cover the repair alone. The lock ends with
            // this block, before the calls that log.
            QMutexLocker lock(&AppLog::CS());
            AppLog::logList().clear();
        }

        writeini("登陆信息", "token", "tok-2"); // a write needs the key: it is repaired
        QCOMPARE(readini("登陆信息", "token"), QStringLiteral("tok-2"));
        // The password was protected under the old key, so it is lost: it reads as empty, not as
        // an error or as garbled text.
        QCOMPARE(readini("登陆信息", "密码"), QString());

        struct stat st {};
        // lstat does not follow links, so a symbolic link still in the key's place would fail the
        // next check; stat would report its target instead.
        QVERIFY(::lstat(native.constData(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_size, off_t(32));
        // AllEntries takes in directories too, which the "directory" row needs.
        const QStringList aside = QDir(QFileInfo(key).path()).entryList({"secret.key.unusable-*"},
                                                                        QDir::AllEntries | QDir::System | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        const QString asidePath = QFileInfo(key).path() + u'/' + aside.first();
        // The link itself must have been moved, not the file it points to. A directory has no
        // bytes to compare.
        if (damage == "symlink") {
            QVERIFY(QFileInfo(asidePath).isSymLink());
        } else if (damage != "directory") {
            QFile kept(asidePath);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), asideContent);
        }
        QMutexLocker lock(&AppLog::CS());
        const QStringList aboutKey = AppLog::logList().filter(key);
        // One write and two reads ran since the log was emptied, yet only one line may name the
        // key. It must also tell where the old one went.
        QCOMPARE(aboutKey.size(), 1);
        QVERIFY2(aboutKey.first().contains(aside.first()), qPrintable(aboutKey.first()));
    }

    void secretsAreStoredProtected()
    {
        // Quotes, a backslash, a space and Chinese characters all have to survive the round trip.
        const QString password = QStringLiteral("p@ss \"word\"\\ 密码");
        writeini("登陆信息", "密码", password);
        writeini("登陆信息", "token", "tok-123");
        // The file is decoded from GBK first; otherwise the search for the Chinese characters
        // could not match even if they stood there in clear.
        const QString stored = fromGbk(fileBytes());
        QVERIFY(!stored.contains(password));
        QVERIFY(!stored.contains("tok-123"));
        QCOMPARE(Ini::readValue(AppPaths::configFile(), "登陆信息", "密码").left(5), QStringLiteral("enc1:"));
        QCOMPARE(readini("登陆信息", "密码"), password);
        QCOMPARE(readini("登陆信息", "token"), QStringLiteral("tok-123"));

        const QString key = Secrets::keyFilePath();
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(key).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(::stat(QFile::encodeName(QFileInfo(key).path()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void plainLegacyPasswordReadsBackThenBecomesProtected()
    {
        // The file is written directly, so the password lies in it unprotected, as plain text.
        putFile(gbk("[登陆信息]\r\n用户=zhang\r\n密码=old-plain\r\n"));
        QCOMPARE(readini("登陆信息", "密码"), QStringLiteral("old-plain"));
        // Writing back the value just read is what turns the plain text into a protected one.
        writeini("登陆信息", "密码", readini("登陆信息", "密码"));
        QVERIFY(Secrets::isProtected(Ini::readValue(AppPaths::configFile(), "登陆信息", "密码")));
        QCOMPARE(readini("登陆信息", "密码"), QStringLiteral("old-plain"));
    }

    void unopenableSecretReadsEmptyAndLogsNoSecret_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("another user's key") << true;
        QTest::newRow("damaged text") << false;
    }

    void unopenableSecretReadsEmptyAndLogsNoSecret()
    {
        QFETCH(bool, otherUser);
        writeini("登陆信息", "密码", "s3cret");
        QTemporaryDir otherHome;
        if (otherUser) {
            // The configuration file stays the same, but the new data home does not hold the key
            // that protected the password.
            qputenv("XDG_DATA_HOME", otherHome.path().toUtf8());
            Places::forget();
        } else {
            QString stored = Ini::readValue(AppPaths::configFile(), "登陆信息", "密码");
            // The prefix "enc1:" takes positions 0 to 4, so position 10 lies in the protected
            // part. Swapping to A, or to B if an A is there, makes sure the text really changes.
            stored[10] = stored[10] == u'A' ? u'B' : u'A';
            Ini::writeValue(AppPaths::configFile(), "登陆信息", "密码", stored);
        }
        QCOMPARE(readini("登陆信息", "密码"), QString());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        Places::forget();

        QMutexLocker lock(&AppLog::CS());
        // The whole log is counted, not just lines about the key, so nothing else may log during
        // this test.
        QCOMPARE(AppLog::logList().size(), 1);
        QVERIFY(!AppLog::logList().first().contains("s3cret"));
    }
};

QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
