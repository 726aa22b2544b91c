#include "Log.h"

#include "LogFile.h"

#include <cstdio>

QRecursiveMutex &AppLog::CS()
{
    static QRecursiveMutex lock;
    return lock;
}

QStringList &AppLog::logList()
{
    static QStringList pending;
    return pending;
}

namespace {

void appendPending(const QString &line) noexcept
{
    try {
        QMutexLocker lock(&AppLog::CS());
        AppLog::logList().append(line);
    } catch (...) {
        // Logging never fails its caller; a line that cannot be kept is lost.
    }
}

} // namespace

void AppLog::append(const QString &line) noexcept
{
    appendPending(line);
    LogFile::write(line);
}

void AppLog::startFile(const QString &directory)
{
    LogFile::open(directory, [](const QString &problem) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        appendPending(problem); // not into the file that failed
    });
}
