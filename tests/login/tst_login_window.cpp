// The login window's flows in both run modes, against a loopback server,
// with the message boxes observed instead of shown.
#include "Ansi.h"
#include "AppError.h"
#include "AppPaths.h"
#include "Config.h"
#include "Ini.h"
#include "Log.h"
#include "LoginHost.h"
#include "MessageBoxes.h"
#include "Places.h"
#include "Secrets.h"
#include "Session.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "TForm_login.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QByteArray kCounters = "/login/fetchAllWindow.do";
const QByteArray kLocalLogin = "/login/loginByWindow.do";
const QByteArray kCloudLogin = "/index.php";

struct RecordingHost : LoginHost {
    QStringList calls;
    void loadWebAfterLogin() override { calls.append(QStringLiteral("loadWebAfterLogin")); }
    void init() override { calls.append(QStringLiteral("init")); }
};

QByteArray configBytes()
{
    QFile file(AppPaths::configFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLoginWindow : public QObject {
    Q_OBJECT

    TestHttpServer server;
    QTemporaryDir dataHome;
    QList<MessageBoxes::Shown> boxes;
    Session m_session;
    RecordingHost host;
    std::unique_ptr<TForm_login> form;

    void localMode()
    {
        m_session.setRunMode(QStringLiteral("LOCAL"));
        m_session.setGserverPort(QString::number(server.port()));
    }
    void cloudMode()
    {
        m_session.setRunMode(QString::fromLatin1(kCloudMode));
        writeini(Config::kSettingsSection, Config::kServerAddress, QString::fromLatin1(server.base()));
        writeini(Config::kSettingsSection, Config::kHttpSchema, QStringLiteral("http://"));
    }
    void saveCounter(const QString &name, const QString &code)
    {
        Config::setLoginAddress(QStringLiteral("127.0.0.1"));
        Config::setWindowName(name);
        Config::setWindowCode(code);
    }
    void open()
    {
        form = std::make_unique<TForm_login>(m_session, host);
        form->show();
    }
    QStringList texts() const
    {
        QStringList shown;
        for (const auto &box : boxes)
            shown.append(box.text);
        return shown;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void componentsAndTabOrder();
    void localWithoutConfiguration();
    void savedCounterIsReselected_data();
    void savedCounterIsReselected();
    void localLoginWritesConfigurationAndHandsOver();
    void localValidation();
    void invalidAddress();
    void enterInAddressMovesToConnect();
    void keysThatStartNothing();
    void autoLoginWithSavedCounter();
    void autoLoginWithoutSavedCounterWaits();
    void fiveFailedAutoAttemptsGiveUp();
    void autoLoginTriesAnEmptySavedPassword();
    void manualLoginDuringAutoLogin();
    void cloudValidation_data();
    void cloudValidation();
    void cloudLoginStoresCredentials();
    void cloudWrongPassword();
    void proxyWithoutPort();
    void refusedWriteLeavesSessionUnchanged();
    void loginIsCommittedOnceBeforeTheHandOver_data();
    void loginIsCommittedOnceBeforeTheHandOver();
    void cancelAndSystemCloseEndTheStart();
    void errorBoxesSayWhy_data();
    void errorBoxesSayWhy();
    void unconfiguredServerIsNamed_data();
    void unconfiguredServerIsNamed();
    void unreadableStoredPasswordStopsAutomaticLogin_data();
    void unreadableStoredPasswordStopsAutomaticLogin();
};

void TestLoginWindow::initTestCase()
{
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit()); // the secrets key goes here
    Places::forget();
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { boxes.append(box); });
    m_session.setProductName(QStringLiteral("Orvane"));
}

void TestLoginWindow::init()
{
    QFile::remove(AppPaths::configFile());
    server.clearRequests();
    server.setJson(kCounters, R"({"status":true,"data":[{"name":"柜台一","code":"W01"},{"name":"柜台二","code":"W02"}]})");
    server.setJson(kLocalLogin, R"({"status":true})");
    server.setJson(kCloudLogin, R"({"success":true,"token":"tok-1","staffId":12})");
    boxes.clear();
    host.calls.clear();
    for (const auto clear : {&Session::setGhttpSchema, &Session::setGlobalDomain, &Session::setGwindowCode,
                             &Session::setQueueToken, &Session::setQueueStaffId, &Session::setIdentityHardware})
        (m_session.*clear)(QString());
}

void TestLoginWindow::cleanup()
{
    form.reset();
    QFile::setPermissions(AppPaths::configFile(), QFile::ReadOwner | QFile::WriteOwner);
}

void TestLoginWindow::componentsAndTabOrder()
{
    localMode();
    open();
    QCOMPARE(form->windowTitle(), QStringLiteral("登陆"));
    QCOMPARE(form->size(), QSize(459, 234));
    QVERIFY(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form->lbcaption->text(), QStringLiteral("Orvane--登录"));
    const QList<std::pair<QWidget *, QRect>> places{
        {form->Image1, {0, 0, 459, 234}},       {form->lbcaption, {56, 26, 385, 28}},
        {form->imgLogo, {16, 1, 73, 53}},       {form->edtIp, {219, 60, 164, 21}},
        {form->btnConnect, {218, 87, 164, 24}}, {form->cmbWindow, {218, 126, 163, 20}},
        {form->RzEdit_user, {212, 79, 164, 21}}, {form->RzEdit_pas, {212, 118, 164, 21}},
        {form->RzCheckBox1, {219, 148, 83, 15}}, {form->BitBtn1, {214, 166, 75, 24}},
        {form->sBitBtn2, {306, 165, 73, 25}}};
    for (const auto &[widget, rect] : places)
        QCOMPARE(widget->geometry(), rect);
    QCOMPARE(form->Label1->pos(), QPoint(149, 63));
    QCOMPARE(form->Label3->pos(), QPoint(149, 129));
    QCOMPARE(form->Label1->text(), QStringLiteral("服务器IP："));
    QCOMPARE(form->btnConnect->text(), QStringLiteral("连接"));
    QCOMPARE(form->RzCheckBox1->text(), QStringLiteral("自动登录"));
    QCOMPARE(form->BitBtn1->text(), QStringLiteral("确定"));
    QCOMPARE(form->sBitBtn2->text(), QStringLiteral("取消"));
    QVERIFY(form->edtIp->isVisible() && !form->RzEdit_user->isVisible() && !form->RzEdit_pas->isVisible());
    QCOMPARE(form->RzEdit_pas->echoMode(), QLineEdit::Password);
    QVERIFY(!form->BitBtn1->isDefault() && !form->BitBtn1->autoDefault());

    const QList<QWidget *> order{form->BitBtn1, form->edtIp, form->RzCheckBox1, form->btnConnect,
                                 form->cmbWindow, form->sBitBtn2, form->RzEdit_user, form->RzEdit_pas};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget *next = order[i - 1]->nextInFocusChain();
        // Past what takes no tab stop, and the combo box's own editor.
        while (!(next->focusPolicy() & Qt::TabFocus) || next->parentWidget() == order[i - 1])
            next = next->nextInFocusChain();
        QCOMPARE(next, order[i]);
    }

    cloudMode();
    open();
    QCOMPARE(form->Label1->text(), QStringLiteral("用户名："));
    QCOMPARE(form->Label1->pos(), QPoint(149, 80));
    QCOMPARE(form->Label3->text(), QStringLiteral("密  码："));
    QCOMPARE(form->Label3->pos(), QPoint(149, 120));
    QVERIFY(!form->edtIp->isVisible() && !form->cmbWindow->isVisible() && !form->btnConnect->isVisible());
    QVERIFY(form->RzEdit_user->isVisible() && form->RzEdit_pas->isVisible());
    QCOMPARE(m_session.ghttpSchema(), QStringLiteral("http://"));
    QCOMPARE(m_session.globalDomain(), QString::fromLatin1(server.base()));
    QCOMPARE(m_session.identityHardware().size(), 8);
}

