// Where the main window opens, from the run mode and the remembered geometry.
#include "FormGeometry.h"

#include <QTest>

using FormGeometry::Placement;
using FormGeometry::Stored;

Q_DECLARE_METATYPE(FormGeometry::Stored)
Q_DECLARE_METATYPE(std::optional<QPoint>)

class TestFormGeometry : public QObject {
    Q_OBJECT

private slots:
    void restore_data();
    void restore();
};

void TestFormGeometry::restore_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::optional<QPoint>>("topLeft");
    const std::optional<QPoint> centred;

    QTest::newRow("cloud, nothing stored") << true << Stored{} << QSize(672, 1040) << centred;
    QTest::newRow("local, nothing stored") << false << Stored{} << QSize(460, 500) << centred;
    QTest::newRow("all four") << false << Stored{"800", "600", "100", "50"} << QSize(800, 600)
                              << std::optional(QPoint(100, 50));
    QTest::newRow("height without width is ignored")
        << false << Stored{"", "600", "100", "50"} << QSize(460, 500) << centred;
    QTest::newRow("width only: top-left corner") << true << Stored{"700", "", "", ""} << QSize(700, 1040)
                                                 << std::optional(QPoint(0, 0));
    QTest::newRow("letters in width") << false << Stored{"wide", "600", "100", "50"} << QSize(460, 600)
                                      << std::optional(QPoint(100, 50));
    QTest::newRow("each bad value on its own") << false << Stored{"800", "x", "100", "1e3"} << QSize(800, 500)
                                               << std::optional(QPoint(100, 0));
    QTest::newRow("partly off screen stays") << false << Stored{"800", "600", "-300", "900"}
                                             << QSize(800, 600) << std::optional(QPoint(-300, 900));
    QTest::newRow("on the second screen") << false << Stored{"800", "600", "2000", "100"}
                                          << QSize(800, 600) << std::optional(QPoint(2000, 100));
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
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const Placement placement = FormGeometry::restore(cloud, stored, screens);
    QCOMPARE(placement.size, size);
    QCOMPARE(placement.topLeft, topLeft);
}

QTEST_APPLESS_MAIN(TestFormGeometry)
#include "tst_form_geometry.moc"
