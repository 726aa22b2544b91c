// The screen capture on native Wayland, as the capture button starts it: the
// picture comes from the desktop portal, the overlay covers the primary
// screen, a selection is made with a pointer moved through the compositor and
// published, and a stand-in display fetches the JPEG through port 10095. A
// portal that gives no picture leaves a log line and no overlay.
#include "LinkProbe.h"
#include "MessageBoxes.h"
#include "Places.h"
#include "PublishedPicture.h"
#include "ScreenPattern.h"
#include "Session.h"
#include "TDM.h"
#include "TestSupport.h"
#include "TForm_Main.h"
#include "TfrmCapture.h"
#include "WaylandDesktop.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

using WaylandDesktop::VirtualPointer;

namespace {

const QHostAddress kDisplayHost(QStringLiteral("127.0.0.78"));
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// A full-screen window of the test showing the pattern: what the portal is
// to picture.
class PatternWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_pattern.size() != size())
            m_pattern = patternScreen(size());
        QPainter(this).drawImage(0, 0, m_pattern);
    }

private:
    QImage m_pattern;
};

// Sample points over the whole screen; the pattern changes every 16 pixels.
QList<QPoint> samplePoints(QSize size)
{
    QList<QPoint> points;
    for (int y = 3; y < size.height(); y += 29)
        for (int x = 5; x < size.width(); x += 31)
            points.append(QPoint(x, y));
    return points;
}

// How many of the sample points outside `except` differ from the pattern.
int patternMismatches(const QImage &screen, const QRegion &except = {})
{
    if (screen.isNull())
        return -1;
    int mismatches = 0;
    for (const QPoint pt : samplePoints(screen.size()))
        if (!except.contains(pt) && screen.pixel(pt) != patternPixel(pt.x(), pt.y()))
            ++mismatches;
    return mismatches;
}

QList<SimulatedDisplay::Announcement> showCaptures(const SimulatedDisplay &display)
{
    QList<SimulatedDisplay::Announcement> shown;
    for (const SimulatedDisplay::Announcement &a : display.announcements())
        if (a.path == QLatin1String("/callManager/showCapture.do"))
            shown.append(a);
    return shown;
}

// The clipboard's content of `type` as wl-paste reads it; empty when there is
// none. The program itself serves it: the loop runs meanwhile.
QByteArray paste(const char *type)
{
    QProcess process;
    process.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"),
                                                QString::fromLatin1(type)});
    if (!process.waitForStarted(5000) || !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return {};
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

bool portalNameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortal);
}

// The test's own portal in the real one's place (see wayland_fake_portal).
class FakePortal {
public:
    explicit FakePortal(const QString &mode)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/wayland_fake_portal"), {mode});
    }
    ~FakePortal()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
        // The next portal, fake or real, can have the name.
        QTRY_VERIFY_WITH_TIMEOUT(!portalNameOwned(), 5000);
    }
    bool ready() { return m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "READY"; }
    QStringList calls()
    {
        m_process.waitForReadyRead(100);
        QStringList lines;
        while (m_process.canReadLine())
            lines.append(QString::fromUtf8(m_process.readLine().trimmed()));
        return lines;
    }

private:
    QProcess m_process;
};

} // namespace

class TestWaylandCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: the fakes can own the portal's name only until the real portal
    // has been started by a first request.
    void portalGivingNoPicture_data();
    void portalGivingNoPicture();
    void overlayShowsThePortalsPictureAndPublishesTheSelection();
    void doubleClickCopiesToTheClipboard();

private:
    QList<QWidget *> visibleWindows() const
    {
        QList<QWidget *> shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                shown.append(w);
        return shown;
    }

    Session m_session;
    TDM *DM = nullptr;
    std::unique_ptr<PatternWindow> m_pattern;
    std::unique_ptr<SimulatedDisplay> m_display;
    std::unique_ptr<TForm_Main> m_main;
    std::unique_ptr<VirtualPointer> m_pointer;
    QList<MessageBoxes::Shown> m_boxes;
};

