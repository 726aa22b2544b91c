#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

class QWidget;

// Fills `bitmap` with the primary screen as it is now, in device pixels.
// On X11 straight from the X server; in a Wayland session from the desktop
// portal (throws AppError saying why when that gives no picture).
void InterceptScreen(QImage &bitmap);

// Puts the capture overlay over the primary screen, whose picture has the
// size `picture`. Where the session lets a client place its windows that is
// the rectangle at (0, 0); on Wayland the overlay is made full screen there.
void placeOverlay(QWidget &overlay, QSize picture);

// The part of a picture of all screens that shows the primary screen.
// `desktop` and `primary` are the screens' union and the primary screen in
// logical pixels; the picture may be in device pixels.
QRect primaryScreenPart(QSize picture, const QRect &desktop, const QRect &primary);
