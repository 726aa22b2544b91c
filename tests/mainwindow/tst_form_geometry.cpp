// Where the main window opens, from the run mode and the remembered geometry.
#include "FormGeometry.h"

#include <QTest>

using FormGeometry::Placement;
using FormGeometry::Stored;

// Makes these types known to the meta-type system, through which addColumn and QFETCH carry the
// values of a table row.
Q_DECLARE_METATYPE(FormGeometry::Stored)
Q_DECLARE_METATYPE(std::optional<QPoint>)
Q_DECLARE_METATYPE(QList<QRect>)

class TestFormGeometry : public QObject {
    Q_OBJECT

private slots:
    void restore_data();
    void restore();
    void fitted_data();
    void fitted();
};

void TestFormGeometry::restore_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::optional<QPoint>>("topLeft");
    // An empty optional stands for "no position of its own": the main window then centres itself
    // on the primary screen.
    const std::optional<QPoint> centred;

    // The default height in cloud mode follows the primary screen: 1080 - 40 = 1040. The local
    // default is a fixed 460 x 500.
    QTest::newRow("cloud, nothing stored") << true << Stored{} << QSize(672, 1040) << centred;
    QTest::newRow("local, nothing stored") << false << Stored{} << QSize(460, 500) << centred;
    QTest::newRow("all four") << false << Stored{"800", "600", "100", "50"} << QSize(800, 600)
                              << std::optional(QPoint(100, 50));
    // The width decides whether a record counts as stored. Without it the valid height, left and
    // top are dropped too.
    QTest::newRow("height without width is ignored")
        << false << Stored{"", "600", "100", "50"} << QSize(460, 500) << centred;
    // With a width present, an empty height takes the mode's default and empty left and top become
    // 0, so the window is not centred.
    QTest::newRow("width only: top-left corner") << true << Stored{"700", "", "", ""} << QSize(700, 1040)
                                                 << std::optional(QPoint(0, 0));
    QTest::newRow("letters in width") << false << Stored{"wide", "600", "100", "50"} << QSize(460, 600)
                                      << std::optional(QPoint(100, 50));
    // Each unreadable number falls back alone: "x" gives the default height of 500, and "1e3" does
    // not pass as a number, so top becomes 0.
    QTest::newRow("each bad value on its own") << false << Stored{"800", "x", "100", "1e3"} << QSize(800, 500)
                                               << std::optional(QPoint(100, 0));
    QTest::newRow("partly off screen stays") << false << Stored{"800", "600", "-300", "900"}
                                             << QSize(800, 600) << std::optional(QPoint(-300, 900));
    QTest::newRow("on the second screen") << false << Stored{"800", "600", "2000", "100"}
                                          << QSize(800, 600) << std::optional(QPoint(2000, 100));
    // The second screen ends at x = 3199, so a left of 5000 touches neither screen. The position
    // is dropped but the stored size survives.
    QTest::newRow("monitor gone: centred") << false << Stored{"800", "600", "5000", "100"}
                                           << QSize(800, 600) << centred;
    QTest::newRow("far above: centred") << false << Stored{"800", "600", "10", "-2000"}
                                        << QSize(800, 600) << centred;
}

void TestFormGeometry::restore()
{
    QFETCH(bool, cloud);
    QFETCH(Stored, stored);
    QFETCH(QSize, size);
    QFETCH(std::optional<QPoint>, topLeft);
    // The screens lie side by side, the second starting at x = 1920 and 56 px shorter than the
    // first. The off-screen rows of the table are laid out against these two.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const Placement placement = FormGeometry::restore(cloud, stored, screens);
    QCOMPARE(placement.size, size);
    QCOMPARE(placement.topLeft, topLeft);
}


void TestFormGeometry::fitted_data()
{
    QTest::addColumn<QList<QRect>>("available");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("fitted");
    // A panel of 40 px along the bottom of the primary screen; a second
    // monitor of 1280 x 1024 on its right without one.
    const QList<QRect> one{QRect(0, 0, 1920, 1040)};
    const QList<QRect> two{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};

    QTest::newRow("within: stays") << one << QRect(100, 50, 800, 600) << QRect(100, 50, 800, 600);
    QTest::newRow("whole free area: stays") << one << QRect(0, 0, 1920, 1040) << QRect(0, 0, 1920, 1040);
    // Moved, not shrunk, since it just fits: 1920 - 1914 = 6 across and 1040 - 1028 = 12 down.
    QTest::newRow("stored by a tiling desktop, too large and too low")
        << one << QRect(231, 410, 1914, 1028) << QRect(6, 12, 1914, 1028);
    QTest::newRow("over the panel") << one << QRect(100, 700, 800, 400) << QRect(100, 640, 800, 400);
    QTest::newRow("larger than the screen") << one << QRect(-50, -50, 2500, 1300) << QRect(0, 0, 1920, 1040);
    QTest::newRow("past the left edge") << one << QRect(-300, 100, 800, 600) << QRect(0, 100, 800, 600);
    QTest::newRow("nowhere: onto the primary") << one << QRect(2600, 1500, 800, 600)
                                               << QRect(1120, 440, 800, 600);
    // Spans x 1500 to 2299 over the seam at 1920. Together the two areas cover it, so it isn't
    // pushed onto one of them.
    QTest::newRow("across both monitors: stays") << two << QRect(1500, 100, 800, 600)
                                                 << QRect(1500, 100, 800, 600);
    // 120 px of its width lie on the first monitor and 680 on the second, so it goes to the
    // second: x to 1920, y to 1024 - 600 = 424.
    QTest::newRow("mostly on the second, past its foot")
        << two << QRect(1800, 900, 800, 600) << QRect(1920, 424, 800, 600);
    QTest::newRow("mostly below the second: onto it")
        << two << QRect(2000, 1000, 400, 300) << QRect(2000, 724, 400, 300);
    // With no area to fit into, the frame comes back unchanged.
    QTest::newRow("no screens known") << QList<QRect>{} << QRect(5000, 5000, 800, 600)
                                      << QRect(5000, 5000, 800, 600);
}

void TestFormGeometry::fitted()
{
    QFETCH(QList<QRect>, available);
    QFETCH(QRect, frame);
    QFETCH(QRect, fitted);
    QCOMPARE(FormGeometry::fitted(frame, available), fitted);
}

// Plain rectangles go in and come out, so the tests run without an application object or a
// display.
QTEST_APPLESS_MAIN(TestFormGeometry)
#include "tst_form_geometry.moc"
