// What a monitor leaves to windows once the panels' struts are taken off,
// on the X screen of two monitors side by side (as on a counter PC with the
// customer's screen beside the clerk's), worked out without a display.
#include "WindowPlacement.h"

#include <QtTest>

using WindowPlacement::Strut;

namespace {

// LEFT 1280 x 1024 at (0, 0), RIGHT 1920 x 1080 at (1280, 0).
constexpr QSize kRoot(3200, 1080);
const QRect kLeft(0, 0, 1280, 1024);
const QRect kRight(1280, 0, 1920, 1080);

Strut bottom(int height, int fromX, int toX)
{
    return {0, 0, 0, std::uint32_t(height), 0, 0, 0, 0, 0, 0, std::uint32_t(fromX), std::uint32_t(toX)};
}

} // namespace

class TestFreeArea : public QObject {
    Q_OBJECT

private slots:
    void withoutStrips_data()
    {
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<QList<Strut>>("struts");
        QTest::addColumn<QRect>("free");

        const Strut rightBottom = bottom(40, 1280, 3199);
        QTest::newRow("no panel") << kRight << QList<Strut>{} << kRight;
        QTest::newRow("panel at the foot of its monitor") << kRight << QList<Strut>{rightBottom}
                                                           << QRect(1280, 0, 1920, 1040);
        QTest::newRow("the other monitor keeps all") << kLeft << QList<Strut>{rightBottom} << kLeft;
        // The shorter monitor's foot lies 56 pixels above the X screen's.
        QTest::newRow("foot of the shorter monitor") << kLeft << QList<Strut>{bottom(96, 0, 1279)}
                                                     << QRect(0, 0, 1280, 984);
        QTest::newRow("its strip misses the taller one") << kRight << QList<Strut>{bottom(96, 0, 1279)} << kRight;
        QTest::newRow("top panel along both")
            << kLeft << QList<Strut>{{0, 0, 30, 0, 0, 0, 0, 0, 0, 3199, 0, 0}} << QRect(0, 30, 1280, 994);
        QTest::newRow("left and right panels")
            << kRight
            << QList<Strut>{{50, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}, {0, 64, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}}
            << QRect(1280, 0, 1856, 1080);
        QTest::newRow("left panel of the other monitor")
            << kRight << QList<Strut>{{50, 0, 0, 0, 0, 1023, 0, 0, 0, 0, 0, 0}} << kRight;
        // At the left edge of the right monitor: the strip reaches from the X
        // screen's edge over all of the left monitor.
        const Strut between{1340, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0};
        QTest::newRow("panel between: its monitor") << kRight << QList<Strut>{between} << QRect(1340, 0, 1860, 1080);
        QTest::newRow("panel between: not all of the other") << kLeft << QList<Strut>{between} << kLeft;
        QTest::newRow("two panels at one edge, the wider counts")
            << kRight << QList<Strut>{bottom(40, 1280, 3199), bottom(60, 2000, 2500)} << QRect(1280, 0, 1920, 1020);
    }
    void withoutStrips()
    {
        QFETCH(QRect, monitor);
        QFETCH(QList<Strut>, struts);
        QFETCH(QRect, free);
        QCOMPARE(WindowPlacement::withoutStrips(monitor, struts, kRoot), free);
    }

    // Without an X server the free area is Qt's.
    void elsewhereQtsOwn()
    {
        const QScreen *primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        QCOMPARE(WindowPlacement::freeAreas().value(0), primary->availableGeometry());
        QCOMPARE(WindowPlacement::freeAreas().size(), QGuiApplication::screens().size());
    }
};

QTEST_MAIN(TestFreeArea)
#include "tst_free_area.moc"
