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

// The account's own files, outside the program's directory: the product's
// directory under the XDG base directory named by `xdgVariable`, or under
// `homeFallback` in the home directory when it is unset or not absolute.
QString userDir(const char *xdgVariable, const char *homeFallback);
} // namespace AppPaths
