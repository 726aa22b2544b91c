// The login requests against a real loopback server: what is sent, and how
// each answer is read.
#include "LoginProtocol.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "ThreadedHttpPeer.h"
#include "VolumeId.h"

#include <QFile>
#include <QTest>

using namespace LoginProtocol;

// Drives the counter list, local login and cloud login requests over loopback and compares the
// outcome and fields returned with what each reply should mean. A test first stores a reply for a
// path in the shared server, then calls the client function, then reads back the recorded requests
// to check target, query and headers. Three outcomes are kept apart: accepted, refused by an
// answer, and no usable answer. Address building, form encoding and the volume identity are
// checked directly on their return values. Outcome is declared as a metatype so that the data
// tables can carry it as a column.
Q_DECLARE_METATYPE(LoginProtocol::Outcome)

namespace {
// These paths serve both to store a reply and to pick out recorded requests. The lookup goes by
// path alone: a request whose target has a query is still found under its bare path.
const QByteArray kCounters = "/login/fetchAllWindow.do";
const QByteArray kLocalLogin = "/login/loginByWindow.do";
const QByteArray kCloudLogin = "/index.php";
} // namespace

class TestLoginProtocol : public QObject {
    Q_OBJECT

    TestHttpServer server;

    QString port() const { return QString::number(server.port()); }
    // Fills the credentials by position: scheme, domain, user, password, then an empty proxy host
    // and proxy port. The domain carries host and port together, so tests redirect a login by
    // replacing that one member.
    CloudCredentials cloud(const QString &user, const QString &password) const
    {
        return {QStringLiteral("http://"), QString::fromLatin1(server.base()), user, password, {}, {}};
    }

private slots:
    // Qt Test runs this before each test function and each data row, so the checks for exactly one
    // request count that row's traffic and not an earlier row's.
    void init() { server.clearRequests(); }

    void counterEntries_data();
    void counterEntries();
    void counterList_data();
    void counterList();
    void counterListSendsJsonHeaders();
    void unreachableServerGivesNoAnswer();
    void localLogin_data();
    void localLogin();
    void localLoginEncodesOnlyWhatWouldBreakTheAddress();
    void cloudSuccessFlag_data();
    void cloudSuccessFlag();
    void endlessAnswer();
    void cloudCredentialsAreEncoded();
    void cloudRequestCarriesNoHeadersOfOurs();
    void proxyPortMustBeAnInteger();
    void proxyCarriesTheRequest();
    void formEncoding_data();
    void formEncoding();
    void volumeIdentity();
};

void TestLoginProtocol::counterEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::newRow("plain") << "柜台一[W01]" << "柜台一" << "W01";
    QTest::newRow("no brackets") << "柜台一" << "柜台一" << "";
    // The name ends at the opening bracket, so it keeps its own "]". The code comes out empty
    // because the first "]" (index 1) stands before the "[" (index 3), even though another one
    // closes the entry.
    QTest::newRow("close before open") << "a]b[c]" << "a]b" << "";
    QTest::newRow("empty name") << "[W09]" << "" << "W09";
}

void TestLoginProtocol::counterEntries()
{
    QFETCH(QString, entry);
    const Counter counter = splitCounterEntry(entry);
    QFETCH(QString, name);
    QCOMPARE(counter.name, name);
    QFETCH(QString, code);
    QCOMPARE(counter.code, code);
    // The opposite direction, joining name and code into an entry. It does not depend on the row
    // and simply repeats with each.
    QCOMPARE(counterEntry(QStringLiteral("柜台一"), QStringLiteral("W01")), QStringLiteral("柜台一[W01]"));
}

