#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

// Fills `bitmap` with the capture screen (captureScreen) as it is now, in
// device pixels. On X11 straight from the X server; in a Wayland session from
// the desktop portal (throws AppError saying why when that gives no picture).
void InterceptScreen(QImage &bitmap);

// The part of a picture of all screens that shows one of them. `desktop` and
// `screen` are the screens' union and that screen in logical pixels; the
// picture may be in device pixels.
QRect primaryScreenPart(QSize picture, const QRect &desktop, const QRect &screen);
