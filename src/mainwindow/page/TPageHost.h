#pragma once

#include "CallSound.h"
#include "PageControl.h"
#include "RefreshMerge.h"
#include "ReloadBudget.h"

#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class BridgePage;
class QStackedLayout;
class Session;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

// The main window's browser host panel: the embedded browser with the calling
// page, the page's native functions and the scripts the client runs in it.
// The browser has an off-the-record profile of its own; it exists from
// createBrowser() until the page closes itself.
class TPageHost : public QWidget, public PageControl {
    Q_OBJECT
public:
    // The page's addresses and identity come from `session`.
    explicit TPageHost(const Session &session, QWidget *parent = nullptr);
    ~TPageHost() override;

    QWidget *widget() override { return this; }

    // Sets the start address for the run mode; the browser opens it when created.
    void loadWebAfterLogin() override;
    // Starts the browser runtime with the page's profile ahead of the
    // browser, so that the page opens sooner once the login is done; no
    // browser, page or window comes of it. Does nothing after the first time.
    void prepareEngine() override;
    // Creates the browser and opens the start address; false when a browser
    // exists already.
    bool createBrowser() override;
    bool isInitialized() const override;

    // Local mode: the counter's staff-login page replaces the calling page.
    void changeStaffClick() override;

    // Runs `script` in the page's main frame; dropped without a browser.
    void invokeJavascript(const QString &script) override;
    // The refreshes: a refresh of a kind whose script the page has not yet
    // answered joins it (RefreshMerge).
    void notifyRefresh4addQueue() override;
    void notifyRefresh4call() override;
    void notifyRefreshRemain() override;

    // The window is moving: the page's own pop-ups (drop-down lists) close.
    void notifyMoveOrResizeStarted() override;

    // The download save dialog: given the proposed path, returns the chosen
    // one, or an empty text for cancel. Replaceable so tests need no dialog.
    using SaveDialog = std::function<QString(QWidget *parent, const QString &proposedPath)>;
    void setSaveDialog(SaveDialog dialog);
    // Monotonic milliseconds for the reload budget of a dying page.
    void setClock(std::function<qint64()> clock);

signals:
    void captionChanged(const QString &caption);
    // The bridge login is done; the server connection is to start.
    void initRequested();
    // The page closed its own window; the browser is gone.
    void browserClosed();
    // The page's answer to an invokeJavascript script; nothing in the program
    // depends on it.
    void javascriptAnswered(bool ok, const QString &text);
    // A frame called nativeCall4login or nativeRequestNotifyNewWaitor.
    void nativeFunctionCalled(const QString &name);

private:
    void createProfile();
    std::unique_ptr<BridgePage> createPage();
    void runScript(const QString &script, std::function<void()> answered);
    void refresh(RefreshMerge::Kind kind);
    void sendRefresh(RefreshMerge::Kind kind, RefreshMerge::Ticket ticket);
    void watchRefreshes();
    void refreshesOverdue();
    void nativeCall(const QString &name, const QString &origin);
    void nativeCall4login(const QString &callerOrigin);
    void Chromium1TitleChange();
    void Chromium1BeforeDownload(QWebEngineDownloadRequest *download);
    void Chromium1Close();
    void BrowserDestroyMsg();
    void Chromium1RenderProcessTerminated(int status, int exitCode);
    void reloadPage();
    void openFreshPage(const QUrl &url);
    void showCrashPanel();
    QWidget *createCrashPanel();

    const Session &m_session;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_crashPanel = nullptr;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<BridgePage> m_page;
    std::unique_ptr<BridgePage> m_warmPage; // from prepareEngine() until the browser takes it
    QWebEngineView *Chromium1 = nullptr;
    QUrl m_startUrl;
    const QString m_bridgeToken;
    CallSound m_callSound;
    SaveDialog m_saveDialog;
    std::function<qint64()> m_clock;
    ReloadBudget m_reloadBudget;
    QTimer m_reloadTimer;
    RefreshMerge m_refreshes;
    QTimer m_refreshWatch;
};
