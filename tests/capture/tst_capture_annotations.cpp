// The annotation items as stored: their text, offsets and count.
#include "Annotations.h"
#include "Ansi.h"

#include <QTest>

// Checks how makeItem turns typed text and two corner points into a stored item, and how
// AnnotationList behaves when full. The text cases come from a data table, and each runs through
// both the free function storedText and makeItem, which must give the same bytes.
class TestCaptureAnnotations : public QObject {
    Q_OBJECT
private slots:
    void storedText_data();
    void storedText();
    void itemOffsetsAreClamped();
    void itemListStopsAtItsCount();
};

void TestCaptureAnnotations::storedText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("stored");
    const QString han = QStringLiteral("汉");
    QTest::newRow("250 Latin characters") << QString(250, u'x') << QByteArray(200, 'x');
    // At two bytes a character, 100 of the 150 characters fill the 200 bytes exactly.
    QTest::newRow("150 Chinese characters") << han.repeated(150) << Ansi::encode(han.repeated(100));
    // 1 + 2 x 99 = 199 bytes: the next character would not fit whole.
    QTest::newRow("odd cut keeps characters whole") << QStringLiteral("a") + han.repeated(150)
                                                    << Ansi::encode(QStringLiteral("a") + han.repeated(99));
    QTest::newRow("spaces only") << QStringLiteral("     ") << QByteArray();
    QTest::newRow("trimmed of spaces and controls") << QStringLiteral("\t  hi there \n\x01")
                                                    << QByteArray("hi there");
}

void TestCaptureAnnotations::storedText()
{
    QFETCH(QString, box);
    QFETCH(QByteArray, stored);
    // The leading :: picks the free function; without it the name would mean this test slot.
    QCOMPARE(::storedText(box), stored);
    const TbgedPoint item = makeItem(AnnotationTool::Text, {3, 4}, {5, 6}, box);
    QVERIFY(item.isText && !item.isRect && !item.isLine);
    QCOMPARE(item.text, stored);
    QCOMPARE(Ansi::encode(decodeStoredText(item.text)), stored);
}

void TestCaptureAnnotations::itemOffsetsAreClamped()
{
    // Offsets are kept in 16 bits: -5 becomes 0, and 70000 becomes 65535 instead of wrapping to
    // 4464.
    const TbgedPoint item = makeItem(AnnotationTool::Line, {-5, 70000}, {65535, 12}, QString());
    QVERIFY(item.isLine && !item.isRect && !item.isText);
    QCOMPARE(item.left, quint16(0));
    QCOMPARE(item.top, quint16(65535));
    QCOMPARE(item.right, quint16(65535));
    QCOMPARE(item.bottom, quint16(12));
    QVERIFY(item.text.isEmpty());
}

void TestCaptureAnnotations::itemListStopsAtItsCount()
{
    AnnotationList list;
    const TbgedPoint item = makeItem(AnnotationTool::Rect, {1, 1}, {2, 2}, QString());
    for (std::size_t i = 0; i < kMaxItems; ++i)
        QVERIFY(list.append(item));
    QCOMPARE(list.PLength(), quint16(65535));
    // 65535 is the largest quint16, and one more item would wrap the count to 0, so append must
    // refuse and leave the list unchanged.
    QVERIFY(!list.append(item));
    QCOMPARE(list.items().size(), kMaxItems);
    list.removeLast();
    QCOMPARE(list.PLength(), quint16(65534));
}

QTEST_GUILESS_MAIN(TestCaptureAnnotations)
#include "tst_capture_annotations.moc"
