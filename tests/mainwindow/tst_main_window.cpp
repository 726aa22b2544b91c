// The main window's creation, toolbar, geometry and first showing with the
// login in front of it.
#include "../connection/Peers.h"

#include "AppPaths.h"
#include "ConnectionIndicator.h"
#include "Ini.h"
#include "MessageBoxes.h"
#include "Net.h"
#include "Session.h"
#include "StartUp.h"
#include "TDM.h"
#include "TApplication.h"
#include "TFormLog.h"
#include "TForm_Main.h"
#include "TForm_about.h"
#include "TForm_config.h"
#include "TForm_login.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLayout>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <memory>

namespace {

const QString kSettings = QStringLiteral("综合设置");
const QString kLogin = QStringLiteral("登陆信息");

QStringList visibleButtons(const TForm_Main &form)
{
    QList<QToolButton *> buttons;
    for (QToolButton *button : form.Panel1->findChildren<QToolButton *>())
        if (button->isVisibleTo(form.Panel1))
            buttons.append(button);
    std::sort(buttons.begin(), buttons.end(),
              [](const QToolButton *a, const QToolButton *b) { return a->x() < b->x(); });
    QStringList captions;
    int right = 0;
    for (const QToolButton *button : buttons) {
        captions.append(button->text());
        if (button->x() != right) // buttons stand edge to edge from the left
            captions.append(QStringLiteral("<gap>"));
        right = button->geometry().right() + 1;
    }
    return captions;
}

QRect primaryScreen()
{
    return QGuiApplication::primaryScreen()->geometry();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    TestHttpServer server;
    QTemporaryDir dataHome;
    QList<MessageBoxes::Shown> boxes;

    std::unique_ptr<TForm_Main> create()
    {
        auto form = std::make_unique<TForm_Main>();
        form->layout()->activate();
        form->Panel1->layout()->activate();
        return form;
    }

private slots:
    void initTestCase();
    void init();

    void cloudModeByDefault();
    void localMode();
    void explicitCloudModeReadsThePort();
    void storedGeometryIsApplied();
    void geometryIsRecordedInOrder();
    void toolbarOpensFreshDialogs();
    void captureButtonOnRequest_data();
    void captureButtonOnRequest();
    void connectionIndicatorAtTheRightEnd();
    void loginGivingUpLeavesNoBrowser();
    void localLoginHandsOverToTheMainWindow();
    // Last: a cancelled start tells the application to quit, after which no
    // event loop of this process runs again.
    void cancelledStartNeverShowsTheMainWindow();
};

void TestMainWindow::initTestCase()
{
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { boxes.append(box); });
    productName = QStringLiteral("Orvane");
}

void TestMainWindow::init()
{
    QFile::remove(AppPaths::configFile());
    QDir(AppPaths::captureDir()).removeRecursively();
    boxes.clear();
    for (QString *value : {&runMode, &gserverPort, &ghttpSchema, &globalDomain, &gwindowCode, &queueToken,
                           &queueStaffId, &identityHardware, &clientIdentity})
        value->clear();
}

void TestMainWindow::cloudModeByDefault()
{
    const auto form = create();
    QCOMPARE(runMode, QStringLiteral("YUN_MODE"));
    QVERIFY(gserverPort.isEmpty());
    QCOMPARE(sysVersion, QStringLiteral("20210202"));
    QCOMPARE(ipAddress, firstLocalIPv4());
    QVERIFY(QFileInfo(AppPaths::captureDir()).isDir());
    QCOMPARE(form->windowTitle(), QStringLiteral("Form_Main"));
    QCOMPARE(visibleButtons(*form), (QStringList{"参数设置", "查看日志", "关于我们"}));
    QVERIFY(form->btnCapture->isHidden());
    QCOMPARE(form->btnCapture->text(), QStringLiteral("截屏"));
    QCOMPARE(form->SpeedButton4->size(), QSize(80, 23));
    QVERIFY(form->SpeedButton4->autoRaise());
    QCOMPARE(form->Panel1->height(), 25);
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 300);

    QCOMPARE(form->size(), QSize(672, primaryScreen().height() - 40));
    QCOMPARE(form->geometry().center(), primaryScreen().center());
    // Toolbar and browser area stop 10 px short of the right edge.
    QCOMPARE(form->Panel1->geometry(), QRect(0, 0, form->width() - 10, 25));
    QCOMPARE(form->CEFWindowParent1->geometry(), QRect(0, 25, form->width() - 10, form->height() - 25));
}

