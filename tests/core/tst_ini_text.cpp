/*
 * Feeds raw bytes to Ini::detectEncoding and compares the encoding it picks, one table row per
 * case. GBK is the fallback for whatever carries no deciding mark and is not strictly valid UTF-8,
 * and also for empty and pure ASCII input.
 */
#include "ConfigFileFixture.h"
#include "IniText.h"

#include <QtTest>

// The text format on bytes alone: which encoding a file's bytes are taken in.
class TestIniText : public QObject {
    Q_OBJECT

private slots:
    void encodingOfBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Ini::Encoding>("encoding");
        const QByteArray bom("\xEF\xBB\xBF", 3);
        QTest::newRow("empty") << QByteArray() << Ini::Encoding::Gbk;
        QTest::newRow("pure ASCII") << QByteArray("[a]\r\nb=c\r\n") << Ini::Encoding::Gbk;
        QTest::newRow("UTF-8") << QStringLiteral("[综合设置]\nrunMode=x\n").toUtf8() << Ini::Encoding::Utf8;
        QTest::newRow("UTF-8 mark only") << bom << Ini::Encoding::Utf8WithBom;
        QTest::newRow("UTF-8 mark, ASCII") << bom + "[a]\n" << Ini::Encoding::Utf8WithBom;
        QTest::newRow("UTF-8 mark, UTF-8") << bom + QStringLiteral("[配置]\n").toUtf8() << Ini::Encoding::Utf8WithBom;
        // The mark alone does not decide: the bytes after it are not valid UTF-8, so the file is
        // taken as GBK.
        QTest::newRow("UTF-8 mark, then GBK") << bom + gbk("[配置]\n") << Ini::Encoding::Gbk;
        QTest::newRow("UTF-16LE mark") << utf16le("[配置]\r\n") << Ini::Encoding::Utf16le;
        // C0 AF would decode to U+002F, which UTF-8 allows only as a single byte.
        QTest::newRow("overlong slash") << QByteArray("a=\xC0\xAF\n") << Ini::Encoding::Gbk;
        QTest::newRow("surrogate") << QByteArray("a=\xED\xA0\x80\n") << Ini::Encoding::Gbk;
        // These four bytes would decode to 0x110000, one past the last code point.
        QTest::newRow("above U+10FFFF") << QByteArray("a=\xF4\x90\x80\x80\n") << Ini::Encoding::Gbk;
        // E4 announces three bytes but only two are there.
        QTest::newRow("cut sequence at the end") << QByteArray("a=\xE4\xB8") << Ini::Encoding::Gbk;
        QTest::newRow("four-byte character") << QByteArray("a=\xF0\x9F\x98\x80\n") << Ini::Encoding::Utf8;
    }

    void encodingOfBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Ini::Encoding, encoding);
        QCOMPARE(Ini::detectEncoding(bytes), encoding);
    }
};

QTEST_GUILESS_MAIN(TestIniText)
#include "tst_ini_text.moc"
