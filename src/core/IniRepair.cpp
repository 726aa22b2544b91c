/*
 * Replaces a file's content in place so that a write cut off midway can be finished or undone from
 * bytes kept in the file itself. planWrite() turns the old and new content into ordered steps and
 * writeOver() carries them out; interpret() classifies the bytes a later reader finds, and
 * settle() acts on that reading. No state is held in memory between calls, so a reading must
 * describe the current bytes of the descriptor passed with it. applyAccountUndoRecord() works from
 * a separate record that holds both contents and does not use the trailer.
 */
#include "IniRepair.h"

#include "Files.h"

#include <QCryptographicHash>
#include <QList>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes no text editor writes at a file's end: a NUL inside, a version last.
constexpr char kMagic[16] = {'\n', ';', '\0', 'T', 'L', 'R', 'N', '-', 'R', 'E', 'P', 'A', 'I', 'R', '\0', '\x01'};
constexpr qsizetype kHashSize = 32;
// The magic fills bytes 0 to 15, the three numbers start at 16, 24 and 32, and the two hashes at
// 40 and 72. trailer() writes in this order and interpret() reads at these offsets, so all three
// must change together.
constexpr qsizetype kCheckedPart = 16 + 3 * 8 + 2 * kHashSize; // 104
// 128 - 104 leaves 24 bytes, so the check is a SHA-256 cut short to fill the block exactly.
constexpr qsizetype kCheckSize = IniRepair::kTrailerSize - kCheckedPart;

QByteArray sha256(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The byte order is fixed, so the record does not depend on the machine that wrote it.
void putU64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

quint64 getU64(const char *at)
{
    return qFromLittleEndian<quint64>(at);
}

QByteArray trailer(qsizetype oldSize, qsizetype payloadOffset, const QByteArray &old, const QByteArray &now)
{
    QByteArray out(kMagic, sizeof kMagic);
    putU64(out, quint64(oldSize));
    putU64(out, quint64(payloadOffset));
    putU64(out, quint64(now.size()));
    out += sha256(old);
    out += sha256(now);
    out += sha256(out).left(kCheckSize);
    return out;
}

qsizetype roundUp(qsizetype value, qsizetype unit)
{
    return (value + unit - 1) / unit * unit;
}

bool syncData(int fd)
{
    return ::fdatasync(fd) == 0;
}

} // namespace

IniRepair::Reading IniRepair::interpret(const QByteArray &bytes)
{
    Reading plain{State::Plain, bytes, bytes.size()};
    if (bytes.size() < kTrailerSize)
        return plain;
    const qsizetype at = bytes.size() - kTrailerSize;
    const char *t = bytes.constData() + at;
    if (std::memcmp(t, kMagic, sizeof kMagic) != 0
        || sha256(QByteArrayView(t, kCheckedPart)).left(kCheckSize) != QByteArrayView(t + kCheckedPart, kCheckSize))
        return plain;
    const quint64 oldSize = getU64(t + 16), payloadOffset = getU64(t + 24), payloadSize = getU64(t + 32);
    // The offset is tested before the subtraction, which is unsigned and would wrap for an offset
    // beyond the trailer.
    if (oldSize > quint64(at) || payloadOffset > quint64(at) || payloadSize > quint64(at) - payloadOffset)
        return plain;
    const QByteArrayView oldHash(t + 40, kHashSize), newHash(t + 72, kHashSize);
    const QByteArray copy = bytes.mid(qsizetype(payloadOffset), qsizetype(payloadSize));
    // The copy is tried first: once the overwrite at the front has begun, the old hash no longer
    // matches, while a whole copy still gives the new content.
    if (sha256(copy) == newHash)
        return {State::Forward, copy, qsizetype(oldSize)};
    if (sha256(QByteArrayView(bytes).first(qsizetype(oldSize))) == oldHash)
        return {State::Back, bytes.left(qsizetype(oldSize)), qsizetype(oldSize)};
    // The empty content here does not mean an empty file; settle() returns false for this state
    // and leaves the bytes alone.
    return {State::Unsure, {}, qsizetype(oldSize)};
}

std::vector<IniRepair::Step> IniRepair::planWrite(const QByteArray &old, const QByteArray &now)
{
    // The copy lies beyond both contents, so that neither overwrites it.
    const qsizetype payloadOffset = qMax(old.size(), now.size());
    // With 100 old and 120 new bytes the copy runs from 120 to 240, the trailer starts at 256 and
    // the file ends at 384.
    const qsizetype trailerOffset = roundUp(payloadOffset + now.size(), kTrailerSize);
    // The trailer needs no sync of its own, as the one after the copy covers both. The truncation
    // must stay last, because it removes the copy that a repair of the front would need.
    return {
        {off_t(trailerOffset), trailer(old.size(), payloadOffset, old, now), false, false},
        {off_t(payloadOffset), now, false, true}, // the commit
        {0, now, false, true},
        {off_t(now.size()), {}, true, true},
    };
}

