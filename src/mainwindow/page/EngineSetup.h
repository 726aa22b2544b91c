#pragma once

#include <QByteArray>
#include <QString>

// What the process settles before its web engine starts: how the page's view
// is drawn, and the engine's switches of the program's own.
//
// Qt WebEngine hands its frames to a Qt Quick scene, which by default draws
// through OpenGL; on a machine without a GPU that means Mesa's llvmpipe with
// LLVM in the process, tens of MiB for pictures that Chromium has already
// drawn in software. Where Chromium runs without the GPU, Qt Quick's software
// renderer shows the same frames without any OpenGL in the process.
namespace EngineSetup {

enum class Scene {
    OpenGL,   // Qt's default: the engine's frames through OpenGL (the GPU path)
    Software, // Qt Quick's software renderer: no OpenGL in the process
};

// Whether Chromium's switches, as Qt WebEngine reads them from
// QTWEBENGINE_CHROMIUM_FLAGS, hold `name` (with either switch prefix, with
// or without a value, before any "--").
bool hasSwitch(const QString &chromiumFlags, QLatin1StringView name);

// Whether those switches turn Chromium's GPU off (--disable-gpu).
bool chromiumGpuDisabled(const QString &chromiumFlags);

// The scene for these switches and the Qt Quick backend asked for in the
// environment (QT_QUICK_BACKEND, else QMLSCENE_DEVICE): a backend asked for
// is kept ("software" is the software renderer, anything else Qt's own
// choice), else the software renderer exactly where the GPU is off.
Scene chooseScene(const QString &chromiumFlags, const QString &quickBackend);

// The switches with the program's own ahead of them: children that need no
// sandbox are started directly rather than from a zygote of their own (the
// renderers still come from the sandboxed zygote), which spares a process
// that would wait unused. A switch given already is not given twice; the
// bytes given stay as they are.
QByteArray withOwnSwitches(const QByteArray &chromiumFlags);

// Applies all of this to the process from its environment and gives the
// scene; before the process's first page view, profile or Qt Quick window.
Scene prepare();

} // namespace EngineSetup
