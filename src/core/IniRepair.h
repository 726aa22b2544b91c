#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>
#include <vector>

// An in-place rewrite that any account able to write the file can finish or
// undo: the record of the write travels in the file itself, behind its
// readable end, so it needs no directory of its own and is found by every
// reader.
//
// While a write is under way the file is
//     [content: old, then new] [zeros] [new content again] [zeros] [trailer]
// The trailer is one 128-byte block at a multiple of 128 (so inside one
// page, written whole or not at all by one pwrite), giving the old length,
// where the copy of the new content lies and checksums of both. A file whose
// last 128 bytes are not a valid trailer is plain content.
//
// Order of a write: trailer (extends the file), copy of the new content,
// sync: committed. Then the new content over the old one, sync, truncation
// to the new length, which drops the record. Whatever step a kill cuts off,
// the file reads as the old content (copy incomplete: the checksum of the old
// bytes still matches) or as the new one (copy complete).
namespace IniRepair {

inline constexpr qsizetype kTrailerSize = 128;

enum class State {
    Plain,   // no record: the bytes are the content
    Forward, // a committed write: the content is the record's copy
    Back,    // a write that never committed: the content is the old prefix
    Unsure,  // a record that fits neither (read while being written, or damaged)
};

struct Reading {
    State state = State::Plain;
    QByteArray content;
    qsizetype oldSize = 0; // where a Back repair cuts the file
};

Reading interpret(const QByteArray &fileBytes);

// One step of a write: bytes at an offset, or (data empty) the file's new
// length. The steps are what writeOver() does, for tests that cut them.
struct Step {
    off_t offset = 0;
    QByteArray data;
    bool truncate = false;
    bool syncAfter = false;
};
std::vector<Step> planWrite(const QByteArray &old, const QByteArray &now);

// Writes `now` over the open file holding exactly `old` (no record). False
// when refused before the commit; the file then holds `old` again. After the
// commit a failure leaves the record, and every reader reads `now`.
bool writeOver(int fd, const QByteArray &old, const QByteArray &now);

// Finishes or undoes what a reading found; true when the file is plain again.
bool settle(int fd, const Reading &reading);

// Earlier versions kept an undo record of the old and new content in the
// writing account's state directory; applies one to `fd`'s file if it fits.
// True when the record is used up (applied or no longer relevant).
bool applyAccountUndoRecord(int fd, const QByteArray &record);

} // namespace IniRepair
