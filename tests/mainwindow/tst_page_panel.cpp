// The browser host panel and the page module it loads: a module that cannot
// be loaded is told once, with its file and the reason; the built module
// brings the page, whose events reach the panel's signals.
#include "Log.h"
#include "MessageBoxes.h"
#include "PagePanel.h"
#include "Session.h"
#include "StartUp.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kPageTimeoutMs = 60000; // Qt WebEngine starts slowly on a loaded machine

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
        QCOMPARE(linesStartingWith(takeLog(), QStringLiteral("Qt WebEngine ")).size(), 1);
        QVERIFY(!panel.isInitialized());

        QVERIFY(panel.createBrowser());
        QVERIFY(panel.isInitialized());
        QVERIFY(!panel.createBrowser());
        QSignalSpy answers(&panel, &PagePanel::javascriptAnswered);
        QTRY_VERIFY_WITH_TIMEOUT((panel.invokeJavascript(QStringLiteral("6 * 7")), answers.wait(200),
                                  !answers.isEmpty() && answers.last().at(1).toString() == QLatin1String("42")),
                                 kPageTimeoutMs);
        QVERIFY(answers.last().at(0).toBool());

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
