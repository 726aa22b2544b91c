#include "Log.h"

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

void AppLog::append(const QString &line) noexcept
{
    try {
        QMutexLocker lock(&CS());
        logList().append(line);
    } catch (...) {
        // Logging never fails its caller; a line that cannot be kept is lost.
    }
}
