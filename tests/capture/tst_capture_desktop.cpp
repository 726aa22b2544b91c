// The overlay on a desktop as a counter PC has one: openbox with a dock
// panel that reserves a strip of the primary screen, one monitor or two
// with the primary one on the right, at device pixel ratio 1 and 2.
// Started by ctest, the executable runs itself once per desktop under
// desktop-session.sh; each run checks, with X's own tools and real X input,
// that the overlay covers exactly the primary screen above the panel, has
// the keyboard and no frame, and shows and selects that screen's pixels.
#include "CaptureTestSupport.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <xcb/xcb.h>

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

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    QSignalSpy finished(&process, &QProcess::finished);
    return finished.wait(10000) && process.exitCode() == 0;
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
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId(id)});
    const auto value = [&](const char *key) {
        const QRegularExpression re(QString::fromLatin1(key) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

QList<quint64> rootWindows(const char *property)
{
    const QString text = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(property)});
    QList<quint64> ids;
    for (const auto &m : QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(text))
        ids.append(m.captured(0).toULongLong(nullptr, 16));
    return ids;
}

// A panel of the desktop's own kind: a dock window along the bottom of the
// primary screen that reserves its strip (_NET_WM_STRUT_PARTIAL).
class DockPanel {
public:
    DockPanel()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const QRect area = nativePrimary();
        m_geometry = QRect(area.left(), area.bottom() + 1 - kPanelHeight, area.width(), kPanelHeight);
        m_window = xcb_generate_id(m_connection);
        const quint32 values[] = {0x00336699};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, qint16(m_geometry.x()),
                          qint16(m_geometry.y()), quint16(m_geometry.width()), quint16(m_geometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &dock);
        const int rootHeight = screen->height_in_pixels;
        const quint32 strut[12] = {0, 0, 0, quint32(rootHeight - m_geometry.top()), 0, 0, 0, 0, 0, 0,
                                   quint32(m_geometry.left()), quint32(m_geometry.right())};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~DockPanel() { xcb_disconnect(m_connection); }
    quint32 window() const { return m_window; }
    QRect geometry() const { return m_geometry; }

private:
    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(strlen(name)), name),
                                            nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return value;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    QRect m_geometry;
};

// The pattern over the whole X screen, below the panel, pixel for pixel:
// pixel (x, y) of the screen is patternPixel(x, y).
class PatternWindow : public QWidget {
public:
    PatternWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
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

    std::unique_ptr<DockPanel> m_panel;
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
    m_pattern->lower();
    m_panel = std::make_unique<DockPanel>();
    // The window manager manages the panel and keeps its strip from windows.
    QTRY_VERIFY_WITH_TIMEOUT(rootWindows("_NET_CLIENT_LIST").contains(m_panel->window()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(primary()->availableGeometry().height() < primary()->geometry().height(), 10000);
}

void TestCaptureDesktop::overlayCoversThePrimaryScreenAboveThePanel()
{
    TfrmCapture *overlay = openOverlay();
    QVERIFY(overlay->isActiveWindow());
    // Exactly the primary screen, in device pixels, with no frame around it.
    QTRY_COMPARE(x11Geometry(overlay->winId()), nativePrimary());
    const QString extents = run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId(overlay->winId()),
                                                         QStringLiteral("_NET_FRAME_EXTENTS")});
    QVERIFY2(extents.contains(QStringLiteral("= 0, 0, 0, 0")), qPrintable(extents));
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
    TfrmCapture *overlay = openOverlay();
    const QRect area = nativePrimary();
    QCOMPARE(overlay->pictureSize(), area.size());
    const QPoint origin = area.topLeft();
    QVERIFY(xdotool(at(origin + QPoint(101, 101)) + QStringList{"mousedown", "1"} + at(origin + QPoint(250, 200))
                    + at(origin + QPoint(401, 301)) + QStringList{"mouseup", "1"}));
    QTRY_VERIFY(overlay->dragged());
    QCOMPARE(overlay->selection().rt, (Rect{101, 101, 401, 301}));
    QImage expected(299, 199, QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            expected.setPixel(x, y, patternPixel(origin.x() + 101 + x, origin.y() + 101 + y));
    QCOMPARE(overlay->selectionImage().convertToFormat(QImage::Format_RGB32), expected);
    overlay->close();
    QTRY_COMPARE(frmCapture, nullptr);
}

namespace {
// Each desktop this test runs on: desktop-session.sh's options, the
// monitors' names (primary first) and the device pixel ratio.
struct Desktop {
    QStringList options;
    QString monitors;
    QString ratio;
};

int runOnDesktops(const char *self)
{
    const QString script = qEnvironmentVariable("TELLARION_SOURCE_DIR") + QStringLiteral("/tests/capture/desktop-session.sh");
    const QStringList twoMonitors = {QStringLiteral("--size"), QStringLiteral("3200x1080"), QStringLiteral("--monitor"),
                                     QStringLiteral("LEFT 1280x1024+0+0"), QStringLiteral("--monitor"),
                                     QStringLiteral("*RIGHT 1920x1080+1280+0")};
    const QList<Desktop> desktops = {
        {{}, QString(), QStringLiteral("1")},
        {twoMonitors, QStringLiteral("RIGHT,LEFT"), QStringLiteral("1")},
        {twoMonitors, QStringLiteral("RIGHT,LEFT"), QStringLiteral("2")},
    };
    int failed = 0;
    for (const Desktop &desktop : desktops) {
        QProcess session;
        session.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TELLARION_DESKTOP_MONITORS"), desktop.monitors);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), desktop.ratio);
        session.setProcessEnvironment(env);
        std::printf("== desktop: openbox %s, ratio %s\n", qPrintable(desktop.options.join(u' ')),
                    qPrintable(desktop.ratio));
        std::fflush(stdout);
        session.start(QStringLiteral("sh"), QStringList{script, QStringLiteral("--wm"), QStringLiteral("openbox")}
                                                 + desktop.options + QStringList{QStringLiteral("--"),
                                                                                 QString::fromLocal8Bit(self)});
        if (!session.waitForFinished(120000) || session.exitStatus() != QProcess::NormalExit || session.exitCode() != 0)
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("TELLARION_DESKTOP_MONITORS")) {
        QCoreApplication app(argc, argv);
        return runOnDesktops(argv[0]);
    }
    QApplication app(argc, argv);
    TestCaptureDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_desktop.moc"
