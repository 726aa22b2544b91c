// What the process settles before its web engine starts: which scene draws
// the page for which switches and backend, the engine's own switches, and
// what prepare() leaves in the process.
#include "EngineSetup.h"

#include <QQuickWindow>
#include <QtTest>

namespace {

QStringList g_messages; // what reached the handler that was there before prepare()

// Keeps the text alone, so the comparison below covers which messages arrive and in what order,
// not their type.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

} // namespace

class TestEngineSetup : public QObject {
    Q_OBJECT

private slots:
    void gpuSwitch_data();
    void gpuSwitch();
    void scene_data();
    void scene();
    void ownSwitches_data();
    void ownSwitches();
    // Qt Test runs the slots in the order declared here, so these two must stay in this order.
    void prepareWithTheGpu();
    void prepareWithoutTheGpu();
};

void TestEngineSetup::gpuSwitch_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("disabled");
    QTest::newRow("none") << "" << false;
    QTest::newRow("alone") << "--disable-gpu" << true;
    QTest::newRow("among others") << "--log-level=3 --disable-gpu --lang=zh-CN" << true;
    QTest::newRow("spaces around") << "  --disable-gpu  " << true;
    // Chromium takes a single dash as a switch prefix too.
    QTest::newRow("single dash") << "-disable-gpu" << true;
    // The name ends at the equals sign, and a value does not change what the switch does.
    QTest::newRow("with a value") << "--disable-gpu=1" << true;
    // The whole name has to match. A plain text search for --disable-gpu would wrongly find it in
    // this row and the next.
    QTest::newRow("longer switch") << "--disable-gpu-compositing" << false;
    QTest::newRow("gpu sandbox only") << "--disable-gpu-sandbox" << false;
    QTest::newRow("shorter switch") << "--disable-gp" << false;
    // The text after the equals sign is the value of --js-flags, not a switch of its own.
    QTest::newRow("as a value") << "--js-flags=--disable-gpu" << false;
    QTest::newRow("no prefix") << "disable-gpu" << false;
    // A bare -- ends the switches; what follows it is an argument, even if it looks like a switch.
    QTest::newRow("after the end of switches") << "--log-level=3 -- --disable-gpu" << false;
    QTest::newRow("before the end of switches") << "--disable-gpu -- page" << true;
    QTest::newRow("case counts") << "--DISABLE-GPU" << false;
}

void TestEngineSetup::gpuSwitch()
{
    QFETCH(QString, flags);
    QFETCH(bool, disabled);
    QCOMPARE(EngineSetup::chromiumGpuDisabled(flags), disabled);
}

void TestEngineSetup::scene_data()
{
    using Scene = EngineSetup::Scene;
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<Scene>("scene");
    // An empty backend means that none was asked for; only then does the GPU switch decide.
    QTest::newRow("GPU on") << "" << "" << Scene::OpenGL;
    QTest::newRow("GPU on, other switches") << "--log-level=3 --disable-gpu-compositing" << "" << Scene::OpenGL;
    QTest::newRow("GPU off") << "--disable-gpu" << "" << Scene::Software;
    // A request for software holds even while the GPU is on.
    QTest::newRow("software asked, GPU on") << "" << "software" << Scene::Software;
    QTest::newRow("software asked, GPU off") << "--disable-gpu" << "software" << Scene::Software;
    // A backend named by the user outranks the switch: with --disable-gpu and no backend the scene
    // is Software, but with rhi, or openvg in the next row, it stays OpenGL.
    QTest::newRow("Qt's default asked, GPU off") << "--disable-gpu" << "rhi" << Scene::OpenGL;
    QTest::newRow("another backend asked, GPU off") << "--disable-gpu" << "openvg" << Scene::OpenGL;
}

void TestEngineSetup::scene()
{
    QFETCH(QString, flags);
    QFETCH(QString, backend);
    QFETCH(EngineSetup::Scene, scene);
    QCOMPARE(EngineSetup::chooseScene(flags, backend), scene);
}

