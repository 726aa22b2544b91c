// The main window's creation, toolbar, geometry and first showing with the
// login in front of it.
#include "../connection/Peers.h"
#include "Places.h"

#include "AppPaths.h"
#include "Config.h"
#include "ConnectionIndicator.h"
#include "Ini.h"
#include "LinkProbe.h"
#include "Log.h"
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
#include "TfrmCapture.h"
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
#include <unistd.h>

namespace {

// Captions of the toolbar's buttons from left to right, with "<gap>" after any button that doesn't
// start where the one before it ended. One comparison with a plain list thus checks visibility,
// order and spacing. The positions are valid only once the panel's layout has been activated, as
// create() does.
QStringList visibleButtons(const TForm_Main &form)
{
    QList<QToolButton *> buttons;
    // isVisibleTo() tells whether a button would show if the panel did, so this also works on a
    // form that was never shown.
    for (QToolButton *button : form.Panel1->findChildren<QToolButton *>())
        if (button->isVisibleTo(form.Panel1))
            buttons.append(button);
    // findChildren() follows the object tree, not the screen, so the buttons are sorted by
    // position.
    std::sort(buttons.begin(), buttons.end(),
              [](const QToolButton *a, const QToolButton *b) { return a->x() < b->x(); });
    QStringList captions;
    int right = 0;
    for (const QToolButton *button : buttons) {
        captions.append(button->text());
        if (button->x() != right) // buttons stand edge to edge from the left
            captions.append(QStringLiteral("<gap>"));
        // QRect::right() is the last pixel inside: a button at 0 that is 80 wide ends at 79, and
        // its neighbour must start at 80.
        right = button->geometry().right() + 1;
    }
    return captions;
}

QRect primaryScreen()
{
    return QGuiApplication::primaryScreen()->geometry();
}

} // namespace

// The server, the data directory, the recorded boxes and the session are shared by all tests, and
// init() clears the settings, boxes and session values between them. A test writes its settings
// first and then calls create(), because the form takes them up while it is built.
class TestMainWindow : public QObject {
    Q_OBJECT

    TestHttpServer server;
    // Serves as XDG_DATA_HOME for the whole run, which keeps the tests out of the user's own data;
    // it is deleted with the test object.
    QTemporaryDir dataHome;
    // Filled by the observer set in initTestCase(), in the order the boxes are raised. Tests that
    // provoke several boxes clear it in between.
    QList<MessageBoxes::Shown> boxes;
    Session m_session;

    // Builds a form without showing it. Layouts are normally computed on the first show, so both
    // are activated by hand; otherwise the geometry checks would read positions not yet assigned.
    // Without a data module the form gets a null pointer.
    std::unique_ptr<TForm_Main> create(TDM *dataModule = nullptr)
    {
        auto form = std::make_unique<TForm_Main>(m_session, dataModule);
        form->layout()->activate();
        form->Panel1->layout()->activate();
        return form;
    }

    // The data module behind the capture button, publishing to `server`.
    struct Publishing {
        // Points the session at the test's server. Tests declare this object before their form, so
        // that the data module is destroyed after the form that uses it.
        Publishing(const TestHttpServer &server, Session &session) : dm(session)
        {
            // The publishing requests carry no port of their own.
            session.setGlobalDomain(QString::fromLatin1(server.base()));
            // Comes back as windowCode=12 in the address of the publishing requests.
            session.setGwindowCode(QStringLiteral("12"));
        }
        TDM dm;
    };

private slots:
    void initTestCase();
    void init();

    void cloudModeByDefault();
    void localMode();
    void explicitCloudModeReadsThePort();
    void storedGeometryIsApplied();
    void geometryIsRecordedInOrder();
    void toolbarOpensFreshDialogs();
    void captureTellsWhatThePublishingServerSaid_data();
    void captureTellsWhatThePublishingServerSaid();
    void failedPublishingRequests();
    void overlayFailureIsShown();
    void captureButtonOnRequest_data();
    void captureButtonOnRequest();
    void connectionIndicatorAtTheRightEnd();
    void loginGivingUpLeavesNoBrowser();
    void localLoginHandsOverToTheMainWindow();
    void singleInstanceLockHolds_data();
    void singleInstanceLockHolds();
    // Last: a cancelled start tells the application to quit, after which no
    // event loop of this process runs again.
    void cancelledStartNeverShowsTheMainWindow();
};

