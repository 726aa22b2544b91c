#pragma once

#include <QString>

// The program's own files beside its executable, found from the process's
// own path (never the working directory). Fixed for the process; where the
// program writes and which configuration file it uses are decided by Places.
namespace AppPaths {
QString exeFilePath();        // full path of the running executable
QString exeDir();             // its directory, without a trailing separator
QString configFile();         // exeDir + "/pro_config.ini", the installation's file
QString soundDir();           // exeDir + "/sound"
QString besideExe(const QString &name);
} // namespace AppPaths
