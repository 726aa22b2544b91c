#pragma once

// A part of a test run in a child process whose dynamic loader finds broken
// copies (empty files) of some libraries first, as on a machine where they
// are damaged or half installed; libraries loaded at their first use then
// fail there, and only there.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

inline constexpr char kBrokenLibrariesChild[] = "TELLARION_BROKEN_LIBRARIES_CHILD";

// The scenario the child is to run; empty in the test itself.
inline QString brokenLibrariesScenario()
{
    return qEnvironmentVariable(kBrokenLibrariesChild);
}

// Runs this executable again for `scenario` with `libraries` broken; what it
// printed, or a null array when it could not be run or did not end in time.
inline QByteArray runWithBrokenLibraries(const QString &scenario, const QStringList &libraries)
{
    QTemporaryDir dir;
    for (const QString &name : libraries) {
        QFile broken(dir.filePath(name));
        if (!broken.open(QIODevice::WriteOnly))
            return {};
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString inherited = env.value(QStringLiteral("LD_LIBRARY_PATH"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), inherited.isEmpty() ? dir.path() : dir.path() + u':' + inherited);
    env.insert(QString::fromLatin1(kBrokenLibrariesChild), scenario);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    QByteArray output = child.readAll();
    return output.isNull() ? QByteArray("") : output;
}

// The lines of `output` that start with `prefix`, without it.
inline QStringList childLines(const QByteArray &output, const QString &prefix)
{
    QStringList found;
    for (const QString &line : QString::fromUtf8(output).split(u'\n'))
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    return found;
}
