#pragma once

#include "IniText.h"

#include <QList>
#include <QString>

// The program's pro_config.ini: every call opens, reads or writes, and
// closes; nothing is cached. writeini throws AppError ("Unable to write to
// <path>", the last place tried) when no place can be written. Which file
// that is, and how it is written, is this run's placement (Places).
QString readini(const QString &section, const QString &key);
void writeini(const QString &section, const QString &key, const QString &value);

namespace Ini {
// The same semantics on an explicit file; the two functions above use these
// with the file in effect. No protection of secrets at this level.
// Writers of one file are serialised across processes.
QString readValue(const QString &filePath, const QString &section, const QString &key);
void writeValue(const QString &filePath, const QString &section, const QString &key,
                const QString &value);
QList<Entry> readEntries(const QString &filePath);

// Into the file of this run's placement: replaced, rewritten in place, or
// the account's copy (made from the installation's file at its first write).
void writeConfigValue(const QString &section, const QString &key, const QString &value);
// The installation's file itself, whatever copy the account has: replaced,
// or rewritten in place where only the file may be written; AppError where
// neither.
void writeInstalledValue(const QString &section, const QString &key, const QString &value);

// At start-up, once the log file is started and before the first read:
// removes the temporary files that killed writers of ours left, finishes or
// undoes an in-place write that was cut off, and puts the refusals of files
// said so far into the log file.
void cleanUpAfterInterruptedWrites();

bool isProtectedKey(const QString &section, const QString &key);
} // namespace Ini