void TestMainWindow::localMode()
{
    writeini(kSettings, QStringLiteral("runMode"), QStringLiteral("LOCAL"));
    const auto form = create();
    QCOMPARE(runMode, QStringLiteral("LOCAL"));
    QCOMPARE(gserverPort, QStringLiteral("80"));
    QCOMPARE(visibleButtons(*form), (QStringList{"参数设置", "切换员工", "查看日志", "关于我们"}));
    QCOMPARE(form->size(), QSize(460, 500));
    QCOMPARE(form->geometry().center(), primaryScreen().center());
}

void TestMainWindow::explicitCloudModeReadsThePort()
{
    writeini(kSettings, QStringLiteral("runMode"), QStringLiteral("YUN_MODE"));
    writeini(kSettings, QStringLiteral("serverPort"), QStringLiteral("8080"));
    const auto form = create();
    QVERIFY(isCloudMode());
    QCOMPARE(gserverPort, QStringLiteral("8080"));
    QVERIFY(form->changeStaff->isHidden());
}

void TestMainWindow::storedGeometryIsApplied()
{
    writeini(kSettings, QStringLiteral("runMode"), QStringLiteral("LOCAL"));
    writeini(kSettings, QStringLiteral("formwidth"), QStringLiteral("530"));
    writeini(kSettings, QStringLiteral("formheight"), QStringLiteral("410"));
    writeini(kSettings, QStringLiteral("formleft"), QStringLiteral("40"));
    writeini(kSettings, QStringLiteral("formtop"), QStringLiteral("30"));
    {
        const auto form = create();
        QCOMPARE(form->frameGeometry(), QRect(40, 30, 530, 410));
    }
    writeini(kSettings, QStringLiteral("formleft"), QStringLiteral("9000")); // that monitor is gone
    const auto form = create();
    QCOMPARE(form->size(), QSize(530, 410));
    QCOMPARE(form->geometry().center(), primaryScreen().center());
}

void TestMainWindow::geometryIsRecordedInOrder()
{
    const auto form = create();
    form->setGeometry(21, 32, 543, 654);
    form->recordFormSize();
    QCOMPARE(readini(kSettings, QStringLiteral("formwidth")), QStringLiteral("543"));
    QCOMPARE(readini(kSettings, QStringLiteral("formheight")), QStringLiteral("654"));
    QCOMPARE(readini(kSettings, QStringLiteral("formleft")), QStringLiteral("21"));
    QCOMPARE(readini(kSettings, QStringLiteral("formtop")), QStringLiteral("32"));
    QFile file(AppPaths::configFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.indexOf("formwidth") < text.indexOf("formheight"));
    QVERIFY(text.indexOf("formheight") < text.indexOf("formleft"));
    QVERIFY(text.indexOf("formleft") < text.indexOf("formtop"));
}

void TestMainWindow::toolbarOpensFreshDialogs()
{
    const auto form = create();
    const auto openedModally = [](auto &global) {
        QTimer::singleShot(0, [&global] {
            QVERIFY(global && global->isVisible() && global->isModal());
            QCOMPARE(global->parentWidget(), Form_Main);
            global->reject();
        });
    };
    Form_Main = form.get();
    openedModally(Form_config);
    form->SpeedButton4->click();
    QVERIFY(!Form_config);
    openedModally(Form_about);
    form->btnAbout->click();
    QVERIFY(!Form_about);

    FormLog = new TFormLog(form.get());
    QTimer::singleShot(0, FormLog, [] {
        QVERIFY(FormLog->isVisible());
        FormLog->hide();
    });
    form->SpeedButton3->click();
    QVERIFY(!FormLog->isVisible());
    FormLog = nullptr;
    Form_Main = nullptr;
}

