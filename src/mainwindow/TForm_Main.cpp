#include "TForm_Main.h"

#include "AppError.h"
#include "CapturePublishing.h"
#include "CleanHistory.h"
#include "Config.h"
#include "ConnectionIndicator.h"
#include "DesktopAttention.h"
#include "DesktopSession.h"
#include "FormGeometry.h"
#include "Ini.h"
#include "Log.h"
#include "MessageBoxes.h"
#include "Net.h"
#include "PageControl.h"
#include "Places.h"
#include "Session.h"
#include "Style.h"
#include "TDM.h"
#include "TForm_about.h"
#include "TForm_config.h"
#include "TForm_login.h"
#include "TFormLog.h"
#include "TfrmCapture.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kBrowserRetryMs = 300;
// Well inside the automatic login's first wait of 500 ms.
constexpr int kEngineStartDelayMs = 100;

QFont songti(bool bold)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// The primary screen's first.
QList<QRect> screenGeometries()
{
    QList<QRect> geometries;
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        geometries.append(primary->geometry());
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            geometries.append(screen->geometry());
    return geometries;
}

// A dialog made anew for each opening, known to its opener while open.
template <typename Dialog> void showFreshDialog(QPointer<Dialog> &open, Dialog *made)
{
    const std::unique_ptr<Dialog> dialog(made);
    open = made;
    dialog->exec();
}

} // namespace

TForm_Main::TForm_Main(Session &session, TDM *dataModule, QWidget *parent)
    : QWidget(parent), m_session(session), DM(dataModule)
{
    buildComponents();
    FormCreate();
}

void TForm_Main::buildComponents()
{
    setWindowTitle(QStringLiteral("Form_Main"));
    setFont(songti(true));
    resize(FormGeometry::kDesignSize);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0); // toolbar and browser stop short of the right edge
    layout->setSpacing(0);

    Panel1 = new QFrame(this);
    Panel1->setFixedHeight(25);
    Panel1->setFont(songti(false));
    Panel1->setAccessibleName(tr("工具栏"));
    auto *toolbar = new QHBoxLayout(Panel1);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(0);
    layout->addWidget(Panel1);

    btnCapture = addSpeedButton(tr("截屏"));
    btnCapture->hide();
    btnCapture->setAccessibleDescription(tr("截取屏幕的一块，标注后传到窗口的显示屏"));
    SpeedButton4 = addSpeedButton(tr("参数设置"));
    changeStaff = addSpeedButton(tr("切换员工"));
    changeStaff->setAccessibleDescription(tr("回到登录窗口，换一位员工登录"));
    SpeedButton3 = addSpeedButton(tr("查看日志"));
    btnAbout = addSpeedButton(tr("关于我们"));
    toolbar->addStretch();
    m_connectionIndicator = new ConnectionIndicator(Panel1);
    toolbar->addWidget(m_connectionIndicator);

    CEFWindowParent1 = new PagePanel(m_session, this);
    CEFWindowParent1->setAccessibleName(tr("叫号页面"));
    layout->addWidget(CEFWindowParent1, 1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(kBrowserRetryMs);

    connect(btnCapture, &QToolButton::clicked, this, &TForm_Main::btnCaptureClick);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm_Main::SpeedButton4Click);
    connect(changeStaff, &QToolButton::clicked, this, &TForm_Main::changeStaffClick);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm_Main::SpeedButton3Click);
    connect(btnAbout, &QToolButton::clicked, this, &TForm_Main::btnAboutClick);
    connect(Timer1, &QTimer::timeout, this, &TForm_Main::Timer1Timer);
    connectBrowser();
    connectDataModule();
}

QToolButton *TForm_Main::addSpeedButton(const QString &caption)
{
    auto *button = new QToolButton(Panel1);
    button->setText(caption);
    button->setAutoRaise(true);
    button->setFixedSize(80, 23);
    // Buttons the style sheet styles do not inherit the toolbar's font; they
    // would show the application's font in points, which a font DPI grows
    // while the buttons keep their size.
    button->setFont(Panel1->font());
    button->setFocusPolicy(Qt::NoFocus);
    widenToText(button);
    Panel1->layout()->addWidget(button);
    return button;
}

void TForm_Main::connectBrowser()
{
    connect(CEFWindowParent1, &PagePanel::captionChanged, this, &QWidget::setWindowTitle);
    connect(CEFWindowParent1, &PagePanel::initRequested, this, &TForm_Main::init);
    connect(CEFWindowParent1, &PagePanel::browserClosed, this, &QWidget::close);
    m_attention = new DesktopAttention(this, m_session);
    connect(CEFWindowParent1, &PagePanel::nativeFunctionCalled, m_attention, [this](const QString &name) {
        if (name == QLatin1String(PageFunctions::kRequestNotifyNewWaitor))
            m_attention->newWaitor();
    });
}

void TForm_Main::connectDataModule()
{
    m_publishing = new CapturePublishing(DM, this);
    connect(m_publishing, &CapturePublishing::errorMessage, this, &TForm_Main::showError);
    if (!DM)
        return;
    connect(DM, &TDM::refresh4addQueue, this, &TForm_Main::notifyRefresh4addQueue);
    connect(DM, &TDM::refresh4call, this, &TForm_Main::notifyRefresh4call);
    connect(DM, &TDM::refreshRemain, this, &TForm_Main::notifyRefreshRemain);
    m_connectionIndicator->watch(DM);
}

void TForm_Main::FormCreate()
{
    QDir().mkpath(Places::current().captureDir());
    cleanHisLog();

    const QString runMode = Config::runMode();
    if (!runMode.isEmpty()) {
        m_session.setRunMode(runMode);
        m_session.setGserverPort(Config::serverPort());
    } else {
        m_session.setRunMode(QString::fromLatin1(kCloudMode));
    }
    m_session.setIpAddress(firstLocalIPv4());
    recoverHisFormSize();
}

