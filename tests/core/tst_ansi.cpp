// The legacy code page that the channel, the poll address, the
// configuration file and the annotation texts share.
#include "Ansi.h"

#include <QtTest>

// Checks the conversion between QString and the legacy code page, and the search for the longest
// prefix that ends on a whole character. Expected bytes are spelled out for GBK, while the
// decoding rows are compared with Qt's own converter. The _data methods fill tables that the
// methods of the same name run through row by row.
class TestAnsi : public QObject {
    Q_OBJECT

private slots:
    void isGbk()
    {
        const QByteArray counter("\xB9\xF1\xCC\xA8", 4); // 柜台
        QCOMPARE(Ansi::encode(QStringLiteral("柜台")), counter);
        QCOMPARE(Ansi::decode(counter), QStringLiteral("柜台"));
        QCOMPARE(Ansi::encode(QStringLiteral("W01")), QByteArray("W01"));
    }

    // ASCII texts skip the converter; every text decodes as the converter
    // decodes it.
    void decodeAsTheCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray ascii;
        for (int byte = 0; byte < 0x80; ++byte)
            ascii.append(char(byte));
        // All 128 ASCII values, 0x00 included, so a decoder that stopped at a null byte would fail
        // here.
        QTest::newRow("every ASCII byte") << ascii;
        QTest::newRow("request path") << QByteArray("/capture/01123045.jpg");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("ASCII then GBK") << QByteArray("W01 \xB9\xF1\xCC\xA8");
        QTest::newRow("lone lead byte at the end") << QByteArray("ab\xB9");
        QTest::newRow("byte 0x80") << QByteArray("a\x80");
    }

    void decodeAsTheCodePage()
    {
        QFETCH(QByteArray, bytes);
        // Stateless makes Qt treat a cut-off character as an error at once instead of holding it
        // for a next call, which settles the result for "ab\xB9".
        QStringDecoder decoder(Ansi::kCodePage, QStringConverter::Flag::Stateless);
        QCOMPARE(Ansi::decode(bytes), QString(decoder.decode(bytes)));
    }

    void completePrefix_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<qsizetype>("length");
        const QByteArray text = QByteArray("a") + Ansi::encode(QStringLiteral("柜台"));
        QTest::newRow("whole text") << text << qsizetype(100) << qsizetype(5);
        QTest::newRow("lead byte waiting for its trail") << text.left(4) << qsizetype(100) << qsizetype(3);
        // The text is one byte for "a" and two for each Chinese character. Limit 4 falls inside
        // the second of these, so the answer drops back to 3.
        QTest::newRow("limit inside a character") << text << qsizetype(4) << qsizetype(3);
        QTest::newRow("limit on a boundary") << text << qsizetype(3) << qsizetype(3);
        QTest::newRow("zero limit") << text << qsizetype(0) << qsizetype(0);
        QTest::newRow("empty") << QByteArray() << qsizetype(10) << qsizetype(0);
    }

    void completePrefix()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, limit);
        QFETCH(qsizetype, length);
        QCOMPARE(Ansi::completePrefix(bytes, limit), length);
    }

    void completePrefixWithoutLimit()
    {
        const QByteArray text = Ansi::encode(QStringLiteral("柜台"));
        QCOMPARE(Ansi::completePrefix(text), qsizetype(4));
        // Three of the four bytes are one character and a lone lead byte, hence 2.
        QCOMPARE(Ansi::completePrefix(text.left(3)), qsizetype(2));
    }
};

QTEST_GUILESS_MAIN(TestAnsi)
#include "tst_ansi.moc"