void TestEngineSetup::ownSwitches_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QByteArray>("result");
    // With no flags the result is the bare switch, without a trailing space.
    QTest::newRow("none") << QByteArray() << QByteArray("--no-unsandboxed-zygote");
    QTest::newRow("others") << QByteArray("--disable-gpu") << QByteArray("--no-unsandboxed-zygote --disable-gpu");
    // The switch goes to the front because, added at the end, it would land behind the -- and
    // count as an argument.
    QTest::newRow("ahead of the end of switches")
        << QByteArray("--disable-gpu -- x") << QByteArray("--no-unsandboxed-zygote --disable-gpu -- x");
    // A switch already given is neither repeated nor moved, so the flags come back unchanged.
    QTest::newRow("given already") << QByteArray("--log-level=3 --no-unsandboxed-zygote")
                                   << QByteArray("--log-level=3 --no-unsandboxed-zygote");
    // Behind the -- it is only an argument, so the real switch is still added and the text then
    // appears twice.
    QTest::newRow("given after the end of switches is not given")
        << QByteArray("-- --no-unsandboxed-zygote") << QByteArray("--no-unsandboxed-zygote -- --no-unsandboxed-zygote");
    // The byte ff is not valid UTF-8 and would be lost on a way through QString, so the flags have
    // to be handled as bytes.
    QTest::newRow("bytes kept") << QByteArray("--lang=\xe4\xb8\xad \xff")
                                << QByteArray("--no-unsandboxed-zygote --lang=\xe4\xb8\xad \xff");
}

void TestEngineSetup::ownSwitches()
{
    QFETCH(QByteArray, flags);
    QFETCH(QByteArray, result);
    QCOMPARE(EngineSetup::withOwnSwitches(flags), result);
}

// Qt's choices of the process are fixed once made: the case with the GPU
// first, then the one without it.
void TestEngineSetup::prepareWithTheGpu()
{
    // prepare() takes its flags from the environment and writes the result back there, so they are
    // set before the call.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
    qunsetenv("QT_XCB_GL_INTEGRATION");
    QCOMPARE(EngineSetup::prepare(), EngineSetup::Scene::OpenGL);
    // An empty name means that no backend was forced and Qt keeps its own choice.
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QString());
    QVERIFY(qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"));
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--no-unsandboxed-zygote --log-level=3"));
}

void TestEngineSetup::prepareWithoutTheGpu()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    qunsetenv("QT_XCB_GL_INTEGRATION");
    // Installed before prepare(), so that messages which are let through arrive here.
    qInstallMessageHandler(recordMessage);
    QCOMPARE(EngineSetup::prepare(), EngineSetup::Scene::Software);
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
    // Without the GPU the X11 platform plugin is told to load no OpenGL integration either.
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--no-unsandboxed-zygote --disable-gpu"));
    // Prepared twice, the switch is still given once.
    EngineSetup::prepare();
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--no-unsandboxed-zygote --disable-gpu"));

    // Only the engine's note that it has no OpenGL stays out of the output.
    g_messages.clear();
    // Five messages go out and three arrive. The note is dropped with or without its line end, but
    // only as a warning and only when it is the whole text: the longer warning and the same words
    // as an info message pass.
    qWarning("No suitable graphics backend found\n");
    qWarning("No suitable graphics backend found");
    qWarning("No suitable graphics backend found, and more");
    qInfo("No suitable graphics backend found");
    qWarning("another warning");
    QCOMPARE(g_messages, (QStringList{"No suitable graphics backend found, and more",
                                      "No suitable graphics backend found", "another warning"}));
    // Null brings back Qt's default handler, so later messages are printed instead of collected.
    qInstallMessageHandler(nullptr);

    // An X11 OpenGL integration chosen by the user stays.
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    // The flags still hold --disable-gpu here, the case in which an unset variable became "none"
    // above.
    EngineSetup::prepare();
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("xcb_egl"));
}

QTEST_MAIN(TestEngineSetup)
#include "tst_engine_setup.moc"
