#pragma once

#include "Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>


// A private $XDG_CONFIG_DIRS whose first directory, and a private
// $XDG_CONFIG_HOME, live in a temporary directory; the system's /etc/xdg and
// the account's own ~/.config stay untouched.
class AutostartFixture {
public:
    AutostartFixture()
    {
        qputenv("XDG_CONFIG_DIRS", (configDir() + QStringLiteral(":/etc/xdg")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", userConfigDir().toLocal8Bit());
        Places::forget();
    }
    ~AutostartFixture()
    {
        qunsetenv("XDG_CONFIG_DIRS");
        qunsetenv("XDG_CONFIG_HOME");
        Places::forget();
    }

    QString root() const { return m_root.path(); }
    // Machine-wide.
    QString configDir() const { return m_root.filePath(QStringLiteral("xdg")); }
    QString autostartDir() const { return configDir() + QStringLiteral("/autostart"); }
    QString entryFile() const { return autostartDir() + kEntryName; }
    // The account's own.
    QString userConfigDir() const { return m_root.filePath(QStringLiteral("config-home")); }
    QString userAutostartDir() const { return userConfigDir() + QStringLiteral("/autostart"); }
    QString userEntryFile() const { return userAutostartDir() + kEntryName; }

    void writeEntry(const QByteArray &text) const { writeFile(entryFile(), text); }
    void writeUserEntry(const QByteArray &text) const { writeFile(userEntryFile(), text); }
    static void writeFile(const QString &path, const QByteArray &text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Root passes every permission check; a regular file where a directory
    // should be stops it all the same.
    void blockWithFile(const QString &path) const
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private:
    inline static const QString kEntryName = QStringLiteral("/自动启动的项值名称.desktop");
    QTemporaryDir m_root;
};

// Makes a directory immutable for its lifetime: nothing can be created in it
// or removed from it, not even by root. Unsupported file systems say so.
class ImmutableDir {
public:
    explicit ImmutableDir(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY))
    {
        m_applied = m_fd >= 0 && setFlag(true);
    }
    ~ImmutableDir()
    {
        if (m_applied)
            setFlag(false);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ImmutableDir(const ImmutableDir &) = delete;
    ImmutableDir &operator=(const ImmutableDir &) = delete;

    bool applied() const { return m_applied; }

private:
    bool setFlag(bool on)
    {
        int flags = 0;
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int m_fd;
    bool m_applied = false;
};

// Runs an external tool to its end; the tool's standard output, trimmed.
inline QString runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QStringLiteral("<%1 did not finish>").arg(program);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll()).trimmed();
}
