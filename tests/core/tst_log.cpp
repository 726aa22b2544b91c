/*
 * Tests the log's pending list together with the window that shows it. AppLog::append queues lines
 * in a list shared by the whole process and guarded by AppLog::CS(); the viewer's Timer1Timer
 * takes them over, stamps them and adds them to its text. Tests that depend on the moment of the
 * takeover stop the timer and call its handler themselves.
 */
#include "Log.h"
#include "TFormLog.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Skipping empty parts makes an empty viewer give no lines instead of one empty line.
QStringList viewerLines(const TFormLog &viewer)
{
    return viewer.RichEdit1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

void clearPending()
{
    QMutexLocker lock(&AppLog::CS());
    AppLog::logList().clear();
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT

private slots:
    // The list outlives each test, so leftovers of one would show up in the next one's viewer.
    void init() { clearPending(); }

    void viewerForm()
    {
        TFormLog viewer;
        QCOMPARE(viewer.windowTitle(), QStringLiteral("日志查看"));
        QCOMPARE(viewer.size(), QSize(717, 508));
        QVERIFY(viewer.RichEdit1->isReadOnly());
        QCOMPARE(viewer.RichEdit1->font().pixelSize(), 11);
        QCOMPARE(viewer.RichEdit1->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(viewer.RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(viewer.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(viewer.minimumSize(), viewer.maximumSize()); // not resizable
        QCOMPARE(viewer.Timer1->interval(), 2000);
        QVERIFY(viewer.Timer1->isActive());
    }

    void viewerIsCentredOnTheMainWindow()
    {
        QWidget mainWindow;
        mainWindow.setGeometry(300, 200, 1200, 900);
        mainWindow.show();
        TFormLog viewer(&mainWindow);
        for (int round = 0; round < 2; ++round) { // each time it is shown
            viewer.show();
            // A small distance is allowed because halving odd sizes rounds.
            QVERIFY((viewer.frameGeometry().center() - mainWindow.frameGeometry().center()).manhattanLength() <= 2);
            viewer.hide();
            mainWindow.move(100, 50);
        }
    }

    void stampIsTheTakeOverTime()
    {
        TFormLog viewer;
        // Otherwise the timer could take the lines over during the wait below.
        viewer.Timer1->stop();
        AppLog::append("first");
        AppLog::append("second");
        // Take over in a later second than the one the lines were logged in.
        const QDateTime logged = QDateTime::currentDateTime();
        // Lines logged at 10:00:05.9 are taken over at 10:00:06, so a stamp of the logging time
        // would differ from the expected one.
        while (QDateTime::currentDateTime().toSecsSinceEpoch() == logged.toSecsSinceEpoch())
            QTest::qWait(20);
        // Computed just after the second has turned, which leaves nearly a whole second for the
        // handler to run in the same one.
        const QString expectedStamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss  ");
        viewer.Timer1Timer();
        const QStringList lines = viewerLines(viewer);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], expectedStamp + "first");
        QCOMPARE(lines[1], expectedStamp + "second");
        QVERIFY(takeLog().isEmpty());

        viewer.Timer1Timer(); // nothing pending: nothing added
        QCOMPARE(viewerLines(viewer).size(), 2);
    }

    void concurrentWritersLoseNothing()
    {
        TFormLog viewer;
        viewer.Timer1->stop();
        constexpr int threads = 6, perThread = 4000;
        // Starts at the full count, not at zero, so the loop below cannot end before slow threads
        // have begun.
        std::atomic<int> running{threads};
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t, &running] {
                for (int i = 0; i < perThread; ++i)
                    AppLog::append(QStringLiteral("t%1 %2").arg(t).arg(i));
                --running;
            });
        // Takes lines over while the writers are still appending; the widget is touched from this
        // thread only.
        while (running > 0)
            viewer.Timer1Timer();
        for (auto &w : writers)
            w.join();
        // Picks up lines appended after the loop's last takeover.
        viewer.Timer1Timer();

        // Holds the number expected next from each writer. A lost, repeated or swapped line breaks
        // the count at once.
        QList<int> next(threads, 0);
        static const QRegularExpression shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  t(\d+) (\d+)$)");
        const QStringList lines = viewerLines(viewer);
        QCOMPARE(lines.size(), threads * perThread);
        for (const QString &line : lines) {
            const auto m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const int t = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next[t]++); // per-thread order, no loss, no repeat
        }
    }

    void lockIsReentrant()
    {
        // append() is called with the lock already held by this thread; a lock that is not
        // recursive would hang here.
        QMutexLocker outer(&AppLog::CS());
        AppLog::append("inside");
        QCOMPARE(AppLog::logList(), QStringList{"inside"});
    }
};

// The viewer is a widget and needs a QApplication, which the guiless variant does not create.
QTEST_MAIN(TestLog)
#include "tst_log.moc"
