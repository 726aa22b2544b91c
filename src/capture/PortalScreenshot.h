#pragma once

#include <QImage>

// A still picture of the desktop from the desktop portal's Screenshot
// interface (org.freedesktop.portal.Screenshot on the session bus), the one
// way a client gets the screen's pixels in a Wayland session. Asked
// non-interactively; the portal answers on a request object with the address
// of the picture file it wrote.
namespace PortalScreenshot {

// How long the portal has, from the call to its answer.
inline constexpr int kTimeoutMs = 5000;

// The picture as the portal wrote it: all outputs, in device pixels. Waits
// for the answer without handling user input meanwhile. Throws AppError
// saying why when no portal answers in time, the request is refused or the
// picture cannot be read.
QImage take(int timeoutMs = kTimeoutMs);

} // namespace PortalScreenshot