void TestMainWindow::initTestCase()
{
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    // Has to follow the change of the environment, so that the directories are worked out again
    // from the new value.
    Places::forget();
    // The observer writes into a member, so tests can examine a box right after the call that
    // raised it.
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { boxes.append(box); });
    m_session.setProductName(QStringLiteral("Orvane"));
}

// Runs before every test function and every data row.
void TestMainWindow::init()
{
    QFile::remove(AppPaths::configFile());
    // Removed so that cloudModeByDefault() can show that creating the form makes this directory.
    QDir(Places::current().captureDir()).removeRecursively();
    boxes.clear();
    // Goes through the setters by member pointer and gives each a null string. A session value
    // missing from this list would leak into the next test; the product name is left out because
    // initTestCase() sets it once for the whole run.
    for (const auto clear : {&Session::setRunMode, &Session::setGserverPort, &Session::setGhttpSchema,
                             &Session::setGlobalDomain, &Session::setGwindowCode, &Session::setQueueToken,
                             &Session::setQueueStaffId, &Session::setIdentityHardware, &Session::setClientIdentity})
        (m_session.*clear)(QString());
}

// With no settings at all the mode is cloud and the port stays empty, unlike local mode, which
// falls back to port 80.
void TestMainWindow::cloudModeByDefault()
{
    const auto form = create();
    QCOMPARE(m_session.runMode(), QStringLiteral("YUN_MODE"));
    QVERIFY(m_session.gserverPort().isEmpty());
    QCOMPARE(Session::sysVersion(), QStringLiteral("20210202"));
    QCOMPARE(m_session.ipAddress(), firstLocalIPv4());
    QVERIFY(QFileInfo(Places::current().captureDir()).isDir());
    QCOMPARE(form->windowTitle(), QStringLiteral("Form_Main"));
    QCOMPARE(visibleButtons(*form), (QStringList{"参数设置", "查看日志", "关于我们"}));
    QVERIFY(form->btnCapture->isHidden());
    QCOMPARE(form->btnCapture->text(), QStringLiteral("截屏"));
    QCOMPARE(form->SpeedButton4->size(), QSize(80, 23));
    QVERIFY(form->SpeedButton4->autoRaise());
    QCOMPARE(form->Panel1->height(), 25);
    // Timer1 has its interval but doesn't run yet. The tests of a failed and of a cancelled login
    // check that it is still idle afterwards.
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 300);

    // The height follows the screen: 1040 on one that is 1080 high.
    QCOMPARE(form->size(), QSize(672, primaryScreen().height() - 40));
    QCOMPARE(form->geometry().center(), primaryScreen().center());
    // Toolbar and browser area stop 10 px short of the right edge.
    QCOMPARE(form->Panel1->geometry(), QRect(0, 0, form->width() - 10, 25));
    // The browser area begins below the 25 px toolbar and reaches the bottom edge; the margin is
    // on the right.
    QCOMPARE(form->CEFWindowParent1->geometry(), QRect(0, 25, form->width() - 10, form->height() - 25));
}

void TestMainWindow::localMode()
{
    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("LOCAL"));
    const auto form = create();
    QCOMPARE(m_session.runMode(), QStringLiteral("LOCAL"));
    QCOMPARE(m_session.gserverPort(), QStringLiteral("80"));
    QCOMPARE(visibleButtons(*form), (QStringList{"参数设置", "切换员工", "查看日志", "关于我们"}));
    QCOMPARE(form->size(), QSize(460, 500));
    QCOMPARE(form->geometry().center(), primaryScreen().center());
}

