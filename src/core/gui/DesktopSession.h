#pragma once

// What the desktop session lets a client do. Qt picks the session's platform
// at start-up: native Wayland where a Wayland display is there, X11 otherwise.
namespace DesktopSession {

// A native Wayland session (not X11, nor XWayland).
bool isWayland();

// Whether the client can know and set its windows' positions on the screen.
// Wayland keeps them to the compositor.
bool windowPositionsKnown();

} // namespace DesktopSession