void TestWaylandCapture::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QVERIFY2(::geteuid() != 0, "the desktop belongs to an unprivileged account");
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_boxes.append(box); });
    QVERIFY(QDir().mkpath(Places::current().captureDir()));
    for (const QString &old : QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QDir(Places::current().captureDir()).remove(old));

    m_display = std::make_unique<SimulatedDisplay>(kDisplayHost, true);
    QVERIFY2(m_display->isListening(), "port 80 of 127.0.0.78");
    m_session.setGlobalDomain(m_display->host());
    m_session.setGwindowCode(QStringLiteral("7"));
    DM = new TDM(m_session);
    LinkProbe::RtcHttpServer1(*DM).start();
    QVERIFY(LinkProbe::RtcHttpServer1(*DM).isListening());
    m_main = std::make_unique<TForm_Main>(m_session, DM);
    m_session.setIpAddress(QStringLiteral("127.0.0.1")); // the namespace has no other address

    m_pointer = std::make_unique<VirtualPointer>();
    QVERIFY2(m_pointer->isValid(), "the compositor's virtual pointer");
    QCOMPARE(WaylandDesktop::desktopRect(), QGuiApplication::primaryScreen()->geometry());

    m_pattern = std::make_unique<PatternWindow>();
    m_pattern->showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(m_pattern.get()));
    QTRY_COMPARE_WITH_TIMEOUT(patternMismatches(WaylandDesktop::screen()), 0, 10000);
    takeLog();
}

void TestWaylandCapture::cleanupTestCase()
{
    delete m_main->frmCapture;
    m_main.reset();
    delete DM;
    DM = nullptr;
}

void TestWaylandCapture::portalGivingNoPicture_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << "refuse" << QStringLiteral("桌面截图被拒绝！（应答 2）");
    QTest::newRow("cancelled") << "cancel" << QStringLiteral("桌面截图被取消！");
    QTest::newRow("never answers") << "silent" << QStringLiteral("桌面截图服务5秒内没有应答！");
    QTest::newRow("no Screenshot interface") << "missing" << QStringLiteral("桌面截图服务不可用：No such interface");
    QTest::newRow("picture file not there") << "absent"
                                            << QStringLiteral("桌面截图文件无法读取：/tmp/no-such-picture.png");
    QTest::newRow("picture not a local file") << "remote"
                                              << QStringLiteral("桌面截图服务给出的不是本地文件：http://127.0.0.1/");
}

void TestWaylandCapture::portalGivingNoPicture()
{
    QFETCH(QString, mode);
    QFETCH(QString, reason);
    QVERIFY2(!portalNameOwned(), "the real portal runs already");
    FakePortal portal(mode);
    QVERIFY(portal.ready());
    const QList<QWidget *> before = visibleWindows();
    const qsizetype viewsBefore = WaylandDesktop::viewsOf(QCoreApplication::applicationPid()).size();

    m_main->btnCaptureClick();

    QVERIFY(!m_main->frmCapture);
    QCOMPARE(visibleWindows(), before);
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("消息处理异常！") + reason), qPrintable(log.first()));
    QVERIFY(m_boxes.isEmpty());
    if (mode != QLatin1String("missing")) {
        const QStringList calls = portal.calls();
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls.first().endsWith(QStringLiteral("interactive=false")), qPrintable(calls.first()));
        QVERIFY2(calls.first().contains(QStringLiteral("/tellarion")), qPrintable(calls.first()));
    }
    // Nothing of ours came on screen meanwhile.
    QTest::qWait(200);
    QCOMPARE(WaylandDesktop::viewsOf(QCoreApplication::applicationPid()).size(), viewsBefore);
}

