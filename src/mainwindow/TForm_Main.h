#pragma once

#include "AppError.h"
#include "LoginHost.h"
#include "PagePanel.h"

#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

class CapturePublishing;
class ConnectionIndicator;
class DesktopAttention;
class QFrame;
class QTimer;
class QToolButton;
class Session;
class TDM;
class TFormLog;
class TForm_about;
class TForm_config;
class TForm_login;
class TfrmCapture;

// The main window: a toolbar over the browser that shows the calling page.
// Showing it opens the login; closing it ends the process at once.
class TForm_Main : public QWidget, public LoginHost {
    Q_OBJECT
public:
    // Reads and fills `session`; `dataModule`, when given, is the server
    // connection it starts after a login and shows the state of.
    TForm_Main(Session &session, TDM *dataModule, QWidget *parent = nullptr);

    // The windows made after it that it opens: the login at its first
    // showing, the log viewer from the toolbar.
    void setLoginWindow(TForm_login *login) { Form_login = login; }
    void setLogViewer(TFormLog *logViewer) { FormLog = logViewer; }

    QFrame *Panel1 = nullptr;
    QToolButton *btnCapture = nullptr;
    QToolButton *SpeedButton4 = nullptr;
    QToolButton *changeStaff = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QToolButton *btnAbout = nullptr;
    PagePanel *CEFWindowParent1 = nullptr;
    QTimer *Timer1 = nullptr;

    // Made anew at each opening; empty while closed.
    QPointer<TForm_config> Form_config;
    QPointer<TForm_about> Form_about;
    QPointer<TfrmCapture> frmCapture;

    static void log(const QString &content);
    // Every error the user is told of: the detail into the log, then a box.
    static void showError(const ErrorMessage &message);
    void cleanHisLog();
    void recoverHisFormSize();
    void recordFormSize();

    void loadWebAfterLogin() override;
    void init() override;

public slots:
    void FormShow();
    void Timer1Timer();
    void SpeedButton4Click();
    void changeStaffClick();
    void SpeedButton3Click();
    void btnAboutClick();
    void btnCaptureClick();
    void notifyRefresh4addQueue();
    void notifyRefresh4call();
    void notifyRefreshRemain();

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void FormCreate();
    [[noreturn]] void FormClose();
    void WMMove();
    void buildComponents();
    QToolButton *addSpeedButton(const QString &caption);
    void connectDataModule();
    void connectBrowser();
    void createBrowser();
    void matchOuterSize();

    Session &m_session;
    TDM *const DM;
    TForm_login *Form_login = nullptr;
    TFormLog *FormLog = nullptr;
    bool m_shownOnce = false;
    // The outer size asked for at creation; the window manager's frame is
    // only known once the window is on screen.
    std::optional<QSize> m_outerSize;
    QMargins m_normalFrame; // the frame round the window at its own size, last seen
    ConnectionIndicator *m_connectionIndicator = nullptr;
    CapturePublishing *m_publishing = nullptr;
    DesktopAttention *m_attention = nullptr;
};
