// End to end on a real X server with real X input (xdotool): a known
// pattern on screen, a selection dragged over it, a rectangle drawn, the
// picture published and fetched by a simulated display through the capture
// file server; and the double click's clipboard copy, read back with xclip.
#include "AppPaths.h"
#include "CaptureTestSupport.h"
#include "MessageBoxes.h"
#include "PublishedPicture.h"
#include "Session.h"
#include "TDM.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {
const QHostAddress kDisplayHost(QStringLiteral("127.0.0.78"));

// A full-screen window showing the pattern, as the still picture's source.
class PatternWindow : public QWidget {
public:
    explicit PatternWindow(QSize size) : m_pattern(patternScreen(size))
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(QRect(QPoint(0, 0), size));
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_pattern); }

private:
    QImage m_pattern;
};

bool screenShowsPattern()
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    for (const QPoint pt : {QPoint(5, 5), QPoint(700, 450), QPoint(1900, 1000), QPoint(333, 777)})
        if (screen.pixel(pt) != patternPixel(pt.x(), pt.y()))
            return false;
    return true;
}

// Runs xdotool without blocking the event loop: the overlay must answer
// the X server while the input arrives.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    QSignalSpy finished(&process, &QProcess::finished);
    if (!finished.wait(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList at(QPoint pt)
{
    return {QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())};
}

QPoint centreOf(QWidget *w)
{
    return w->mapToGlobal(w->rect().center());
}

} // namespace

class TestCaptureEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void dragDrawAndPublish();
    void doubleClickCopiesToTheClipboard();
    void escapeClosesAtOnce();

private:
    TfrmCapture *openOverlay()
    {
        frmCapture = new TfrmCapture;
        announceThroughDataModule(frmCapture);
        frmCapture->show();
        if (!QTest::qWaitForWindowExposed(frmCapture))
            qWarning("overlay not exposed");
        return frmCapture;
    }

    std::unique_ptr<PatternWindow> m_pattern;
    std::unique_ptr<SimulatedDisplay> m_display;
    QList<MessageBoxes::Shown> m_boxes;
};

void TestCaptureEndToEnd::initTestCase()
{
    QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_boxes.append(box); });
    QVERIFY(QDir().mkpath(AppPaths::captureDir()));
    for (const QString &old : QDir(AppPaths::captureDir()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QDir(AppPaths::captureDir()).remove(old));

    m_pattern = std::make_unique<PatternWindow>(QGuiApplication::primaryScreen()->geometry().size());
    m_pattern->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pattern.get()));
    QTRY_VERIFY_WITH_TIMEOUT(screenShowsPattern(), 10000);

    m_display = std::make_unique<SimulatedDisplay>(kDisplayHost, true);
    QVERIFY2(m_display->isListening(), "port 80 of 127.0.0.78");
    globalDomain = m_display->host();
    gwindowCode = QStringLiteral("7");
    ipAddress = QStringLiteral("127.0.0.1");
    DM = new TDM;
    // The port may still be held by a previous run's connections.
    QTRY_VERIFY_WITH_TIMEOUT((DM->RtcHttpServer1.start(), DM->RtcHttpServer1.isListening()), 60000);
}

void TestCaptureEndToEnd::cleanupTestCase()
{
    delete frmCapture;
    delete DM;
    DM = nullptr;
}

void TestCaptureEndToEnd::dragDrawAndPublish()
{
    TfrmCapture *overlay = openOverlay();
    QVERIFY(xdotool(at({300, 200}) + QStringList{"mousedown", "1"} + at({500, 300}) + at({700, 450})
                    + QStringList{"mouseup", "1"}));
    QTRY_VERIFY(overlay->dragged());
    QCOMPARE(overlay->selection().rt, (Rect{300, 200, 700, 450}));
    QTRY_VERIFY(overlay->Panel1->isVisible());

    QVERIFY(xdotool(at(centreOf(overlay->Button3)) + QStringList{"click", "1"}));
    QVERIFY(xdotool(at({400, 260}) + QStringList{"mousedown", "1"} + at({450, 300}) + at({500, 350})
                    + QStringList{"mouseup", "1"}));
    QTRY_COMPARE(overlay->items().PLength(), quint16(1));
    const TbgedPoint item = overlay->items().items().front();
    QCOMPARE(QList<int>({item.left, item.top, item.right, item.bottom}), QList<int>({100, 60, 200, 150}));
    QVERIFY(xdotool(at({600, 400})));
    QTRY_COMPARE(overlay->selection().endpoint, QPoint(600, 400));
    const QImage selection = overlay->selectionImage();
    QCOMPARE(selection.size(), QSize(399, 249));
    QCOMPARE(selection.pixel(100, 60), 0xFFFF0000u);

    QPointer<TfrmCapture> watch(overlay);
    QVERIFY(xdotool(at(centreOf(overlay->Button1)) + QStringList{"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_display->announcements().size(), 1, 10000);
    QTRY_VERIFY(watch.isNull());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.value(0).text));

    // The picture is the selected pixels, within JPEG tolerance, and not
    // the pixels a step beside them.
    const QImage decoded = publishedPicture(m_display->announcements().first(), QStringLiteral("7"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(decoded.size(), QSize(399, 249));
    const QImage screenPart = patternScreen(m_pattern->size()).copy(300, 200, 399 + 1, 249 + 1);
    const double exact = meanDifference(decoded, selection);
    QVERIFY2(exact < 6.0, qPrintable(QString::number(exact)));
    const QImage clean = screenPart.copy(0, 0, 399, 249);
    for (const QPoint shift : {QPoint(1, 0), QPoint(0, 1)}) {
        const double beside = meanDifference(decoded.copy(0, 0, 398, 248), screenPart, shift);
        QVERIFY2(meanDifference(decoded.copy(0, 0, 398, 248), clean) < beside,
                 qPrintable(QString::number(beside)));
    }
    // The drawn rectangle's top edge is in the picture.
    QVERIFY(qRed(decoded.pixel(150, 60)) > qRed(clean.pixel(150, 60)) + 30);
    QVERIFY(qGreen(decoded.pixel(150, 60)) < qGreen(clean.pixel(150, 60)) - 30);
}

void TestCaptureEndToEnd::doubleClickCopiesToTheClipboard()
{
    TfrmCapture *overlay = openOverlay();
    QVERIFY(xdotool(at({200, 150}) + QStringList{"mousedown", "1"} + at({300, 250}) + at({400, 300})
                    + QStringList{"mouseup", "1"}));
    QTRY_VERIFY(overlay->dragged());
    QPointer<TfrmCapture> watch(overlay);
    QVERIFY(xdotool(at({300, 220}) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"}));
    QTRY_VERIFY(watch.isNull());

    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png"), QStringLiteral("-o")});
    QSignalSpy finished(&xclip, &QProcess::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(xclip.exitCode(), 0);
    const QImage copied = QImage::fromData(xclip.readAllStandardOutput(), "PNG");
    QCOMPARE(copied.size(), QSize(199, 149));
    const QImage expected = patternScreen(m_pattern->size()).copy(200, 150, 199, 149);
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), expected);
}

void TestCaptureEndToEnd::escapeClosesAtOnce()
{
    TfrmCapture *overlay = openOverlay();
    QPointer<TfrmCapture> watch(overlay);
    QTRY_VERIFY(overlay->isActiveWindow());
    QVERIFY(xdotool(at({640, 480}) + QStringList{"key", "Escape"}));
    QTRY_VERIFY(watch.isNull());
}

QTEST_MAIN(TestCaptureEndToEnd)
#include "tst_capture_e2e.moc"