void TestWaylandCapture::overlayShowsThePortalsPictureAndPublishesTheSelection()
{
    // The wlr portal writes its picture there and cannot replace a file of
    // another account; the desktop's /tmp is the test's own.
    QFile::remove(QStringLiteral("/tmp/out.png"));
    m_pointer->moveTo({1180, 650});

    m_main->btnCaptureClick();
    QPointer<TfrmCapture> overlay(m_main->frmCapture);
    QVERIFY2(overlay, qPrintable(takeLog().join(u'\n')));
    QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
    const qint64 pid = QCoreApplication::applicationPid();
    const QRect desktop = WaylandDesktop::desktopRect();
    // With the pattern window gone, only the overlay's picture can show it.
    m_pattern->hide();
    // Full screen on the primary screen, in front.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QList<WaylandDesktop::View> views = WaylandDesktop::viewsOf(pid);
            return views.size() == 1 && views[0].fullscreen && views[0].focused && views[0].rect == desktop;
        }(),
        10000);
    QCOMPARE(overlay->size(), desktop.size());
    // Motions over a surface that has just appeared may come before Qt has
    // it under the pointer: move on until the overlay follows.
    int step = 0;
    QTRY_VERIFY((m_pointer->moveTo({1200 - step++ % 2, 660}), overlay->magnifier().p1() == QPoint(1200, 660)));
    const QRegion decoration = overlay->magnifier().paintedRegion(desktop.size()) + QRect(0, 0, 3, 3);
    QTRY_COMPARE(patternMismatches(WaylandDesktop::screen(), decoration), 0);

    m_pointer->drag({300, 200}, {700, 450});
    QTRY_VERIFY(overlay->dragged());
    QCOMPARE(overlay->selection().rt, (Rect{300, 200, 700, 450}));
    QTRY_VERIFY(overlay->Panel1->isVisible());
    // The selection image follows the rectangle at the next move.
    m_pointer->moveTo({800, 380});
    QTRY_COMPARE(overlay->selection().endpoint, QPoint(800, 380));
    const QImage selection = overlay->selectionImage();
    QCOMPARE(selection.size(), QSize(399, 249));
    QCOMPARE(selection, patternScreen(desktop.size()).copy(300, 200, 399, 249));

    m_pointer->click(overlay->Button1->mapTo(overlay.data(), overlay->Button1->rect().center()));
    QTRY_COMPARE_WITH_TIMEOUT(showCaptures(*m_display).size(), 1, 10000);
    QTRY_VERIFY(overlay.isNull());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.value(0).text));

    // The fetched picture is the selected pixels, within JPEG tolerance.
    const QImage decoded = publishedPicture(showCaptures(*m_display).first(), QStringLiteral("7"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(decoded.size(), QSize(399, 249));
    const double difference = meanDifference(decoded, selection);
    QVERIFY2(difference < 6.0, qPrintable(QString::number(difference)));
    const double beside = meanDifference(decoded, patternScreen(desktop.size()).copy(316, 216, 399, 249));
    QVERIFY2(beside > 3 * difference, qPrintable(QString::number(beside)));
    QVERIFY(takeLog().filter(QStringLiteral("异常")).isEmpty());
}

void TestWaylandCapture::doubleClickCopiesToTheClipboard()
{
    QFile::remove(QStringLiteral("/tmp/out.png"));
    m_pattern->showFullScreen();
    QTRY_COMPARE_WITH_TIMEOUT(patternMismatches(WaylandDesktop::screen()), 0, 10000);
    m_main->btnCaptureClick();
    QPointer<TfrmCapture> overlay(m_main->frmCapture);
    QVERIFY2(overlay, qPrintable(takeLog().join(u'\n')));
    QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
    int step = 0;
    QTRY_VERIFY((m_pointer->moveTo({200 + step++ % 2, 150}), overlay->magnifier().p1() == QPoint(200, 150)));
    m_pointer->drag({200, 150}, {400, 300});
    QTRY_VERIFY(overlay->dragged());
    m_pointer->moveTo({300, 220});
    m_pointer->press();
    m_pointer->release();
    m_pointer->press();
    m_pointer->release();
    QTRY_VERIFY(overlay.isNull());

    // Read back as another client of the desktop reads it, once the desktop
    // has the program's offer.
    QByteArray png;
    QTRY_VERIFY_WITH_TIMEOUT(!(png = paste("image/png")).isEmpty(), 10000);
    const QImage copied = QImage::fromData(png, "PNG");
    QCOMPARE(copied.size(), QSize(199, 149));
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), patternScreen(m_pattern->size()).copy(200, 150, 199, 149));
}

QTEST_MAIN(TestWaylandCapture)
#include "tst_wayland_capture.moc"