void TestLoginWindow::localWithoutConfiguration()
{
    localMode();
    takeLog();
    open();
    // Where to set the server instead of typing it each time.
    const QStringList setup = linesStartingWith(takeLog(), QStringLiteral("未配置本地服务器："));
    QCOMPARE(setup.size(), 1);
    QVERIFY2(setup[0].contains(AppPaths::configFile()) && setup[0].contains(QStringLiteral("[登陆信息]ip")),
             qPrintable(setup[0]));
    QVERIFY(form->edtIp->text().isEmpty());
    QCOMPARE(form->cmbWindow->count(), 0);
    QVERIFY(server.requests().isEmpty());
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(m_session.ghttpSchema(), QStringLiteral("https://"));
    form->BitBtn1Click();
    QCOMPARE(texts(), QStringList{QStringLiteral("请先设置ip连接服务器！")});
    QCOMPARE(boxes[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes[0].detail, setup[0]);
    QVERIFY(form->isVisible());
    form->btnConnectClick();
    QCOMPARE(texts().last(), QStringLiteral("非法IP"));
    QCOMPARE(boxes.last().detail, setup[0]);
}

void TestLoginWindow::savedCounterIsReselected_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("count");
    QTest::newRow("server lists it") << true << QStringList{} << 2;
    QTest::newRow("server down") << false << QStringList{QStringLiteral("网络连接错误！")} << 1;
}

