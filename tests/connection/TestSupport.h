/*
 * Lets a test drain the pending log and pick out lines by prefix, so that its checks count only
 * what was logged since.
 */
#pragma once

#include "Log.h"

#include <QStringList>

// The log lines appended since the last call.
inline QStringList takeLog()
{
    QStringList lines;
    AppLog::takeOver([&lines](const QStringList &pending) { lines = pending; });
    return lines;
}

inline QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found << line;
    return found;
}
