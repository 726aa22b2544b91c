#pragma once

#include <QStringList>

#include <thread>

// What the program settles before it creates its application object.
namespace StartUp {

// Prepares Qt WebEngine's start, which comes with the page module once the
// login window is up: no Chromium sandbox when running as root (Chromium
// refuses root with the sandbox on). Gives false, with the reason in `why`,
// when its helper program or the page module cannot be found.
bool prepareWebEngine(QString *why);

// Whether the platform Qt will pick can open a display: an X server that
// accepts this client, a Wayland compositor's socket, or a platform that
// needs none (offscreen, for one). Without one Qt would abort the process.
// Gives false with what was tried in `why`.
bool desktopSessionReachable(QString *why);

// Logging rules of the program's own: the web engine's start-up report and
// the like stay out of the terminal. QT_LOGGING_RULES still overrides them.
void quietLibraryLogging();

// Reads fontconfig's configuration and font list on a thread of its own
// while the application object is made: the first text of the first window
// would otherwise wait for it on the main thread (some 9 ms).
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;
    ~FontConfigWarmUp() { finish(); }
    // Waits for it; before the first window, so that Qt does not read the
    // same a second time beside it.
    void finish();

private:
    std::thread m_thread;
};

// The per-logon single-instance lock: an exclusive flock on `name` in
// $XDG_RUNTIME_DIR (made, mode 0700, where it is set but missing), or in a
// private per-user directory that the program makes where that is unset or
// not this user's; held until the process ends, however it ends.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const QString &name);
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;
    ~SingleInstanceLock();

    // True only when another process of this logon holds the lock; a lock
    // that cannot be made at all does not keep the program from starting.
    bool heldElsewhere() const { return m_heldElsewhere; }
    bool acquired() const { return m_fd >= 0; }
    // Where the lock is looked for, in this order.
    static QStringList lockDirectories();

private:
    int m_fd = -1;
    bool m_heldElsewhere = false;
};

} // namespace StartUp