// A port is read in cloud mode when the mode itself is in the settings. In cloudModeByDefault(),
// where neither is stored, the port stays empty.
void TestMainWindow::explicitCloudModeReadsThePort()
{
    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("YUN_MODE"));
    writeini(Config::kSettingsSection, Config::kServerPort, QStringLiteral("8080"));
    const auto form = create();
    QVERIFY(m_session.isCloudMode());
    QCOMPARE(m_session.gserverPort(), QStringLiteral("8080"));
    QVERIFY(form->changeStaff->isHidden());
}

void TestMainWindow::storedGeometryIsApplied()
{
    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("LOCAL"));
    writeini(Config::kSettingsSection, Config::kFormWidth, QStringLiteral("530"));
    writeini(Config::kSettingsSection, Config::kFormHeight, QStringLiteral("410"));
    writeini(Config::kSettingsSection, Config::kFormLeft, QStringLiteral("40"));
    writeini(Config::kSettingsSection, Config::kFormTop, QStringLiteral("30"));
    {
        // The form is never shown, so no window manager has added a frame and the frame geometry
        // equals the stored numbers.
        const auto form = create();
        QCOMPARE(form->frameGeometry(), QRect(40, 30, 530, 410));
    }
    // Only left changes; the other three values still come from the file. The size is kept, while
    // the lost position leads to centring.
    writeini(Config::kSettingsSection, Config::kFormLeft, QStringLiteral("9000")); // that monitor is gone
    const auto form = create();
    QCOMPARE(form->size(), QSize(530, 410));
    QCOMPARE(form->geometry().center(), primaryScreen().center());
}

void TestMainWindow::geometryIsRecordedInOrder()
{
    const auto form = create();
    form->setGeometry(21, 32, 543, 654);
    form->recordFormSize();
    QCOMPARE(readini(Config::kSettingsSection, Config::kFormWidth), QStringLiteral("543"));
    QCOMPARE(readini(Config::kSettingsSection, Config::kFormHeight), QStringLiteral("654"));
    QCOMPARE(readini(Config::kSettingsSection, Config::kFormLeft), QStringLiteral("21"));
    QCOMPARE(readini(Config::kSettingsSection, Config::kFormTop), QStringLiteral("32"));
    QFile file(AppPaths::configFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reading single keys can't show their order, so the raw text is searched: a smaller offset
    // means an earlier entry.
    const QByteArray text = file.readAll();
    QVERIFY(text.indexOf("formwidth") < text.indexOf("formheight"));
    QVERIFY(text.indexOf("formheight") < text.indexOf("formleft"));
    QVERIFY(text.indexOf("formleft") < text.indexOf("formtop"));
}

void TestMainWindow::toolbarOpensFreshDialogs()
{
    const auto form = create();
    TForm_Main *const Form_Main = form.get();
    // Takes the form's dialog member by reference because it is still empty here: the dialog is
    // created inside click(). The zero timer fires in the dialog's own event loop, checks it and
    // rejects it, which lets click() return. It must therefore be called before the click.
    const auto openedModally = [Form_Main](auto &open) {
        QTimer::singleShot(0, [Form_Main, &open] {
            QVERIFY(open && open->isVisible() && open->isModal());
            QCOMPARE(open->parentWidget(), Form_Main);
            open->reject();
        });
    };
    openedModally(form->Form_config);
    form->SpeedButton4->click();
    // The member is empty again after closing, so the next click makes a new dialog.
    QVERIFY(!form->Form_config);
    openedModally(form->Form_about);
    form->btnAbout->click();
    QVERIFY(!form->Form_about);

    // Unlike the two dialogs, the log viewer is made outside and handed to the form, which shows
    // this one object and keeps it.
    auto *FormLog = new TFormLog(form.get());
    form->setLogViewer(FormLog);
    // Hiding the viewer ends the loop that click() runs in; the timer has to be set before the
    // click.
    QTimer::singleShot(0, FormLog, [FormLog] {
        QVERIFY(FormLog->isVisible());
        FormLog->hide();
    });
    form->SpeedButton3->click();
    QVERIFY(!FormLog->isVisible());
}

// "told" lists the texts of the boxes expected for one answer. An empty list means no box, whereas
// a list with one empty string means a box without text.
void TestMainWindow::captureTellsWhatThePublishingServerSaid_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("carried out") << QByteArray(R"({"status":true,"message":"关闭成功"})") << QStringList{};
    QTest::newRow("refused") << QByteArray(R"({"status":false,"message":"窗口未登录"})") << QStringList{"窗口未登录"};
    // A numeric 0 counts as a refusal just like false, and the missing message becomes an empty
    // text.
    QTest::newRow("refused without message") << QByteArray(R"({"status":0})") << QStringList{""};
    // An answer of nothing but white space is treated as empty and gets a text of its own.
    QTest::newRow("empty answer") << QByteArray(" \r\n") << QStringList{"媒体服务器连接异常！"};
}

