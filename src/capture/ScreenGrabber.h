#pragma once

#include <QImage>

// Fills `bitmap` with the primary screen as it is now, in device pixels.
void InterceptScreen(QImage &bitmap);
