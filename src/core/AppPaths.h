#pragma once

#include <QString>

// Every file the program uses lives beside its executable, found from the
// process's own path (never the working directory).
namespace AppPaths {
QString exeFilePath();        // full path of the running executable
QString exeDir();             // its directory, without a trailing separator
QString configFile();         // exeDir + "/pro_config.ini"
QString captureDir();         // exeDir + "/capture"
QString soundDir();           // exeDir + "/sound"
QString downloadDir();        // exeDir + "/download"
QString besideExe(const QString &name);
} // namespace AppPaths