void TestMainWindow::captureTellsWhatThePublishingServerSaid()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, told);
    // The server outlives the rows, so requests counted for an earlier row must go first.
    server.clearRequests();
    // Both addresses give the row's answer, so each row tests the withdrawal and the announcement
    // alike.
    server.setJson("/callManager/closeCapture.do", body);
    server.setJson("/callManager/showCapture.do", body);
    Publishing publishing(server, m_session);
    const auto form = create(&publishing.dm);
    // Declared after the form and so run before its destruction, also when a check fails and
    // returns early. If no overlay was opened, deleting null does nothing.
    const auto closeOverlay = qScopeGuard([&form] { delete form->frmCapture; });
    // Throws away the lines logged so far, so that shown() sees what this row causes.
    AppLog::takeOver([](const QStringList &) {});
    // Under the text, the address asked and what it answered, as logged.
    const auto shown = [this] {
        // Returns the texts of the boxes raised since the last call and empties both boxes and
        // log. A box with the wrong title, icon or detail adds a marker to the list, so comparing
        // with "told" checks these as well.
        QStringList texts, logged;
        AppLog::takeOver([&logged](const QStringList &pending) { logged = pending; });
        for (const MessageBoxes::Shown &box : std::as_const(boxes)) {
            if (box.title != QStringLiteral("提示") || box.icon != QMessageBox::Information)
                texts << QStringLiteral("<not an information box>");
            const QString asked = QStringLiteral("：http://") + m_session.globalDomain() + QStringLiteral("/callManager/");
            // The detail has to name the address asked, match a whole logged line, and say either
            // that the answer was empty or what the server sent.
            if (!box.detail.contains(asked) || !logged.contains(box.detail)
                || !(box.detail.contains(QStringLiteral("应答为空")) || box.detail.contains(QStringLiteral("服务器应答 {"))))
                texts << QStringLiteral("<detail \"%1\" not as logged: %2>").arg(box.detail, logged.join(u'|'));
            texts << box.text;
        }
        boxes.clear();
        return texts;
    };

    // The withdrawal comes first; the overlay opens whatever the server said.
    form->btnCapture->click();
    // The request is finished when click() returns, so there is no waiting here.
    QCOMPARE(server.requestsTo("/callManager/closeCapture.do").size(), 1);
    QCOMPARE(shown(), told);
    QVERIFY(form->frmCapture);
    // The overlay's published picture is announced by the main window.
    emit form->frmCapture->published(QStringLiteral("01123045.jpg"));
    const QList<TestHttpServer::Request> announced = server.requestsTo("/callManager/showCapture.do");
    QCOMPARE(announced.size(), 1);
    // The picture's address is put together from the session's own IP address, the fixed port
    // 10095 and the file name in the signal.
    QCOMPARE(announced[0].formValue("imgUrl"), "http://" + m_session.ipAddress() + ":10095/capture/01123045.jpg");
    // shown() cleared the boxes of the withdrawal, so this covers the announcement alone.
    QCOMPARE(shown(), told);
}