bool IniRepair::writeOver(int fd, const QByteArray &old, const QByteArray &now)
{
    const std::vector<Step> steps = planWrite(old, now);
    const off_t end = steps.front().offset + off_t(kTrailerSize);
    // Room for the whole record before anything is written, so that a full
    // disk refuses the write rather than cutting it; where the file system
    // cannot reserve, the writes below still fail cleanly before the commit.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(old.size()), end - off_t(old.size())) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // Both steps before the commit write at or beyond the old length, so cutting the file back to
    // that length restores it.
    const auto undo = [&] {
        ::ftruncate(fd, off_t(old.size()));
        ::fsync(fd);
        return false;
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const Step &step = steps[i];
        if (!Files::pwriteAll(fd, step.data, step.offset) || (step.syncAfter && !syncData(fd)))
            return undo();
    }
    // Committed: a failure from here on is finished by the next reader or writer.
    for (std::size_t i = 2; i < steps.size(); ++i) {
        const Step &step = steps[i];
        const bool done = step.truncate ? ::ftruncate(fd, step.offset) == 0 : Files::pwriteAll(fd, step.data, step.offset);
        // Stopping at the first failure matters: truncating after a failed overwrite would drop
        // the one whole copy of the new content.
        if (!done || (step.syncAfter && ::fsync(fd) != 0))
            return true;
    }
    return true;
}

bool IniRepair::settle(int fd, const Reading &reading)
{
    switch (reading.state) {
    case State::Plain:
        return true;
    case State::Unsure:
        return false;
    case State::Forward:
        // The copy starts at or beyond the new length, so this write does not touch it, and a
        // repair that is itself cut off before the truncation can run again.
        return Files::pwriteAll(fd, reading.content, 0) && syncData(fd)
            && ::ftruncate(fd, off_t(reading.content.size())) == 0 && ::fsync(fd) == 0;
    case State::Back:
        return ::ftruncate(fd, off_t(reading.oldSize)) == 0 && ::fsync(fd) == 0;
    }
    return false;
}

namespace {

constexpr QByteArrayView kUndoMagic = "tellarion-undo 1 ";

std::optional<std::pair<QByteArray, QByteArray>> parseUndoRecord(const QByteArray &record)
{
    const qsizetype eol = record.indexOf('\n');
    if (!record.startsWith(kUndoMagic) || eol < 0)
        return std::nullopt;
    const QList<QByteArray> sizes = record.mid(kUndoMagic.size(), eol - kUndoMagic.size()).split(' ');
    bool okOld = false, okNew = false;
    const qsizetype oldSize = sizes.value(0).toLongLong(&okOld), newSize = sizes.value(1).toLongLong(&okNew);
    // The sizes must account for every byte: a header ending at offset 20 with sizes 5 and 3 needs
    // a record of 20 + 1 + 8 = 29 bytes.
    if (!okOld || !okNew || oldSize < 0 || newSize < 0 || eol + 1 + oldSize + newSize != record.size())
        return std::nullopt;
    return std::pair{record.mid(eol + 1, oldSize), record.mid(eol + 1 + oldSize)};
}

// What a write of `now` over `old` leaves when cut off: the first k bytes of
// the new content over the old one, longer or not yet shortened.
bool isCutOffWrite(const QByteArray &found, const QByteArray &old, const QByteArray &now)
{
    // Past the old length no old bytes can remain, so everything found must be the start of the
    // new content.
    if (found.size() > old.size())
        return now.startsWith(found);
    if (found.size() != old.size())
        return false;
    qsizetype prefix = 0; // found == now up to here
    while (prefix < found.size() && prefix < now.size() && found[prefix] == now[prefix])
        ++prefix;
    qsizetype suffix = found.size(); // found == old from here on
    while (suffix > 0 && found[suffix - 1] == old[suffix - 1])
        --suffix;
    // With old "abcd" and new "xyzq", "xycd" gives prefix 2 and suffix 2 and is a cut-off write;
    // "xbzd" gives 1 and 3, so byte 1 or 2 fits neither side and the file was changed some other
    // way.
    return suffix <= prefix;
}

} // namespace

bool IniRepair::applyAccountUndoRecord(int fd, const QByteArray &record)
{
    const auto contents = parseUndoRecord(record);
    // A record that cannot be parsed can never be applied, so it counts as used up.
    if (!contents)
        return true;
    const auto &[old, now] = *contents;
    const std::optional<QByteArray> found = Files::readAll(fd);
    if (!found)
        return false;
    // A finished write, an untouched file and content changed since are all left as they are; only
    // a recognised mixture is rolled back.
    if (*found == now || *found == old || !isCutOffWrite(*found, old, now))
        return true;
    return Files::pwriteAll(fd, old, 0) && ::ftruncate(fd, off_t(old.size())) == 0 && ::fsync(fd) == 0;
}
