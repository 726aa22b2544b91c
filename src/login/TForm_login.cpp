#include "TForm_login.h"

#include "AppError.h"
#include "Style.h"
#include "Translation.h"
#include "Config.h"
#include "Ini.h"
#include "Log.h"
#include "LoginHost.h"
#include "LoginProtocol.h"
#include "MessageBoxes.h"
#include "RuntimePictures.h"
#include "ServerSetup.h"
#include "Session.h"
#include "Tools.h"
#include "VolumeId.h"

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <exception>

namespace {

constexpr int kFirstAutoLoginMs = 500;
constexpr int kLabelGap = 4;
constexpr int kNextAutoLoginMs = 10000;
constexpr int kAutoLoginAttempts = 5;

QFont songti(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

constexpr const char *kPictures[] = {"login-background.png", "logo.png", "button-ok.png", "button-cancel.png"};

QPixmap runtimePicture(const char *name)
{
    return RuntimePictures::picture(QString::fromLatin1(name));
}

bool isEnterKey(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// A label's text as a field's name: without the colon, and without the
// spaces that only spread two Chinese characters over the label's width.
QString accessibleLabel(QString text)
{
    text = text.trimmed();
    while (text.endsWith(u'：') || text.endsWith(u':'))
        text.chop(1);
    QString name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace() && !name.isEmpty() && name.back().unicode() >= 0x2e80) {
            qsizetype next = i;
            while (next < text.size() && text[next].isSpace())
                ++next;
            if (next < text.size() && text[next].unicode() >= 0x2e80) {
                i = next - 1;
                continue;
            }
        }
        name.append(text[i]);
    }
    return name.trimmed();
}

} // namespace