void TestLoginProtocol::counterList_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("two counters")
        << 200 << QByteArray(R"({"status":true,"data":[{"name":"柜台一","code":"W01"},{"name":"柜台二","code":"W02"}]})")
        << Outcome::Accepted << "" << QStringList{"柜台一[W01]", "柜台二[W02]"};
    QTest::newRow("no data") << 200 << QByteArray(R"({"status":true})") << Outcome::Accepted << ""
                             << QStringList{};
    // Pins two lenient readings: the number 1 counts as a true status, and an item with neither
    // name nor code still yields an entry, an empty name followed by empty brackets.
    QTest::newRow("members missing") << 200 << QByteArray(R"({"status":1,"data":[{"x":1}]})")
                                     << Outcome::Accepted << "" << QStringList{"[]"};
    QTest::newRow("status false") << 200 << QByteArray(R"({"status":false,"message":"服务暂停"})")
                                  << Outcome::Refused << "服务暂停" << QStringList{};
    // A non-empty string is true here whatever it says. The cloud login's success flag follows a
    // stricter rule, so the two readings must not be merged.
    QTest::newRow("status the string false counts as true")
        << 200 << QByteArray(R"({"status":"false","data":[]})") << Outcome::Accepted << "" << QStringList{};
    // The HTTP status outranks the body: a true status inside a 500 reply is still no answer.
    QTest::newRow("http 500") << 500 << QByteArray(R"({"status":true})") << Outcome::NoAnswer << ""
                              << QStringList{};
    // A body of nothing but whitespace counts as no answer, while text that is not JSON, as in the
    // next row, counts as a refusal with an empty message.
    QTest::newRow("blank body") << 200 << QByteArray(" \r\n\t") << Outcome::NoAnswer << "" << QStringList{};
    QTest::newRow("not json") << 200 << QByteArray("<html>busy</html>") << Outcome::Refused << ""
                              << QStringList{};
    QTest::newRow("trailing text ignored")
        << 200 << QByteArray(R"({"status":true,"data":[{"name":"A","code":"1"}]} garbage)")
        << Outcome::Accepted << "" << QStringList{"A[1]"};
    // A name in GBK is read as well as it can be, and empties nothing.
    QTest::newRow("GBK counter name")
        << 200 << QByteArray("{\"status\":true,\"data\":[{\"name\":\"\xB4\xED\",\"code\":\"W01\"},"
                             "{\"name\":\"B\",\"code\":\"W02\"}]}")
        << Outcome::Accepted << "" << QStringList{"\uFFFD\uFFFD[W01]", "B[W02]"};
    // Strict JSON forbids unescaped control characters inside a string. The reader has to accept
    // them and hand the line break on unchanged in the message.
    QTest::newRow("raw line break in the message")
        << 200 << QByteArray("{\"status\":false,\"message\":\"服务\r\n暂停\"}") << Outcome::Refused
        << "服务\r\n暂停" << QStringList{};
    // The value is 100000 arrays deep, so a reader that recursed once per level could exhaust the
    // stack. The status must still be read as false, and the unusable message becomes empty.
    QTest::newRow("nesting bomb in the message")
        << 200 << "{\"status\":false,\"message\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
        << Outcome::Refused << "" << QStringList{};
}

void TestLoginProtocol::counterList()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    server.setReply(kCounters, {status, body});
    const CounterList list = fetchCounterList(QStringLiteral("127.0.0.1"), port());
    QFETCH(Outcome, outcome);
    QCOMPARE(list.outcome, outcome);
    QFETCH(QString, message);
    QCOMPARE(list.message, message);
    QFETCH(QStringList, entries);
    QCOMPARE(list.entries, entries);
}

void TestLoginProtocol::counterListSendsJsonHeaders()
{
    server.setJson(kCounters, R"({"status":true})");
    fetchCounterList(QStringLiteral("127.0.0.1"), port());
    const auto requests = server.requestsTo(kCounters);
    QCOMPARE(requests.size(), 1);
    // The recorded target equals the bare path, which shows that the list is requested without a
    // query.
    QCOMPARE(requests[0].target, kCounters);
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(requests[0].header("Content-Encoding"), QByteArray("utf-8"));
}

void TestLoginProtocol::unreachableServerGivesNoAnswer()
{
    // With nothing listening on this port the connection itself fails, and all three kinds of
    // request must report that as an outcome.
    const QString nothing = QString::number(closedPort());
    QCOMPARE(fetchCounterList(QStringLiteral("127.0.0.1"), nothing).outcome, Outcome::NoAnswer);
    QCOMPARE(requestLocalLogin(QStringLiteral("127.0.0.1"), nothing, QStringLiteral("W01")).outcome,
             Outcome::NoAnswer);
    CloudCredentials credentials = cloud(QStringLiteral("u"), QStringLiteral("p"));
    credentials.domain = QStringLiteral("127.0.0.1:") + nothing;
    QCOMPARE(requestCloudLogin(credentials).outcome, Outcome::NoAnswer);
}

