#pragma once

#include <QPixmap>
#include <QStringList>

// Pictures beside the executable that a window made later shows: read and
// decoded ahead on a thread of their own (the login window's, while the
// application object is made), instead of on the main thread on the way to
// that window.
namespace RuntimePictures {

// Starts reading `names` beside the executable; once per process, later
// calls add nothing.
void preload(const QStringList &names);

// The picture `name` beside the executable: the one read ahead (waiting for
// it if need be), or read now. Empty where the file is missing, refused
// (logged, Files::readInputFile) or no picture. Main thread, with the
// application object.
QPixmap picture(const QString &name);

} // namespace RuntimePictures
