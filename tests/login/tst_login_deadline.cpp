// Login requests against a server that drips its answer, a byte at a time
// and each within the read time-out: the request ends at its deadline and
// the login reports the network error, in the window as in the protocol.
#include "Config.h"
#include "Http.h"
#include "Ini.h"
#include "LoginHost.h"
#include "LoginProtocol.h"
#include "MessageBoxes.h"
#include "Places.h"
#include "Session.h"
#include "TestSupport.h"
#include "TForm_login.h"
#include "ThreadedHttpPeer.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace LoginProtocol;

namespace {

constexpr long kShortDeadlineMs = 800;

// The answer's head at once, then a space of its body every 200 ms for
// three seconds: never a wait of 5 s, never an end before the deadline.
std::unique_ptr<ThreadedHttpPeer> drippingServer()
{
    return std::make_unique<ThreadedHttpPeer>([](const QByteArray &) {
        QList<QByteArray> pieces{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"success\":true,"};
        pieces << QList<QByteArray>(15, " ");
        return ThreadedHttpPeer::Reply(pieces, 200, false);
    });
}

struct RecordingHost : LoginHost {
    QStringList calls;
    void loadWebAfterLogin() override { calls.append(QStringLiteral("loadWebAfterLogin")); }
    void init() override { calls.append(QStringLiteral("init")); }
};

} // namespace

class TestLoginDeadline : public QObject {
    Q_OBJECT

    QTemporaryDir dataHome;
    Session m_session;
    long m_defaultDeadline = 0;
    std::unique_ptr<ThreadedHttpPeer> m_server;
    QStringList m_boxes;

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
        Places::forget();
        MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_boxes.append(box.text); });
        m_session.setProductName(QStringLiteral("Orvane"));
        m_defaultDeadline = Http::defaultDeadlineMs();
    }
    void init()
    {
        Http::setDefaultDeadlineMs(kShortDeadlineMs);
        m_server = drippingServer();
        QVERIFY(m_server->isListening());
        m_boxes.clear();
        takeLog();
    }
    void cleanup()
    {
        m_server.reset();
        Http::setDefaultDeadlineMs(m_defaultDeadline);
    }

    void defaultDeadline();
    void requestsEndAtTheDeadline_data();
    void requestsEndAtTheDeadline();
    void loginWindowShowsTheNetworkError_data();
    void loginWindowShowsTheNetworkError();
};

// Long enough for every read time-out a working server may use, short
// enough that a blocked window comes back.
void TestLoginDeadline::defaultDeadline()
{
    QCOMPARE(m_defaultDeadline, Http::kDeadlineMs);
    QVERIFY(Http::kDeadlineMs > Http::Request{}.readTimeoutMs);
    QCOMPARE(Http::Request{}.deadlineMs, kShortDeadlineMs); // a request takes the default of its moment
}

void TestLoginDeadline::requestsEndAtTheDeadline_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("counter list") << "counters";
    QTest::newRow("local login") << "local";
    QTest::newRow("cloud login") << "cloud";
}

void TestLoginDeadline::requestsEndAtTheDeadline()
{
    QFETCH(QString, request);
    const QString address = QStringLiteral("127.0.0.1");
    const QString port = QString::number(m_server->port());
    Outcome outcome = Outcome::Accepted;
    if (request == QLatin1String("counters")) {
        outcome = fetchCounterList(address, port).outcome;
    } else if (request == QLatin1String("local")) {
        outcome = requestLocalLogin(address, port, QStringLiteral("W01")).outcome;
    } else {
        const CloudCredentials credentials{QStringLiteral("http://"), address + u':' + port, QStringLiteral("u"),
                                           QStringLiteral("p"), {}, {}};
        outcome = requestCloudLogin(credentials).outcome;
    }
    QCOMPARE(outcome, Outcome::NoAnswer);
    QCOMPARE(m_server->requests().size(), 1);
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].startsWith(QStringLiteral("登录请求失败：")) && log[0].contains(QLatin1String("deadline")),
             qPrintable(log[0]));
}

void TestLoginDeadline::loginWindowShowsTheNetworkError_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("by the button") << false;
    QTest::newRow("automatic") << true; // silent, as for every failed automatic attempt
}

void TestLoginDeadline::loginWindowShowsTheNetworkError()
{
    QFETCH(bool, automatic);
    m_session.setRunMode(QString::fromLatin1(kCloudMode));
    writeini(Config::kSettingsSection, Config::kServerAddress, QStringLiteral("127.0.0.1:") + QString::number(m_server->port()));
    writeini(Config::kSettingsSection, Config::kHttpSchema, QStringLiteral("http://"));
    RecordingHost host;
    TForm_login form(m_session, host);
    form.show();
    form.RzEdit_user->setText(QStringLiteral("staff"));
    form.RzEdit_pas->setText(QStringLiteral("secret"));
    if (automatic)
        QVERIFY(!form.execLogin(true));
    else
        form.BitBtn1Click();
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_boxes, automatic ? QStringList{} : QStringList{QStringLiteral("网络连接错误！")});
    const QStringList failures = linesStartingWith(takeLog(), QStringLiteral("登录请求失败："));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].contains(QLatin1String("deadline")), qPrintable(failures[0])); // not the drip's end
    QVERIFY(host.calls.isEmpty());
    QVERIFY(form.isVisible());
    QVERIFY(m_session.queueToken().isEmpty());
}

QTEST_MAIN(TestLoginDeadline)
#include "tst_login_deadline.moc"
