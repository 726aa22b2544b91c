#pragma once

// What tests and benchmarks share beside the peers: the log lines a test
// provoked, a wait on the event loop, a file's bytes.

#include "Log.h"

#include <QFile>
#include <QStringList>

// The file's bytes; empty where it is missing or cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