void TestLoginWindow::savedCounterIsReselected()
{
    QFETCH(bool, serverUp);
    localMode();
    if (!serverUp)
        m_session.setGserverPort(QString::number(closedPort()));
    saveCounter(QStringLiteral("柜台二"), QStringLiteral("W02"));
    open();
    QCOMPARE(form->edtIp->text(), QStringLiteral("127.0.0.1"));
    QFETCH(QStringList, messages);
    QFETCH(int, count);
    QCOMPARE(texts(), messages);
    QCOMPARE(form->cmbWindow->count(), count);
    QCOMPARE(form->cmbWindow->currentText(), QStringLiteral("柜台二[W02]"));
    QCOMPARE(form->focusWidget(), form->cmbWindow);
    QCOMPARE(server.requestsTo(kCounters).size(), serverUp ? 1 : 0);
    QCOMPARE(form->getWindowCodeFromIntf(), QStringLiteral("W02"));
}

void TestLoginWindow::localLoginWritesConfigurationAndHandsOver()
{
    localMode();
    open();
    form->edtIp->setText(QStringLiteral("127.0.0.1"));
    form->btnConnectClick();
    QCOMPARE(form->cmbWindow->count(), 2);
    QCOMPARE(form->cmbWindow->currentIndex(), -1);
    form->cmbWindow->setCurrentIndex(0);
    form->BitBtn1Click();

    QVERIFY(boxes.isEmpty());
    QVERIFY(form->Tclose);
    QVERIFY(!form->isVisible());
    QCOMPARE(host.calls, (QStringList{"loadWebAfterLogin", "init"}));
    QCOMPARE(server.requestsTo(kLocalLogin).value(0).query, QByteArray("windowCode=W01"));
    QCOMPARE(readini(Config::kLoginSection, Config::kIp), QStringLiteral("127.0.0.1"));
    QCOMPARE(readini(Config::kLoginSection, Config::kWindowCode), QStringLiteral("W01"));
    QCOMPARE(readini(Config::kLoginSection, Config::kWindowName), QStringLiteral("柜台一"));
    QCOMPARE(readini(Config::kLoginSection, Config::kAutoMode), QStringLiteral("0"));
    QCOMPARE(m_session.globalDomain(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_session.gwindowCode(), QStringLiteral("W01"));
    QCOMPARE(m_session.queueStaffId(), QStringLiteral("1"));
}

void TestLoginWindow::localValidation()
{
    localMode();
    open();
    form->edtIp->setText(QStringLiteral("127.0.0.1"));
    form->btnConnectClick();
    form->BitBtn1Click();
    form->cmbWindow->setCurrentIndex(1);
    form->cmbWindow->setEditText(QStringLiteral("柜台九[W09]"));
    form->BitBtn1Click();
    QCOMPARE(texts(), (QStringList{"请选择窗口！", "请选择窗口！"}));
    QCOMPARE(form->focusWidget(), form->cmbWindow);

    boxes.clear();
    server.setJson(kLocalLogin, R"({"status":false,"message":"窗口已被占用"})");
    form->cmbWindow->setCurrentIndex(1);
    form->BitBtn1Click();
    QCOMPARE(texts(), QStringList{QStringLiteral("窗口已被占用")});
    QVERIFY(form->isVisible() && !form->Tclose);
    QVERIFY(host.calls.isEmpty());
    QVERIFY(configBytes().isEmpty());

    boxes.clear();
    server.setJson(kCounters, R"({"status":false,"message":"维护中"})");
    form->btnConnectClick();
    QCOMPARE(texts(), QStringList{QStringLiteral("维护中")});
    QCOMPARE(form->cmbWindow->count(), 2); // a failed request keeps the list

    boxes.clear();
    server.setReply(kCounters, {500, R"({"status":true})"});
    form->btnConnectClick();
    QCOMPARE(texts(), QStringList{QStringLiteral("网络连接错误！")});
    QCOMPARE(boxes[0].title, QStringLiteral("提示"));
    QCOMPARE(form->cmbWindow->count(), 2);
}

void TestLoginWindow::invalidAddress()
{
    localMode();
    open();
    form->edtIp->setText(QStringLiteral("192.168.1"));
    form->cmbWindow->setFocus();
    form->btnConnectClick();
    QCOMPARE(texts(), QStringList{QStringLiteral("非法IP")});
    QCOMPARE(boxes[0].title, QStringLiteral("Orvane"));
    QCOMPARE(form->focusWidget(), form->edtIp);
    QVERIFY(server.requests().isEmpty());
}

void TestLoginWindow::enterInAddressMovesToConnect()
{
    localMode();
    open();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->edtIp->setText(QStringLiteral("127.0.0.1"));
    form->edtIp->setFocus();
    QTest::keyClick(form->edtIp, Qt::Key_Return);
    QCOMPARE(form->focusWidget(), form->btnConnect);
    QVERIFY(server.requests().isEmpty());
    QTest::keyClick(form->btnConnect, Qt::Key_Return);
    QCOMPARE(server.requestsTo(kCounters).size(), 1);
    QCOMPARE(form->cmbWindow->count(), 2);
}

void TestLoginWindow::keysThatStartNothing()
{
    cloudMode();
    Config::setUser(QStringLiteral("staff"));
    Config::setPassword(QStringLiteral("secret"));
    open();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(form->focusWidget(), form->RzEdit_user);
    QCOMPARE(form->RzEdit_user->cursorPosition(), 5);
    QTest::keyClick(form->RzEdit_user, Qt::Key_Return);
    QTest::keyClick(form->RzEdit_pas, Qt::Key_Enter);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(server.requests().isEmpty());
    QVERIFY(form->isVisible());
}

void TestLoginWindow::autoLoginWithSavedCounter()
{
    localMode();
    saveCounter(QStringLiteral("柜台一"), QStringLiteral("W01"));
    Config::setAutoLogin(true);
    open();
    QVERIFY(server.requests().isEmpty()); // no counter list request
    QVERIFY(form->RzCheckBox1->isChecked());
    QVERIFY(form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 500);
    QCOMPARE(form->cmbWindow->currentText(), QStringLiteral("柜台一[W01]"));

    form->Timer1Timer();
    QCOMPARE(form->cursor().shape(), Qt::BusyCursor);
    QVERIFY(!form->isVisible() && form->Tclose && !form->Timer1->isActive());
    QCOMPARE(server.requestsTo(kLocalLogin).size(), 1);
    QCOMPARE(readini(Config::kLoginSection, Config::kAutoMode), QStringLiteral("1"));
    QCOMPARE(host.calls, (QStringList{"loadWebAfterLogin", "init"}));
}

void TestLoginWindow::autoLoginWithoutSavedCounterWaits()
{
    localMode();
    Config::setAutoLogin(true);
    open();
    form->Timer1Timer();
    QVERIFY(!form->Timer1->isActive());
    QVERIFY(form->isVisible() && !form->Tclose);
    QVERIFY(server.requests().isEmpty());
    QVERIFY(boxes.isEmpty());
}

void TestLoginWindow::fiveFailedAutoAttemptsGiveUp()
{
    cloudMode();
    Config::setUser(QStringLiteral("staff"));
    Config::setPassword(QStringLiteral("wrong"));
    Config::setAutoLogin(true);
    server.setJson(kCloudLogin, R"({"success":false})");
    const QByteArray before = configBytes();
    open();
    for (int attempt = 1; attempt <= 4; ++attempt) {
        form->Timer1Timer();
        QVERIFY(form->isVisible());
        QCOMPARE(form->Timer1->interval(), 10000);
    }
    form->Timer1Timer();
    QVERIFY(!form->isVisible() && form->Tclose && !form->Timer1->isActive());
    QCOMPARE(server.requestsTo(kCloudLogin).size(), 5);
    QVERIFY(boxes.isEmpty());
    QVERIFY(host.calls.isEmpty());
    QVERIFY(m_session.queueStaffId().isEmpty());
    QCOMPARE(configBytes(), before);
}

void TestLoginWindow::autoLoginTriesAnEmptySavedPassword()
{
    cloudMode();
    Config::setUser(QStringLiteral("staff"));
    Config::setAutoLogin(true);
    server.setJson(kCloudLogin, R"({"success":false})");
    open();
    form->Timer1Timer();
    const auto requests = server.requestsTo(kCloudLogin);
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests[0].query.endsWith("&userPwd="));
    QVERIFY(boxes.isEmpty());
}

