// The browser host panel and the page module it loads: a module that cannot
// be loaded is told once, with its file and the reason; the built module
// brings the page, whose events reach the panel's signals.
#include "Log.h"
#include "MessageBoxes.h"
#include "PagePanel.h"
#include "Session.h"
#include "StartUp.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int kPageTimeoutMs = 60000; // Qt WebEngine starts slowly on a loaded machine

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPagePanel : public QObject {
    Q_OBJECT
    Session m_session;

    QTemporaryDir dir;
    QList<MessageBoxes::Shown> boxes;

private slots:
    void initTestCase()
    {
        MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { boxes.append(box); });
    }
    void init()
    {
        boxes.clear();
        takeLog();
    }
    void cleanup() { PagePanel::setModuleFile(QString()); }

    void moduleThatCannotBeLoaded_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // none: the file is not made
        QTest::newRow("missing") << dir.filePath(QStringLiteral("missing/tellarion-page.so")) << QByteArray();
        QTest::newRow("not a library") << dir.filePath(QStringLiteral("tellarion-page.so"))
                                       << QByteArray("\x7f" "ELF but no more than that");
        QTest::newRow("a library without the page") << QStringLiteral(TELLARION_CORE_LIBRARY) << QByteArray();
    }
    void moduleThatCannotBeLoaded()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        if (!content.isEmpty()) {
            QFile made(file);
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write(content);
        }
        PagePanel::setModuleFile(file);
        PagePanel panel(m_session);
        QVERIFY(!panel.loadPage());
        QVERIFY(!panel.createBrowser()); // asked again, as the main window's retries do
        panel.prepareEngine();
        panel.loadWebAfterLogin();
        QVERIFY(!panel.hasPage());
        QVERIFY(!panel.isInitialized());

        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(boxes[0].detail.startsWith(file + QStringLiteral(": ")) && boxes[0].detail.size() > file.size() + 2,
                 qPrintable(boxes[0].detail));
        const QStringList told = linesStartingWith(takeLog(), QStringLiteral("The page module cannot be loaded: "));
        QCOMPARE(told, QStringList{QStringLiteral("The page module cannot be loaded: ") + boxes[0].detail});

        // Another panel of the same process is not told again.
        PagePanel another(m_session);
        QVERIFY(!another.loadPage());
        QCOMPARE(boxes.size(), 1);
    }

    // Before the page is needed nothing loads: what only a browser does is
    // dropped, as without a browser.
    void browserCallsLoadNothing()
    {
        PagePanel::setModuleFile(dir.filePath(QStringLiteral("never/tellarion-page.so")));
        PagePanel panel(m_session);
        panel.invokeJavascript(QStringLiteral("1"));
        panel.notifyRefresh4addQueue();
        panel.notifyRefresh4call();
        panel.notifyRefreshRemain();
        panel.notifyMoveOrResizeStarted();
        QVERIFY(!panel.isInitialized());
        QVERIFY(!panel.hasPage());
        QVERIFY(boxes.isEmpty());
    }

    void pageFromTheModule()
    {
        PagePanel::setModuleFile(QStringLiteral(TELLARION_PAGE_MODULE));
        PagePanel panel(m_session);
        panel.resize(640, 480);
        panel.show();
        panel.prepareEngine();
        QVERIFY(panel.hasPage());
        QCOMPARE(panel.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);
        // What the engine reports of itself comes once, before the engine starts.
        const QStringList engine = linesStartingWith(takeLog(), QStringLiteral("Qt WebEngine "));
        QCOMPARE(engine.size(), 1);
        // The tests run Chromium without the GPU: the page is drawn in software.
        QVERIFY2(engine[0].endsWith(QStringLiteral("; GPU off (--disable-gpu); page drawn in software")),
                 qPrintable(engine[0]));
        QVERIFY(!panel.isInitialized());

        QVERIFY(panel.createBrowser());
        QVERIFY(panel.isInitialized());
        QVERIFY(!panel.createBrowser());
        QSignalSpy answers(&panel, &PagePanel::javascriptAnswered);
        QTRY_VERIFY_WITH_TIMEOUT((panel.invokeJavascript(QStringLiteral("6 * 7")), answers.wait(200),
                                  !answers.isEmpty() && answers.last().at(1).toString() == QLatin1String("42")),
                                 kPageTimeoutMs);
        QVERIFY(answers.last().at(0).toBool());

        // The engine's frames reach the panel without OpenGL: no driver of
        // it came into the process.
        panel.invokeJavascript(QStringLiteral("document.documentElement.style.background = 'rgb(0, 128, 255)'"));
        const QPoint middle(panel.width() / 2, panel.height() / 2);
        QTRY_COMPARE_WITH_TIMEOUT(panel.grab().toImage().pixelColor(middle), QColor(0, 128, 255), kPageTimeoutMs);
        QStringList drivers;
        for (const QByteArray &line : readFile(QStringLiteral("/proc/self/maps")).split('\n'))
            if (line.contains("libGLX_mesa") || line.contains("_dri.so") || line.contains("libLLVM"))
                drivers << QString::fromLocal8Bit(line);
        QVERIFY2(drivers.isEmpty(), qPrintable(drivers.join(u'\n')));

        // Renderers come from the one zygote; no second one waits for
        // children without a sandbox.
        QStringList zygotes;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1) != QByteArray::number(::getpid()))
                continue;
            const QByteArray command = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ');
            if (command.contains("--type=zygote"))
                zygotes << QString::fromLocal8Bit(command);
        }
        QCOMPARE(zygotes.size(), 1);
        QVERIFY2(!zygotes[0].contains(QStringLiteral("--no-zygote-sandbox")), qPrintable(zygotes[0]));

        PagePanel second(m_session);
        QVERIFY(second.loadPage());
        QVERIFY(linesStartingWith(takeLog(), QStringLiteral("Qt WebEngine ")).isEmpty());
        QVERIFY(boxes.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    StartUp::prepareWebEngine(nullptr); // as the program does, before its application object
    QApplication app(argc, argv);
    TestPagePanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_panel.moc"
