#pragma once

#include <QRecursiveMutex>
#include <QStringList>

// The in-memory application log: pending lines wait in logList until the
// log viewer takes them over. Callable from any thread; never throws.
// Once the file is started, every line also goes to the log file.
namespace AppLog {
QRecursiveMutex &CS();   // the data module's log lock, re-entrant
void append(const QString &line) noexcept;
// Starts the log file (LogFile) in `directory`; a failure to write it is
// reported once, in the viewer and on stderr.
void startFile(const QString &directory);
// Hands the pending lines to `sink` and clears them, holding CS throughout.
template <typename Sink> void takeOver(Sink &&sink);
QStringList &logList();  // guard with CS
} // namespace AppLog

template <typename Sink> void AppLog::takeOver(Sink &&sink)
{
    QMutexLocker lock(&CS());
    QStringList &pending = logList();
    if (pending.isEmpty())
        return;
    sink(pending);
    pending.clear();
}
