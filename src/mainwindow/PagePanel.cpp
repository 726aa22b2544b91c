#include "PagePanel.h"

#include "AppPaths.h"
#include "Log.h"
#include "MessageBoxes.h"
#include "PageControl.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <map>
#include <set>

namespace {

QString &configuredModuleFile()
{
    static QString file;
    return file;
}

struct LoadedModule {
    PageModule::CreatePage create = nullptr;
    QString error; // why there is none
};

// Qt WebEngine, as it loads, asks for shared OpenGL contexts; the page
// module makes the shared context itself. Set before the application object,
// the attribute would have Qt make that context there, before the login
// window, so it comes now, and Qt's warning that it comes late is not shown.
void shareOpenGLContexts()
{
    QLoggingCategory *category = QLoggingCategory::defaultCategory();
    const bool warns = category->isWarningEnabled();
    category->setEnabled(QtWarningMsg, false);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    category->setEnabled(QtWarningMsg, warns);
}

// Each file is loaded once and never unloaded: the page's code runs until
// the process ends.
const LoadedModule &loadModule(const QString &file)
{
    static std::map<QString, LoadedModule> loaded;
    if (const auto known = loaded.find(file); known != loaded.end())
        return known->second;
    shareOpenGLContexts();
    QLibrary library(file);
    LoadedModule module;
    if (!library.load())
        module.error = library.errorString();
    else if (!(module.create = reinterpret_cast<PageModule::CreatePage>(library.resolve(PageModule::kCreatePage))))
        module.error = library.errorString();
    return loaded.emplace(file, module).first->second;
}

} // namespace

PagePanel::PagePanel(const Session &session, QWidget *parent) : QWidget(parent), m_session(session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QString PagePanel::moduleFile()
{
    const QString &configured = configuredModuleFile();
    if (!configured.isEmpty())
        return configured;
    return AppPaths::besideExe(QLatin1String(PageModule::kFileName));
}

void PagePanel::setModuleFile(const QString &path)
{
    configuredModuleFile() = path;
}

bool PagePanel::loadPage()
{
    if (m_page)
        return true;
    const QString file = moduleFile();
    const LoadedModule &module = loadModule(file);
    if (!module.create) {
        static std::set<QString> told; // once, however often the page is asked for
        if (told.insert(file).second) {
            const QString detail = QStringLiteral("%1: %2").arg(file, module.error);
            AppLog::append(QStringLiteral("The page module cannot be loaded: ") + detail);
            MessageBoxes::error(tr("浏览器模块无法载入，叫号页面无法打开。"), detail);
        }
        return false;
    }
    PageEvents events;
    events.captionChanged = [this](const QString &caption) { emit captionChanged(caption); };
    events.initRequested = [this] { emit initRequested(); };
    events.browserClosed = [this] { emit browserClosed(); };
    events.javascriptAnswered = [this](bool ok, const QString &text) { emit javascriptAnswered(ok, text); };
    events.nativeFunctionCalled = [this](const QString &name) { emit nativeFunctionCalled(name); };
    m_page = module.create(m_session, this, std::move(events));
    layout()->addWidget(m_page->widget());
    return true;
}

void PagePanel::loadWebAfterLogin()
{
    if (loadPage())
        m_page->loadWebAfterLogin();
}

void PagePanel::prepareEngine()
{
    if (loadPage())
        m_page->prepareEngine();
}

bool PagePanel::createBrowser()
{
    return loadPage() && m_page->createBrowser();
}

bool PagePanel::isInitialized() const
{
    return m_page && m_page->isInitialized();
}

void PagePanel::changeStaffClick()
{
    if (loadPage())
        m_page->changeStaffClick();
}

void PagePanel::invokeJavascript(const QString &script)
{
    if (m_page)
        m_page->invokeJavascript(script);
}

void PagePanel::notifyRefresh4addQueue()
{
    if (m_page)
        m_page->notifyRefresh4addQueue();
}

void PagePanel::notifyRefresh4call()
{
    if (m_page)
        m_page->notifyRefresh4call();
}

void PagePanel::notifyRefreshRemain()
{
    if (m_page)
        m_page->notifyRefreshRemain();
}

void PagePanel::notifyMoveOrResizeStarted()
{
    if (m_page)
        m_page->notifyMoveOrResizeStarted();
}