void TestLoginWindow::manualLoginDuringAutoLogin()
{
    cloudMode();
    Config::setUser(QStringLiteral("staff"));
    Config::setPassword(QStringLiteral("wrong"));
    Config::setAutoLogin(true);
    server.setJson(kCloudLogin, R"({"success":false})");
    open();
    form->Timer1Timer();
    server.setJson(kCloudLogin, R"({"success":true,"token":"tok-1","staffId":"7"})");
    form->RzEdit_pas->setText(QStringLiteral("right"));
    form->BitBtn1Click();
    QVERIFY(!form->isVisible() && !form->Timer1->isActive());
    QCOMPARE(server.requestsTo(kCloudLogin).size(), 2);
    QCOMPARE(host.calls, QStringList{QStringLiteral("loadWebAfterLogin")});
    QCOMPARE(readini(Config::kLoginSection, Config::kAutoMode), QStringLiteral("1")); // the box is ticked
}

void TestLoginWindow::cloudValidation_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("userField");
    QTest::newRow("no user") << "  " << "secret" << "用户名不能为空！" << true;
    QTest::newRow("no password") << "staff" << " \t" << "密码不能为空！" << false;
}

void TestLoginWindow::cloudValidation()
{
    cloudMode();
    open();
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(bool, userField);
    form->RzEdit_user->setText(user);
    form->RzEdit_pas->setText(password);
    form->BitBtn1Click();
    QCOMPARE(texts(), QStringList{message});
    QLineEdit *field = userField ? form->RzEdit_user : form->RzEdit_pas;
    QVERIFY(field->text().isEmpty());
    QCOMPARE(form->focusWidget(), field);
    QVERIFY(server.requests().isEmpty());
}