void TestMainWindow::failedPublishingRequests()
{
    // The body claims success while the HTTP status is 500: the status decides, and the request
    // counts as failed.
    server.setReply("/callManager/closeCapture.do", {500, R"({"status":true})"});
    server.setReply("/callManager/showCapture.do", {500, R"({"status":true})"});
    Publishing publishing(server, m_session);
    const auto form = create(&publishing.dm);
    const auto closeOverlay = qScopeGuard([&form] { delete form->frmCapture; });
    // Returns the pending log lines and removes them, so each call covers the time since the one
    // before.
    const auto takeLog = [] {
        QStringList lines;
        AppLog::takeOver([&lines](const QStringList &pending) { lines = pending; });
        return lines;
    };
    takeLog();

    // A failed withdrawal is logged, and no overlay opens.
    form->btnCapture->click();
    QVERIFY(!form->frmCapture);
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    // The fixed prefix is seven characters long; anything beyond it is the error's own message,
    // which must not be missing.
    QVERIFY2(log[0].startsWith(QStringLiteral("消息处理异常！")) && log[0].size() > 7, qPrintable(log[0]));
    QVERIFY(boxes.isEmpty());

    // A failed announcement is shown, with the error's message.
    server.setJson("/callManager/closeCapture.do", R"({"status":true})");
    form->btnCapture->click();
    QVERIFY(form->frmCapture);
    emit form->frmCapture->published(QStringLiteral("01123045.jpg"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    // mid(7) cuts off that prefix: the box for the failed announcement shows the same message that
    // was logged for the failed withdrawal.
    QCOMPARE(boxes[0].text, log[0].mid(7));

    // Under it the address asked and why, as logged: for an error status,
    // a server that is not there, and a name that does not resolve.
    const QList<std::pair<QString, QString>> failures{
        {m_session.globalDomain(), QStringLiteral("HTTP/1.1 500")},
        {QStringLiteral("127.0.0.1:%1").arg(closedPort()), QStringLiteral("Couldn't connect to server")},
        {QStringLiteral("capture-server.invalid"), QStringLiteral("resolve host")}};
    // The overlay stays open, so the same signal can be sent again for each server. Boxes and log
    // are emptied every round to keep the counts at one.
    for (const auto &[domain, reason] : failures) {
        m_session.setGlobalDomain(domain);
        boxes.clear();
        takeLog();
        emit form->frmCapture->published(QStringLiteral("01123045.jpg"));
        QCOMPARE(boxes.size(), 1);
        const QString detail = boxes[0].detail;
        // The detail starts with the full address asked, contains the reason, and ends with the
        // text of the box.
        QVERIFY2(detail.startsWith(QStringLiteral("发布请求失败：http://") + domain
                                   + QStringLiteral("/callManager/showCapture.do?windowCode=12&imgUrl="))
                     && detail.contains(reason) && detail.endsWith(boxes[0].text),
                 qPrintable(detail));
        // Exactly one line is logged, identical to the detail.
        QCOMPARE(takeLog(), QStringList{detail});
    }
}

// A picture the overlay could not save is shown as the general error
// report, with nothing logged; the overlay stays open.
void TestMainWindow::overlayFailureIsShown()
{
    // No data module is passed, and the capture button still opens the overlay.
    const auto form = create();
    AppLog::takeOver([](const QStringList &) {});
    form->btnCapture->click();
    QVERIFY(form->frmCapture);
    const auto closeOverlay = qScopeGuard([&form] { delete form->frmCapture; });
    emit form->frmCapture->errorMessage(ErrorMessage::error(QStringLiteral("无法保存图片")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].text, QStringLiteral("无法保存图片"));
    QVERIFY(boxes[0].detail.isEmpty());
    QStringList logged;
    AppLog::takeOver([&logged](const QStringList &pending) { logged = pending; });
    QVERIFY(logged.isEmpty());
}

// Crosses both modes with four values of the setting. The button appears in one combination, LOCAL
// with "1"; cloud mode ignores the setting, and "yes" doesn't count as 1.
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
    writeini(Config::kSettingsSection, Config::kRunMode, mode);
    // A null string leaves the key out of the file, which is a different case from writing an
    // empty value.
    if (!showCapture.isNull())
        writeini(Config::kSettingsSection, Config::kShowCapture, showCapture);
    const auto form = create();
    QCOMPARE(visibleButtons(*form), buttons);
    QCOMPARE(form->btnCapture->text(), QStringLiteral("截屏"));
    if (!form->btnCapture->isHidden())
        QCOMPARE(form->btnCapture->x(), 0); // first in the toolbar
    // The additional button doesn't change the window's width.
    QCOMPARE(form->size().width(), mode == QLatin1String("LOCAL") ? 460 : 672);
}

void TestMainWindow::connectionIndicatorAtTheRightEnd()
{
    // The data module of the program, polling a cloud server of the test's
    // own; the clock is the test's.
    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("LOCAL"));
    writeini(Config::kSettingsSection, Config::kShowCapture, QStringLiteral("1")); // the fullest toolbar
    // The test's server has a loopback address of its own; the tooltip checked below names it with
    // port 80.
    HttpPeer peer(QHostAddress(QStringLiteral("127.0.7.21")));
    QVERIFY(peer.listen());
    TDM dm(m_session);
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    qint64 now = t0;
    // The data module reads the time from this variable, so assigning to "now" moves its clock
    // without any waiting.
    dm.setClock([&now] { return now; });
    const auto form = create(&dm);
    auto *indicator = form->Panel1->findChild<ConnectionIndicator *>();
    QVERIFY(indicator);
    QVERIFY(indicator->isHidden()); // before the login: nothing
    QVERIFY(indicator->text().isEmpty());
    // Recorded while the indicator is still hidden, to compare with once it has appeared.
    const QStringList buttons = visibleButtons(*form);
    const QRect about = form->btnAbout->geometry();

    // Switched after the form was built, so the toolbar keeps its local buttons while the data
    // module polls as in cloud mode.
    m_session.setRunMode(QStringLiteral("YUN_MODE"));
    m_session.setGhttpSchema(QStringLiteral("http://"));
    m_session.setGlobalDomain(QStringLiteral("127.0.7.21"));
    dm.startServer();
    // With the timer stopped, polls happen only where the test calls fetchNotifyHeartTimer(), at
    // the time it has set.
    LinkProbe::fetchNotifyHeart(dm)->stop(); // the test ticks
    QVERIFY(indicator->isVisibleTo(form.get()));
    QCOMPARE(indicator->text(), QStringLiteral("正在连接"));
    // The form is not shown, so the layout has to be activated again before the indicator's
    // position can be read.
    form->Panel1->layout()->activate();
    QCOMPARE(visibleButtons(*form), buttons); // the buttons keep their places
    QCOMPARE(form->btnAbout->geometry(), about);
    // right() is the last pixel inside, hence the panel's width minus 1.
    QCOMPARE(indicator->geometry().right(), form->Panel1->width() - 1);
    QVERIFY(indicator->x() > about.right());
    QCOMPARE(form->width(), 460); // it never widens the window

    peer.onRequest = [](QTcpSocket *socket, const QByteArray &) { socket->write(HttpPeer::answer(R"({"status":1})")); };
    // The clock is moved before the tick, so the answer is recorded as contact at t0 + 1000, the
    // moment the tooltip must give.
    now = t0 + 1000;
    dm.fetchNotifyHeartTimer();
    QTRY_COMPARE(indicator->text(), QStringLiteral("已连接"));
    const QString contact = QDateTime::fromMSecsSinceEpoch(t0 + 1000).toString("yyyy-MM-dd hh:mm:ss");
    QVERIFY2(indicator->toolTipText().contains(QStringLiteral("服务器：127.0.7.21:80")), qPrintable(indicator->toolTipText()));
    QVERIFY2(indicator->toolTipText().contains(QStringLiteral("最后联系：") + contact), qPrintable(indicator->toolTipText()));

    // Silent for longer than the poll loop allows: lost, with the moment.
    peer.onRequest = nullptr;
    // 72000 - 1000 makes 71 s since the last answer; one tick at that time reports the loss.
    now = t0 + 72000;
    dm.fetchNotifyHeartTimer();
    const QDateTime lost = QDateTime::fromMSecsSinceEpoch(now);
    // The date appears when the loss isn't on the current day. A test started at 23:59:30 puts it
    // at 00:00:42 of the next day, and the text then has month and day.
    const bool today = lost.date() == QDate::currentDate();
    QCOMPARE(indicator->text(), QStringLiteral("连接中断 ") + lost.toString(today ? "hh:mm:ss" : "MM-dd hh:mm"));
    QVERIFY(indicator->toolTipText().contains(QStringLiteral("最后联系：") + contact));
    form->Panel1->layout()->activate();
    QCOMPARE(form->btnAbout->geometry(), about);
    QCOMPARE(form->width(), 460);
}

