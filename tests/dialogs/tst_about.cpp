/*
 * Checks the about box as its user meets it: layout, texts, logo, and opening and closing. The
 * tests prepare the configuration file and the logo beside the executable, then build a
 * TForm_about and look at its widgets. That order matters, because the box is expected to show
 * what the files hold when it is built. Both files are shared by all the tests, so they are reset
 * before each row.
 */
#include "AppPaths.h"
#include "Config.h"
#include "Ini.h"
#include "TApplication.h"
#include "TForm_about.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// Must match the form's own fallback text character for character.
const QString kBuiltInText = QStringLiteral("我们所做的每一分努力，都是源于对互联网事业的热爱；"
                                            "我们的每一份坚持，都是为了作品价值得到最大的体现。");
// Set during static initialisation, before main creates the TApplication, so besideExe has to work
// without an application object.
const QString kLogo = AppPaths::besideExe(QStringLiteral("company-logo.png"));

// Needs TELLARION_SOURCE_DIR in the environment; without it the path starts at /assets and the
// copy in init() fails.
QString shippedLogo()
{
    return qEnvironmentVariable("TELLARION_SOURCE_DIR") + QStringLiteral("/assets/runtime/company-logo.png");
}

// A failed QVERIFY leaves only this helper: the test is marked failed, but its caller carries on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test and every data row. The old logo is removed first
    // because QFile::copy does not overwrite; the removals go unchecked, as there may be nothing
    // to remove.
    void init()
    {
        QFile::remove(AppPaths::configFile());
        QFile::remove(kLogo);
        QVERIFY(QFile::copy(shippedLogo(), kLogo));
    }

    void form()
    {
        TForm_about box;
        QCOMPARE(box.windowTitle(), QStringLiteral("关于我们"));
        QCOMPARE(box.size(), QSize(394, 221));
        // Equal limits mean the user cannot resize the box.
        QCOMPARE(box.minimumSize(), box.maximumSize());
        QVERIFY(!(box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(box.font().pixelSize(), 12);
        QCOMPARE(box.imgCompanyLogo->geometry(), QRect(8, 8, 265, 81));
        QVERIFY(box.imgCompanyLogo->hasScaledContents());
        QCOMPARE(box.lblAbountUs->pos(), QPoint(8, 119));
        QCOMPARE(box.lblAbountUs->width(), 348);
        QVERIFY(box.lblAbountUs->wordWrap());
        QCOMPARE(box.version->pos(), QPoint(8, 178));
        // The built-in text shows whole, above the version.
        QVERIFY(box.lblAbountUs->height() >= 24);
        // With word wrap the height needed depends on the width, so the label is asked what its
        // text takes at its fixed 348 pixels.
        QVERIFY(box.lblAbountUs->height() >= box.lblAbountUs->heightForWidth(348));
        QVERIFY(box.lblAbountUs->geometry().bottom() < box.version->y());
        QCOMPARE(box.BitBtn1->text(), QStringLiteral("确定"));
        QCOMPARE(box.BitBtn1->geometry(), QRect(283, 189, 73, 24));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("about");
        QTest::newRow("no configuration file") << QString() << QString() << kBuiltInText;
        QTest::newRow("key missing") << "其他" << "1" << kBuiltInText;
        QTest::newRow("empty value") << Config::kAboutUs << "" << kBuiltInText;
        QTest::newRow("configured") << Config::kAboutUs << "欢迎使用" << "欢迎使用";
        QTest::newRow("markup shown as written") << Config::kAboutUs << "<b>欢迎</b>" << "<b>欢迎</b>";
        // A "version" key in the configuration must change neither the text nor the version label.
        QTest::newRow("version not configurable") << "version" << "1999" << kBuiltInText;
    }
    void texts()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, about);
        // A null key stands for no configuration file at all: nothing is written, and init() has
        // removed the old one. An empty value, by contrast, is written.
        if (!key.isNull())
            writeini(Config::kProductSection, key, value);

        TForm_about box;
        QCOMPARE(box.lblAbountUs->text(), about);
        // text() returns the markup unchanged in any format, so only this check shows that "<b>"
        // is displayed as written and not turned into bold type.
        QCOMPARE(box.lblAbountUs->textFormat(), Qt::PlainText);
        QCOMPARE(box.version->text(), QStringLiteral("版本：20210202"));
    }

    void logo_data()
    {
        // Says whether a picture is expected, not whether a file exists: the "unreadable" row has
        // a file but no picture.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("shipped logo") << true << QByteArray();
        QTest::newRow("missing") << false << QByteArray();
        // It starts with the PNG signature, but no valid image follows.
        QTest::newRow("unreadable") << false << QByteArray("\x89PNG\r\n\x1a\n broken");
    }
    void logo()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        if (!present) {
            QFile::remove(kLogo);
            if (!content.isEmpty())
                writeFile(kLogo, content);
        }
        writeini(Config::kProductSection, Config::kAboutUs, QStringLiteral("欢迎使用"));

        TForm_about box;
        QCOMPARE(!box.imgCompanyLogo->pixmap().isNull(), present);
        // A missing or broken logo must not keep the texts from loading.
        QCOMPARE(box.lblAbountUs->text(), QStringLiteral("欢迎使用"));
        QCOMPARE(box.version->text(), QStringLiteral("版本：20210202"));
    }

    // As the main window opens it: each opening is a fresh box that reads the
    // configuration anew and closes with "确定".
    void openedFromTheToolbar()
    {
        QWidget owner;
        owner.show();
        QStringList shown;
        for (const QString &about : {QStringLiteral("第一次"), QStringLiteral("第二次")}) {
            writeini(Config::kProductSection, Config::kAboutUs, about);
            auto *Form_about = new TForm_about(&owner);
            // exec() blocks until the box closes, so the check and the click are queued beforehand
            // and run once its event loop starts. Capturing by reference is sound because exec()
            // returns before the variables go out of scope.
            QTimer::singleShot(0, Form_about, [&] {
                shown << Form_about->lblAbountUs->text();
                QTest::mouseClick(Form_about->BitBtn1, Qt::LeftButton);
            });
            QCOMPARE(Form_about->exec(), int(QDialog::Accepted));
            delete Form_about;
        }
        // The second text proves that nothing is kept from the first opening.
        QCOMPARE(shown, (QStringList{QStringLiteral("第一次"), QStringLiteral("第二次")}));
    }
};

int main(int argc, char **argv)
{
    // QTEST_MAIN would create a plain QApplication; here the TApplication must exist before any
    // widget is built.
    TApplication app(argc, argv);
    TestAbout test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_about.moc"
