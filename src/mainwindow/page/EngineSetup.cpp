#include "EngineSetup.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>

namespace {

constexpr char kNoUnsandboxedZygote[] = "no-unsandboxed-zygote";

QtMessageHandler g_nextHandler = nullptr;

// The engine notes once that it found no OpenGL to draw with (a line of its
// own, ended by a newline): in the software scene that is the point, and no
// news for the terminal.
void withoutNoOpenGLNote(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && QStringView(message).trimmed() == u"No suitable graphics backend found")
        return;
    g_nextHandler(type, context, message);
}

} // namespace

bool EngineSetup::hasSwitch(const QString &chromiumFlags, QLatin1StringView name)
{
    // Qt WebEngine splits the variable at spaces; Chromium takes "--" and
    // "-" as switch prefixes and reads nothing after "--" as a switch.
    for (const QString &argument : chromiumFlags.split(u' ', Qt::SkipEmptyParts)) {
        if (argument == u"--")
            return false;
        QStringView given(argument);
        if (given.startsWith(u"--"))
            given = given.mid(2);
        else if (given.startsWith(u'-'))
            given = given.mid(1);
        else
            continue;
        if (given.left(given.indexOf(u'=')) == name)
            return true;
    }
    return false;
}

bool EngineSetup::chromiumGpuDisabled(const QString &chromiumFlags)
{
    return hasSwitch(chromiumFlags, QLatin1StringView("disable-gpu"));
}

EngineSetup::Scene EngineSetup::chooseScene(const QString &chromiumFlags, const QString &quickBackend)
{
    if (!quickBackend.isEmpty())
        return quickBackend == u"software" ? Scene::Software : Scene::OpenGL;
    return chromiumGpuDisabled(chromiumFlags) ? Scene::Software : Scene::OpenGL;
}

QByteArray EngineSetup::withOwnSwitches(const QByteArray &chromiumFlags)
{
    if (hasSwitch(QString::fromLocal8Bit(chromiumFlags), QLatin1StringView(kNoUnsandboxedZygote)))
        return chromiumFlags;
    // Ahead of the rest: after a "--" it would be no switch.
    const QByteArray own = QByteArray("--") + kNoUnsandboxedZygote;
    return chromiumFlags.isEmpty() ? own : own + ' ' + chromiumFlags;
}

EngineSetup::Scene EngineSetup::prepare()
{
    const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", withOwnSwitches(given));
    const QString flags = QString::fromLocal8Bit(given);

    QString backend = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (backend.isEmpty())
        backend = qEnvironmentVariable("QMLSCENE_DEVICE");
    const Scene scene = chooseScene(flags, backend);
    if (scene == Scene::Software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The engine asks the platform whether OpenGL may run on threads,
        // and X11's answer loads Mesa with LLVM; with no OpenGL for X11 the
        // answer is no and nothing is loaded. Read by Qt when first needed,
        // which on X11 is that question.
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
            qputenv("QT_XCB_GL_INTEGRATION", "none");
        if (!g_nextHandler)
            g_nextHandler = qInstallMessageHandler(withoutNoOpenGLNote);
    }
    return scene;
}