void TestMainWindow::captureButtonOnRequest_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("showCapture"); // null: no such key
    QTest::addColumn<QStringList>("buttons");
    const QStringList local{"参数设置", "切换员工", "查看日志", "关于我们"};
    const QStringList cloud{"参数设置", "查看日志", "关于我们"};
    for (const QString &mode : {QStringLiteral("LOCAL"), QStringLiteral("YUN_MODE")}) {
        const bool isLocal = mode == QLatin1String("LOCAL");
        const QStringList plain = isLocal ? local : cloud;
        QTest::addRow("%s, key absent", qPrintable(mode)) << mode << QString() << plain;
        QTest::addRow("%s, 1", qPrintable(mode)) << mode << "1" << (isLocal ? QStringList{"截屏"} + local : cloud);
        QTest::addRow("%s, 0", qPrintable(mode)) << mode << "0" << plain;
        QTest::addRow("%s, yes", qPrintable(mode)) << mode << "yes" << plain;
    }
}

void TestMainWindow::captureButtonOnRequest()
{
    QFETCH(QString, mode);
    QFETCH(QString, showCapture);
    QFETCH(QStringList, buttons);
    writeini(kSettings, QStringLiteral("runMode"), mode);
    if (!showCapture.isNull())
        writeini(kSettings, QStringLiteral("showCapture"), showCapture);
    const auto form = create();
    QCOMPARE(visibleButtons(*form), buttons);
    QCOMPARE(form->btnCapture->text(), QStringLiteral("截屏"));
    if (!form->btnCapture->isHidden())
        QCOMPARE(form->btnCapture->x(), 0); // first in the toolbar
    QCOMPARE(form->size().width(), mode == QLatin1String("LOCAL") ? 460 : 672);
}

void TestMainWindow::connectionIndicatorAtTheRightEnd()
{
    // The data module of the program, polling a cloud server of the test's
    // own; the clock is the test's.
    writeini(kSettings, QStringLiteral("runMode"), QStringLiteral("LOCAL"));
    writeini(kSettings, QStringLiteral("showCapture"), QStringLiteral("1")); // the fullest toolbar
    HttpPeer peer(QHostAddress(QStringLiteral("127.0.7.21")));
    QVERIFY(peer.listen());
    TDM dm;
    DM = &dm;
    const auto forget = qScopeGuard([] { DM = nullptr; });
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    qint64 now = t0;
    dm.setClock([&now] { return now; });
    const auto form = create();
    auto *indicator = form->Panel1->findChild<ConnectionIndicator *>();
    QVERIFY(indicator);
    QVERIFY(indicator->isHidden()); // before the login: nothing
    QVERIFY(indicator->text().isEmpty());
    const QStringList buttons = visibleButtons(*form);
    const QRect about = form->btnAbout->geometry();

    runMode = QStringLiteral("YUN_MODE");
    ghttpSchema = QStringLiteral("http://");
    globalDomain = QStringLiteral("127.0.7.21");
    dm.startServer();
    dm.fetchNotifyHeart->stop(); // the test ticks
    QVERIFY(indicator->isVisibleTo(form.get()));
    QCOMPARE(indicator->text(), QStringLiteral("正在连接"));
    form->Panel1->layout()->activate();
    QCOMPARE(visibleButtons(*form), buttons); // the buttons keep their places
    QCOMPARE(form->btnAbout->geometry(), about);
    QCOMPARE(indicator->geometry().right(), form->Panel1->width() - 1);
    QVERIFY(indicator->x() > about.right());
    QCOMPARE(form->width(), 460); // it never widens the window

    peer.onRequest = [](QTcpSocket *socket, const QByteArray &) { socket->write(HttpPeer::answer(R"({"status":1})")); };
    now = t0 + 1000;
    dm.fetchNotifyHeartTimer();
    QTRY_COMPARE(indicator->text(), QStringLiteral("已连接"));
    const QString contact = QDateTime::fromMSecsSinceEpoch(t0 + 1000).toString("yyyy-MM-dd hh:mm:ss");
    QVERIFY2(indicator->toolTipText().contains(QStringLiteral("服务器：127.0.7.21:80")), qPrintable(indicator->toolTipText()));
    QVERIFY2(indicator->toolTipText().contains(QStringLiteral("最后联系：") + contact), qPrintable(indicator->toolTipText()));

    // Silent for longer than the poll loop allows: lost, with the moment.
    peer.onRequest = nullptr;
    now = t0 + 72000;
    dm.fetchNotifyHeartTimer();
    const QDateTime lost = QDateTime::fromMSecsSinceEpoch(now);
    const bool today = lost.date() == QDate::currentDate();
    QCOMPARE(indicator->text(), QStringLiteral("连接中断 ") + lost.toString(today ? "hh:mm:ss" : "MM-dd hh:mm"));
    QVERIFY(indicator->toolTipText().contains(QStringLiteral("最后联系：") + contact));
    form->Panel1->layout()->activate();
    QCOMPARE(form->btnAbout->geometry(), about);
    QCOMPARE(form->width(), 460);
}

