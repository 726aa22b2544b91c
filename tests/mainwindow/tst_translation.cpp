// The windows' language follows the locale: English texts for an English
// locale, the Chinese source texts for every other one.
#include "LoginHost.h"
#include "MessageBoxes.h"
#include "Session.h"
#include "TApplication.h"
#include "TForm_Main.h"
#include "TForm_about.h"
#include "TForm_config.h"
#include "TForm_login.h"
#include "TfrmCapture.h"
#include "Translation.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

struct NoHost : LoginHost {
    void loadWebAfterLogin() override {}
    void init() override {}
};

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Translation::install(QLocale::c(), QStringLiteral(TELLARION_TRANSLATIONS_DIR)); }
    void windowsSpeakTheLocalesLanguage_data();
    void windowsSpeakTheLocalesLanguage();
    void missingFilesLeaveTheSourceTexts();
};

void TestTranslation::windowsSpeakTheLocalesLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts"); // toolbar, login, box, capture, settings, about
    const QStringList chinese{QStringLiteral("参数设置"), QStringLiteral("确定"), QStringLiteral("提示"),
                              QStringLiteral("传屏"), QStringLiteral("开机启动"), QStringLiteral("关于我们")};
    const QStringList english{QStringLiteral("Settings"), QStringLiteral("OK"), QStringLiteral("Notice"),
                              QStringLiteral("Show"), QStringLiteral("Start at logon"), QStringLiteral("About")};
    QTest::newRow("en_US") << "en_US" << "en" << english;
    QTest::newRow("en_GB") << "en_GB" << "en" << english;
    QTest::newRow("C") << "C" << "" << chinese;
    QTest::newRow("de_DE") << "de_DE" << "" << chinese;
    QTest::newRow("zh_CN") << "zh_CN" << "" << chinese;
}

void TestTranslation::windowsSpeakTheLocalesLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    QCOMPARE(Translation::install(QLocale(locale), QStringLiteral(TELLARION_TRANSLATIONS_DIR)), language);
    QCOMPARE(Translation::language(), language);

    Session session;
    TForm_Main main(session, nullptr);
    NoHost host;
    TForm_login login(session, host, &main);
    login.Timer1->stop();
    QList<MessageBoxes::Shown> boxes;
    MessageBoxes::setObserver([&](const MessageBoxes::Shown &box) { boxes.append(box); });
    MessageBoxes::info(QStringLiteral("…"));
    MessageBoxes::setObserver(nullptr);
    TfrmCapture capture([](QImage &bitmap) { bitmap = QImage(64, 64, QImage::Format_RGB32); });
    TForm_config config(session, &main);
    TForm_about about(&main);

    QCOMPARE(boxes.size(), 1);
    const QStringList shown{main.SpeedButton4->text(), login.BitBtn1->text(), boxes[0].title,
                            capture.Button1->text(), config.CheckBox1->text(), about.windowTitle()};
    QCOMPARE(shown, texts);
}

void TestTranslation::missingFilesLeaveTheSourceTexts()
{
    QCOMPARE(Translation::install(QLocale(QStringLiteral("en_US")), QStringLiteral("/nonexistent")), QString());
    Session session;
    TForm_config config(session);
    QCOMPARE(config.CheckBox2->text(), QStringLiteral("自动登录"));
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TestTranslation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translation.moc"
