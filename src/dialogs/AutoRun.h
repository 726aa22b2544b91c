#pragma once

#include <QString>
#include <optional>

// Start at logon for every user of the machine: a desktop entry in the
// system-wide XDG autostart directory, named after the value name.
inline const QString kAutoRunValueName = QStringLiteral("自动启动的项值名称");
inline const QString kAutoRunEnable = QStringLiteral("启动");
inline const QString kAutoRunDisable = QStringLiteral("取消启动");
inline const QString kAutoRunQuery = QStringLiteral("查看状态");

// caozuo "启动" writes the entry for the running executable, "取消启动"
// removes it (nothing to remove is fine), any other text tells whether the
// entry starts exactly the running executable. Writing and removing throw
// AppError("Failed to set data for '<mingcheng>'") when the location refuses.
bool SetAutoRun(const QString &caozuo, const QString &mingcheng);

namespace AutoRun {

// "autostart" under the first absolute directory of $XDG_CONFIG_DIRS
// (default /etc/xdg).
QString autostartDir();
QString entryPath(const QString &name);

// The Exec value that runs `program` with no arguments, quoted and escaped as
// desktop entries require.
QString execValue(const QString &program);
// The program an Exec value runs when it holds exactly one argument;
// nothing for an empty, malformed or multi-argument value.
std::optional<QString> execProgram(const QString &value);

// The Exec value of the file's [Desktop Entry] group, string escapes resolved;
// nothing when the file cannot be read or has none.
std::optional<QString> readExec(const QString &entryFile);

} // namespace AutoRun
