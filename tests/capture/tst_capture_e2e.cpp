// End to end on a real X server with real X input (xdotool): a known
// pattern on screen, a selection dragged over it, a rectangle drawn, the
// picture published and fetched by a simulated display through the capture
// file server; and the double click's clipboard copy, read back with xclip.
// Also registered at device pixel ratios 1.25 and 2 (QT_SCALE_FACTOR): X
// input and the checked pixels are the screen's device pixels.
#include "CapturePaint.h"
#include "CaptureTestSupport.h"
#include "LinkProbe.h"
#include "MessageBoxes.h"
#include "Places.h"
#include "PublishedPicture.h"
#include "Session.h"
#include "SimulatedDisplay.h"
#include "Style.h"
#include "TDM.h"

#include <QDir>
#include <cmath>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTest>

namespace {
const QHostAddress kDisplayHost(QStringLiteral("127.0.0.78"));

QScreen *primary()
{
    return QGuiApplication::primaryScreen();
}

qreal ratio()
{
    return primary()->devicePixelRatio();
}

// The primary screen's size in device pixels, as X input addresses it.
QSize deviceScreen()
{
    return primary()->grabWindow(0).size();
}

// A full-screen window showing the pattern pixel for pixel, as the still
// picture's source.
class PatternWindow : public QWidget {
public:
    explicit PatternWindow(QSize size) : m_pattern(patternScreen(size))
    {
        m_pattern.setDevicePixelRatio(ratio());
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(primary()->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_pattern); }

private:
    QImage m_pattern;
};

QImage grabScreen()
{
    return primary()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool screenShowsPattern()
{
    const QImage screen = grabScreen();
    for (const QPoint pt : {QPoint(5, 5), QPoint(700, 450), QPoint(1900, 1000), QPoint(333, 777)})
        if (screen.pixel(pt) != patternPixel(pt.x(), pt.y()))
            return false;
    return true;
}

QStringList at(QPoint pt)
{
    return {QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())};
}

// Where X input reaches a widget's centre: Qt's logical positions are
// device pixels divided by the ratio, from the screen's corner.
QPoint centreOf(QWidget *w)
{
    const QPoint origin = primary()->geometry().topLeft();
    const QPointF logical = w->mapToGlobal(QPointF(w->rect().center()));
    return origin + ((logical - QPointF(origin)) * ratio()).toPoint();
}

// A first drag from `from` to `to` in `moves` steps, released there.
QStringList dragInMoves(QPoint from, QPoint to, int moves)
{
    QStringList commands = at(from) + QStringList{"mousedown", "1"};
    for (int i = 1; i <= moves; ++i)
        commands += at(from + (to - from) * i / moves);
    return commands + QStringList{"mouseup", "1"};
}

QStringList keys(const QStringList &names)
{
    return QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20")} + names;
}

// Where the toolbar stands for a selection, in the overlay's logical pixels.
QPoint toolbarFor(const Rect &rt, const QWidget *panel, int dPointWidth)
{
    const qreal r = ratio();
    const QSize device(int(std::lround(panel->width() * r)), int(std::lround(panel->height() * r)));
    const QPoint at = ToolBarPos(rt, device, deviceScreen().height(), dPointWidth);
    return QPoint(int(std::lround(at.x() / r)), int(std::lround(at.y() / r)));
}

// The overlay shows the frame's top and bottom rows red where `rt` stands,
// and the screen's pixels on the rows just outside it.
bool showsFrameAt(const Rect &rt, const QImage &pattern)
{
    const QImage shown = grabScreen();
    // Clear of the handles.
    for (int x = rt.Left + 8; x < rt.Left + 40; ++x) {
        for (int y : {rt.Top, rt.Bottom})
            if (shown.pixel(x, y) != 0xFFFF0000u)
                return false;
        for (int y : {rt.Top - 1, rt.Bottom + 1})
            if (shown.pixel(x, y) != pattern.pixel(x, y))
                return false;
    }
    return true;
}

// The caption of the control with the keyboard focus, "overlay" for the
// overlay itself.
QString focused()
{
    const QWidget *w = QApplication::focusWidget();
    if (const auto *b = qobject_cast<const QPushButton *>(w))
        return b->text();
    return w && qobject_cast<const TfrmCapture *>(w) ? QStringLiteral("overlay") : QStringLiteral("?");
}

QImage readClipboardImage()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png"), QStringLiteral("-o")});
    QSignalSpy finished(&xclip, &QProcess::finished);
    if (!finished.wait(10000) || xclip.exitCode() != 0)
        return QImage();
    return QImage::fromData(xclip.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}
} // namespace

class TestCaptureEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void dragDrawAndPublish();
    void doubleClickCopiesToTheClipboard();
    void escapeClosesAtOnce();
    void keysMoveResizeAndCopy();
    void toolbarByKeyboard();
    void showsTheScreenPixelForPixel();
    void bottomRightCornerPublishesThosePixels();
    void releaseAfterManyMovesPublishesTheSelection();
    void toolbarKeepsItsPresses_data();
    void toolbarKeepsItsPresses();
    void toolbarHasTheMenuColour();
    void toolbarTextsAreNotClipped();

private:
    TfrmCapture *openOverlay()
    {
        frmCapture = new TfrmCapture;
        announceThroughDataModule(frmCapture, *DM);
        frmCapture->show();
        if (!QTest::qWaitForWindowExposed(frmCapture))
            qWarning("overlay not exposed");
        return frmCapture;
    }

    QString publishedPath()
    {
        const QStringList files = QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden);
        return files.size() == 1 ? QDir(Places::current().captureDir()).filePath(files.first()) : QString();
    }
    void clearCaptureDir()
    {
        for (const QString &old : QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden))
            QDir(Places::current().captureDir()).remove(old);
    }
    // Publishes through "传屏"; `picture` is what was written.
    void publish(TfrmCapture *overlay, QImage &picture)
    {
        clearCaptureDir();
        const qsizetype before = m_display->announcements().size();
        QPointer<TfrmCapture> watch(overlay);
        QVERIFY(xdotool(at(centreOf(overlay->Button1)) + QStringList{"click", "1"}));
        QTRY_COMPARE_WITH_TIMEOUT(m_display->announcements().size(), before + 1, 10000);
        QTRY_VERIFY(watch.isNull());
        picture = decodeWithDjpeg(publishedPath());
    }

    Session m_session;
    TDM *DM = nullptr;
    QPointer<TfrmCapture> frmCapture;
    std::unique_ptr<PatternWindow> m_pattern;
    std::unique_ptr<SimulatedDisplay> m_display;
    QList<MessageBoxes::Shown> m_boxes;
};

void TestCaptureEndToEnd::initTestCase()
{
    QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_boxes.append(box); });
    QVERIFY(QDir().mkpath(Places::current().captureDir()));
    for (const QString &old : QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QDir(Places::current().captureDir()).remove(old));

    m_pattern = std::make_unique<PatternWindow>(deviceScreen());
    m_pattern->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pattern.get()));
    QTRY_VERIFY_WITH_TIMEOUT(screenShowsPattern(), 10000);

    m_display = std::make_unique<SimulatedDisplay>(kDisplayHost, true);
    QVERIFY2(m_display->isListening(), "port 80 of 127.0.0.78");
    m_session.setGlobalDomain(m_display->host());
    m_session.setGwindowCode(QStringLiteral("7"));
    m_session.setIpAddress(QStringLiteral("127.0.0.1"));
    DM = new TDM(m_session);
    // The port may still be held by a previous run's connections.
    QTRY_VERIFY_WITH_TIMEOUT((LinkProbe::RtcHttpServer1(*DM).start(), LinkProbe::RtcHttpServer1(*DM).isListening()), 60000);
}

