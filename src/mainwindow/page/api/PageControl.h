#pragma once

#include <QString>
#include <functional>

class Session;

class QWidget;

// What the main window asks of its calling page, and what the page tells it.
// The page, with Qt WebEngine and the call sound, lives in a module that the
// main window loads once its login window is up (PagePanel); nothing here
// names a web-engine type, so the program itself links none.
class PageControl {
public:
    virtual ~PageControl() = default;

    // The page's widget, a child of the panel that made it.
    virtual QWidget *widget() = 0;

    virtual void loadWebAfterLogin() = 0;
    virtual void prepareEngine() = 0;
    virtual bool createBrowser() = 0;
    virtual bool isInitialized() const = 0;
    virtual void changeStaffClick() = 0;
    virtual void invokeJavascript(const QString &script) = 0;
    virtual void notifyRefresh4addQueue() = 0;
    virtual void notifyRefresh4call() = 0;
    virtual void notifyRefreshRemain() = 0;
    virtual void notifyMoveOrResizeStarted() = 0;
};

// The page's side of the conversation, called on the main thread.
struct PageEvents {
    std::function<void(const QString &caption)> captionChanged;
    std::function<void()> initRequested;
    std::function<void()> browserClosed;
    std::function<void(bool ok, const QString &text)> javascriptAnswered;
    std::function<void(const QString &name)> nativeFunctionCalled;
};

// The native function of the page that the main window answers itself
// (PageEvents::nativeFunctionCalled).
namespace PageFunctions {
inline constexpr auto kRequestNotifyNewWaitor = "nativeRequestNotifyNewWaitor";
} // namespace PageFunctions

namespace PageModule {

// The module's file, beside the executable.
inline constexpr char kFileName[] = "tellarion-page.so";
// Its one entry: makes the page as a child of `parent`, reading `session`
// and reporting to `events`. The module stays loaded for the rest of the
// process.
inline constexpr char kCreatePage[] = "tellarion_createPage";
using CreatePage = PageControl *(*)(const Session &session, QWidget *parent, PageEvents events);

} // namespace PageModule
