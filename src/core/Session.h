#pragma once

#include <QString>

// Process-wide session state. Written on the main thread by start-up, the
// login and the main window; read everywhere afterwards.
inline QString productName;
inline QString runMode;
inline QString gserverPort;
inline QString ghttpSchema;
inline QString globalDomain;
inline QString gwindowCode;
inline QString queueToken;
inline QString queueStaffId;
inline QString identityHardware;
inline int queueKeepExpTimes = 0;

inline constexpr auto kCloudMode = "YUN_MODE";
inline constexpr auto kDefaultProductName = "Orvane";
inline constexpr auto kDefaultCloudServer = "queue.orvane.cn";

inline bool isCloudMode() { return runMode == QLatin1String(kCloudMode); }

// Main-window values that serve the whole program (the file server's picture
// addresses, the page's identity); set by the main window.
inline QString sysVersion;     // "20210202"
inline QString ipAddress;      // first local IPv4 address, empty when none
inline QString clientIdentity; // ipAddress + "-" + identityHardware
