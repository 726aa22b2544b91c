#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The log's copy on disk, for the technician after a crash or a restart:
// every line, stamped to the millisecond when it was logged, appended to
// tellarion.log in the account's state directory. A writer thread of its
// own does the input and output; callers only queue the line, on any
// thread. The files are rotated by size; the oldest is dropped.
namespace LogFile {

struct Limits {
    qint64 fileBytes = 1 << 20; // the current file is rotated before it grows past this
    int keptFiles = 3;          // rotated files kept: tellarion.log.1 (newest) ... .3
    int queuedLines = 16384;    // lines waiting for the writer; more are dropped and counted
    int retryAfterMs = 10000;   // after a failure the file is tried again this much later
};

inline constexpr auto kFileName = "tellarion.log";

// $XDG_STATE_HOME/tellarion, or ~/.local/state/tellarion.
QString defaultDirectory();

// Starts the writer for `directory` (made when missing, private to the
// account). Lines written before are not in the file. `report` gets one
// line, at most once, when the file cannot be written; it runs on the
// writer thread. Once per process; a second call changes nothing.
//
// Every record of the file is whole: the part of a record that a failed
// write (a full disk) left behind is cut off again before the next one, and
// a file that ends inside a line gets a line break first. Records that
// could not be written are counted and the count is written, as a record of
// its own, when writing works again.
void open(const QString &directory, std::function<void(const QString &)> report, const Limits &limits = {});

// Queues one line; never waits for the disk, never throws. Nothing without open().
void write(const QString &line) noexcept;

// For tests: waits until every queued line is written (true), or gives up
// after `timeoutMs`; close() stops the writer, with nothing else logging.
bool flush(int timeoutMs);
void close();

// "yyyy-MM-dd hh:mm:ss.zzz  " + line, in local time; continuation lines of
// a line that holds line breaks are indented with a tab.
QString format(qint64 msecsSinceEpoch, const QString &line);

} // namespace LogFile
