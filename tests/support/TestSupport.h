#pragma once

// What tests and benchmarks share beside the peers: the log lines a test
// provoked, and a wait on the event loop.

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

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the event loop until `done` holds. Unlike QTRY_*, which sleeps
// between rounds, this answers each posted event at once, for clients that
// wait for the main thread at every arrival of data.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(timeoutMs))
            loop.quit();
    });
    check.start(1);
    if (!done())
        loop.exec();
    return done();
}