void TestLoginWindow::cloudLoginStoresCredentials()
{
    cloudMode();
    open();
    form->RzEdit_user->setText(QStringLiteral(" 张 三"));
    form->RzEdit_pas->setText(QStringLiteral("p&s+w"));
    form->RzCheckBox1->setChecked(true);
    form->BitBtn1Click();

    QVERIFY(boxes.isEmpty());
    QVERIFY(!form->isVisible());
    const auto request = server.requestsTo(kCloudLogin).value(0);
    QCOMPARE(request.formValue("userName"), QStringLiteral("张 三"));
    QCOMPARE(request.formValue("userPwd"), QStringLiteral("p&s+w"));
    // Stored as typed; reading a value trims it.
    const QByteArray storedUser = Ansi::encode(QStringLiteral("用户= 张 三"));
    QVERIFY(configBytes().contains(storedUser));
    QCOMPARE(readini(Config::kLoginSection, Config::kPassword), QStringLiteral("p&s+w"));
    QCOMPARE(readini(Config::kLoginSection, Config::kToken), QStringLiteral("tok-1"));
    QCOMPARE(readini(Config::kLoginSection, Config::kAutoMode), QStringLiteral("1"));
    QVERIFY(!configBytes().contains("p&s+w")); // stored protected
    QVERIFY(!configBytes().contains("tok-1"));
    QCOMPARE(m_session.queueToken(), QStringLiteral("tok-1"));
    QCOMPARE(m_session.queueStaffId(), QStringLiteral("12"));
    QCOMPARE(host.calls, QStringList{QStringLiteral("loadWebAfterLogin")});
}

void TestLoginWindow::cloudWrongPassword()
{
    cloudMode();
    server.setJson(kCloudLogin, R"({"success":"yes","token":"t","staffId":"1"})");
    open();
    form->RzEdit_user->setText(QStringLiteral("staff"));
    form->RzEdit_pas->setText(QStringLiteral("wrong"));
    form->RzEdit_pas->setFocus();
    form->BitBtn1Click();
    QCOMPARE(texts(), QStringList{QStringLiteral("用户名或密码错误！")});
    QCOMPARE(form->focusWidget(), form->RzEdit_user);
    QCOMPARE(form->RzEdit_user->cursorPosition(), 5);
    QVERIFY(form->isVisible() && m_session.queueStaffId().isEmpty() && host.calls.isEmpty());
}

void TestLoginWindow::proxyWithoutPort()
{
    cloudMode();
    writeini(Config::kSettingsSection, Config::kProxyAddress, QStringLiteral("127.0.0.1"));
    open();
    form->RzEdit_user->setText(QStringLiteral("staff"));
    form->RzEdit_pas->setText(QStringLiteral("secret"));
    form->BitBtn1Click();
    QCOMPARE(texts(), QStringList{QStringLiteral("网络连接错误！")});
    QVERIFY(server.requests().isEmpty());
}

