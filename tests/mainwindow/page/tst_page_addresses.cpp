/*
 * Checks the addresses built from a session and the test for the server's origin, without a window
 * or a running server. Qt Test calls init() before each data row, so a row starts from the same
 * session and then overwrites the fields it is about. The addresses are compared as whole strings,
 * which pins the order of the query keys, the encoding and the presence of scheme and port.
 */
#include "PageAddresses.h"
#include "PageBridge.h"
#include "PageHostFixture.h"

// The page's addresses for each run mode, and which origins are the server's.
class TestPageAddresses : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void init() { resetPageSession(m_session, 8080); }

    void pageAddresses_data();
    void pageAddresses();
    void serverOrigin_data();
    void serverOrigin();
};

void TestPageAddresses::pageAddresses_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("windowCode");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("calling");
    QTest::addColumn<QString>("staff");
    QTest::addColumn<QString>("target");
    // The same in all rows: the staff page keeps http and the port even in the cloud row, whose
    // schema is https.
    const QString staff = "http://192.168.1.10:8080/login/staffLoginWindow.do?channel=call&windowCode=";
    // Starts at the domain, without a port; rows with a schema put it in front.
    const QString target = "192.168.1.10/index.php?g=Alone&m=Queue&a=staffIndex4app&token=";
    QTest::newRow("local")
        << "LOCAL" << "" << "03" << "tok123"
        << "http://192.168.1.10:8080/callManager/index.do?windowCode=03&version=20210202"
        << staff + "03" << target + "tok123&loginType=bridge&version=20210202";
    // In this mode the calling page follows the schema, drops port 8080 and carries no window
    // code.
    QTest::newRow("cloud")
        << "YUN_MODE" << "https://" << "03" << "tok123"
        << "https://192.168.1.10/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=20210202"
        << staff + "03" << "https://" + target + "tok123&loginType=bridge&version=20210202";
    // Values that would otherwise end the value, add a key or start a fragment.
    QTest::newRow("values to encode")
        << "LOCAL" << "http://" << QString("A&B #1+%") << QString("a+b/c=&d?张")
        << "http://192.168.1.10:8080/callManager/index.do?windowCode=A%26B+%231%2B%25&version=20210202"
        << staff + "A%26B+%231%2B%25"
        << "http://" + target + "a%2Bb/c=%26d%3F%E5%BC%A0&loginType=bridge&version=20210202";
}

void TestPageAddresses::pageAddresses()
{
    QFETCH(QString, mode);
    QFETCH(QString, schema);
    QFETCH(QString, windowCode);
    QFETCH(QString, token);
    QFETCH(QString, calling);
    QFETCH(QString, staff);
    QFETCH(QString, target);
    m_session.setRunMode(mode);
    m_session.setGhttpSchema(schema);
    m_session.setGlobalDomain("192.168.1.10");
    m_session.setGserverPort("8080");
    // In the row with values to encode, "A&B #1+%" has to become A%26B+%231%2B%25. A space is
    // written as a plus sign, so a real plus must turn into %2B to stay distinct.
    m_session.setGwindowCode(windowCode);
    // The token is encoded as UTF-8, so its last character becomes the three bytes %E5%BC%A0,
    // while the slash stays as it is.
    m_session.setQueueToken(token);
    QCOMPARE(PageAddresses::callingPage(m_session), calling);
    QCOMPARE(PageAddresses::staffLogin(m_session), staff);
    QCOMPARE(PageAddresses::bridgeLoginTarget(m_session), target);
    QCOMPARE(PageBridge::fetchConfigAnswer(kIdentity), R"({"identity":"192.168.1.20-1A2B3C4D"})");
    // 13 characters up to the opening quote of the value, 21 of identity and 2 to close make 36,
    // so there is no room for spaces or a line end.
    QCOMPARE(PageBridge::fetchConfigAnswer(kIdentity).size(), 36);
}

void TestPageAddresses::serverOrigin_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("server");
    QTest::newRow("local calling page") << "LOCAL" << "192.168.1.10" << "http://192.168.1.10:8080" << true;
    // The login target names the domain without a port, so in local mode the schema's default port
    // counts as the server's as well.
    QTest::newRow("local, the server's address on the schema") << "LOCAL" << "192.168.1.10" << "http://192.168.1.10" << true;
    QTest::newRow("local, another port") << "LOCAL" << "192.168.1.10" << "http://192.168.1.10:8081" << false;
    QTest::newRow("local, another scheme") << "LOCAL" << "192.168.1.10" << "https://192.168.1.10:8080" << false;
    QTest::newRow("local, another address") << "LOCAL" << "192.168.1.10" << "http://192.168.1.100:8080" << false;
    QTest::newRow("a name that starts like the server")
        << "LOCAL" << "192.168.1.10" << "http://192.168.1.10.example.org:8080" << false;
    // Read as a URL, "null" is a mere relative path with neither scheme nor host, so it matches no
    // server.
    QTest::newRow("opaque origin") << "LOCAL" << "192.168.1.10" << "null" << false;
    QTest::newRow("cloud") << "YUN_MODE" << "queue.example.cn" << "http://queue.example.cn" << true;
    // Port 80 is what http means when no port is written, so both spellings are one origin.
    QTest::newRow("cloud, default port written out") << "YUN_MODE" << "queue.example.cn" << "http://queue.example.cn:80" << true;
    // Host names do not depend on case, and QUrl puts them in lower case.
    QTest::newRow("cloud, capitals") << "YUN_MODE" << "queue.example.cn" << "http://QUEUE.Example.cn" << true;
    // The cloud domain may bring its own port, which then belongs to the origin.
    QTest::newRow("cloud, with a port") << "YUN_MODE" << "127.0.0.1:8080" << "http://127.0.0.1:8080" << true;
    // The host has to match as a whole; ending in the server's name is not enough.
    QTest::newRow("cloud, a sub-domain") << "YUN_MODE" << "queue.example.cn" << "http://evil.queue.example.cn" << false;
    // An empty domain must match nothing, rather than everything.
    QTest::newRow("cloud, no server") << "YUN_MODE" << "" << "http://queue.example.cn" << false;
}

void TestPageAddresses::serverOrigin()
{
    QFETCH(QString, mode);
    QFETCH(QString, domain);
    QFETCH(QString, origin);
    QFETCH(bool, server);
    m_session.setRunMode(mode);
    m_session.setGlobalDomain(domain);
    // Set for the cloud rows too, where an origin without a port is still the server's: that mode
    // does not use this port.
    m_session.setGserverPort("8080");
    QCOMPARE(PageAddresses::isServerOrigin(m_session, QUrl(origin)), server);
}

QTEST_GUILESS_MAIN(TestPageAddresses)
#include "tst_page_addresses.moc"
