#pragma once

#include "Files.h"

#include <QString>
#include <QStringList>

// Where this run keeps and finds its files, decided once: the configuration
// file in effect and the account's copy of it, the account's data and state
// directories, the capture and download directories, and the directories of
// the single-instance lock. The configuration code and everyone else read
// them here, so that every user of a place meets the same one for the whole
// run.
class Places {
public:
    // Which file this account's client reads and writes.
    enum class Placement {
        Installed,   // the file beside the program, replaced at each write
        Shared,      // the same file rewritten in place: only the file may be written
        AccountCopy, // the account's own copy, made from the file beside the program at its first write
    };
    // The rule: the file beside the program while this account may replace
    // it (a portable or home install); else the account's copy where one
    // exists; else the installation's file in place where only the file may
    // be written; else a new copy.
    static Placement placementFor(Files::Access installed, bool accountCopyExists);

    // What the places are decided from.
    struct Inputs {
        QString executable; // full path of the running program
        QString home;
        QString configHome, dataHome, stateHome; // $XDG_CONFIG_HOME and the like as set, empty where unset
        QString runtimeDir;                      // $XDG_RUNTIME_DIR as set
        QString tempDir;
        static Inputs ofThisProcess();
    };
    // Decides every place from `inputs`, with one look at the file system.
    explicit Places(const Inputs &inputs);

    QString programDir() const { return m_programDir; }
    QString installedConfig() const { return m_installedConfig; }
    // $XDG_CONFIG_HOME where absolute, else ~/.config (and so on for data
    // and state), each + "/tellarion" for the account's own directories.
    QString configHome() const { return m_configHome; }
    QString accountConfigDir() const { return m_accountConfigDir; }
    QString accountConfig() const { return m_accountConfig; }
    QString dataDir() const { return m_dataDir; }
    QString stateDir() const { return m_stateDir; }
    // Beside the program where the account may write there (the directory,
    // or the program's directory to make it), else the same name under the
    // data directory.
    QString captureDir() const { return m_captureDir; }
    QString downloadDir() const { return m_downloadDir; }
    // The single-instance lock's directories, tried in order: the session's
    // runtime directory where it is set (made where missing, as Qt makes it
    // later anyway: every instance must choose the same one); where it is
    // unset or someone else's, a private directory of our own in the shared
    // temporary one, never no lock; another account may have taken our name
    // there, and the state directory stands in then.
    QStringList lockDirs() const { return m_lockDirs; }
    // $XDG_RUNTIME_DIR where set to an absolute path, else empty.
    QString runtimeDir() const { return m_runtimeDir; }

    Placement placement() const { return m_placement; }
    // The file the client reads: the account's copy once it exists where
    // that is the placement (it starts as the installation's file, byte for
    // byte), else the installation's file.
    QString configInEffect() const;

    // This run's places, decided at the first use.
    static Places current();
    // For tests that change the account's environment or rights between
    // cases: the next current() decides anew.
    static void forget();

private:
    QString dirFor(const QString &name) const;

    QString m_programDir, m_installedConfig;
    QString m_configHome, m_accountConfigDir, m_accountConfig, m_dataDir, m_stateDir;
    QString m_captureDir, m_downloadDir;
    QString m_runtimeDir;
    QStringList m_lockDirs;
    Placement m_placement = Placement::Installed;
};
