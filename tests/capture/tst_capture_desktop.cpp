// The overlay on a desktop as a counter PC has one: a window manager
// (openbox, xfwm4, mutter) with a dock panel that reserves a strip of the
// primary screen, one monitor or two with the primary one on the right, at
// device pixel ratio 1 and 2, each desktop a test of its own
// (TELLARION_DESKTOP_MONITORS names the monitors, the primary first). Each
// checks, with X's own tools and real X input, that the overlay covers
// exactly the primary screen above the panel, has the keyboard and no
// frame, and shows and selects that screen's pixels.
#include "CaptureTestSupport.h"
#include "WindowPlacement.h"
#include "X11Windows.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {
constexpr int kPanelHeight = 40;

QScreen *primary()
{
    return QGuiApplication::primaryScreen();
}

qreal ratio()
{
    return primary()->devicePixelRatio();
}

// The primary screen in device pixels, as the X server has it.
QRect nativePrimary()
{
    const QRect logical = primary()->geometry();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * ratio()).toSize());
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QStringList at(QPoint pt)
{
    return {QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())};
}

QString windowId(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

// The window's absolute geometry by xwininfo, in device pixels.
QRect x11Geometry(WId id)
{
    return X11Windows::xwininfoGeometry({QStringLiteral("-id"), windowId(id)});
}

QList<quint64> rootWindows(const char *property)
{
    const QString text = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(property)});
    QList<quint64> ids;
    for (const auto &m : QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(text))
        ids.append(m.captured(0).toULongLong(nullptr, 16));
    return ids;
}

// The pattern's pixels at `area` of the X screen, in device pixels.
QImage patternPart(const QRect &area)
{
    QImage part(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            part.setPixel(x, y, patternPixel(area.left() + x, area.top() + y));
    return part;
}

// Whether the screen shows the pattern again, within a few seconds: the
// overlay pictures the screen as it opens, and mutter still shows a window
// that has closed while it animates the closing.
bool patternShown()
{
    const QRect sample(nativePrimary().topLeft() + QPoint(50, 50), QSize(500, 400));
    const QImage expected = patternPart(sample);
    return QTest::qWaitFor(
        [&] {
            const QImage screen = primary()->grabWindow(0).toImage();
            return screen.copy(sample.translated(-nativePrimary().topLeft())).convertToFormat(QImage::Format_RGB32)
                   == expected;
        },
        10000);
}

// The pattern over the whole X screen, below the panel, pixel for pixel:
// pixel (x, y) of the screen is patternPixel(x, y). Shown as a desktop's
// background window is, which every window manager keeps below all others;
// an unmanaged window would stay above what mutter maps later.
class PatternWindow : public QWidget {
public:
    PatternWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setScreen(primary());
        const QRect area = nativePrimary();
        m_pattern = patternScreen(area.size());
        // Each screen's part of the pattern is shown by the window on it;
        // this one covers the primary screen, the pattern offset by its corner.
        QImage shifted(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                shifted.setPixel(x, y, patternPixel(area.left() + x, area.top() + y));
        m_pattern = shifted;
        m_pattern.setDevicePixelRatio(ratio());
        setGeometry(primary()->geometry());
        xcb_connection_t *connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_atom_t desktop = X11Windows::internAtom(connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(winId()),
                            X11Windows::internAtom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &desktop);
        xcb_flush(connection);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_pattern); }

private:
    QImage m_pattern;
};
} // namespace

class TestCaptureDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void overlayCoversThePrimaryScreenAboveThePanel();
    void selectsThePrimaryScreensPixels();

private:
    TfrmCapture *openOverlay()
    {
        frmCapture = new TfrmCapture;
        frmCapture->show();
        if (!QTest::qWaitForWindowActive(frmCapture))
            qWarning("overlay not active");
        return frmCapture;
    }

    QPointer<TfrmCapture> frmCapture;
    std::unique_ptr<X11Windows::DockPanel> m_panel;
    std::unique_ptr<PatternWindow> m_pattern;
};

