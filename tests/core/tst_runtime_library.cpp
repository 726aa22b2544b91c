// Libraries loaded at their first use: one that cannot be loaded, or lacks
// a function, is a clear error naming it, logged once; a request then fails
// as a request without a network does.
#include "AppError.h"
#include "BrokenLibraries.h"
#include "Http.h"
#include "RuntimeLibrary.h"
#include "TestSupport.h"

#include <QtTest>

#include <cstdio>

// Checks how RuntimeLibrary reports a library or function it cannot find, and how Http requests
// fail without libcurl. The first two tests use RuntimeLibrary directly; the last starts this
// program again as a child with libcurl broken and reads the lines it prints. The child's part is
// requestInChild, chosen in main. Each test counts log lines, so the log is emptied before each
// one.
class TestRuntimeLibrary : public QObject {
    Q_OBJECT

private slots:
    void init() { takeLog(); }

    void absentLibrary()
    {
        RuntimeLibrary library("tellarion-absent", 3);
        QVERIFY(!library.usable());
        int (*function)() = nullptr;
        // Resolving from a library that did not load is allowed: the pointer simply stays null,
        // and the error waits for ensureUsable.
        library.resolve(function, "anything");
        QVERIFY(!function);
        QVERIFY_THROWS_EXCEPTION(AppError, library.ensureUsable());
        try {
            library.ensureUsable();
        } catch (const AppError &error) {
            QVERIFY2(error.message().contains(QLatin1String("libtellarion-absent.so.3")), qPrintable(error.message()));
        }
        const QStringList log = takeLog();
        // One line, although the library was asked about several times and ensureUsable threw
        // twice.
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QLatin1String("libtellarion-absent.so.3")), qPrintable(log[0]));
    }

    void absentFunction()
    {
        RuntimeLibrary library("curl", 4);
        QVERIFY(library.usable());
        const char *(*version)() = nullptr;
        // Found while the library still counts as usable, which shows that the later failure comes
        // from the missing name alone.
        library.resolve(version, "curl_version");
        QVERIFY(version);
        QVERIFY(QByteArray(version()).startsWith("libcurl/"));
        void (*absent)() = nullptr;
        library.resolve(absent, "curl_no_such_function");
        QVERIFY(!absent);
        // One missing function makes the whole library unusable, even though it loaded and
        // curl_version was found.
        QVERIFY(!library.usable());
        // The rest is left alone once the library is known unusable.
        version = nullptr;
        // The same call succeeded above; the pointer was cleared first so that an old value could
        // not hide the refusal.
        library.resolve(version, "curl_version");
        QVERIFY(!version);
        try {
            library.ensureUsable();
            QFAIL("usable without all its functions");
        } catch (const AppError &error) {
            QVERIFY2(error.message().contains(QLatin1String("curl_no_such_function")), qPrintable(error.message()));
        }
        QCOMPARE(takeLog().size(), 1);
    }

    void requestWithoutLibcurl()
    {
        const QByteArray output = runWithBrokenLibraries(QStringLiteral("request"), {QStringLiteral("libcurl.so.4")});
        QVERIFY2(!output.isNull(), "the child did not end");
        const QStringList errors = childLines(output, QStringLiteral("error: "));
        // Both requests must fail, yet the log below has one line. A request that got through
        // prints "no error", which lacks the prefix and would leave the count short.
        QCOMPARE(errors.size(), 2);
        for (const QString &error : errors)
            QVERIFY2(error.contains(QLatin1String("libcurl.so.4")), qPrintable(error));
        const QStringList log = childLines(output, QStringLiteral("log: "));
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QLatin1String("libcurl.so.4")), output.constData());
    }
};

namespace {

// The child of requestWithoutLibcurl: two requests, then the log.
int requestInChild()
{
    // Twice, so that the second request meets a library already known to be missing.
    for (int i = 0; i < 2; ++i) {
        Http::Request request;
        request.url = "http://127.0.0.1:9/";
        try {
            Http::get(request);
            std::printf("no error\n");
        } catch (const AppError &error) {
            std::printf("error: %s\n", qPrintable(error.message()));
        }
    }
    // Printed last, once both requests have had their chance to log.
    for (const QString &line : takeLog())
        std::printf("log: %s\n", qPrintable(line));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Decided before any test is set up: a child that went on to run the tests would start
    // children of its own.
    if (brokenLibrariesScenario() == QLatin1String("request"))
        return requestInChild();
    TestRuntimeLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runtime_library.moc"
