// Announcing and withdrawing the published picture against a stand-in
// queue server on 127.0.6.4:80, which answers from its own thread while the
// request blocks the test's thread.
#include "tst_local.h"

#include "ThreadedHttpPeer.h"

#include "AppError.h"
#include "MessageBoxes.h"
#include "Session.h"
#include "TDM.h"

#include <QTest>

#include <memory>

namespace {
constexpr auto kServer = "127.0.6.4";
}

class TestPublishing : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void announceRequest();
    void withdrawRequest();
    void answers_data();
    void answers();
    void failuresReachTheCaller_data();
    void failuresReachTheCaller();

private:
    void serve(const QByteArray &reply);

    std::unique_ptr<ThreadedHttpPeer> m_peer;
    QList<MessageBoxes::Shown> m_shown;
};

void TestPublishing::init()
{
    ipAddress = QStringLiteral("192.168.1.20");
    globalDomain = QString::fromLatin1(kServer);
    gwindowCode = QStringLiteral("12");
    m_shown.clear();
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &shown) { m_shown << shown; });
}

void TestPublishing::cleanup()
{
    MessageBoxes::setObserver(nullptr);
    m_peer.reset();
}

void TestPublishing::serve(const QByteArray &reply)
{
    m_peer.reset();
    m_peer = std::make_unique<ThreadedHttpPeer>(kServer, 80, [reply](const QByteArray &) { return reply; });
    QVERIFY2(m_peer->isListening(), "cannot listen on 127.0.6.4:80");
}

void TestPublishing::announceRequest()
{
    serve(ThreadedHttpPeer::answer(200, "OK", R"({"status":true,"message":"投屏成功"})"));
    TDM dm;
    dm.showCapture(QStringLiteral("01123045.jpg"));
    QCOMPARE(m_peer->requests().size(), 1);
    const QList<QByteArray> lines = m_peer->requests().first().split('\n');
    QCOMPARE(lines.first(), QByteArray("GET /callManager/showCapture.do?windowCode=12&imgUrl="
                                       "http://192.168.1.20:10095/capture/01123045.jpg HTTP/1.1\r"));
    QVERIFY(lines.contains("Host: 127.0.6.4\r"));
    QVERIFY(m_shown.isEmpty());
}

void TestPublishing::withdrawRequest()
{
    serve(ThreadedHttpPeer::answer(200, "OK", R"({"status":true,"message":"关闭成功"})"));
    TDM dm;
    dm.closeCapture();
    QCOMPARE(m_peer->requests().first().split('\n').first(),
             QByteArray("GET /callManager/closeCapture.do?windowCode=12 HTTP/1.1\r"));
    QVERIFY(m_shown.isEmpty());
}

void TestPublishing::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("true") << QByteArray(R"({"status":true,"message":"投屏成功"})") << QStringList{};
    QTest::newRow("1") << QByteArray(R"({"status":1})") << QStringList{};
    QTest::newRow("false") << QByteArray(R"({"status":false,"message":"窗口未登录"})") << QStringList{"窗口未登录"};
    QTest::newRow("0 without message") << QByteArray(R"({"status":0})") << QStringList{""};
    QTest::newRow("missing status") << QByteArray(R"({"message":"x"})") << QStringList{"x"};
    QTest::newRow("empty body") << QByteArray() << QStringList{"媒体服务器连接异常！"};
    QTest::newRow("white space") << QByteArray(" \r\n ") << QStringList{"媒体服务器连接异常！"};
}

void TestPublishing::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, boxes);
    serve(ThreadedHttpPeer::answer(200, "OK", body));
    TDM dm;
    dm.showCapture(QStringLiteral("01123045.jpg"));
    dm.closeCapture();
    QStringList texts;
    for (const MessageBoxes::Shown &shown : std::as_const(m_shown)) {
        QCOMPARE(shown.title, QStringLiteral("提示"));
        QCOMPARE(shown.icon, QMessageBox::Information);
        texts << shown.text;
    }
    QCOMPARE(texts, boxes + boxes);
}

void TestPublishing::failuresReachTheCaller_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("HTTP 500") << ThreadedHttpPeer::answer(500, "Internal Server Error", R"({"status":true})");
    QTest::newRow("not JSON") << ThreadedHttpPeer::answer(200, "OK", "<html>busy</html>");
    QTest::newRow("JSON array") << ThreadedHttpPeer::answer(200, "OK", "[true]");
    QTest::newRow("nobody listening") << QByteArray();
}

void TestPublishing::failuresReachTheCaller()
{
    QFETCH(QByteArray, reply);
    if (!reply.isEmpty())
        serve(reply);
    TDM dm;
    QVERIFY_THROWS_EXCEPTION(AppError, dm.showCapture(QStringLiteral("01123045.jpg")));
    QVERIFY_THROWS_EXCEPTION(AppError, dm.closeCapture());
    QVERIFY(m_shown.isEmpty());
}

int runPublishingTests(int argc, char **argv)
{
    TestPublishing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_publishing.moc"
