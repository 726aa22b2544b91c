#pragma once

#include <QDialog>

#include <array>
#include <utility>

class LoginHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Session;
class QTimer;

// The borderless login window: the counter login of local mode, the user
// login of cloud mode, and the automatic login at start.
class TForm_login : public QDialog {
    Q_OBJECT
public:
    // Fills `session` as it is shown and once a login succeeds.
    TForm_login(Session &session, LoginHost &host, QWidget *parent = nullptr);

    QLabel *Image1 = nullptr;
    QLabel *lbcaption = nullptr;
    QLabel *imgLogo = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *edtIp = nullptr;
    QPushButton *btnConnect = nullptr;
    QComboBox *cmbWindow = nullptr;
    QLineEdit *RzEdit_user = nullptr;
    QLineEdit *RzEdit_pas = nullptr;
    QCheckBox *RzCheckBox1 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *sBitBtn2 = nullptr;
    QTimer *Timer1 = nullptr;

    int tryAutoLoginTime = 0;
    bool Tclose = false;

    bool execLogin(bool isAutoLogin);
    QString getWindowCodeFromIntf() const;
    static QString GetVolumeID();
    // Starts reading the window's pictures ahead, for the window made later
    // in this process (RuntimePictures).
    static void preloadPictures();

public slots:
    void FormShow();
    void BitBtn1Click();
    void sBitBtn2Click();
    void btnConnectClick();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormCloseQuery();
    bool edtIpKeyPress(QKeyEvent *event);
    void Image1MouseDown();
    void lbcaptionMouseDown();
    void imgLogoMouseDown();
    void startSystemMove();
    void buildComponents();
    void setTabOrder();
    void alignLabelsToFields();
    void nameFieldsByLabels();
    std::array<std::pair<QLabel *, QWidget *>, 2> labelledFields() const;
    bool isCounterSelected() const;
    void selectSavedCounter(const QString &entry);
    bool execLocalLogin(bool isAutoLogin);
    bool execCloudLogin(bool isAutoLogin);
    bool keepsAutoLogin(bool isAutoLogin) const;
    void focusUserAtEnd();
    QString withSetup(const QString &detail) const;

    Session &m_session;
    LoginHost &m_host;
    QString m_missingServer;          // what to configure, while the server is not set
    bool m_storedSecretUnreadable = false; // then no automatic login: it would send nothing
};
