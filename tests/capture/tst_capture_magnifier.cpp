// The magnifier's place beside the pointer and its colour readout.
#include "Magnifier.h"

#include <QImage>
#include <QTest>

class TestCaptureMagnifier : public QObject {
    Q_OBJECT
private slots:
    void magnifierJumps_data();
    void magnifierJumps();
    void magnifierReadout_data();
    void magnifierReadout();
};

void TestCaptureMagnifier::magnifierJumps_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPointF>("picture");
    QTest::newRow("middle") << QPoint(500, 400) << QPointF(502, 402);
    // The limit is pointer + 128: 1792 + 128 = 1920 still fits, while 1793 + 128 does not, and the
    // picture moves to 1793 - 121 = 1672. Each axis is decided on its own, so the other coordinate
    // stays at pointer + 2.
    QTest::newRow("width - 128 stays right") << QPoint(1920 - 128, 400) << QPointF(1794, 402);
    QTest::newRow("width - 127 jumps left") << QPoint(1920 - 127, 400) << QPointF(1793 - 121, 402);
    QTest::newRow("height - 133 stays below") << QPoint(500, 1080 - 133) << QPointF(502, 949);
    QTest::newRow("height - 132 jumps above") << QPoint(500, 1080 - 132) << QPointF(502, 948 - 126);
    QTest::newRow("origin") << QPoint(0, 0) << QPointF(2, 2);
}

void TestCaptureMagnifier::magnifierJumps()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPointF, picture);
    Magnifier m;
    m.InitMagnifyPara();
    // A null image is enough here, because the place and the source rectangle follow from the
    // pointer alone.
    m.GetColorCur(pointer.x(), pointer.y(), QImage());
    QCOMPARE(m.pictureRect(QSize(1920, 1080)), QRectF(picture, QSizeF(120, 90)));
    // The source is half the picture's 120 x 90, an enlargement by two. It is not clamped: for the
    // pointer (0, 0) it starts at (-29, -21.5).
    QCOMPARE(m.sourceRect(), QRectF(pointer.x() - 29, pointer.y() - 21.5, 60, 45));
}

void TestCaptureMagnifier::magnifierReadout_data()
{
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<QString>("text");
    // The hex digits run blue, green, red, the decimals red, green, blue: 18, 52, 86 is 12, 34, 56
    // in hex and reads #563412.
    QTest::newRow("12 34 56") << qRgb(18, 52, 86) << QStringLiteral("100,200  #563412\nRGB:(18,52,86)");
    QTest::newRow("upper-case digits") << qRgb(0xAB, 0xCD, 0xEF) << QStringLiteral("100,200  #EFCDAB\nRGB:(171,205,239)");
    QTest::newRow("pure red reads blue first") << qRgb(255, 0, 0) << QStringLiteral("100,200  #0000FF\nRGB:(255,0,0)");
}

void TestCaptureMagnifier::magnifierReadout()
{
    QFETCH(QRgb, pixel);
    QFETCH(QString, text);
    QImage screen(300, 300, QImage::Format_RGB32);
    screen.fill(Qt::gray);
    // Only this pixel differs from the gray, so reading a neighbour or swapping x and y would
    // show.
    screen.setPixel(100, 200, pixel);
    Magnifier m;
    m.InitMagnifyPara();
    m.GetColorCur(100, 200, screen);
    QCOMPARE(m.p1(), QPoint(100, 200));
    QCOMPARE(m.readoutText(), text);
}

QTEST_GUILESS_MAIN(TestCaptureMagnifier)
#include "tst_capture_magnifier.moc"