TForm_login::TForm_login(Session &session, LoginHost &host, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_session(session), m_host(host)
{
    buildComponents();
    FormCreate();
    // Placed before it has a native window, which is then made where it
    // belongs. Moved once made, the move's configure notice reaches Qt while
    // a reparenting window manager (openbox) still holds the new frame at the
    // screen's corner; Qt then takes that corner for the window's place, and
    // the manager, which put the window where it asked to be, tells it
    // nothing more until the window is first moved.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TForm_login::preloadPictures()
{
    QStringList names;
    for (const char *name : kPictures)
        names << QString::fromLatin1(name);
    RuntimePictures::preload(names);
}

void TForm_login::buildComponents()
{
    setWindowTitle(tr("登陆"));
    setFont(songti(12, false));
    setFixedSize(459, 234);
    setModal(true);

    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 459, 234);
    Image1->setPixmap(runtimePicture("login-background.png"));
    Image1->setScaledContents(true);

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(16, 1, 73, 53);
    imgLogo->setScaledContents(true);
    imgLogo->setAttribute(Qt::WA_TranslucentBackground);

    lbcaption = new QLabel(tr("{productName}--登录"), this);
    lbcaption->setGeometry(56, 26, 385, 28);
    lbcaption->setAlignment(Qt::AlignCenter);
    lbcaption->setFont(songti(20, true));
    lbcaption->setStyleSheet(QStringLiteral("color: silver; background: transparent;"));

    const QString dark = QStringLiteral("color: black; background: transparent;");
    Label1 = new QLabel(tr("服务器IP："), this);
    Label1->setFont(songti(14, true));
    Label1->setStyleSheet(dark);
    Label1->move(149, 63);
    Label3 = new QLabel(tr("窗 口："), this);
    Label3->setFont(songti(14, true));
    Label3->setStyleSheet(dark);
    Label3->move(149, 129);

    edtIp = new QLineEdit(this);
    edtIp->setGeometry(219, 60, 164, 21);
    btnConnect = new QPushButton(tr("连接"), this);
    btnConnect->setGeometry(218, 87, 164, 24);
    cmbWindow = new QComboBox(this);
    cmbWindow->setGeometry(218, 126, 163, 20);
    cmbWindow->setEditable(true);
    cmbWindow->lineEdit()->setFont(font()); // styled, it would not inherit the window's font
    cmbWindow->setInsertPolicy(QComboBox::NoInsert);
    // Assistive technology picks an item of the open list by selecting it,
    // without moving the list's current item as the keys and the mouse do:
    // such a selection is the choice of counter. Queued, so that a selection
    // the keys make is seen with its current item.
    connect(cmbWindow->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] {
                const QModelIndexList selected = cmbWindow->view()->selectionModel()->selectedIndexes();
                if (selected.size() != 1 || selected[0] == cmbWindow->view()->currentIndex()
                    || !cmbWindow->view()->isVisible())
                    return;
                cmbWindow->setCurrentIndex(selected[0].row());
                cmbWindow->hidePopup();
            },
            Qt::QueuedConnection);

    RzEdit_user = new QLineEdit(this);
    RzEdit_user->setGeometry(212, 79, 164, 21);
    RzEdit_pas = new QLineEdit(this);
    RzEdit_pas->setGeometry(212, 118, 164, 21);
    RzEdit_pas->setEchoMode(QLineEdit::Password);
    RzEdit_pas->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"

    RzCheckBox1 = new QCheckBox(tr("自动登录"), this);
    RzCheckBox1->setGeometry(219, 148, 83, 15);
    QPalette blackText = RzCheckBox1->palette();
    blackText.setColor(QPalette::WindowText, Qt::black);
    RzCheckBox1->setPalette(blackText);

    BitBtn1 = new QPushButton(QIcon(runtimePicture("button-ok.png")), tr("确定"), this);
    BitBtn1->setGeometry(214, 166, 75, 24);
    sBitBtn2 = new QPushButton(QIcon(runtimePicture("button-cancel.png")), tr("取消"), this);
    sBitBtn2->setGeometry(306, 165, 73, 25);

    // Neither button is a default or cancel button: Enter in a field and
    // Escape start nothing; a focused button still answers Enter.
    for (QPushButton *button : {btnConnect, BitBtn1, sBitBtn2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
    }
    for (QWidget *handle : {static_cast<QWidget *>(Image1), static_cast<QWidget *>(lbcaption),
                            static_cast<QWidget *>(imgLogo)})
        handle->installEventFilter(this);
    edtIp->installEventFilter(this);
    btnConnect->setAccessibleDescription(tr("从服务器取得窗口列表"));
    RzCheckBox1->setAccessibleDescription(tr("下次启动时自动登录"));
    imgLogo->setAccessibleName(tr("标志"));
    for (QWidget *control : {static_cast<QWidget *>(RzCheckBox1), static_cast<QWidget *>(BitBtn1),
                             static_cast<QWidget *>(sBitBtn2)})
        widenToText(control);

    Timer1 = new QTimer(this);
    Timer1->setInterval(kFirstAutoLoginMs);

    connect(btnConnect, &QPushButton::clicked, this, &TForm_login::btnConnectClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_login::BitBtn1Click);
    connect(sBitBtn2, &QPushButton::clicked, this, &TForm_login::sBitBtn2Click);
    connect(Timer1, &QTimer::timeout, this, &TForm_login::Timer1Timer);
    setTabOrder();
}

void TForm_login::setTabOrder()
{
    const QList<QWidget *> order{BitBtn1, edtIp, RzCheckBox1, btnConnect,
                                 cmbWindow, sBitBtn2, RzEdit_user, RzEdit_pas};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm_login::FormCreate()
{
    // A missing logo leaves the picture empty; the window works without it.
    imgLogo->setPixmap(runtimePicture("logo.png"));
    const QString placeholder = QStringLiteral("{productName}");
    QString caption = lbcaption->text();
    if (const qsizetype at = caption.indexOf(placeholder); at >= 0)
        lbcaption->setText(caption.replace(at, placeholder.size(), m_session.productName()));
    if (!m_session.isCloudMode()) {
        RzEdit_user->hide();
        RzEdit_pas->hide();
        edtIp->setText(Config::loginAddress());
        nameFieldsByLabels();
        alignLabelsToFields();
        return;
    }
    edtIp->hide();
    cmbWindow->hide();
    btnConnect->hide();
    Label1->setText(tr("用户名："));
    Label1->move(Label1->x(), 80);
    Label3->setText(tr("密  码："));
    Label3->move(Label3->x(), 120);
    nameFieldsByLabels();
    alignLabelsToFields();
}

// The two labels and the fields they name in this run mode.
std::array<std::pair<QLabel *, QWidget *>, 2> TForm_login::labelledFields() const
{
    if (m_session.isCloudMode())
        return {{{Label1, RzEdit_user}, {Label3, RzEdit_pas}}};
    return {{{Label1, edtIp}, {Label3, cmbWindow}}};
}

// An edit or combo box is known to assistive technology by its label's
// text, without the colon and the spacing that only lay it out.
void TForm_login::nameFieldsByLabels()
{
    for (const auto &[label, field] : labelledFields()) {
        label->setBuddy(field);
        field->setAccessibleName(accessibleLabel(label->text()));
    }
    cmbWindow->lineEdit()->setAccessibleName(cmbWindow->accessibleName());
}

// A translated label may be longer than the room left of its field: it then
// ends just before the field, reaching left over the empty background.
void TForm_login::alignLabelsToFields()
{
    if (Translation::language().isEmpty())
        return;
    for (const auto &[label, field] : labelledFields()) {
        label->adjustSize();
        const int room = field->x() - kLabelGap - label->x();
        if (label->width() > room)
            label->move(field->x() - kLabelGap - label->width(), label->y());
    }
}

void TForm_login::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm_login::FormShow()
{
    m_session.setGhttpSchema(Config::httpSchema());
    tryAutoLoginTime = 0;
    m_missingServer = ServerSetup::missingServer(m_session.isCloudMode());
    if (!m_missingServer.isEmpty())
        AppLog::append(m_missingServer);

    if (m_session.isCloudMode()) {
        RzEdit_user->setText(Config::user());
        RzEdit_pas->setText(Config::password());
        focusUserAtEnd();
        m_session.setGlobalDomain(Config::serverAddress());
        m_storedSecretUnreadable = Config::isUnreadableSecret(Config::kLoginSection, Config::kPassword)
            || Config::isUnreadableSecret(Config::kLoginSection, Config::kToken);
    }

    const bool autoLogin = Config::autoLogin();
    const QString code = Config::windowCode();
    const QString savedEntry = LoginProtocol::counterEntry(Config::windowName(), code);
    if (!autoLogin) {
        RzCheckBox1->setChecked(false);
        if (!m_session.isCloudMode()) {
            if (!code.isEmpty()) {
                cmbWindow->addItem(savedEntry);
                cmbWindow->setCurrentIndex(cmbWindow->count() - 1);
                cmbWindow->setFocus();
            }
            if (!edtIp->text().isEmpty())
                btnConnectClick();
            if (!code.isEmpty())
                selectSavedCounter(savedEntry);
        }
    } else {
        if (!code.isEmpty()) {
            cmbWindow->addItem(savedEntry);
            cmbWindow->setCurrentIndex(cmbWindow->count() - 1);
        }
        RzCheckBox1->setChecked(true);
        if (m_session.isCloudMode() && m_storedSecretUnreadable) {
            // An automatic login would send an empty password again and
            // again, and a server may lock the account for it. Typed once,
            // the password is stored sealed with the new key.
            AppLog::append(QStringLiteral("保存的密码无法读取，不自动登录"));
            RzEdit_pas->clear();
            RzEdit_pas->setFocus();
            MessageBoxes::info(tr("保存的密码无法读取，请重新输入密码后登录。"));
        } else {
            Timer1->start();
        }
    }
    m_session.setIdentityHardware(GetVolumeID());
}

// In cloud mode the unset server is the one that failed; in local mode the
// address was typed and its failure says enough.
QString TForm_login::withSetup(const QString &detail) const
{
    if (m_missingServer.isEmpty() || !m_session.isCloudMode())
        return detail;
    return detail.isEmpty() ? m_missingServer : m_missingServer + u'\n' + detail;
}

void TForm_login::selectSavedCounter(const QString &entry)
{
    for (int i = cmbWindow->count() - 1; i >= 0; --i)
        if (cmbWindow->itemText(i) == entry) {
            cmbWindow->setCurrentIndex(i);
            return;
        }
}

QString TForm_login::GetVolumeID()
{
    return VolumeId::forThisMachine();
}

void TForm_login::btnConnectClick()
{
    const QString address = edtIp->text();
    if (!IsValidIP(address)) {
        edtIp->setFocus();
        MessageBoxes::plain(tr("非法IP"), address.isEmpty() ? m_missingServer : QString());
        return;
    }
    const LoginProtocol::CounterList list = LoginProtocol::fetchCounterList(address, m_session.gserverPort());
    switch (list.outcome) {
    case LoginProtocol::Outcome::NoAnswer:
        MessageBoxes::info(tr("网络连接错误！"), withSetup(list.detail));
        return;
    case LoginProtocol::Outcome::Refused:
        MessageBoxes::info(list.message, withSetup(list.detail));
        return;
    case LoginProtocol::Outcome::Accepted:
        cmbWindow->clear();
        cmbWindow->addItems(list.entries);
        cmbWindow->setCurrentIndex(-1);
        return;
    }
}

bool TForm_login::isCounterSelected() const
{
    // Text typed over the list is not a choice of counter.
    const int index = cmbWindow->currentIndex();
    return index >= 0 && cmbWindow->currentText() == cmbWindow->itemText(index);
}

QString TForm_login::getWindowCodeFromIntf() const
{
    return substring(cmbWindow->currentText(), QStringLiteral("["), QStringLiteral("]"));
}

bool TForm_login::keepsAutoLogin(bool isAutoLogin) const
{
    return isAutoLogin || RzCheckBox1->isChecked();
}

bool TForm_login::execLogin(bool isAutoLogin)
{
    return m_session.isCloudMode() ? execCloudLogin(isAutoLogin) : execLocalLogin(isAutoLogin);
}

bool TForm_login::execLocalLogin(bool isAutoLogin)
{
    const QString windowCode = getWindowCodeFromIntf();
    if (windowCode.isEmpty())
        return false;
    const QString address = edtIp->text();
    const LoginProtocol::LocalLogin answer =
        LoginProtocol::requestLocalLogin(address, m_session.gserverPort(), windowCode);
    if (answer.outcome != LoginProtocol::Outcome::Accepted) {
        if (!isAutoLogin)
            MessageBoxes::info(answer.outcome == LoginProtocol::Outcome::NoAnswer
                                   ? tr("网络连接错误！") : answer.message,
                               withSetup(answer.detail));
        return false;
    }

    const LoginProtocol::Counter counter = LoginProtocol::splitCounterEntry(cmbWindow->currentText());
    LoginResult result = m_session.login();
    result.globalDomain = address;
    result.gwindowCode = counter.code;
    result.queueStaffId = QStringLiteral("1");
    // A refused write ends the login here, with the session as it was.
    Config::setLoginAddress(address);
    Config::setWindowCode(counter.code);
    Config::setWindowName(counter.name);
    Config::setAutoLogin(keepsAutoLogin(isAutoLogin));
    m_session.commitLogin(result);
    m_host.loadWebAfterLogin();
    m_host.init();
    return true;
}

bool TForm_login::execCloudLogin(bool isAutoLogin)
{
    LoginProtocol::CloudCredentials credentials{m_session.ghttpSchema(), m_session.globalDomain(),
                                                RzEdit_user->text(), RzEdit_pas->text(), {}, {}};
    credentials.proxyHost = Config::proxyAddress();
    if (!credentials.proxyHost.isEmpty())
        credentials.proxyPortText = Config::proxyPort();

    const LoginProtocol::CloudLogin answer = LoginProtocol::requestCloudLogin(credentials);
    switch (answer.outcome) {
    case LoginProtocol::Outcome::NoAnswer:
        if (!isAutoLogin)
            MessageBoxes::info(tr("网络连接错误！"), withSetup(answer.detail));
        return false;
    case LoginProtocol::Outcome::Refused:
        if (!isAutoLogin)
            MessageBoxes::info(tr("用户名或密码错误！"), withSetup(answer.detail));
        focusUserAtEnd();
        return false;
    case LoginProtocol::Outcome::Accepted:
        break;
    }

    LoginResult result = m_session.login();
    result.queueToken = answer.token;
    result.queueStaffId = answer.staffId;
    // A refused write ends the login here, with the session as it was.
    Config::setUser(RzEdit_user->text());
    Config::setPassword(RzEdit_pas->text());
    Config::setAutoLogin(keepsAutoLogin(isAutoLogin));
    Config::setToken(result.queueToken);
    m_session.commitLogin(result);
    m_host.loadWebAfterLogin();
    return true;
}

void TForm_login::focusUserAtEnd()
{
    RzEdit_user->setFocus();
    RzEdit_user->setCursorPosition(int(RzEdit_user->text().size()));
}

void TForm_login::BitBtn1Click()
{
    if (m_session.isCloudMode()) {
        for (const auto &[field, message] : {std::pair{RzEdit_user, QT_TR_NOOP("用户名不能为空！")},
                                             std::pair{RzEdit_pas, QT_TR_NOOP("密码不能为空！")}})
            if (field->text().trimmed().isEmpty()) {
                MessageBoxes::info(tr(message));
                field->clear();
                field->setFocus();
                return;
            }
    } else {
        if (cmbWindow->count() == 0) {
            MessageBoxes::info(tr("请先设置ip连接服务器！"),
                               edtIp->text().isEmpty() ? m_missingServer : QString());
            return;
        }
        if (!isCounterSelected()) {
            MessageBoxes::info(tr("请选择窗口！"));
            cmbWindow->setFocus();
            return;
        }
    }
    if (execLogin(false)) {
        Tclose = true;
        Timer1->stop();
        close();
    }
}

void TForm_login::sBitBtn2Click()
{
    close();
}

void TForm_login::Timer1Timer()
{
    if (m_session.isCloudMode() && m_storedSecretUnreadable) {
        Timer1->stop(); // the window waits for the password typed again
        return;
    }
    setCursor(Qt::BusyCursor);
    ++tryAutoLoginTime;
    Timer1->setInterval(kNextAutoLoginMs);
    if (!m_session.isCloudMode() && !isCounterSelected()) {
        Timer1->stop();
        return;
    }
    bool loggedIn = false;
    try {
        loggedIn = execLogin(true);
    } catch (const AppError &error) {
        // The configuration could not be written: no later tick would do
        // better, and the staff member must see why the login stays open.
        AppLog::append(error.message());
        Timer1->stop();
        unsetCursor();
        MessageBoxes::error(error.message());
        return;
    } catch (const std::exception &error) {
        // A failed attempt like any other; the next tick tries again.
        AppLog::append(describeException(error));
    }
    if (loggedIn || tryAutoLoginTime >= kAutoLoginAttempts) {
        Timer1->stop();
        Tclose = true;
        close();
    }
}

void TForm_login::closeEvent(QCloseEvent *event)
{
    FormCloseQuery();
    QDialog::closeEvent(event);
}

void TForm_login::FormCloseQuery()
{
    Timer1->stop();
    if (!Tclose)
        QCoreApplication::exit(0); // quit() would close the main window too, recording its geometry
}

void TForm_login::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TForm_login::edtIpKeyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    btnConnect->setFocus();
    return true;
}

bool TForm_login::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtIp && event->type() == QEvent::KeyPress)
        return edtIpKeyPress(static_cast<QKeyEvent *>(event));
    if (isEnterKey(event)) {
        if (auto *button = qobject_cast<QPushButton *>(watched)) {
            button->click();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Image1)
            Image1MouseDown();
        else if (watched == lbcaption)
            lbcaptionMouseDown();
        else if (watched == imgLogo)
            imgLogoMouseDown();
        else
            return QDialog::eventFilter(watched, event);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_login::Image1MouseDown() { startSystemMove(); }
void TForm_login::lbcaptionMouseDown() { startSystemMove(); }
void TForm_login::imgLogoMouseDown() { startSystemMove(); }

void TForm_login::startSystemMove()
{
    if (QWindow *window = windowHandle())
        window->startSystemMove();
}
