// The capture file server's rule for request paths and its test answer.
#include "CaptureFileServer.h"

#include <QTest>

class TestCaptureRequest : public QObject {
    Q_OBJECT

private slots:
    void capturePaths_data();
    void capturePaths();
    void testAnswerIs41Bytes();
};

void TestCaptureRequest::capturePaths_data()
{
    using Kind = CaptureRequest::Kind;
    QTest::addColumn<QString>("path");
    // The kind travels as an int, a type QTest can store and print without the enum being
    // registered.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("/") << "/" << int(Kind::TestAnswer) << "";
    QTest::newRow("/index.html") << "/index.html" << int(Kind::TestAnswer) << "";
    // The prefix is matched by case, so this path names no capture and gets the test answer.
    QTest::newRow("capital C") << "/Capture/01123045.jpg" << int(Kind::TestAnswer) << "";
    QTest::newRow("file") << "/capture/01123045.jpg" << int(Kind::File) << "01123045.jpg";
    QTest::newRow("leading slashes") << "//capture/01123045.jpg" << int(Kind::File) << "01123045.jpg";
    // Only the segment right after /capture/ becomes the file name; "/more" is dropped.
    QTest::newRow("more segments") << "/capture/01123045.jpg/more" << int(Kind::File) << "01123045.jpg";
    // The name is not percent-decoded: "%20" stays three characters.
    QTest::newRow("percent kept") << "/capture/a%20b.jpg" << int(Kind::File) << "a%20b.jpg";
    QTest::newRow("/capture") << "/capture" << int(Kind::Invalid) << "";
    QTest::newRow("/capture/") << "/capture/" << int(Kind::Invalid) << "";
    // Slashes are skipped before "capture" but not after it: here the name segment is empty, and
    // x.jpg is not taken in its place.
    QTest::newRow("empty name") << "/capture//x.jpg" << int(Kind::Invalid) << "";
    QTest::newRow("backslash") << "/capture/..\\pro_config.ini" << int(Kind::Invalid) << "";
    QTest::newRow("colon") << "/capture/c:x.jpg" << int(Kind::Invalid) << "";
    QTest::newRow("dot") << "/capture/." << int(Kind::Invalid) << "";
    QTest::newRow("dot dot") << "/capture/../pro_config.ini" << int(Kind::Invalid) << "";
}

void TestCaptureRequest::capturePaths()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, fileName);
    const CaptureRequest request = captureRequestFor(path);
    QCOMPARE(int(request.kind), kind);
    QCOMPARE(request.fileName, fileName);
    // The error text must be set for Invalid and empty for the other kinds.
    QCOMPARE(request.error.isEmpty(), kind != int(CaptureRequest::Kind::Invalid));
}

void TestCaptureRequest::testAnswerIs41Bytes()
{
    // Pinned byte for byte, with fail unquoted and the message spelled as it is; tidying the
    // constant breaks this check and the length check below.
    QCOMPARE(QByteArray(kCaptureTestAnswer), QByteArray("{\"status\":fail,\"message\":\"test cuccess!\"}"));
    QCOMPARE(QByteArray(kCaptureTestAnswer).size(), 41);
}

QTEST_GUILESS_MAIN(TestCaptureRequest)
#include "tst_capture_request.moc"
