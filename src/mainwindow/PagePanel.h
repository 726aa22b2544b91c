#pragma once

#include <QString>
#include <QWidget>

class PageControl;
class Session;

// The main window's browser host panel. The calling page in it comes from
// the page module (Qt WebEngine and the call sound), loaded when the page is
// first needed: the engine's warm-up once the login window is up, or the
// login itself, whichever comes first. Until then the panel is empty, and
// what only a browser can do (scripts, refreshes, pop-ups) is dropped, as
// without a browser.
class PagePanel : public QWidget {
    Q_OBJECT
public:
    // The page reads `session`.
    explicit PagePanel(const Session &session, QWidget *parent = nullptr);

    // The module: beside the executable, unless set otherwise (tests name
    // the one built).
    static QString moduleFile();
    static void setModuleFile(const QString &path);

    // Loads the module, once per process, and makes the page; false when the
    // module cannot be loaded, which is logged and shown once.
    bool loadPage();
    bool hasPage() const { return m_page != nullptr; }

    void loadWebAfterLogin();
    void prepareEngine();
    bool createBrowser();
    bool isInitialized() const;
    void changeStaffClick();
    void invokeJavascript(const QString &script);
    void notifyRefresh4addQueue();
    void notifyRefresh4call();
    void notifyRefreshRemain();
    void notifyMoveOrResizeStarted();

signals:
    void captionChanged(const QString &caption);
    void initRequested();
    void browserClosed();
    void javascriptAnswered(bool ok, const QString &text);
    void nativeFunctionCalled(const QString &name);

private:
    const Session &m_session;
    PageControl *m_page = nullptr;
};
