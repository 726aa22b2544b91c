// The program's objects of one run: the windows see the session they were
// made after, the boxes carry its product name, and everything is freed in
// the reverse order of its making.
#include "AppPaths.h"
#include "Application.h"
#include "MessageBoxes.h"
#include "Net.h"
#include "TApplication.h"

#include <QFile>
#include <QLabel>
#include <QTest>

// Each test builds an Application on the stack and questions it through its accessors, so the
// block's end destroys the whole program. Message boxes are recorded in m_boxes by an observer
// that init installs, and the tests compare the titles from there. The rows of the data function
// pair a product name with the title the boxes must carry.
class TestApplication : public QObject {
    Q_OBJECT
    QList<MessageBoxes::Shown> m_boxes;

private slots:
    void init()
    {
        // The run mode expected below is the one used without a configuration file, so a file left
        // by an earlier test must go first.
        QFile::remove(AppPaths::configFile());
        m_boxes.clear();
        MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_boxes.append(box); });
    }
    void cleanup()
    {
        // Observer and title are set through static calls, not on the program object, so they are
        // reset here or the next test would start with them.
        MessageBoxes::setObserver(nullptr);
        MessageBoxes::setApplicationTitle(QString());
    }

    void windowsSeeTheSessionTheyWereMadeAfter_data();
    void windowsSeeTheSessionTheyWereMadeAfter();
    void freedInTheReverseOrder();
};

void TestApplication::windowsSeeTheSessionTheyWereMadeAfter_data()
{
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QString>("boxTitle");
    QTest::newRow("configured") << "柜台通" << "柜台通";
    QTest::newRow("default") << "Orvane" << "Orvane";
    // An empty name stays empty in the session and leaves the login caption as --登录 alone, while
    // the boxes fall back to Orvane.
    QTest::newRow("empty") << "" << "Orvane";
}

void TestApplication::windowsSeeTheSessionTheyWereMadeAfter()
{
    QFETCH(QString, productName);
    QFETCH(QString, boxTitle);
    Application program(productName);
    QCOMPARE(program.session().productName(), productName);
    // The main window filled the session it was handed: no file, cloud mode.
    QCOMPARE(program.session().runMode(), QStringLiteral("YUN_MODE"));
    QCOMPARE(program.session().ipAddress(), firstLocalIPv4());
    QCOMPARE(program.Form_login().lbcaption->text(), productName + QStringLiteral("--登录"));
    // The login window and the log viewer are the main window's dialogs.
    QCOMPARE(program.Form_login().parentWidget(), &program.Form_Main());
    QCOMPARE(program.FormLog().parentWidget(), &program.Form_Main());
    QVERIFY(!program.Form_Main().isVisible() && !program.Form_login().isVisible());

    // One box before the renaming and one after: in the first row the titles are 柜台通 and then 新名称,
    // so the title has to follow the session.
    MessageBoxes::plain(QStringLiteral("非法IP"));
    program.session().setProductName(QStringLiteral("新名称"));
    MessageBoxes::error(QStringLiteral("Unable to write"));
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[0].title, boxTitle);
    QCOMPARE(m_boxes[1].title, QStringLiteral("新名称"));
}

void TestApplication::freedInTheReverseOrder()
{
    QStringList freed;
    {
        Application program(QStringLiteral("Orvane"));
        const auto watch = [this, &freed](QObject &object, const QString &name) {
            // The name is captured by value because the caller's temporary is gone when destroyed
            // fires; freed is declared outside the block and outlives the program.
            connect(&object, &QObject::destroyed, this, [&freed, name] { freed << name; });
        };
        watch(program.session(), QStringLiteral("Session"));
        watch(program.DM(), QStringLiteral("DM"));
        watch(program.Form_Main(), QStringLiteral("Form_Main"));
        watch(program.Form_login(), QStringLiteral("Form_login"));
        watch(program.FormLog(), QStringLiteral("FormLog"));
    }
    QCOMPARE(freed, (QStringList{"FormLog", "Form_login", "Form_Main", "DM", "Session"}));
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_application.moc"