void TestCaptureDesktop::initTestCase()
{
    QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
    QVERIFY2(!run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                  .contains(QStringLiteral("not found")),
             "no window manager");
    const QStringList monitors = qEnvironmentVariable("TELLARION_DESKTOP_MONITORS").split(u',', Qt::SkipEmptyParts);
    QCOMPARE(QGuiApplication::screens().size(), std::max<qsizetype>(1, monitors.size()));
    QCOMPARE(primary()->name(), monitors.isEmpty() ? primary()->name() : monitors.first());

    m_pattern = std::make_unique<PatternWindow>();
    m_pattern->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pattern.get()));
    m_panel = std::make_unique<X11Windows::DockPanel>(nativePrimary(), kPanelHeight);
    // The window manager manages the panel and keeps its strip from windows.
    QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_CLIENT_LIST").contains(m_panel->window()), 10000);
    // The program's free area leaves the strip out, on one monitor or two.
    const QRect expected = primary()->geometry().adjusted(0, 0, 0, -int(kPanelHeight / ratio()));
    QTRY_COMPARE_WITH_TIMEOUT(WindowPlacement::freeArea(*primary()), expected, 10000);
}

void TestCaptureDesktop::overlayCoversThePrimaryScreenAboveThePanel()
{
    QVERIFY(patternShown());
    TfrmCapture *overlay = openOverlay();
    QVERIFY(overlay->isActiveWindow());
    // Exactly the primary screen, in device pixels, with no frame around it.
    QTRY_COMPARE(x11Geometry(overlay->winId()), nativePrimary());
    const QString extents = run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId(overlay->winId()),
                                                         QStringLiteral("_NET_FRAME_EXTENTS")});
    // A manager that frames nothing round it may leave the property unset (mutter).
    QVERIFY2(extents.contains(QStringLiteral("= 0, 0, 0, 0")) || extents.contains(QStringLiteral("not found")),
             qPrintable(extents));
    // Stacked above the panel, with the keyboard.
    const QList<quint64> stacking = rootWindows("_NET_CLIENT_LIST_STACKING");
    QVERIFY(stacking.contains(overlay->winId()));
    QVERIFY(stacking.indexOf(overlay->winId()) > stacking.indexOf(m_panel->window()));
    QCOMPARE(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed().toULongLong(),
             quint64(overlay->winId()));
    // A drag over the panel's strip selects what lies there.
    const QPoint origin = nativePrimary().topLeft();
    const QRect strip = m_panel->geometry();
    QVERIFY(xdotool(at(strip.topLeft() + QPoint(100, 5)) + QStringList{"mousedown", "1"}
                    + at(strip.topLeft() + QPoint(300, 30)) + QStringList{"mouseup", "1"}));
    QTRY_VERIFY(overlay->dragged());
    const QPoint from = strip.topLeft() + QPoint(100, 5) - origin;
    QCOMPARE(overlay->selection().rt, (Rect{from.x(), from.y(), from.x() + 200, from.y() + 25}));
    // The keys are the overlay's without a click into it first.
    QPointer<TfrmCapture> watch(overlay);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY(watch.isNull());
}

void TestCaptureDesktop::selectsThePrimaryScreensPixels()
{
    QVERIFY(patternShown());
    TfrmCapture *overlay = openOverlay();
    const QRect area = nativePrimary();
    QCOMPARE(overlay->pictureSize(), area.size());
    const QPoint origin = area.topLeft();
    QVERIFY(xdotool(at(origin + QPoint(101, 101)) + QStringList{"mousedown", "1"} + at(origin + QPoint(250, 200))
                    + at(origin + QPoint(401, 301)) + QStringList{"mouseup", "1"}));
    QTRY_VERIFY(overlay->dragged());
    QCOMPARE(overlay->selection().rt, (Rect{101, 101, 401, 301}));
    QCOMPARE(overlay->selectionImage().convertToFormat(QImage::Format_RGB32),
             patternPart(QRect(origin + QPoint(101, 101), QSize(299, 199))));
    overlay->close();
    QTRY_COMPARE(frmCapture.data(), nullptr);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestCaptureDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_desktop.moc"
