// The page module's entry: the calling page with Qt WebEngine and the call
// sound, made for the main window once its login window is up.
#include "EngineSetup.h"
#include "Log.h"
#include "PageControl.h"
#include "TPageHost.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

// Qt's setter of the application-wide shared OpenGL context (exported by Qt
// GUI, declared in its private headers). Qt makes that context itself while
// the application object is constructed when Qt::AA_ShareOpenGLContexts is set
// then, which would put the OpenGL driver's start before the login window;
// made here instead, it is still there before the first profile, view or
// scene graph of the web engine, which share through it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

void shareOpenGLContexts(EngineSetup::Scene scene)
{
    if (QOpenGLContext::globalShareContext())
        return;
    // Kept for the rest of the process, and set even where it is not made
    // (the software scene, or no OpenGL on the platform), as Qt and Qt
    // WebEngine set theirs: the engine asks the shared context for its
    // format either way. Only making it brings in the OpenGL driver.
    auto *context = new QOpenGLContext;
    if (scene == EngineSetup::Scene::OpenGL && !context->create())
        AppLog::append(QStringLiteral("The shared OpenGL context could not be made: the page is drawn without OpenGL"));
    qt_gl_set_global_share_context(context);
}

// What the web engine reports of itself, as one line of the log. Not the
// Chromium flags as given: a proxy's password may be among them.
void logWebEngine(EngineSetup::Scene scene)
{
    const bool sandbox = qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
    const bool gpu = !EngineSetup::chromiumGpuDisabled(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
    AppLog::append(QStringLiteral("Qt WebEngine %1, Chromium %2; sandbox %3; GPU %4; page drawn %5")
                       .arg(QString::fromLatin1(qWebEngineVersion()), QString::fromLatin1(qWebEngineChromiumVersion()),
                            sandbox ? QStringLiteral("on") : QStringLiteral("off"),
                            gpu ? QStringLiteral("on") : QStringLiteral("off (--disable-gpu)"),
                            scene == EngineSetup::Scene::Software ? QStringLiteral("in software")
                                                                   : QStringLiteral("through OpenGL")));
}

} // namespace

extern "C" Q_DECL_EXPORT PageControl *tellarion_createPage(const Session &session, QWidget *parent, PageEvents events)
{
    static const bool started = [] {
        const EngineSetup::Scene scene = EngineSetup::prepare();
        logWebEngine(scene);
        shareOpenGLContexts(scene);
        return true;
    }();
    Q_UNUSED(started);

    auto *page = new TPageHost(session, parent);
    QObject::connect(page, &TPageHost::captionChanged, page, events.captionChanged);
    QObject::connect(page, &TPageHost::initRequested, page, events.initRequested);
    QObject::connect(page, &TPageHost::browserClosed, page, events.browserClosed);
    QObject::connect(page, &TPageHost::javascriptAnswered, page, events.javascriptAnswered);
    QObject::connect(page, &TPageHost::nativeFunctionCalled, page, events.nativeFunctionCalled);
    return page;
}