void TestCaptureEndToEnd::cleanupTestCase()
{
    delete frmCapture;
    delete DM;
    DM = nullptr;
}

// A test that failed halfway leaves no overlay to the next.
void TestCaptureEndToEnd::cleanup()
{
    delete frmCapture;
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
    const QImage screenPart = patternScreen(deviceScreen()).copy(300, 200, 399 + 1, 249 + 1);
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
    const QImage expected = patternScreen(deviceScreen()).copy(200, 150, 199, 149);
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

// Once a selection exists, the arrows move it by a device pixel, Shift
// with an arrow grows it at the right or bottom edge and Ctrl shrinks it
// there; the frame and the toolbar follow, and Ctrl+C copies the pixels
// under the selection as it then stands and closes the overlay.
void TestCaptureEndToEnd::keysMoveResizeAndCopy()
{
    const QImage pattern = patternScreen(deviceScreen());
    TfrmCapture *overlay = openOverlay();
    QTRY_VERIFY(overlay->isActiveWindow());
    // Before a selection the keys change nothing. The pointer's move after
    // them arrives after them, so once it is seen they have been handled.
    QVERIFY(xdotool(at({250, 180}) + keys({"Right", "shift+Down", "ctrl+Left", "ctrl+c"}) + at({260, 190})));
    QTRY_COMPARE(overlay->magnifier().p1(), QPoint(260, 190));
    QVERIFY(overlay->isVisible());
    QVERIFY(!overlay->dragged());
    QCOMPARE(overlay->selection().rt, Rect{});

    QVERIFY(xdotool(dragInMoves({200, 150}, {400, 300}, 3)));
    QTRY_VERIFY(overlay->Panel1->isVisible());
    QCOMPARE(overlay->selection().rt, (Rect{200, 150, 400, 300}));
    QVERIFY(xdotool(at({700, 600}) + keys({"Right", "Right", "Right", "Down", "Down"})
                    + keys({"shift+Right", "shift+Right", "shift+Right", "shift+Right", "shift+Down", "shift+Down",
                            "shift+Down"})
                    + keys({"ctrl+Left", "ctrl+Left", "ctrl+Up"}) + at({710, 610})));
    QTRY_COMPARE(overlay->selection().endpoint, QPoint(710, 610));
    const Rect rt{203, 152, 405, 304};
    QCOMPARE(overlay->selection().rt, rt);
    QVERIFY(overlay->Panel1->isVisible());
    QCOMPARE(overlay->Panel1->pos(), toolbarFor(rt, overlay->Panel1, overlay->selection().dPointWidth));
    QTRY_VERIFY(showsFrameAt(rt, pattern));

    QPointer<TfrmCapture> watch(overlay);
    QVERIFY(xdotool(keys({"ctrl+c"})));
    QTRY_VERIFY(watch.isNull());
    QCOMPARE(readClipboardImage(), pattern.copy(rt.Left, rt.Top, rt.width() - 1, rt.height() - 1));
}

// Tab reaches the toolbar's buttons in their order and Space or Enter
// presses the focused one; Esc there does nothing.
void TestCaptureEndToEnd::toolbarByKeyboard()
{
    TfrmCapture *overlay = openOverlay();
    QTRY_VERIFY(overlay->isActiveWindow());
    QVERIFY(xdotool(dragInMoves({300, 200}, {700, 450}, 3)));
    QTRY_VERIFY(overlay->Panel1->isVisible());
    QVERIFY(xdotool(keys({"Tab"})));
    QTRY_COMPARE(focused(), overlay->Button1->text());
    QVERIFY(xdotool(keys({"Tab", "Escape", "Tab"})));
    QTRY_COMPARE(focused(), overlay->Button3->text());
    QVERIFY(overlay->isVisible());
    QVERIFY(xdotool(keys({"space"})));
    QTRY_VERIFY(overlay->state().isEditRecr());
    QCOMPARE(overlay->state().phase(), CapturePhase::Drawing);
    QVERIFY(xdotool(keys({"Tab"})));
    QTRY_COMPARE(focused(), overlay->Button4->text());
    QVERIFY(xdotool(keys({"Return"})));
    QTRY_VERIFY(overlay->state().isEditFont());
    QCOMPARE(overlay->selection().rt, (Rect{300, 200, 700, 450}));

    // Back to the first button the other way round; Enter on "退出" closes.
    QPointer<TfrmCapture> watch(overlay);
    QVERIFY(xdotool(keys({"shift+Tab", "shift+Tab"})));
    QTRY_COMPARE(focused(), overlay->Button2->text());
    QVERIFY(xdotool(keys({"Return"})));
    QTRY_VERIFY(watch.isNull());
}

// Outside the magnifier and the automatic selection's corner mark, the
// overlay shows every device pixel of the screen as it was; a selection's
// frame and handles are whole device pixels of red.
void TestCaptureEndToEnd::showsTheScreenPixelForPixel()
{
    TfrmCapture *overlay = openOverlay();
    QCOMPARE(overlay->pictureSize(), deviceScreen());
    QCOMPARE(overlay->pixelRatio(), ratio());
    QVERIFY(xdotool(at({1500, 300})));
    QTRY_COMPARE(overlay->magnifier().p1(), QPoint(1500, 300));
    QTest::qWait(200);
    const QImage pattern = patternScreen(deviceScreen());
    QImage shown = grabScreen();
    QCOMPARE(shown.size(), pattern.size());
    const QRegion decoration = overlay->magnifier().paintedRegion(pattern.size()) + QRect(0, 0, 3, 3);
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += shown.pixel(x, y) != pattern.pixel(x, y) && !decoration.contains(QPoint(x, y));
    QCOMPARE(differing, 0);

    QVERIFY(xdotool(dragInMoves({400, 300}, {801, 601}, 3) + at({600, 900})));
    QTRY_COMPARE(overlay->selection().endpoint, QPoint(600, 900));
    QTest::qWait(200);
    shown = grabScreen();
    const Rect rt = overlay->selection().rt;
    QCOMPARE(rt, (Rect{400, 300, 801, 601}));
    const QRegion handles = handlesRegion(overlay->selection().pts, overlay->selection().dPointWidth);
    for (int x = 380; x < 820; ++x) {
        for (int y : {rt.Top - 1, rt.Top, rt.Top + 1, rt.Bottom - 1, rt.Bottom, rt.Bottom + 1}) {
            const QPoint pt(x, y);
            const bool frame = (y == rt.Top || y == rt.Bottom) && x >= rt.Left && x <= rt.Right;
            const bool red = frame || handles.contains(pt) || ((x == rt.Left || x == rt.Right) && y > rt.Top && y < rt.Bottom);
            QVERIFY2(shown.pixel(pt) == (red ? 0xFFFF0000u : pattern.pixel(pt)),
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
    overlay->close();
}

// The pointer reaches every device pixel: a selection pushed flush into the
// bottom-right corner publishes exactly the pixels under it.
void TestCaptureEndToEnd::bottomRightCornerPublishesThosePixels()
{
    const QSize screen = deviceScreen();
    const QPoint corner(screen.width() - 1, screen.height() - 1);
    TfrmCapture *overlay = openOverlay();
    QVERIFY(xdotool(dragInMoves(corner - QPoint(300, 200), corner, 4)));
    QTRY_VERIFY(overlay->dragged());
    QCOMPARE(overlay->selection().rt,
             (Rect{corner.x() - 300, corner.y() - 200, corner.x(), corner.y()}));
    // Moved against the corner, it stops flush with the screen's edges.
    QVERIFY(xdotool(dragInMoves(corner - QPoint(150, 100), corner + QPoint(40, 40), 3)));
    const Rect flush{screen.width() - 300, screen.height() - 200, screen.width(), screen.height()};
    QTRY_COMPARE(overlay->selection().rt, flush);
    QTRY_VERIFY(overlay->Panel1->isVisible());
    QImage picture;
    publish(overlay, picture);
    QCOMPARE(picture.size(), QSize(299, 199));
    const QImage pattern = patternScreen(screen);
    const QImage expected = pattern.copy(flush.Left, flush.Top, 299, 199);
    const double exact = meanDifference(picture, expected);
    QVERIFY2(exact < 6.0, qPrintable(QString::number(exact)));
    const double beside = meanDifference(picture, pattern.copy(flush.Left - 2, flush.Top - 2, 299 + 2, 199 + 2));
    QVERIFY2(exact < beside, qPrintable(QString::number(beside)));
}

// The selection image is that of the frame at the release, however many
// moves the drag had: published, and copied by a double click at once.
void TestCaptureEndToEnd::releaseAfterManyMovesPublishesTheSelection()
{
    const QImage pattern = patternScreen(deviceScreen());
    TfrmCapture *overlay = openOverlay();
    QVERIFY(xdotool(dragInMoves({100, 100}, {400, 300}, 8)));
    QTRY_VERIFY(overlay->dragged());
    QTRY_VERIFY(overlay->Panel1->isVisible());
    QCOMPARE(overlay->selection().rt, (Rect{100, 100, 400, 300}));
    QImage picture;
    publish(overlay, picture);
    QCOMPARE(picture.size(), QSize(299, 199));
    const double exact = meanDifference(picture, pattern.copy(100, 100, 299, 199));
    QVERIFY2(exact < 6.0, qPrintable(QString::number(exact)));

    overlay = openOverlay();
    QPointer<TfrmCapture> watch(overlay);
    QVERIFY(xdotool(dragInMoves({100, 100}, {400, 300}, 8)
                    + QStringList{"click", "--repeat", "2", "--delay", "80", "1"}));
    QTRY_VERIFY(watch.isNull());
    QCOMPARE(readClipboardImage(), pattern.copy(100, 100, 299, 199));
}

void TestCaptureEndToEnd::toolbarKeepsItsPresses_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("no tool") << QString();
    QTest::newRow("画框") << QStringLiteral("画框");
    QTest::newRow("画线") << QStringLiteral("画线");
    QTest::newRow("写字") << QStringLiteral("写字");
}

// Presses on the toolbar's empty strip, a double click there and right
// clicks on its buttons reach no handler of the overlay: nothing is drawn
// or stored, no press is left held, and the next drag works as before.
void TestCaptureEndToEnd::toolbarKeepsItsPresses()
{
    QFETCH(QString, tool);
    TfrmCapture *overlay = openOverlay();
    QVERIFY(xdotool(dragInMoves({300, 200}, {800, 600}, 3)));
    QTRY_VERIFY(overlay->Panel1->isVisible());
    QPushButton *toolButton = nullptr;
    for (QPushButton *b : {overlay->Button3, overlay->Button5, overlay->Button4})
        if (b->text() == tool)
            toolButton = b;
    // "写字" lies beyond the panel's old width: it is shown and reachable.
    if (toolButton)
        QVERIFY(xdotool(at(centreOf(toolButton)) + QStringList{"click", "1"}));
    QTest::qWait(100);
    const QImage before = overlay->selectionImage();
    const Rect rt = overlay->selection().rt;
    const quint16 items = overlay->items().PLength();

    // The empty strip between "退出" and "写字", above and below the buttons.
    const auto panelPoint = [&](int x, int y) {
        return centreOf(overlay->Panel1) + ((QPointF(x, y) - QPointF(overlay->Panel1->rect().center())) * ratio()).toPoint();
    };
    const QList<QStringList> presses = {
        at(panelPoint(224, 20)) + QStringList{"click", "1"},
        at(panelPoint(100, 3)) + QStringList{"mousedown", "1"} + at(panelPoint(130, 4)) + QStringList{"mouseup", "1"},
        at(panelPoint(60, 38)) + QStringList{"click", "1"},
        at(panelPoint(224, 20)) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"},
        at(centreOf(overlay->Button1)) + QStringList{"click", "3"},
        at(centreOf(overlay->Button2)) + QStringList{"click", "--repeat", "2", "--delay", "80", "3"},
    };
    for (const QStringList &press : presses) {
        QVERIFY(xdotool(press + at({500, 400}) + at({600, 450})));
        QTRY_COMPARE(overlay->selection().endpoint, QPoint(600, 450));
        QVERIFY2(!overlay->drawing(), qPrintable(press.join(' ')));
        QVERIFY(overlay->isVisible());
        QVERIFY(overlay->Panel1->isVisible());
        QCOMPARE(overlay->items().PLength(), items);
        QCOMPARE(overlay->selection().rt, rt);
        QCOMPARE(overlay->selectionImage(), before);
        QVERIFY(overlay->Edit1->isHidden());
    }

    // The next drag works: it moves the selection, or draws with the tool.
    QVERIFY(xdotool(dragInMoves({400, 300}, {450, 340}, 3)));
    QTRY_VERIFY(overlay->Panel1->isVisible() || overlay->Edit1->isVisible());
    if (tool.isEmpty())
        QCOMPARE(overlay->selection().rt, (Rect{rt.Left + 50, rt.Top + 40, rt.Right + 50, rt.Bottom + 40}));
    else if (tool == QStringLiteral("写字"))
        QTRY_VERIFY(overlay->Edit1->isVisible());
    else
        QTRY_COMPARE(overlay->items().PLength(), quint16(items + 1));
    QVERIFY(!overlay->drawing());
    overlay->close();
}

// The panel is filled with the colour the style gives its menus, not the
// window colour.
void TestCaptureEndToEnd::toolbarHasTheMenuColour()
{
    QMenu menu;
    menu.addAction(QStringLiteral("画框"));
    menu.popup(QPoint(40, 40));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QTest::qWait(100);
    const QImage menuShown = menu.grab().toImage();
    const QColor menuColour = menuShown.pixelColor(menuShown.width() - 6, menuShown.height() / 2);
    menu.close();
    QVERIFY(menuColour != qApp->palette().color(QPalette::Window));

    TfrmCapture *overlay = openOverlay();
    QVERIFY(xdotool(dragInMoves({300, 200}, {800, 600}, 2)));
    QTRY_VERIFY(overlay->Panel1->isVisible());
    QTest::qWait(100);
    const QImage panel = overlay->Panel1->grab().toImage();
    QCOMPARE(panel.pixelColor(int(224 * ratio()), int(3 * ratio())), menuColour);
    overlay->close();
}

// Every button shows its whole caption, at every ratio.
void TestCaptureEndToEnd::toolbarTextsAreNotClipped()
{
    TfrmCapture *overlay = openOverlay();
    for (QPushButton *b : {overlay->Button1, overlay->Button2, overlay->Button3, overlay->Button4,
                           overlay->Button5, overlay->Button6}) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        const QRect text = b->fontMetrics().boundingRect(b->text());
        QVERIFY2(text.width() <= contents.width() && b->fontMetrics().height() <= contents.height(),
                 qPrintable(QStringLiteral("%1: %2x%3 in %4x%5").arg(b->text()).arg(text.width())
                                .arg(b->fontMetrics().height()).arg(contents.width()).arg(contents.height())));
        QVERIFY(overlay->Panel1->rect().contains(b->geometry()));
    }
    overlay->close();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // As the program runs: under the Obsidian style, whose menus are not
    // of the window colour.
    Q_INIT_RESOURCE(style);
    if (!applyObsidianStyle(app))
        return 1;
    TestCaptureEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_capture_e2e.moc"