void TestLoginWindow::refusedWriteLeavesSessionUnchanged()
{
    localMode();
    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("LOCAL"));
    open();
    form->edtIp->setText(QStringLiteral("127.0.0.1"));
    form->btnConnectClick();
    form->cmbWindow->setCurrentIndex(0);
    QVERIFY(QFile::setPermissions(AppPaths::configFile(), QFile::ReadOwner));
    // Nor the account's own copy: a file in the way of its directory.
    QDir(Places::current().accountConfigDir()).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(Places::current().accountConfigDir()).path()));
    QFile blocker(Places::current().accountConfigDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const auto unblock = qScopeGuard([] { QFile::remove(Places::current().accountConfigDir()); });
    m_session.setGlobalDomain(QStringLiteral("before"));
    QVERIFY_THROWS_EXCEPTION(AppError, form->execLogin(false));
    QCOMPARE(m_session.globalDomain(), QStringLiteral("before"));
    QVERIFY(m_session.gwindowCode().isEmpty() && m_session.queueStaffId().isEmpty());
    QVERIFY(host.calls.isEmpty());

    // An automatic attempt counts it as failed and carries on.
    form->Timer1Timer();
    QVERIFY(form->isVisible() && m_session.queueStaffId().isEmpty());
}

// The page and the connection are started from a whole login: the session
// has it, in one step, before the host is told.
void TestLoginWindow::loginIsCommittedOnceBeforeTheHandOver_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("commits");
    QTest::newRow("local") << false << QByteArray(R"({"status":true})") << 1;
    QTest::newRow("local, refused") << false << QByteArray(R"({"status":false,"message":"窗口已登录"})") << 0;
    QTest::newRow("cloud") << true << QByteArray(R"({"success":true,"token":"tok-1","staffId":12})") << 1;
    QTest::newRow("cloud, wrong password") << true << QByteArray(R"({"success":false})") << 0;
}

void TestLoginWindow::loginIsCommittedOnceBeforeTheHandOver()
{
    QFETCH(bool, cloud);
    QFETCH(QByteArray, answer);
    QFETCH(int, commits);
    if (cloud)
        cloudMode();
    else
        localMode();
    server.setJson(cloud ? kCloudLogin : kLocalLogin, answer);
    open();
    if (cloud) {
        form->RzEdit_user->setText(QStringLiteral("staff"));
        form->RzEdit_pas->setText(QStringLiteral("secret"));
    } else {
        form->edtIp->setText(QStringLiteral("127.0.0.1"));
        form->btnConnectClick();
        form->cmbWindow->setCurrentIndex(0);
    }
    QList<QStringList> handOversBeforeCommit;
    const QMetaObject::Connection watch = connect(&m_session, &Session::loginCommitted, this,
                                                  [&] { handOversBeforeCommit << host.calls; });
    const auto unwatch = qScopeGuard([watch] { disconnect(watch); });
    form->BitBtn1Click();
    QCOMPARE(handOversBeforeCommit, QList<QStringList>(commits, QStringList()));
    QCOMPARE(host.calls.isEmpty(), commits == 0);
    QCOMPARE(m_session.queueStaffId().isEmpty(), commits == 0);
}

void TestLoginWindow::cancelAndSystemCloseEndTheStart()
{
    localMode();
    open();
    form->sBitBtn2Click();
    QVERIFY(!form->isVisible());
    QVERIFY(!form->Tclose);

    Config::setAutoLogin(true);
    saveCounter(QStringLiteral("柜台一"), QStringLiteral("W01"));
    open();
    QVERIFY(form->Timer1->isActive());
    form->close(); // what the window manager's close command does
    QVERIFY(!form->isVisible() && !form->Tclose);
    QVERIFY(!form->Timer1->isActive());
    QVERIFY(server.requestsTo(kLocalLogin).isEmpty());
}

enum class Failure { Refused, Unresolvable, HttpError, ServerSaysNo };
Q_DECLARE_METATYPE(Failure)