void TForm_Main::log(const QString &content)
{
    AppLog::append(content);
}

void TForm_Main::showError(const ErrorMessage &message)
{
    if (!message.detail.isEmpty())
        log(message.detail);
    if (message.kind == ErrorMessage::Kind::Notice)
        MessageBoxes::info(message.text, message.detail);
    else
        MessageBoxes::error(message.text, message.detail);
}

void TForm_Main::cleanHisLog()
{
    cleanHistoryFiles(Places::current().captureDir());
}

void TForm_Main::recoverHisFormSize()
{
    const bool cloud = m_session.isCloudMode();
    if (cloud)
        changeStaff->hide();
    else if (Config::showCapture())
        btnCapture->show();

    const FormGeometry::Placement placement =
        FormGeometry::restore(cloud, Config::formGeometry(), screenGeometries());
    if (!DesktopSession::windowPositionsKnown()) {
        resize(placement.size);
        m_outerSize = placement.size;
        return; // the compositor places the window
    }
    QRect frame(placement.topLeft.value_or(QPoint()), placement.size);
    if (!placement.topLeft)
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            frame.moveCenter(screen->geometry().center());
    // Stored under another desktop or on a monitor since removed, a frame
    // may stand past the screens or their panels, out of the user's reach.
    frame = FormGeometry::fitted(frame, WindowPlacement::freeAreas());
    resize(frame.size());
    m_outerSize = frame.size();
    move(frame.topLeft());
}

void TForm_Main::recordFormSize()
{
    // A maximised or full-screen window is remembered at its own size, the
    // one it had before and gets back.
    QRect outer = frameGeometry();
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        outer = normalGeometry().marginsAdded(m_normalFrame);
    // Where the client cannot know its position, the stored one stays.
    if (DesktopSession::windowPositionsKnown())
        Config::setFormGeometry(outer);
    else
        Config::setFormSize(outer.size());
}

// The first showing opens the login window before this window is laid out,
// polished and put on screen: the user sees it only once the login window
// has closed, so nothing of it need hold that one back. Its native window
// comes first, for the login window to stand over.
void TForm_Main::setVisible(bool visible)
{
    if (visible && !m_shownOnce) {
        m_shownOnce = true;
        create();
        FormShow();
        // A cancelled start has told the loop to end: never on screen.
        if (Form_login && !Form_login->Tclose)
            return;
    }
    QWidget::setVisible(visible);
}

void TForm_Main::FormShow()
{
    if (Form_login) {
        // The page module loads and the runtime starts while the login window
        // waits for its first automatic attempt or for the user, once that
        // window is on screen.
        QTimer::singleShot(kEngineStartDelayMs, CEFWindowParent1, &PagePanel::prepareEngine);
        Form_login->exec();
    }
    m_session.setClientIdentity(m_session.ipAddress() + u'-' + m_session.identityHardware());
    if (!m_session.queueStaffId().isEmpty())
        createBrowser();
}

void TForm_Main::createBrowser()
{
    if (!CEFWindowParent1->createBrowser())
        Timer1->start();
}

void TForm_Main::Timer1Timer()
{
    Timer1->stop();
    if (!CEFWindowParent1->createBrowser() && !CEFWindowParent1->isInitialized())
        Timer1->start();
}

void TForm_Main::closeEvent(QCloseEvent *event)
{
    event->accept();
    FormClose();
}

void TForm_Main::FormClose()
{
    try {
        recordFormSize();
    } catch (const AppError &error) {
        // The process ends all the same; the old geometry stays in the file.
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
    }
    // No logout, no teardown: the system releases sockets, threads and the lock.
    ::_exit(0);
}

void TForm_Main::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        const QRect outer = frameGeometry(), inner = geometry();
        m_normalFrame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                 outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    matchOuterSize();
    WMMove();
}

void TForm_Main::matchOuterSize()
{
    if (!m_outerSize || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.isNull())
        return;
    const QSize wanted = *m_outerSize;
    m_outerSize.reset();
    resize(wanted - frame);
}

void TForm_Main::WMMove()
{
    CEFWindowParent1->notifyMoveOrResizeStarted();
}

void TForm_Main::loadWebAfterLogin()
{
    CEFWindowParent1->loadWebAfterLogin();
}

void TForm_Main::init()
{
    if (DM)
        DM->startServer();
}

void TForm_Main::changeStaffClick()
{
    CEFWindowParent1->changeStaffClick();
}

void TForm_Main::notifyRefresh4addQueue()
{
    CEFWindowParent1->notifyRefresh4addQueue();
}

void TForm_Main::notifyRefresh4call()
{
    CEFWindowParent1->notifyRefresh4call();
}

void TForm_Main::notifyRefreshRemain()
{
    CEFWindowParent1->notifyRefreshRemain();
}

void TForm_Main::SpeedButton4Click()
{
    showFreshDialog(Form_config, new TForm_config(m_session, this));
}

void TForm_Main::SpeedButton3Click()
{
    if (FormLog)
        FormLog->exec();
}

void TForm_Main::btnAboutClick()
{
    showFreshDialog(Form_about, new TForm_about(this));
}

void TForm_Main::btnCaptureClick()
{
    try {
        if (!m_publishing->withdraw())
            return;
        frmCapture = new TfrmCapture();
        m_publishing->wire(frmCapture);
        frmCapture->show();
    } catch (const std::exception &error) {
        log(QStringLiteral("消息处理异常！") + describeException(error));
    }
}

