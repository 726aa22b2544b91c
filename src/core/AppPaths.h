#pragma once

#include <QString>

// The program's own files live beside its executable, found from the
// process's own path (never the working directory). What the program writes
// goes there too where the running account may write it; otherwise into the
// account's own directories of the product.
namespace AppPaths {
QString exeFilePath();        // full path of the running executable
QString exeDir();             // its directory, without a trailing separator
QString configFile();         // exeDir + "/pro_config.ini", the installation's file
QString soundDir();           // exeDir + "/sound"
QString besideExe(const QString &name);

// The account's own directories: $XDG_CONFIG_HOME, $XDG_DATA_HOME and
// $XDG_STATE_HOME (defaults ~/.config, ~/.local/share, ~/.local/state),
// each + "/tellarion".
QString configHome();          // $XDG_CONFIG_HOME where absolute, else ~/.config
QString userConfigDir();
QString userDataDir();
QString userStateDir();
QString userConfigFile();     // userConfigDir + "/pro_config.ini"

// exeDir + "/capture" and exeDir + "/download" where the account may write
// there (the directory, or the program directory to make it), else the same
// names under userDataDir. Decided once per run, so that every user of a
// directory (publishing, the file server, the clean-up) meets the same one.
QString captureDir();
QString downloadDir();
// The rule itself, decided anew at each call.
QString writableDirFor(const QString &name);
} // namespace AppPaths