// No run mode is stored, so this is the cloud login. The server refuses every attempt, and the
// login closes after the fifth.
void TestMainWindow::loginGivingUpLeavesNoBrowser()
{
    writeini(Config::kSettingsSection, Config::kServerAddress, QString::fromLatin1(server.base()));
    writeini(Config::kSettingsSection, Config::kHttpSchema, QStringLiteral("http://"));
    Config::setUser(QStringLiteral("staff"));
    Config::setAutoLogin(true);
    server.setJson("/index.php", R"({"success":false})");

    const auto form = create();
    auto *Form_login = new TForm_login(m_session, *form, form.get());
    form->setLoginWindow(Form_login);
    // The login runs modally inside the first showing; its timer is driven
    // from within that loop instead of being waited for.
    QTimer::singleShot(0, Form_login, [Form_login] {
        // Stops early if the login window closes before five attempts; the count checked below
        // must then differ.
        for (int attempt = 0; attempt < 5 && Form_login->isVisible(); ++attempt)
            Form_login->Timer1Timer();
    });
    // Returns only when the modal login has ended, so the timer above has to be set first.
    form->show();
    QVERIFY(form->isVisible());
    QVERIFY(!Form_login->isVisible());
    QCOMPARE(Form_login->tryAutoLoginTime, 5);
    QVERIFY(m_session.queueStaffId().isEmpty());
    QVERIFY(!form->Timer1->isActive());
    // The client identity is filled in even though nobody logged in.
    QCOMPARE(m_session.identityHardware().size(), 8);
    QCOMPARE(m_session.clientIdentity(), m_session.ipAddress() + u'-' + m_session.identityHardware());
    QVERIFY(boxes.isEmpty());
    form->hide();
}

