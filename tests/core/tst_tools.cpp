/*
 * Pins down how split, substring and IsValidIP treat ordinary and odd text. Qt Test calls each
 * _data function first and then runs the test of the same name once per row, so a new case is just
 * a new row. The rows share no state and need no order.
 */
#include "Tools.h"

#include <QtTest>

class TestTools : public QObject {
    Q_OBJECT

private slots:
    // A run of delimiters at the start is skipped; after that each delimiter ends a piece, and
    // nothing is added for an empty rest. So "a//" gives "a" and the empty piece between the two
    // slashes, but no third one.
    void splitText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dec");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("path") << "/capture/a.jpg" << "/" << QStringList{"capture", "a.jpg"};
        QTest::newRow("empty between") << "a//b" << "/" << QStringList{"a", "", "b"};
        QTest::newRow("leading run skipped") << "//a" << "/" << QStringList{"a"};
        QTest::newRow("trailing delimiter") << "a/" << "/" << QStringList{"a"};
        QTest::newRow("two trailing") << "a//" << "/" << QStringList{"a", ""};
        QTest::newRow("empty text") << "" << "/" << QStringList{};
        QTest::newRow("only delimiters") << "///" << "/" << QStringList{};
        // An empty delimiter splits nothing: the text comes back as one piece.
        QTest::newRow("empty delimiter") << "abc" << "" << QStringList{"abc"};
        QTest::newRow("two-char delimiter") << "a::b" << "::" << QStringList{"a", "b"};
        QTest::newRow("case-sensitive") << "aXbxc" << "x" << QStringList{"aXb", "c"};
        QTest::newRow("no trimming") << " a / b " << "/" << QStringList{" a ", " b "};
    }

    void splitText()
    {
        QFETCH(QString, text);
        QFETCH(QString, dec);
        QFETCH(QStringList, expected);
        QCOMPARE(split(text, dec), expected);
    }

    void substringText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");
        QTest::newRow("counter code") << "柜台一[W01]" << "[" << "]" << "W01";
        // The closing marker is searched for after the opening one: "[" is at 3, so the "]" at 1
        // is passed over and the one at 5 ends "c".
        QTest::newRow("close before open") << "a]b[c]" << "[" << "]" << "c";
        QTest::newRow("empty inside") << "[]" << "[" << "]" << "";
        // A marker that is absent or empty gives an empty result, the same as "[]", so a caller
        // cannot tell the cases apart.
        QTest::newRow("no close") << "a[b" << "[" << "]" << "";
        QTest::newRow("no markers") << "abc" << "[" << "]" << "";
        QTest::newRow("empty first") << "a[b]" << "" << "]" << "";
        QTest::newRow("empty second") << "a[b]" << "[" << "" << "";
        QTest::newRow("first match") << "[x][y]" << "[" << "]" << "x";
    }

    void substringText()
    {
        QFETCH(QString, text);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        QCOMPARE(substring(text, first, second), expected);
    }

    // An address needs exactly three dots and no part above 255. An empty part passes at either
    // end but not between two dots.
    void validIp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.1.10" << true;
        QTest::newRow("leading zeros") << "001.002.003.004" << true;
        QTest::newRow("leading dot") << ".1.2.3" << true;
        QTest::newRow("trailing dot") << "1.2.3." << true;
        QTest::newRow("two dots") << "192.168.1" << false;
        QTest::newRow("four dots") << "1.2.3.4.5" << false;
        QTest::newRow("256") << "192.168.1.256" << false;
        // The value counts, not the number of digits: this part is still 255.
        QTest::newRow("long zeros") << "0000000000255.1.1.1" << true;
        QTest::newRow("double dot") << "192.168..1" << false;
        QTest::newRow("space") << "192.168.1.1 " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "a.b.c.d" << false;
        // Only ASCII digits count, though Unicode classes this character as a digit too.
        QTest::newRow("full-width digit") << "１.2.3.4" << false;
    }

    void validIp()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(IsValidIP(text), valid);
    }
};

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
