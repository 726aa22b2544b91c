#pragma once

#include <QHash>
#include <QString>
#include <optional>

// Start at logon: a desktop entry named after the value name, in the
// machine-wide XDG autostart directory for every account, or, where that
// cannot be written, in the account's own.
inline const QString kAutoRunValueName = QStringLiteral("自动启动的项值名称");
inline const QString kAutoRunEnable = QStringLiteral("启动");
inline const QString kAutoRunDisable = QStringLiteral("取消启动");
inline const QString kAutoRunQuery = QStringLiteral("查看状态");

// caozuo "启动" writes the entry for the running executable (the
// machine-wide one, else the account's own); "取消启动" removes every entry of
// the name the account may remove (nothing to remove is fine); any other text
// tells whether this account's logon starts exactly the running executable
// (its own entry where it has one, else the machine-wide one). Throws
// AppError("Failed to set data for '<mingcheng>'") when no entry could be
// written, or when one that starts this executable could not be removed.
// The entry is listed under `productName`, or under mingcheng without one.
bool SetAutoRun(const QString &caozuo, const QString &mingcheng, const QString &productName = {});

namespace AutoRun {

// "autostart" under the first absolute directory of $XDG_CONFIG_DIRS
// (default /etc/xdg).
QString autostartDir();
QString entryPath(const QString &name);
// The account's own: "autostart" under $XDG_CONFIG_HOME (default ~/.config).
QString userAutostartDir();
QString userEntryPath(const QString &name);

// The Exec value that runs `program` with no arguments, quoted and escaped as
// desktop entries require.
QString execValue(const QString &program);
// The program an Exec value runs when it holds exactly one argument;
// nothing for an empty, malformed or multi-argument value.
std::optional<QString> execProgram(const QString &value);

// The keys of the file's [Desktop Entry] group, string escapes resolved (the
// first of a key counts); nothing when the file cannot be read.
std::optional<QHash<QString, QString>> readEntry(const QString &entryFile);
// Its Exec value; nothing when the file cannot be read or has none.
std::optional<QString> readExec(const QString &entryFile);

} // namespace AutoRun