// One accepted attempt ends the login, and the session then holds the staff id "1", the address
// without its port, and the window code from the settings.
void TestMainWindow::localLoginHandsOverToTheMainWindow()
{
    writeini(Config::kSettingsSection, Config::kRunMode, QStringLiteral("LOCAL"));
    writeini(Config::kSettingsSection, Config::kServerPort, QString::number(server.port()));
    Config::setLoginAddress(QStringLiteral("127.0.0.1"));
    Config::setWindowCode(QStringLiteral("W01"));
    Config::setWindowName(QStringLiteral("柜台一"));
    Config::setAutoLogin(true);
    server.setJson("/login/loginByWindow.do", R"({"status":true})");

    const auto form = create();
    auto *Form_login = new TForm_login(m_session, *form, form.get());
    form->setLoginWindow(Form_login);
    QTimer::singleShot(0, Form_login, [Form_login] { Form_login->Timer1Timer(); });
    form->show();
    QVERIFY(!Form_login->isVisible());
    // Tclose tells the two ways out apart: true here after a login, false in
    // cancelledStartNeverShowsTheMainWindow().
    QVERIFY(Form_login->Tclose);
    QCOMPARE(m_session.queueStaffId(), QStringLiteral("1"));
    QCOMPARE(m_session.globalDomain(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_session.gwindowCode(), QStringLiteral("W01"));
    QCOMPARE(m_session.clientIdentity(), m_session.ipAddress() + u'-' + m_session.identityHardware());
    form->hide();
}

void TestMainWindow::cancelledStartNeverShowsTheMainWindow()
{
    const auto form = create();
    auto *Form_login = new TForm_login(m_session, *form, form.get());
    form->setLoginWindow(Form_login);
    // The cancel button is pressed from inside the login's modal loop, which show() starts.
    QTimer::singleShot(0, Form_login, [Form_login] { Form_login->sBitBtn2Click(); });
    form->show();
    QVERIFY(!Form_login->isVisible() && !Form_login->Tclose);
    QVERIFY(m_session.queueStaffId().isEmpty());
    // The native window was created, so the next check looks at a real window that stayed hidden.
    QVERIFY(form->windowHandle());
    QVERIFY(!form->windowHandle()->isVisible()); // not even for the moment before the loop ends
    QVERIFY(!form->Timer1->isActive());
    form->hide();
}

// Whatever the session's runtime directory is like, a second lock of the
// same name is refused while the first is held, and the lock file lies in a
// directory only this user may enter.
void TestMainWindow::singleInstanceLockHolds_data()
{
    QTest::addColumn<QString>("runtime"); // what XDG_RUNTIME_DIR names
    QTest::addColumn<bool>("usesRuntime");
    QTest::newRow("private runtime directory") << "private" << true;
    // A path that doesn't exist yet is still used: the directory is created, and must come out
    // with owner-only permissions.
    QTest::newRow("set but missing") << "missing" << true;
    QTest::newRow("unset") << "unset" << false;
    QTest::newRow("another account's") << "other" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("relative") << "relative" << false;
}

void TestMainWindow::singleInstanceLockHolds()
{
    QFETCH(QString, runtime);
    QFETCH(bool, usesRuntime);
    // Two separate directories, so the place of the lock file tells which one was chosen.
    QTemporaryDir logon;
    QTemporaryDir tmp;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
    // Runs on an early return as well, and before the temporary directories are deleted. Otherwise
    // later tests would go on using paths that no longer exist.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTmp);
        Places::forget();
    });
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QString runtimeDir = logon.filePath(QStringLiteral("run"));
    if (runtime == "private") {
        QVERIFY(QDir().mkdir(runtimeDir));
        QVERIFY(QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else if (runtime == "other") {
        QVERIFY(QDir().mkdir(runtimeDir));
        // Giving a directory to another account needs root rights, so this row can pass only in a
        // run as root.
        QVERIFY(::chown(QFile::encodeName(runtimeDir).constData(), 65534, 65534) == 0);
    } else if (runtime == "file") {
        QFile file(runtimeDir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (runtime == "relative") {
        runtimeDir = QStringLiteral("run");
    }
    if (runtime == "unset")
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
    // Needed after the changes to the environment and before the first lock, which would otherwise
    // use remembered directories.
    Places::forget();

    {
        // The block ends the life of both locks, so that the last lock of this test finds the name
        // free.
        const StartUp::SingleInstanceLock first(QStringLiteral("Kestrune"));
        QVERIFY(first.acquired());
        QVERIFY(!first.heldElsewhere());
        const StartUp::SingleInstanceLock second(QStringLiteral("Kestrune"));
        // The second lock is refused although the same process holds the first, and it reports a
        // holder rather than some other failure.
        QVERIFY(second.heldElsewhere());
        QVERIFY(!second.acquired());
    }
    // The fallback is a directory under TMPDIR with the user's id in its name, so accounts sharing
    // the temporary directory don't meet.
    const QString dir = usesRuntime ? runtimeDir : tmp.filePath(QStringLiteral("tellarion-") + QString::number(::geteuid()));
    QVERIFY2(QFileInfo::exists(dir + QStringLiteral("/Kestrune.lock")), qPrintable(dir));
    // Qt reports the current user's rights in addition to the owner's. Those bits are masked out;
    // what remains must be read, write and enter for the owner and nothing for group or others.
    QCOMPARE(QFileInfo(dir).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The lock file was still there after the release, so its mere existence doesn't keep a new
    // lock from being acquired.
    const StartUp::SingleInstanceLock again(QStringLiteral("Kestrune")); // free once the first is gone
    QVERIFY(again.acquired());
}

// Written out instead of using QTEST_MAIN, because the web engine is prepared before the
// application object and that object is a TApplication.
int main(int argc, char *argv[])
{
    PagePanel::setModuleFile(QStringLiteral(TELLARION_PAGE_MODULE));
    StartUp::prepareWebEngine(nullptr); // as the program does, before its application object
    TApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main_window.moc"