void TestLoginProtocol::localLogin_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::newRow("accepted") << 200 << QByteArray(R"({"status":true})") << Outcome::Accepted << "";
    QTest::newRow("refused") << 200 << QByteArray(R"({"status":false,"message":"窗口已登录"})")
                             << Outcome::Refused << "窗口已登录";
    // A missing status is treated as false, not as a missing answer, so the message beside it is
    // still passed on.
    QTest::newRow("status missing") << 200 << QByteArray(R"({"message":"x"})") << Outcome::Refused << "x";
    QTest::newRow("http 500") << 500 << QByteArray("oops") << Outcome::NoAnswer << "";
    QTest::newRow("empty") << 200 << QByteArray() << Outcome::NoAnswer << "";
}

void TestLoginProtocol::localLogin()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    server.setReply(kLocalLogin, {status, body});
    const LocalLogin login = requestLocalLogin(QStringLiteral("127.0.0.1"), port(), QStringLiteral("W01"));
    QFETCH(Outcome, outcome);
    QCOMPARE(login.outcome, outcome);
    QFETCH(QString, message);
    QCOMPARE(login.message, message);
    const auto requests = server.requestsTo(kLocalLogin);
    QCOMPARE(requests.size(), 1);
    // The window code travels in the query, so the full target is compared here, whereas the
    // lookup above used the path without it.
    QCOMPARE(requests[0].target, QByteArray("/login/loginByWindow.do?windowCode=W01"));
    QCOMPARE(requests[0].header("Content-Encoding"), QByteArray("utf-8"));
}

void TestLoginProtocol::localLoginEncodesOnlyWhatWouldBreakTheAddress()
{
    QCOMPARE(localLoginUrl(QStringLiteral("192.168.1.10"), QStringLiteral("8080"), QStringLiteral("03")),
             QByteArray("http://192.168.1.10:8080/login/loginByWindow.do?windowCode=03"));
    // Unescaped, "&" would start another parameter and "#" would cut the address off at a
    // fragment. They become %26 and %23, and the space becomes "+".
    QCOMPARE(localLoginUrl(QStringLiteral("10.0.0.1"), QStringLiteral("80"), QStringLiteral("A&B #1")),
             QByteArray("http://10.0.0.1:80/login/loginByWindow.do?windowCode=A%26B+%231"));
}

// The flag is accepted as the boolean true or as the word "true" in any of the tested letter
// cases; the number 1 and "yes" are refused. A true flag is not enough by itself: without a token
// or a staff id the result is no answer, since the login could not be used.
void TestLoginProtocol::cloudSuccessFlag_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("boolean true") << QByteArray(R"({"success":true,"token":"t1","staffId":12})") << Outcome::Accepted;
    QTest::newRow("string true") << QByteArray(R"({"success":"true","token":"t1","staffId":"12"})") << Outcome::Accepted;
    QTest::newRow("string TRUE") << QByteArray(R"({"success":"TRUE","token":"t1","staffId":"12"})") << Outcome::Accepted;
    QTest::newRow("number 1") << QByteArray(R"({"success":1,"token":"t1","staffId":"12"})") << Outcome::Refused;
    QTest::newRow("string yes") << QByteArray(R"({"success":"yes","token":"t1","staffId":"12"})") << Outcome::Refused;
    QTest::newRow("false") << QByteArray(R"({"success":false})") << Outcome::Refused;
    QTest::newRow("success missing") << QByteArray(R"({"token":"t1","staffId":"12"})") << Outcome::Refused;
    QTest::newRow("not json") << QByteArray("Service Unavailable") << Outcome::Refused;
    QTest::newRow("no token") << QByteArray(R"({"success":true,"staffId":"12"})") << Outcome::NoAnswer;
    QTest::newRow("no staff id") << QByteArray(R"({"success":true,"token":"t1"})") << Outcome::NoAnswer;
    // Members the client does not use do not matter, however odd.
    QTest::newRow("GBK message") << QByteArray("{\"success\":true,\"msg\":\"\xB5\xC7\xC2\xBD\xB3\xC9\xB9\xA6\","
                                               "\"token\":\"t1\",\"staffId\":12}")
                                 << Outcome::Accepted;
    QTest::newRow("raw line break") << QByteArray("{\"success\":true,\"msg\":\"ok\r\n\",\"token\":\"t1\",\"staffId\":12}")
                                    << Outcome::Accepted;
    // Here the deep nesting is the flag itself. It is neither true nor the word "true", so the
    // login is refused, and reading it must not exhaust the stack.
    QTest::newRow("nesting bomb") << "{\"success\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
                                  << Outcome::Refused;
}

