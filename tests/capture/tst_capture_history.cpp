// The drawn items, undo and the selection image they are drawn into.
#include "AnnotationHistory.h"
#include "CaptureTools.h"
#include "ScreenPattern.h"

#include <QTest>

namespace {
const QSize kScreen(320, 240);
// The edges are inclusive, yet the image cut from them measures Right - Left by Bottom - Top: 239
// - 40 = 199 wide and 179 - 30 = 149 high.
const Rect kSource{40, 30, 239, 179}; // a selection of 200 x 150 at (40, 30)
const QPoint kOrigin(40, 30);

// The expected selection image while no item is drawn. Its position and size repeat kSource by
// hand, so both must change together.
QImage clean()
{
    return patternScreen(kScreen).copy(40, 30, 199, 149);
}

// The coordinates are relative to the selection's top-left corner, not to the screen.
TbgedPoint rectItem(int l, int t, int r, int b)
{
    return makeItem(AnnotationTool::Rect, QPoint(l, t), QPoint(r, b), QString());
}

// The whole 32-bit value is compared, so only opaque pure red counts; a blended edge pixel would
// not.
int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == 0xFFFF0000u;
    return count;
}
} // namespace

class TestCaptureHistory : public QObject {
    Q_OBJECT
private slots:
    void undo_data();
    void undo();
    void cutIsLazyAndMatchesTheScreen();
    void pendingItemIsDrawnLast();
    void textToolStoresOnlyWithText_data();
    void textToolStoresOnlyWithText();
};

void TestCaptureHistory::undo_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<int>("undos");
    QTest::addColumn<int>("left");
    QTest::newRow("nothing drawn, one undo") << 0 << 1 << 0;
    QTest::newRow("one drawn, one undo") << 1 << 1 << 0;
    QTest::newRow("three drawn, two undos") << 3 << 2 << 1;
    QTest::newRow("three drawn, three undos") << 3 << 3 << 0;
    // One undo more than there are items must leave the list empty.
    QTest::newRow("three drawn, four undos") << 3 << 4 << 0;
}

void TestCaptureHistory::undo()
{
    QFETCH(int, drawn);
    QFETCH(int, undos);
    QFETCH(int, left);
    const QImage screen = patternScreen(kScreen);
    AnnotationHistory history;
    history.cut(kSource);
    // Item i starts at x = 10 + 20 * i, so three items have their left edges at 10, 30 and 50.
    // They do not overlap, and each can be looked for at its own corner.
    for (int i = 0; i < drawn; ++i)
        history.add(rectItem(10 + 20 * i, 10, 20 + 20 * i, 30));
    history.paint(screen, nullptr, kOrigin, QString(), 1);
    for (int i = 0; i < undos; ++i)
        history.undo(screen, kSource, kOrigin, 1);
    QCOMPARE(int(history.items().PLength()), left);
    const QImage image = history.pixels(screen);
    if (left == 0) {
        QCOMPARE(image, clean());
    } else {
        // The remaining items are drawn again into a clean image.
        QCOMPARE(image.pixel(10, 10), 0xFFFF0000u);
        // Only the row with three items and two undos gets here. The first item's corner at x = 10
        // is still red and the third's at x = 50 is background again, so undo takes items from the
        // end.
        QCOMPARE(image.pixel(50, 10), clean().pixel(50, 10));
    }
    // Drawn into, the image no longer stands for the background.
    QVERIFY(!history.matchesScreen(QPoint(40, 30), screen));
}

void TestCaptureHistory::cutIsLazyAndMatchesTheScreen()
{
    const QImage screen = patternScreen(kScreen);
    AnnotationHistory history;
    history.cut(kSource);
    QCOMPARE(history.size(), QSize(199, 149));
    QCOMPARE(history.origin(), QPoint(40, 30));
    QVERIFY(history.matchesScreen(QPoint(40, 30), screen));
    // The picture is the same, but a position one pixel off already rules out a match.
    QVERIFY(!history.matchesScreen(QPoint(41, 30), screen));
    QCOMPARE(history.pixels(screen), clean());
    // Beyond the screen it is no longer the background.
    history.cut(Rect{200, 200, 399, 349});
    QVERIFY(!history.matchesScreen(QPoint(200, 200), screen));
    // A selection of width 1 gives an empty image.
    history.cut(Rect{40, 30, 40, 179});
    // The width is 40 - 40 = 0, and pixels() answers such a size with a null image.
    QVERIFY(history.size().isEmpty());
    QVERIFY(history.pixels(screen).isNull());
}

void TestCaptureHistory::pendingItemIsDrawnLast()
{
    const QImage screen = patternScreen(kScreen);
    AnnotationHistory history;
    history.cut(kSource);
    history.add(rectItem(10, 10, 30, 30));
    RectTool tool;
    tool.start(QPoint(100, 100)); // overlay pixels
    tool.move(QPoint(120, 110));
    history.paint(screen, &tool, kOrigin, QString(), 1);
    const QImage image = history.pixels(screen);
    QCOMPARE(image.pixel(10, 10), 0xFFFF0000u);
    // The tool works in overlay pixels, so kOrigin is subtracted: (100, 100) becomes (60, 70) and
    // (120, 110) becomes (80, 80).
    QCOMPARE(image.pixel(60, 70), 0xFFFF0000u);
    QCOMPARE(image.pixel(80, 80), 0xFFFF0000u);
    // The tool's rectangle was painted but not stored, so the list still holds just the added
    // item.
    QCOMPARE(history.items().PLength(), quint16(1));
    // The item the tool ends with is relative to the selection.
    const auto item = tool.end(kOrigin, QString());
    QVERIFY(item && item->isRect);
    QCOMPARE(QList<int>({item->left, item->top, item->right, item->bottom}), QList<int>({60, 70, 80, 80}));
    // Undo draws no item under construction.
    history.undo(screen, kSource, kOrigin, 1);
    QCOMPARE(history.pixels(screen), clean());
    // The image equals clean() here, so a count of 0 also shows that the pattern holds no pure
    // red, on which the red checks above depend.
    QCOMPARE(redPixels(history.pixels(screen)), 0);
}

void TestCaptureHistory::textToolStoresOnlyWithText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("stores");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty box") << QString() << false << QByteArray();
    // Storing depends on the box before trimming: three spaces still give an item, whose text is
    // then empty.
    QTest::newRow("spaces only") << QStringLiteral("   ") << true << QByteArray();
    QTest::newRow("word") << QStringLiteral(" Hi ") << true << QByteArray("Hi");
}

void TestCaptureHistory::textToolStoresOnlyWithText()
{
    QFETCH(QString, box);
    QFETCH(bool, stores);
    QFETCH(QByteArray, text);
    TextTool tool;
    tool.place(QPoint(50, 60));
    tool.start(QPoint(200, 150)); // the commit click's press
    const auto item = tool.end(kOrigin, box);
    QCOMPARE(item.has_value(), stores);
    if (item) {
        QVERIFY(item->isText && !item->isRect && !item->isLine);
        // The first corner comes from place(), (50, 60) - (40, 30) = (10, 30), and the second from
        // the later press, (200, 150) - (40, 30) = (160, 120).
        QCOMPARE(QPoint(item->left, item->top), QPoint(10, 30));
        QCOMPARE(QPoint(item->right, item->bottom), QPoint(160, 120));
        QCOMPARE(item->text, text);
    }
}

QTEST_MAIN(TestCaptureHistory)
#include "tst_capture_history.moc"
