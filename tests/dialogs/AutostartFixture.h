#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>


// A private $XDG_CONFIG_DIRS whose first directory lives in a temporary
// directory; the system's /etc/xdg stays untouched.
class AutostartFixture {
public:
    AutostartFixture()
    {
        qputenv("XDG_CONFIG_DIRS", (configDir() + QStringLiteral(":/etc/xdg")).toLocal8Bit());
    }
    ~AutostartFixture() { qunsetenv("XDG_CONFIG_DIRS"); }

    QString root() const { return m_root.path(); }
    QString configDir() const { return m_root.filePath(QStringLiteral("xdg")); }
    QString autostartDir() const { return configDir() + QStringLiteral("/autostart"); }
    QString entryFile() const
    {
        return autostartDir() + QStringLiteral("/自动启动的项值名称.desktop");
    }

    void writeEntry(const QByteArray &text) const
    {
        QVERIFY(QDir().mkpath(autostartDir()));
        QFile file(entryFile());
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
inline QString runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QStringLiteral("<%1 did not finish>").arg(program);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll()).trimmed();
}