void TestLoginProtocol::cloudSuccessFlag()
{
    QFETCH(QByteArray, body);
    server.setJson(kCloudLogin, body);
    const CloudLogin login = requestCloudLogin(cloud(QStringLiteral("u"), QStringLiteral("p")));
    QFETCH(Outcome, outcome);
    QCOMPARE(login.outcome, outcome);
    // Token and staff id are compared just for accepted logins. The rows send the id both as the
    // number 12 and as the string "12", and both must arrive as the text "12".
    if (login.outcome == Outcome::Accepted) {
        QCOMPARE(login.token, QStringLiteral("t1"));
        QCOMPARE(login.staffId, QStringLiteral("12"));
    }
}

// An answer that never ends: the request gives up at the body cap, with
// the reason in the log, and the login reads it as no answer.
void TestLoginProtocol::endlessAnswer()
{
    // QByteArray shares its data between copies, so the 1024 list entries below refer to this one
    // buffer and do not take a gigabyte of memory.
    const QByteArray megabyte(1 << 20, ' ');
    ThreadedHttpPeer endless([&](const QByteArray &) {
        // Without a Content-Length the body runs until the connection closes, so the client cannot
        // know the size beforehand and has to count while receiving. The cap of 8388608 bytes is 8
        // × 1048576, which the 23 body bytes here and eight of the pieces exceed.
        QList<QByteArray> pieces{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"success\":true,\"pad\":\""};
        pieces << QList<QByteArray>(1024, megabyte);
        return ThreadedHttpPeer::Reply(pieces, 0, false);
    });
    CloudCredentials credentials = cloud(QStringLiteral("u"), QStringLiteral("p"));
    credentials.domain = QStringLiteral("127.0.0.1:") + QString::number(endless.port());
    // Discards lines logged earlier, because the check below expects the log to hold exactly one
    // line.
    takeLog();
    const CloudLogin login = requestCloudLogin(credentials);
    QCOMPARE(login.outcome, Outcome::NoAnswer);
    const QString line = QStringLiteral("登录请求失败：") + cloudLoginAddressShown(credentials)
        + QStringLiteral("：应答超过8388608字节");
    QCOMPARE(takeLog(), QStringList{line});
    QCOMPARE(login.detail, line);
    // The colon directly after the asterisks shows that the masked password ends the address and
    // that nothing of it follows before the reason.
    QVERIFY2(line.contains(QStringLiteral("&userPwd=***：")), qPrintable(line));
}

void TestLoginProtocol::cloudCredentialsAreEncoded()
{
    server.setJson(kCloudLogin, R"({"success":true,"token":"t","staffId":"1"})");
    // Spaces around both values are dropped while the one inside the name stays and is sent as
    // "+". In the password, "&", "+" and "=" must be escaped, or the server would split the value
    // or read the plus as a space.
    requestCloudLogin(cloud(QStringLiteral(" 张 三 "), QStringLiteral("a&b+c=d ")));
    const auto requests = server.requestsTo(kCloudLogin);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].query,
             QByteArray("g=Alone&m=StaffLogin&a=ajaxLogin&userName=%E5%BC%A0+%E4%B8%89&userPwd=a%26b%2Bc%3Dd"));
    QCOMPARE(requests[0].formValue("userName"), QStringLiteral("张 三"));
    QCOMPARE(requests[0].formValue("userPwd"), QStringLiteral("a&b+c=d"));
    // Built without sending anything, to show that the scheme is taken from the credentials.
    QCOMPARE(cloudLoginUrl({QStringLiteral("https://"), QStringLiteral("queue.example"), QStringLiteral("u1"),
                            QStringLiteral("p1"), {}, {}}),
             QByteArray("https://queue.example/index.php?g=Alone&m=StaffLogin&a=ajaxLogin&userName=u1&userPwd=p1"));
}

void TestLoginProtocol::cloudRequestCarriesNoHeadersOfOurs()
{
    server.setJson(kCloudLogin, R"({"success":false})");
    requestCloudLogin(cloud(QStringLiteral("u"), QStringLiteral("p")));
    const auto requests = server.requestsTo(kCloudLogin);
    QCOMPARE(requests.size(), 1);
    // The counter list and the local login do send a Content-Encoding header, so header code must
    // not be shared blindly with the cloud request.
    QVERIFY(!requests[0].hasHeader("Content-Type"));
    QVERIFY(!requests[0].hasHeader("Content-Encoding"));
}

