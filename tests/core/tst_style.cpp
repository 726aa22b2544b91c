// The program's look as the windows get it: the Obsidian style with its sheet.
#include "Style.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

class TestStyle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(style); // the sheet lives in a static library's resources
        QVERIFY(applyObsidianStyle(*qApp));
    }
    // The login's password edit shows one "*" per character; the sheet
    // must not put its own bullet in place of it.
    void passwordEditShowsStars()
    {
        QLineEdit edit;
        edit.setEchoMode(QLineEdit::Password);
        edit.setText(QStringLiteral("pa55密"));
        edit.show();
        QCOMPARE(edit.displayText(), QStringLiteral("*****"));
    }
};

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
