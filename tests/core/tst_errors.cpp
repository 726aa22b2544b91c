/*
 * Checks that the message box functions give each box the right title, text and icon, and that an
 * exception thrown in an event handler or a timer slot ends as a recorded box instead of ending
 * the program. Before each test an observer is installed that appends every box to one list, and
 * the tests compare that list with what they expect. One test takes the observer away again to
 * look at a real box. The handler and timer tests need the TApplication that main creates before
 * running them.
 */
#include "AppError.h"
#include "MessageBoxes.h"
#include "TApplication.h"

#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// A handler that fails the way the program's handlers do.
class Throwing : public QObject {
public:
    // Must be set before the event is delivered, since calling an empty std::function throws an
    // exception of its own.
    std::function<void()> action;
    bool event(QEvent *e) override
    {
        // Qt may send the object other events as well; only QEvent::User runs the action.
        if (e->type() == QEvent::User) {
            action();
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestErrors : public QObject {
    Q_OBJECT
    QList<MessageBoxes::Shown> m_shown;

private slots:
    void init()
    {
        // The list outlives a single test, and data rows count as tests here, so every size check
        // starts from zero.
        m_shown.clear();
        MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_shown.append(box); });
    }
    void cleanup() { MessageBoxes::setObserver(nullptr); }

    void boxKinds()
    {
        MessageBoxes::info("网络连接错误！");
        MessageBoxes::plain("非法IP");
        MessageBoxes::information("信息", "程序已经运行！");
        QCOMPARE(m_shown.size(), 3);
        QCOMPARE(m_shown[0].title, QStringLiteral("提示"));
        QCOMPARE(m_shown[0].text, QStringLiteral("网络连接错误！"));
        QCOMPARE(m_shown[0].icon, QMessageBox::Information);
        // plain() is given no title, so the box carries the default one.
        QCOMPARE(m_shown[1].title, QStringLiteral("Orvane"));
        QCOMPARE(m_shown[2].title, QStringLiteral("信息"));
    }

    // The application title is the product name, never part of window titles.
    void plainBoxesCarryTheProductName()
    {
        MessageBoxes::setApplicationTitle(QStringLiteral("柜台通"));
        MessageBoxes::plain("非法IP");
        MessageBoxes::error("Unable to write to /x/pro_config.ini");
        // The title is state shared by the whole process. It is reset before the comparisons
        // because a failing QCOMPARE returns at once and would leave it set for the tests that
        // follow.
        MessageBoxes::setApplicationTitle(QString());
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown[0].title, QStringLiteral("柜台通"));
        QCOMPARE(m_shown[1].title, QStringLiteral("柜台通"));
    }

    void realBoxShowsTextAsItIs()
    {
        MessageBoxes::setObserver(nullptr);
        // Read as rich text, the tags and the entity would be interpreted and vanish from view;
        // with Qt::PlainText they appear as typed.
        const QString text = QStringLiteral("<b>柜台</b> &amp; <W01>");
        QString shownText;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButtons buttons;
        // info() does not return until the box is closed, so the timer is queued first. It fires
        // inside the box's own event loop, copies what is to be checked and accepts the box.
        QTimer::singleShot(0, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    shownText = box->text();
                    format = box->textFormat();
                    buttons = box->standardButtons();
                    box->accept();
                }
        });
        MessageBoxes::info(text);
        QCOMPARE(shownText, text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void handlerErrorsStopAtTheEventLoop_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("AppError") << 0 << "Unable to write to /x/pro_config.ini";
        QTest::newRow("std::exception") << 1 << "bad thing";
        QTest::newRow("anything else") << 2 << "程序遇到未知异常！";
    }

    void handlerErrorsStopAtTheEventLoop()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        Throwing target;
        target.action = [kind] {
            if (kind == 0)
                throw AppError("Unable to write to /x/pro_config.ini");
            if (kind == 1)
                throw std::runtime_error("bad thing");
            // An int is not derived from std::exception, so only a catch-all handler can stop it.
            throw 42;
        };
        // The event queue takes ownership of the event, hence the plain new.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QCoreApplication::processEvents(); // would terminate if the error crossed the loop
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].text, expected);
        QCOMPARE(m_shown[0].title, QStringLiteral("Orvane"));
        QCOMPARE(m_shown[0].icon, QMessageBox::Critical);
    }

    void exceptionsDescribedAsText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("AppError") << 0 << "无法读取文件/x/a.jpg";
        QTest::newRow("std::exception") << 1 << "bad thing";
        QTest::newRow("Chinese what()") << 2 << "应答不是JSON";
    }

    void exceptionsDescribedAsText()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        try {
            if (kind == 0)
                throw AppError(QStringLiteral("无法读取文件/x/a.jpg"));
            // For kind 2 what() returns the bytes of a Chinese literal, which must come back as
            // the same characters.
            throw std::runtime_error(kind == 1 ? "bad thing" : "应答不是JSON");
        } catch (const std::exception &error) {
            QCOMPARE(describeException(error), expected);
        }
    }

    void timerSlotErrorIsReported()
    {
        QTimer::singleShot(0, [] { throw AppError("from a timer"); });
        // Runs the event loop until the box has been recorded or the macro's waiting time is over.
        QTRY_COMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].text, QStringLiteral("from a timer"));
    }

    void runGuardedReports()
    {
        runGuarded([] { throw AppError("guarded"); });
        // An action that does not throw adds no box, so two calls leave one entry.
        runGuarded([] {});
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].text, QStringLiteral("guarded"));
    }
};

int main(int argc, char **argv)
{
    // Written out in place of QTEST_MAIN, which would create a plain QApplication.
    TApplication app(argc, argv);
    TestErrors test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_errors.moc"