void TestLoginProtocol::proxyPortMustBeAnInteger()
{
    // An accepting reply is stored on purpose: if a bad proxy port were ignored and the login sent
    // directly, it would succeed and the test would notice.
    server.setJson(kCloudLogin, R"({"success":true,"token":"t","staffId":"1"})");
    for (const QString &portText : {QString(), QStringLiteral("80a"), QStringLiteral("port")}) {
        CloudCredentials credentials = cloud(QStringLiteral("u"), QStringLiteral("p"));
        credentials.proxyHost = QStringLiteral("127.0.0.1");
        credentials.proxyPortText = portText;
        QCOMPARE(requestCloudLogin(credentials).outcome, Outcome::NoAnswer);
    }
    // Holds after all three port texts: the login stops before any request goes out, directly or
    // through the proxy.
    QVERIFY(server.requests().isEmpty());
}

void TestLoginProtocol::proxyCarriesTheRequest()
{
    server.setJson(kCloudLogin, R"({"success":true,"token":"t","staffId":"1"})");
    CloudCredentials credentials = cloud(QStringLiteral("u"), QStringLiteral("p"));
    // The .invalid domain is reserved and never resolves, so the login can be accepted only if the
    // proxy receives the request and no local lookup of the name is needed.
    credentials.domain = QStringLiteral("cloud.invalid");
    credentials.proxyHost = QStringLiteral("127.0.0.1");
    credentials.proxyPortText = port();
    QCOMPARE(requestCloudLogin(credentials).outcome, Outcome::Accepted);
    const auto requests = server.requestsTo(kCloudLogin);
    QCOMPARE(requests.size(), 1);
    // A plain HTTP request to a proxy names the whole address in its target, not just the path,
    // and that is how the test server tells the two apart.
    QVERIFY2(requests[0].target.startsWith("http://cloud.invalid/index.php?"), requests[0].target);
}

void TestLoginProtocol::formEncoding_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("kept") << "Az09!$'()*-.@_" << QByteArray("Az09!$'()*-.@_");
    QTest::newRow("space") << "a b" << QByteArray("a+b");
    // The tilde is escaped as well, unlike in common URL encoding, and the hex digits are upper
    // case.
    QTest::newRow("reserved") << "/?#&=+%~" << QByteArray("%2F%3F%23%26%3D%2B%25%7E");
    // One character gives three escapes, because the value is encoded as its UTF-8 bytes E5 BC A0.
    QTest::newRow("cjk") << "张" << QByteArray("%E5%BC%A0");
}

void TestLoginProtocol::formEncoding()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(encodeFormValue(value), encoded);
}

// Checks that an identity is eight upper-case hex digits, the same for the same machine id,
// different for the two sample ids, and empty for an empty id.
void TestLoginProtocol::volumeIdentity()
{
    const QString id = VolumeId::fromMachineId("0123456789abcdef0123456789abcdef");
    QCOMPARE(id.size(), 8);
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(VolumeId::fromMachineId("0123456789abcdef0123456789abcdef"), id);
    QVERIFY(VolumeId::fromMachineId("fedcba9876543210fedcba9876543210") != id);
    QVERIFY(VolumeId::fromMachineId({}).isEmpty());
    // Six hex digits are padded with zeros on the left to eight; the next serial already fills
    // seven digits and gains one zero.
    QCOMPARE(VolumeId::fromSerial(0xAB12CD), QStringLiteral("00AB12CD"));
    QCOMPARE(VolumeId::fromSerial(0x0A1B2C3D), QStringLiteral("0A1B2C3D"));

    QFile machineId(QStringLiteral("/etc/machine-id"));
    // The skip comes after the checks on fixed input, so those have run even on a system without
    // this file.
    if (!machineId.open(QIODevice::ReadOnly))
        QSKIP("no machine id on this system");
    // The file normally ends in a line break, which is not part of the id and has to go before the
    // comparison.
    const QByteArray raw = machineId.readAll().trimmed();
    QCOMPARE(VolumeId::forThisMachine(), VolumeId::fromMachineId(raw));
    // The raw id is upper-cased first because the identity uses upper-case digits; otherwise a
    // piece copied straight out of the id could go unnoticed.
    QVERIFY(!raw.toUpper().contains(VolumeId::forThisMachine().toLatin1()));
}

QTEST_GUILESS_MAIN(TestLoginProtocol)
#include "tst_login_protocol.moc"
