// Which part of a picture of all screens shows the primary screen, as the
// desktop portal's picture is cut down to it.
#include "ScreenGrabber.h"

#include <QTest>

class TestCaptureScreenPart : public QObject {
    Q_OBJECT
private slots:
    void primaryScreenPart_data();
    void primaryScreenPart();
};

void TestCaptureScreenPart::primaryScreenPart_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("primary");
    QTest::addColumn<QRect>("part");
    QTest::newRow("one screen") << QSize(1280, 720) << QRect(0, 0, 1280, 720) << QRect(0, 0, 1280, 720)
                                << QRect(0, 0, 1280, 720);
    QTest::newRow("one screen at scale 2") << QSize(2560, 1440) << QRect(0, 0, 1280, 720) << QRect(0, 0, 1280, 720)
                                           << QRect(0, 0, 2560, 1440);
    QTest::newRow("primary right of another") << QSize(3200, 1080) << QRect(0, 0, 3200, 1080)
                                              << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 1920, 1080);
    QTest::newRow("primary left of another, lower") << QSize(3200, 1200) << QRect(0, 0, 3200, 1200)
                                                    << QRect(0, 120, 1920, 1080) << QRect(0, 120, 1920, 1080);
    QTest::newRow("desktop starting left of the origin") << QSize(3200, 1080) << QRect(-1280, 0, 3200, 1080)
                                                         << QRect(0, 0, 1920, 1080) << QRect(1280, 0, 1920, 1080);
    QTest::newRow("two screens at scale 1.5") << QSize(4800, 1620) << QRect(0, 0, 3200, 1080)
                                              << QRect(1280, 0, 1920, 1080) << QRect(1920, 0, 2880, 1620);
    QTest::newRow("picture smaller than the screens say") << QSize(1000, 700) << QRect(0, 0, 1280, 720)
                                                          << QRect(0, 0, 1280, 720) << QRect(0, 0, 1000, 700);
    QTest::newRow("no screen geometry") << QSize(800, 600) << QRect() << QRect() << QRect(0, 0, 800, 600);
}

void TestCaptureScreenPart::primaryScreenPart()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, desktop);
    QFETCH(QRect, primary);
    QFETCH(QRect, part);
    QCOMPARE(::primaryScreenPart(picture, desktop, primary), part);
}

QTEST_GUILESS_MAIN(TestCaptureScreenPart)
#include "tst_capture_screen_part.moc"
