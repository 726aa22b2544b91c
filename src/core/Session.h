#pragma once

#include <QString>

// Process-wide session state. Written on the main thread by start-up, the
// login and the main window; read everywhere afterwards. Defined once in the
// core library, so that the page module loaded at run time sees the same.
extern QString productName;
extern QString runMode;
extern QString gserverPort;
extern QString ghttpSchema;
extern QString globalDomain;
extern QString gwindowCode;
extern QString queueToken;
extern QString queueStaffId;
extern QString identityHardware;
extern int queueKeepExpTimes;

inline constexpr auto kCloudMode = "YUN_MODE";
inline constexpr auto kDefaultProductName = "Orvane";
inline constexpr auto kDefaultCloudServer = "queue.orvane.cn";

inline bool isCloudMode() { return runMode == QLatin1String(kCloudMode); }

// Main-window values that serve the whole program (the file server's picture
// addresses, the page's identity); set by the main window.
extern QString sysVersion;     // "20210202"
extern QString ipAddress;      // first local IPv4 address, empty when none
extern QString clientIdentity; // ipAddress + "-" + identityHardware
