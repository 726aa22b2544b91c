#include "TPageHost.h"

#include "BridgePage.h"
#include "Config.h"
#include "Log.h"
#include "PageAddresses.h"
#include "PageBridge.h"
#include "Places.h"
#include "Session.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <chrono>

namespace {

QString newBridgeToken()
{
    return QStringLiteral("\u0001tellarion-bridge:%1:")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString askSavePath(QWidget *parent, const QString &proposedPath)
{
    return QFileDialog::getSaveFileName(parent, QString(), proposedPath);
}

QWebEngineScript nativeFunctionsScript(const QString &token, const QString &clientIdentity)
{
    // Every frame of every document, before the document's own scripts, in
    // the page's own script world.
    QWebEngineScript script;
    script.setName(QStringLiteral("tellarion-native-functions"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(
        PageBridge::nativeFunctionsScript(token, PageBridge::fetchConfigAnswer(clientIdentity)));
    return script;
}

QString terminationText(int status)
{
    switch (status) {
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("异常结束");
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("崩溃");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("被终止");
    default:
        return QStringLiteral("结束");
    }
}

} // namespace

TPageHost::TPageHost(const Session &session, QWidget *parent)
    : QWidget(parent),
      m_session(session),
      m_stack(new QStackedLayout(this)),
      m_bridgeToken(newBridgeToken()),
      m_saveDialog(askSavePath),
      m_clock(steadyNowMs)
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_reloadTimer.setSingleShot(true);
    connect(&m_reloadTimer, &QTimer::timeout, this, &TPageHost::reloadPage);
    m_refreshWatch.setSingleShot(true);
    connect(&m_refreshWatch, &QTimer::timeout, this, &TPageHost::refreshesOverdue);
}

TPageHost::~TPageHost()
{
    // The page goes before its profile, and answers still pending with it
    // are not reported from a host going down.
    blockSignals(true);
    m_refreshes.reset();
    delete Chromium1;
    m_page.reset();
    m_warmPage.reset();
}

void TPageHost::loadWebAfterLogin()
{
    AppLog::append(QStringLiteral("loadWebAfterLogin"));
    m_startUrl = QUrl(PageAddresses::callingPage(m_session));
}

void TPageHost::prepareEngine()
{
    if (m_profile)
        return;
    createProfile();
    // A script for the page's initial empty document gets the first
    // renderer going; the calling page later takes over this page and its
    // renderer. Nothing is loaded: the calling page is still the first
    // entry of its history (a page may close a window of one entry).
    m_warmPage = std::make_unique<BridgePage>(m_bridgeToken, m_profile.get());
    m_warmPage->runJavaScript(QStringLiteral("0"));
}

// The first profile brings up the runtime: its threads, the network service
// and the helper processes that renderers come from.
void TPageHost::createProfile()
{
    m_profile = std::make_unique<QWebEngineProfile>();
    connect(m_profile.get(), &QWebEngineProfile::downloadRequested, this,
            &TPageHost::Chromium1BeforeDownload);
}

bool TPageHost::createBrowser()
{
    if (Chromium1)
        return false;
    if (!m_warmPage) // else the profile prepareEngine() made
        createProfile();
    m_page = createPage();

    Chromium1 = new QWebEngineView(this);
    Chromium1->setContextMenuPolicy(Qt::NoContextMenu);
    Chromium1->setPage(m_page.get());
    m_stack->addWidget(Chromium1);
    m_stack->setCurrentWidget(Chromium1);
    Chromium1->load(m_startUrl);
    emit captionChanged(QString());
    return true;
}

std::unique_ptr<BridgePage> TPageHost::createPage()
{
    std::unique_ptr<BridgePage> page = m_warmPage ? std::move(m_warmPage)
                                                  : std::make_unique<BridgePage>(m_bridgeToken, m_profile.get());
    page->scripts().insert(nativeFunctionsScript(m_bridgeToken, m_session.clientIdentity()));
    connect(page.get(), &BridgePage::nativeCalled, this, &TPageHost::nativeCall);
    connect(page.get(), &QWebEnginePage::titleChanged, this, &TPageHost::Chromium1TitleChange);
    connect(page.get(), &QWebEnginePage::windowCloseRequested, this, &TPageHost::Chromium1Close);
    connect(page.get(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                Chromium1RenderProcessTerminated(status, exitCode);
            });
    return page;
}

bool TPageHost::isInitialized() const
{
    return Chromium1 != nullptr;
}

void TPageHost::changeStaffClick()
{
    m_startUrl = QUrl(PageAddresses::staffLogin(m_session));
    if (!Chromium1)
        return;
    // A page whose renderer died gets a fresh page, as a reload would.
    if (m_reloadTimer.isActive() || m_stack->currentWidget() != Chromium1)
        openFreshPage(m_startUrl);
    else
        Chromium1->load(m_startUrl);
}

void TPageHost::invokeJavascript(const QString &script)
{
    if (isInitialized())
        runScript(script, {});
}

void TPageHost::runScript(const QString &script, std::function<void()> answered)
{
    m_page->runJavaScript(script, QWebEngineScript::MainWorld,
                          [this, answered = std::move(answered)](const QVariant &value) {
                              const PageBridge::Answer answer = PageBridge::parseEvalJsAnswer(value);
                              emit javascriptAnswered(answer.ok, answer.text);
                              if (answered)
                                  answered();
                          });
}

void TPageHost::notifyRefresh4addQueue()
{
    refresh(RefreshMerge::AddQueue);
}

void TPageHost::notifyRefresh4call()
{
    refresh(RefreshMerge::Call);
}

void TPageHost::notifyRefreshRemain()
{
    refresh(RefreshMerge::Remain);
}

void TPageHost::refresh(RefreshMerge::Kind kind)
{
    if (!isInitialized())
        return;
    if (const std::optional<RefreshMerge::Ticket> ticket = m_refreshes.want(kind, m_clock()))
        sendRefresh(kind, *ticket);
}

void TPageHost::sendRefresh(RefreshMerge::Kind kind, RefreshMerge::Ticket ticket)
{
    static const std::array<QString, RefreshMerge::kKinds> scripts{
        QStringLiteral("notifyRefresh4addQueue()"), QStringLiteral("notifyRefresh4call()"),
        QStringLiteral("processQueueChange()")};
    runScript(scripts[kind], [this, kind, ticket] {
        if (const std::optional<RefreshMerge::Ticket> next = m_refreshes.answered(kind, ticket, m_clock()))
            sendRefresh(kind, *next);
        watchRefreshes();
    });
    watchRefreshes();
}

void TPageHost::watchRefreshes()
{
    if (const std::optional<qint64> deadline = m_refreshes.deadline())
        m_refreshWatch.start(int(std::clamp<qint64>(*deadline - m_clock(), 0, RefreshMerge::kAnswerWaitMs)));
    else
        m_refreshWatch.stop();
}

// A script whose answer never came (lost in a navigation) holds nothing back.
void TPageHost::refreshesOverdue()
{
    if (!isInitialized())
        return;
    for (int kind = 0; kind < RefreshMerge::kKinds; ++kind) {
        const auto k = RefreshMerge::Kind(kind);
        if (const std::optional<RefreshMerge::Ticket> next = m_refreshes.expire(k, m_clock()))
            sendRefresh(k, *next);
    }
    watchRefreshes();
}

void TPageHost::notifyMoveOrResizeStarted()
{
    // The page's pop-ups are pop-up windows that are children of the view.
    if (!Chromium1)
        return;
    for (QWidget *child : Chromium1->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->windowType() == Qt::Popup && child->isVisible())
            child->close();
}

void TPageHost::setSaveDialog(SaveDialog dialog)
{
    m_saveDialog = std::move(dialog);
}

void TPageHost::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

void TPageHost::nativeCall(const QString &name, const QString &origin)
{
    if (name == QLatin1String(PageBridge::kCall4login))
        // Behind whatever waits on the main thread, not inside the browser's event.
        QMetaObject::invokeMethod(this, [this, origin] { nativeCall4login(origin); }, Qt::QueuedConnection);
    else if (name == QLatin1String(PageBridge::kRequestNotifyNewWaitor))
        m_callSound.callSound(QStringLiteral("notify.wav"));
    emit nativeFunctionCalled(name);
}

// The stored login goes only to the server's own page: the calling document
// and the one in the main frame, which receives it, must both lie on the
// configured server. Any other page that calls gets nothing, and the
// connection is not started again for it.
void TPageHost::nativeCall4login(const QString &callerOrigin)
{
    const QUrl page = m_page ? m_page->url() : QUrl();
    if (!PageAddresses::isServerOrigin(m_session, QUrl(callerOrigin))
        || !PageAddresses::isServerOrigin(m_session, page)) {
        AppLog::append(QStringLiteral("拒绝 nativeCall4login：调用页面 %1 或主页面 %2 不在服务器上，未做桥接登录")
                           .arg(callerOrigin, PageAddresses::originOf(page)));
        return;
    }
    AppLog::append(QStringLiteral("call4login from bridge"));
    const QString user = Config::user();
    const QString password = Config::password();
    invokeJavascript(PageBridge::bridgeLoginScript(user, password, PageAddresses::bridgeLoginTarget(m_session),
                                                   PageAddresses::originOf(page)));
    AppLog::append(QStringLiteral("end call bridgeLogin"));
    emit initRequested();
}

void TPageHost::Chromium1TitleChange()
{
    // The page's own title is never shown.
    emit captionChanged(m_session.productName());
}

void TPageHost::Chromium1BeforeDownload(QWebEngineDownloadRequest *download)
{
    const QString directory = Places::current().downloadDir();
    // When the directory cannot be made, the path is proposed all the same.
    QDir().mkpath(directory);
    const QString chosen =
        m_saveDialog(this, directory + QLatin1Char('/') + download->suggestedFileName());
    if (chosen.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo target(chosen);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
}

void TPageHost::Chromium1Close()
{
    // The page must not be released inside its own signal.
    QMetaObject::invokeMethod(this, &TPageHost::BrowserDestroyMsg, Qt::QueuedConnection);
}

void TPageHost::BrowserDestroyMsg()
{
    m_reloadTimer.stop();
    m_refreshes.reset();
    m_refreshWatch.stop();
    delete Chromium1;
    Chromium1 = nullptr;
    m_page.reset();
    emit browserClosed();
}

void TPageHost::Chromium1RenderProcessTerminated(int status, int exitCode)
{
    const bool reload = m_reloadBudget.take(m_clock());
    AppLog::append(QStringLiteral("页面进程%1（退出码 %2），%3")
                       .arg(terminationText(status))
                       .arg(exitCode)
                       .arg(reload ? QStringLiteral("重新载入页面") : QStringLiteral("不再自动载入")));
    // Reloading from inside the termination signal is not safe.
    if (reload)
        m_reloadTimer.start(0);
    else
        showCrashPanel();
}

void TPageHost::reloadPage()
{
    if (!Chromium1)
        return;
    openFreshPage(m_page->url().isEmpty() ? m_startUrl : m_page->url());
}

// A fresh page rather than a reload of the dead one: Qt WebEngine does not
// reliably give the restarted renderer the native functions' script. The
// profile, with the page's cookies, stays.
void TPageHost::openFreshPage(const QUrl &url)
{
    m_reloadTimer.stop();
    m_refreshes.reset(); // the fresh page loads the queue anew
    m_refreshWatch.stop();
    // The dead page is released only once the view shows the new one.
    const std::unique_ptr<BridgePage> dead = std::exchange(m_page, createPage());
    Chromium1->setPage(m_page.get());
    m_stack->setCurrentWidget(Chromium1);
    Chromium1->load(url);
}

void TPageHost::showCrashPanel()
{
    if (!m_crashPanel) {
        m_crashPanel = createCrashPanel();
        m_stack->addWidget(m_crashPanel);
    }
    m_stack->setCurrentWidget(m_crashPanel);
}

QWidget *TPageHost::createCrashPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->addStretch();
    auto *message = new QLabel(tr("页面进程多次异常退出，页面暂时无法显示。"), panel);
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);
    auto *retry = new QPushButton(tr("重试"), panel);
    connect(retry, &QPushButton::clicked, this, &TPageHost::reloadPage);
    layout->addWidget(retry, 0, Qt::AlignCenter);
    layout->addStretch();
    return panel;
}