void TestLoginWindow::errorBoxesSayWhy_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("reason"); // each in the detail
    const QString network = QStringLiteral("网络连接错误！");
    QTest::newRow("local, refused") << false << Failure::Refused << network
                                    << QStringList{"登录请求失败：", "Couldn't connect to server"};
    QTest::newRow("local, HTTP 500") << false << Failure::HttpError << network
                                     << QStringList{"登录请求失败：", "HTTP/1.1 500"};
    QTest::newRow("local, server says no") << false << Failure::ServerSaysNo << "窗口已被占用"
                                           << QStringList{"登录被拒绝：", R"("message":"窗口已被占用")"};
    QTest::newRow("cloud, refused") << true << Failure::Refused << network
                                    << QStringList{"登录请求失败：", "Couldn't connect to server"};
    QTest::newRow("cloud, unresolvable") << true << Failure::Unresolvable << network
                                         << QStringList{"登录请求失败：", "resolve host"};
    QTest::newRow("cloud, HTTP 503") << true << Failure::HttpError << network
                                     << QStringList{"登录请求失败：", "HTTP/1.1 503"};
    QTest::newRow("cloud, server says no") << true << Failure::ServerSaysNo << "用户名或密码错误！"
                                           << QStringList{"登录被拒绝：", R"("success":false)", "锁定"};
}

// The box keeps its text; under it the address tried and why, the same
// line as in the log. The password never shows, nor a token.
void TestLoginWindow::errorBoxesSayWhy()
{
    QFETCH(bool, cloud);
    QFETCH(Failure, failure);
    QString address;
    if (cloud) {
        cloudMode();
        if (failure == Failure::Refused)
            address = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        else if (failure == Failure::Unresolvable)
            address = QStringLiteral("counter-server.invalid");
        if (!address.isEmpty())
            writeini(Config::kSettingsSection, Config::kServerAddress, address);
        server.setReply(kCloudLogin, failure == Failure::HttpError
                                         ? TestHttpServer::Reply{503, R"({"success":true})"}
                                         : TestHttpServer::Reply{200, R"({"success":false,"msg":"已锁定","token":"tok-9"})"});
    } else {
        localMode();
        if (failure == Failure::Refused)
            m_session.setGserverPort(QString::number(closedPort()));
        server.setReply(kCounters, failure == Failure::HttpError
                                       ? TestHttpServer::Reply{500, R"({"status":true})"}
                                       : TestHttpServer::Reply{200, R"({"status":false,"message":"窗口已被占用"})"});
    }
    open();
    takeLog();
    if (cloud) {
        form->RzEdit_user->setText(QStringLiteral("staff"));
        form->RzEdit_pas->setText(QStringLiteral("s3cret-pw"));
        form->BitBtn1Click();
    } else {
        form->edtIp->setText(QStringLiteral("127.0.0.1"));
        form->btnConnectClick();
    }
    QCOMPARE(boxes.size(), 1);
    QFETCH(QString, text);
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(boxes[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    const QString detail = boxes[0].detail;
    const QString tried = cloud
        ? QStringLiteral("http://%1/index.php?g=Alone&m=StaffLogin&a=ajaxLogin&userName=staff&userPwd=***")
              .arg(address.isEmpty() ? QString::fromLatin1(server.base()) : address)
        : QStringLiteral("http://127.0.0.1:%1/login/fetchAllWindow.do").arg(m_session.gserverPort());
    QVERIFY2(detail.contains(tried), qPrintable(detail));
    QFETCH(QStringList, reason);
    for (const QString &part : reason)
        QVERIFY2(detail.contains(part), qPrintable(detail));
    QVERIFY2(!detail.contains("s3cret") && !detail.contains("tok-9"), qPrintable(detail));
    QVERIFY2(!detail.contains(u'\n'), qPrintable(detail)); // the server is configured: no setup line
    QCOMPARE(takeLog(), QStringList{detail});
}

void TestLoginWindow::unconfiguredServerIsNamed_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("no file") << false;
    QTest::newRow("file without the key") << true;
}

// A new installation: the log says once which file was read and which key
// is missing, and the failed login's box says it again.
void TestLoginWindow::unconfiguredServerIsNamed()
{
    QFETCH(bool, fileExists);
    m_session.setRunMode(QString::fromLatin1(kCloudMode));
    if (fileExists)
        writeini(Config::kSettingsSection, Config::kHttpSchema, QStringLiteral("http://"));
    // Where the built-in server would be reached, a proxy on loopback
    // refuses: nothing of this test leaves the machine.
    writeini(Config::kSettingsSection, Config::kProxyAddress, QStringLiteral("127.0.0.1"));
    writeini(Config::kSettingsSection, Config::kProxyPort, QString::number(closedPort()));
    if (!fileExists) {
        // The proxy is the test's own, not part of a configuration.
        QFile::rename(AppPaths::configFile(), AppPaths::configFile() + QStringLiteral(".keep"));
    }
    takeLog();
    open();
    const QStringList logged = takeLog();
    const QString file = AppPaths::configFile();
    const QStringList setup = linesStartingWith(logged, QStringLiteral("未配置云服务器："));
    QCOMPARE(setup.size(), 1);
    QVERIFY2(setup[0].contains(QStringLiteral("“%1”").arg(file)) && setup[0].contains(QStringLiteral("[综合设置]serverAddress"))
                 && setup[0].contains(QString::fromLatin1(kDefaultCloudServer)),
             qPrintable(setup[0]));
    QCOMPARE(setup[0].contains(QStringLiteral("不存在")), !fileExists);
    QCOMPARE(m_session.globalDomain(), QString::fromLatin1(kDefaultCloudServer));

    if (!fileExists)
        QFile::rename(AppPaths::configFile() + QStringLiteral(".keep"), AppPaths::configFile());
    form->RzEdit_user->setText(QStringLiteral("staff"));
    form->RzEdit_pas->setText(QStringLiteral("secret"));
    form->BitBtn1Click();
    QCOMPARE(texts(), QStringList{QStringLiteral("网络连接错误！")});
    const QStringList lines = boxes[0].detail.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QStringLiteral("未配置云服务器：")));
    QVERIFY2(lines[0].contains(file) && lines[0].contains(QStringLiteral("serverAddress")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("登录请求失败："))
                 && lines[1].contains(QStringLiteral("://%1/index.php?").arg(QString::fromLatin1(kDefaultCloudServer))),
             qPrintable(lines[1]));

    // Set, the line is gone.
    boxes.clear();
    writeini(Config::kSettingsSection, Config::kServerAddress, QString::fromLatin1(server.base()));
    open();
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("未配置")).isEmpty());
}