void TestMainWindow::loginGivingUpLeavesNoBrowser()
{
    writeini(kSettings, QStringLiteral("serverAddress"), QString::fromLatin1(server.base()));
    writeini(kSettings, QStringLiteral("httpSchema"), QStringLiteral("http://"));
    writeini(kLogin, QStringLiteral("用户"), QStringLiteral("staff"));
    writeini(kLogin, QStringLiteral("自动模式"), QStringLiteral("1"));
    server.setJson("/index.php", R"({"success":false})");

    const auto form = create();
    Form_login = new TForm_login(*form, form.get());
    // The login runs modally inside the first showing; its timer is driven
    // from within that loop instead of being waited for.
    QTimer::singleShot(0, Form_login, [] {
        for (int attempt = 0; attempt < 5 && Form_login->isVisible(); ++attempt)
            Form_login->Timer1Timer();
    });
    form->show();
    QVERIFY(form->isVisible());
    QVERIFY(!Form_login->isVisible());
    QCOMPARE(Form_login->tryAutoLoginTime, 5);
    QVERIFY(queueStaffId.isEmpty());
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(identityHardware.size(), 8);
    QCOMPARE(clientIdentity, ipAddress + u'-' + identityHardware);
    QVERIFY(boxes.isEmpty());
    form->hide();
    Form_login = nullptr;
}

void TestMainWindow::localLoginHandsOverToTheMainWindow()
{
    writeini(kSettings, QStringLiteral("runMode"), QStringLiteral("LOCAL"));
    writeini(kSettings, QStringLiteral("serverPort"), QString::number(server.port()));
    writeini(kLogin, QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    writeini(kLogin, QStringLiteral("windowCode"), QStringLiteral("W01"));
    writeini(kLogin, QStringLiteral("windowName"), QStringLiteral("柜台一"));
    writeini(kLogin, QStringLiteral("自动模式"), QStringLiteral("1"));
    server.setJson("/login/loginByWindow.do", R"({"status":true})");

    const auto form = create();
    Form_login = new TForm_login(*form, form.get());
    QTimer::singleShot(0, Form_login, [] { Form_login->Timer1Timer(); });
    form->show();
    QVERIFY(!Form_login->isVisible());
    QVERIFY(Form_login->Tclose);
    QCOMPARE(queueStaffId, QStringLiteral("1"));
    QCOMPARE(globalDomain, QStringLiteral("127.0.0.1"));
    QCOMPARE(gwindowCode, QStringLiteral("W01"));
    QCOMPARE(clientIdentity, ipAddress + u'-' + identityHardware);
    form->hide();
    Form_login = nullptr;
}

void TestMainWindow::cancelledStartNeverShowsTheMainWindow()
{
    const auto form = create();
    Form_login = new TForm_login(*form, form.get());
    QTimer::singleShot(0, Form_login, [] { Form_login->sBitBtn2Click(); });
    form->show();
    QVERIFY(!Form_login->isVisible() && !Form_login->Tclose);
    QVERIFY(queueStaffId.isEmpty());
    QVERIFY(form->windowHandle());
    QVERIFY(!form->windowHandle()->isVisible()); // not even for the moment before the loop ends
    QVERIFY(!form->Timer1->isActive());
    form->hide();
    Form_login = nullptr;
}

int main(int argc, char *argv[])
{
    StartUp::prepareWebEngine(nullptr); // as the program does, before its application object
    TApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main_window.moc"
