#pragma once

#include <QStringList>

#include <optional>

class QTextStream;

// The program's command line, settled before any application object exists:
// the options and the configuration verbs need no display and no session.
namespace CommandLine {

// Exit statuses of the command line's own work.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1; // the work could not be done (file not writable, unreadable secret)
inline constexpr int kUsage = 2;  // unknown option or verb, wrong arguments, a value that means nothing

QString version(); // the build's version

// Does what `arguments` (without the program's own name) ask and gives the
// exit status, or nothing when they ask for the client itself (no
// arguments). `in` is read only by "--stdin".
std::optional<int> run(const QStringList &arguments, QTextStream &in, QTextStream &out, QTextStream &err);

} // namespace CommandLine