void TestLoginWindow::unreadableStoredPasswordStopsAutomaticLogin_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("damaged key") << false;
    QTest::newRow("another key") << true;
}

// The key that sealed the stored password is gone: an automatic login
// would send an empty password, again and again. The window asks for it,
// and the login by hand stores it sealed with the new key.
void TestLoginWindow::unreadableStoredPasswordStopsAutomaticLogin()
{
    QFETCH(bool, replaced);
    cloudMode();
    Config::setUser(QStringLiteral("staff"));
    Config::setPassword(QStringLiteral("right"));
    Config::setAutoLogin(true);
    QFile key(Secrets::keyFilePath());
    QVERIFY(key.exists());
    if (replaced) {
        QVERIFY(key.remove());
        (void)Secrets::protect(QStringLiteral("x")); // a new key of the right kind
    } else {
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write("short");
        key.close();
    }
    takeLog();
    open();
    QVERIFY(!form->Timer1->isActive());
    QVERIFY(form->RzCheckBox1->isChecked());
    QVERIFY(form->RzEdit_pas->text().isEmpty());
    QCOMPARE(form->focusWidget(), form->RzEdit_pas);
    QCOMPARE(texts(), QStringList{QStringLiteral("保存的密码无法读取，请重新输入密码后登录。")});
    const QStringList logged = takeLog();
    QVERIFY2(logged.contains(QStringLiteral("配置项“密码”的保存值无法解密，按空值处理")), qPrintable(logged.join(u'\n')));

    // Whatever the timer would have done: no attempt.
    for (int tick = 0; tick < 5; ++tick)
        form->Timer1Timer();
    QVERIFY(form->isVisible());
    QVERIFY(!form->Timer1->isActive());
    QVERIFY(server.requestsTo(kCloudLogin).isEmpty());

    form->RzEdit_pas->setText(QStringLiteral("right"));
    form->BitBtn1Click();
    QVERIFY(!form->isVisible() && form->Tclose);
    const auto requests = server.requestsTo(kCloudLogin);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].formValue("userPwd"), QStringLiteral("right"));
    const QString stored = Ini::readValue(AppPaths::configFile(), Config::kLoginSection, Config::kPassword);
    QVERIFY2(Secrets::isProtected(stored), qPrintable(stored));
    QCOMPARE(Secrets::unprotect(stored), std::optional<QString>(QStringLiteral("right")));
    QCOMPARE(readini(Config::kLoginSection, Config::kAutoMode), QStringLiteral("1"));

    // The next start logs in by itself again.
    boxes.clear();
    open();
    QVERIFY(form->Timer1->isActive());
    QVERIFY(boxes.isEmpty());
}

QTEST_MAIN(TestLoginWindow)
#include "tst_login_window.moc"
