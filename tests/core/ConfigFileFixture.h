#pragma once

// What the tests of the configuration file and of the secrets kept in it
// share: its bytes in the legacy encodings, and a clean start for each test.

#include "Ansi.h"
#include "AppPaths.h"
#include "Log.h"
#include "Places.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

inline QByteArray gbk(const QString &text) { return Ansi::encode(text); }
inline QString fromGbk(const QByteArray &bytes) { return Ansi::decode(bytes); }

inline QByteArray utf16le(const QString &text)
{
    return QByteArray("\xFF\xFE", 2) + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text));
}

inline void putFile(const QByteArray &bytes)
{
    QFile file(AppPaths::configFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline QByteArray fileBytes()
{
    QFile file(AppPaths::configFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An installed file as a technician leaves it.
inline const QString kSample = QStringLiteral(
    "; installed by the technician\r\n"
    "[综合设置]\r\n"
    "runMode=LOCAL\r\n"
    "serverPort = 8080 \r\n"
    "\r\n"
    "[登陆信息]\r\n"
    "ip=192.168.1.5\r\n"
    "windowName=柜台一\r\n"
    "\r\n"
    "[配置]\r\n"
    "产品名称=Orvane\r\n");

// Each test starts with no configuration file, no account's copy and an
// empty log; the account's data (the secrets' key) lies in a directory of
// the test's own.
class ConfigFileTest : public QObject {
    Q_OBJECT

protected:
    QTemporaryDir m_dataHome;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dataHome.isValid());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        Places::forget();
    }

    // Each test decides the places anew at its first use, after it has
    // made the files and rights it starts from.
    void init()
    {
        const QString path = AppPaths::configFile();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        QDir(path).removeRecursively();
        QFile::remove(path);
        QFile::remove(Places::current().accountConfigDir()); // where a test blocked it
        QDir(Places::current().accountConfigDir()).removeRecursively();
        QMutexLocker lock(&AppLog::CS());
        AppLog::logList().clear();
        Places::forget();
    }
};
