#pragma once

#include <QSize>

class QScreen;
class QWidget;

// Which screen a capture shows and where its overlay goes: the one place
// that chooses, so the X11 placement and other display servers' stay apart.

// The screen a capture covers: the primary one, wherever it lies among the
// monitors. InterceptScreen grabs the same screen.
QScreen *captureScreen();

// Puts the overlay over the whole of `screen`: its top-left corner at the
// screen's, `picture` (the screen image, in device pixels) shown pixel for
// pixel, and full screen, so that a window manager stacks it above panels
// and docks, gives it the keyboard and no frame.
void placeOverlay(QWidget &overlay, QScreen *screen, QSize picture);
