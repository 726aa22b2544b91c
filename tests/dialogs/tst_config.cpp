#include "AppPaths.h"
#include "AutoRun.h"
#include "AutostartFixture.h"
#include "Config.h"
#include "Ini.h"
#include "MessageBoxes.h"
#include "Places.h"
#include "TApplication.h"
#include "Session.h"
#include "TForm_config.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const QString kFailure = QStringLiteral("Failed to set data for '自动启动的项值名称'");

QString autoLogin() { return readini(Config::kLoginSection, Config::kAutoMode); }
void setAutoLogin(const QString &value)
{
    writeini(Config::kLoginSection, Config::kAutoMode, value);
}
bool autoRunOn() { return SetAutoRun(kAutoRunQuery, kAutoRunValueName); }

} // namespace

class TestConfig : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void init()
    {
        QFile::remove(AppPaths::configFile());
        m_xdg.emplace();
        m_shown.clear();
        MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_shown << box.text; });
    }
    void cleanup()
    {
        MessageBoxes::setObserver(nullptr);
        m_xdg.reset();
        if (QFileInfo(AppPaths::configFile()).isDir())
            QDir(AppPaths::configFile()).removeRecursively();
    }

    void form()
    {
        TForm_config dialog(m_session);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("参数设置"));
        QCOMPARE(dialog.size(), QSize(366, 216));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(!(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(dialog.font().pixelSize(), 12);
        QCOMPARE(dialog.CheckBox1->text(), QStringLiteral("开机启动"));
        QCOMPARE(dialog.CheckBox1->geometry(), QRect(40, 72, 97, 17));
        QCOMPARE(dialog.CheckBox2->text(), QStringLiteral("自动登录"));
        QCOMPARE(dialog.CheckBox2->geometry(), QRect(223, 72, 97, 17));
        QCOMPARE(dialog.BitBtn1->text(), QStringLiteral("确定"));
        QCOMPARE(dialog.BitBtn1->geometry(), QRect(143, 150, 73, 24));
        // "确定" is the only way to store; there is no cancel button.
        QCOMPARE(dialog.findChildren<QPushButton *>(), QList<QPushButton *>{dialog.BitBtn1});
    }

    void showReflectsState_data()
    {
        QTest::addColumn<bool>("entry");
        QTest::addColumn<QString>("autoLoginValue");
        QTest::addColumn<bool>("ticked1");
        QTest::addColumn<bool>("ticked2");
        QTest::newRow("nothing configured") << false << QString() << false << false;
        QTest::newRow("both on") << true << "1" << true << true;
        QTest::newRow("automatic login off") << true << "0" << true << false;
        QTest::newRow("only 1 means on") << false << "yes" << false << false;
    }
    void showReflectsState()
    {
        QFETCH(bool, entry);
        QFETCH(QString, autoLoginValue);
        QFETCH(bool, ticked1);
        QFETCH(bool, ticked2);
        if (entry)
            SetAutoRun(kAutoRunEnable, kAutoRunValueName);
        if (!autoLoginValue.isNull())
            setAutoLogin(autoLoginValue);

        TForm_config dialog(m_session);
        dialog.CheckBox1->setChecked(!ticked1);
        dialog.CheckBox2->setChecked(!ticked2);
        dialog.show();
        QCOMPARE(dialog.CheckBox1->isChecked(), ticked1);
        QCOMPARE(dialog.CheckBox2->isChecked(), ticked2);
    }

    void confirmWritesBoth_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("tick1");
        QTest::addColumn<bool>("tick2");
        QTest::newRow("switch both on") << false << true << true;
        QTest::newRow("switch both off") << true << false << false;
        QTest::newRow("unchanged still written") << true << true << true;
    }
    void confirmWritesBoth()
    {
        QFETCH(bool, before);
        QFETCH(bool, tick1);
        QFETCH(bool, tick2);
        if (before) {
            SetAutoRun(kAutoRunEnable, kAutoRunValueName);
            setAutoLogin(QStringLiteral("1"));
        }

        TForm_config dialog(m_session);
        dialog.show();
        dialog.CheckBox1->setChecked(tick1);
        dialog.CheckBox2->setChecked(tick2);
        QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

        QCOMPARE(m_shown, QStringList());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(autoRunOn(), tick1);
        QCOMPARE(autoLogin(), tick2 ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // Confirming untouched still writes both: the hand-made entry is
    // replaced by the program's own, an unknown value by "0".
    void confirmUntouchedRewritesBoth()
    {
        m_xdg->writeEntry("[Desktop Entry]\nType=Application\nName=by hand\nExec="
                          + AutoRun::execValue(AppPaths::exeFilePath()).toUtf8() + "\n");
        setAutoLogin(QStringLiteral("yes"));
        TForm_config dialog(m_session);
        dialog.show();
        QVERIFY(dialog.CheckBox1->isChecked());
        QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

        QFile entry(m_xdg->entryFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("\nName=自动启动的项值名称\n"));
        QVERIFY(autoRunOn());
        QCOMPARE(autoLogin(), QStringLiteral("0"));
    }

    void closeBoxChangesNothing()
    {
        SetAutoRun(kAutoRunEnable, kAutoRunValueName);
        TForm_config dialog(m_session);
        dialog.show();
        dialog.CheckBox1->setChecked(false);
        dialog.CheckBox2->setChecked(true);
        QVERIFY(dialog.close());

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(autoRunOn());
        QVERIFY(!QFileInfo::exists(AppPaths::configFile()));
        QCOMPARE(m_shown, QStringList());
    }

    // Where the machine-wide entry cannot be written, the account's own is.
    void accountWithoutMachineWideRights()
    {
        m_xdg->blockWithFile(m_xdg->autostartDir());
        TForm_config dialog(m_session);
        dialog.show();
        dialog.CheckBox1->setChecked(true);
        QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

        QCOMPARE(m_shown, QStringList());
        QVERIFY(!dialog.isVisible());
        QVERIFY(QFileInfo::exists(m_xdg->userEntryFile()));
        TForm_config again(m_session);
        again.show();
        QVERIFY(again.CheckBox1->isChecked());
    }

    void refusedWriteKeepsDialogOpen()
    {
        m_xdg->blockWithFile(m_xdg->autostartDir());
        m_xdg->blockWithFile(m_xdg->userAutostartDir());
        setAutoLogin(QStringLiteral("1"));
        TForm_config dialog(m_session);
        dialog.show();
        dialog.CheckBox1->setChecked(true);
        dialog.CheckBox2->setChecked(false);
        QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

        QCOMPARE(m_shown, QStringList{kFailure});
        QVERIFY(dialog.isVisible());
        QCOMPARE(autoLogin(), QStringLiteral("1"));
    }

    void refusedDeleteKeepsDialogOpen()
    {
        SetAutoRun(kAutoRunEnable, kAutoRunValueName);
        ImmutableDir locked(m_xdg->autostartDir());
        if (!locked.applied())
            QSKIP("this file system cannot make a directory immutable");
        TForm_config dialog(m_session);
        dialog.show();
        QVERIFY(dialog.CheckBox1->isChecked()); // the real state, though it cannot be changed
        dialog.CheckBox1->setChecked(false);
        dialog.CheckBox2->setChecked(true);
        QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

        QCOMPARE(m_shown, QStringList{kFailure});
        QVERIFY(dialog.isVisible());
        QVERIFY(autoRunOn());
        QVERIFY(!QFileInfo::exists(AppPaths::configFile()));
    }

    // The start-at-logon change is made; the refused login setting is
    // reported and the dialog stays open.
    void refusedConfigurationWriteKeepsDialogOpen()
    {
        QVERIFY(QDir().mkpath(AppPaths::configFile()));
        // Nor can the account's own copy be made: root passes every
        // permission check, a file in the way of its directory does not.
        QDir(Places::current().accountConfigDir()).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(Places::current().accountConfigDir()).path()));
        QFile blocker(Places::current().accountConfigDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const auto unblock = qScopeGuard([] { QFile::remove(Places::current().accountConfigDir()); });
        TForm_config dialog(m_session);
        dialog.show();
        dialog.CheckBox1->setChecked(true);
        dialog.CheckBox2->setChecked(true);
        QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

        QCOMPARE(m_shown, QStringList{QStringLiteral("Unable to write to ") + Places::current().accountConfig()});
        QVERIFY(dialog.isVisible());
        QVERIFY(autoRunOn());
    }

    // As the main window opens it: a fresh modal dialog per opening, centred
    // over its owner, gone afterwards.
    void openedFromTheToolbar()
    {
        QWidget owner;
        owner.setGeometry(120, 90, 560, 420);
        owner.show();
        for (const bool tick : {true, false}) {
            auto *Form_config = new TForm_config(m_session, &owner);
            bool shownTicked = tick;
            QPoint offCentre;
            QTimer::singleShot(0, Form_config, [&] {
                shownTicked = Form_config->CheckBox2->isChecked();
                offCentre = Form_config->geometry().center() - owner.geometry().center();
                Form_config->CheckBox2->setChecked(tick);
                QTest::mouseClick(Form_config->BitBtn1, Qt::LeftButton);
            });
            QCOMPARE(Form_config->exec(), int(QDialog::Accepted));
            delete Form_config;
            QCOMPARE(shownTicked, !tick);
            QVERIFY(offCentre.manhattanLength() < 4);
            QCOMPARE(autoLogin(), tick ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }

private:
    std::optional<AutostartFixture> m_xdg;
    QStringList m_shown;
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestConfig test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_config.moc"
