// The server connection where the libraries it loads at their first use are
// broken: the capture file server stays stopped, the poll client sends
// nothing and raises no event, and each library's failure is logged once.
#include "BrokenLibraries.h"
#include "CaptureFileServer.h"
#include "NotifyClient.h"
#include "TestSupport.h"
#include "ThreadedHttpPeer.h"

#include <QtTest>

#include <cstdio>

class TestLateLibraries : public QObject {
    Q_OBJECT

private slots:
    void fileServerWithoutLibmicrohttpd()
    {
        const QByteArray output =
            runWithBrokenLibraries(QStringLiteral("file server"), {QStringLiteral("libmicrohttpd.so.12")});
        QVERIFY2(!output.isNull(), "the child did not end");
        QCOMPARE(childLines(output, QStringLiteral("listening: ")), QStringList({"no", "no"}));
        const QStringList log = childLines(output, QStringLiteral("log: "));
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QLatin1String("libmicrohttpd.so.12")), output.constData());
    }

    void pollWithoutLibcurl()
    {
        const QByteArray output = runWithBrokenLibraries(QStringLiteral("poll"), {QStringLiteral("libcurl.so.4")});
        QVERIFY2(!output.isNull(), "the child did not end");
        QCOMPARE(childLines(output, QStringLiteral("events: ")), QStringList({"0"}));
        QCOMPARE(childLines(output, QStringLiteral("requests: ")), QStringList({"0"}));
        const QStringList log = childLines(output, QStringLiteral("log: "));
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QLatin1String("libcurl.so.4")), output.constData());
    }
};

namespace {

void printLog()
{
    for (const QString &line : takeLog())
        std::printf("log: %s\n", qPrintable(line));
}

// Started twice: the second start tries again and is refused the same way.
int fileServerInChild()
{
    QTemporaryDir directory;
    CaptureFileServer server(directory.path(), [](const QString &line) { AppLog::append(line); }, 0);
    for (int i = 0; i < 2; ++i) {
        server.start();
        std::printf("listening: %s\n", server.isListening() ? "yes" : "no");
    }
    printLog();
    return 0;
}

// Two polls to a server that would answer: once the library's failure is
// logged, both have been given up without a byte sent.
int pollInChild()
{
    ThreadedHttpPeer server([](const QByteArray &) { return ThreadedHttpPeer::answer(200, "OK", "{}"); });
    int events = 0;
    QStringList log;
    {
        NotifyClient client([&events](const NotifyData &) { ++events; });
        client.setServer("127.0.0.1", server.port(), false);
        client.post("/first");
        client.post("/second");
        QElapsedTimer waited;
        waited.start();
        while (log.isEmpty() && !waited.hasExpired(10000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            log = takeLog();
        }
    } // the worker has ended
    QCoreApplication::processEvents();
    std::printf("events: %d\nrequests: %d\n", events, int(server.requests().size()));
    for (const QString &line : log + takeLog())
        std::printf("log: %s\n", qPrintable(line));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString scenario = brokenLibrariesScenario();
    if (scenario == QLatin1String("file server"))
        return fileServerInChild();
    if (scenario == QLatin1String("poll"))
        return pollInChild();
    TestLateLibraries test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_late_libraries.moc"
