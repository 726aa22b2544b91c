// The program as a whole process on a desktop with a window manager
// (openbox, xfwm4, mutter): window titles, where message boxes and dialogs open and whose
// they are, and the main window's place kept across restarts, all read as
// the window manager shows them, frames included.
#include "ProgramRun.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace ProgramRun;
using namespace X11Windows;

namespace {

constexpr int kSettleMs = 5000;

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Centre on centre; a difference of odd size cannot be split evenly.
bool centredOver(const QRect &inner, const QRect &outer)
{
    const QPoint offset = inner.center() - outer.center();
    return qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1;
}

QByteArray whereIs(const Window &window, const QRect &over)
{
    return (describe(frameGeometry(window)) + QStringLiteral(" over ") + describe(over)).toUtf8();
}

// A left click at a point of the window's client area.
void click(const Window &window, const QPoint &point)
{
    xdotool({"mousemove", "--window", window.id, QString::number(point.x()), QString::number(point.y())});
    xdotool({"click", "1"});
}

// As a title bar's button asks the window manager: maximised both ways.
void maximise(const Window &window)
{
    sendClientMessage(window, "_NET_WM_STATE", true,
                      {quint32(1) /* add */, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                       quint32(1) /* from an application */});
}

std::optional<Window> otherWindowTitled(qint64 pid, const QString &title, const Window &besides)
{
    for (const Window &window : visibleWindows(pid))
        if (window.name == title && window.id != besides.id)
            return window;
    return std::nullopt;
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void secondInstanceBoxCentredOnTheScreen();
    void promptsCentredOverTheLoginWindow();
    void dialogsAndTheirBoxesBelongToTheirWindows();
    void placeKeptExactlyOverThreeRestarts();
    void loginWindowKnowsItsPlaceFromTheStart();
    void storedPlaceBroughtOntoTheScreen_data();
    void storedPlaceBroughtOntoTheScreen();
    void maximisedWindowKeepsItsOwnSize();
};

void TestDesktop::initTestCase()
{
    if (!QFile::exists(binaryDir() + QStringLiteral("/bin/tellarion")))
        QSKIP("the program is not built");
    if (qEnvironmentVariableIsEmpty("TELLARION_WINDOW_MANAGER"))
        QSKIP("needs a window manager's desktop of tests/support/desktop-session.sh");
}

void TestDesktop::secondInstanceBoxCentredOnTheScreen()
{
    Installation installation;
    QTemporaryDir logon;
    const auto first = installation.start(logon);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(first->processId(), QStringLiteral("登陆")); })));
    QVERIFY2(centredOver(frameGeometry(*login), workArea()), whereIs(*login, workArea()));

    const auto second = installation.start(logon);
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(second->processId(), QStringLiteral("信息")); })));
    QVERIFY(!frameExtents(*box).isNull()); // framed by the window manager
    QTRY_VERIFY2_WITH_TIMEOUT(centredOver(frameGeometry(*box), workArea()), whereIs(*box, workArea()),
                              kSettleMs);
    sendCloseRequest(*box);
    QVERIFY(second->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(second->exitCode(), 0);

    sendCloseRequest(*login);
    QVERIFY(first->waitForFinished(kWindowTimeoutMs));
}

// "提示" stands over the login window, wherever the user has put it, and
// goes with it: the window manager knows it as the login window's.
void TestDesktop::promptsCentredOverTheLoginWindow()
{
    Installation installation;
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    installation.set(Config::kSettingsSection, Config::kServerPort, QStringLiteral("9")); // nobody there
    installation.set(Config::kLoginSection, Config::kIp, QStringLiteral("127.0.0.1"));
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    const qint64 pid = process->processId();

    // The counter list request of the showing fails while the login window
    // is still on its way to the screen.
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowTitled(pid, QStringLiteral("提示")); })));
    QTest::qWait(300);
    const QRect firstBox = frameGeometry(*box);
    const QString firstOwner = transientFor(*box);
    sendCloseRequest(*box);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowTitled(pid, QStringLiteral("登陆")); })));
    QCOMPARE(firstOwner, login->id);
    QVERIFY2(centredOver(firstBox, frameGeometry(*login)),
             qPrintable(describe(firstBox) + " over " + describe(frameGeometry(*login))));

    xdotool({"windowmove", login->id, "120", "140"});
    QTRY_COMPARE(frameGeometry(*login).topLeft(), QPoint(120, 140));
    click(*login, QPoint(300, 99)); // "连接"
    QVERIFY((box = waitForWindow([&] { return windowTitled(pid, QStringLiteral("提示")); })));
    QCOMPARE(transientFor(*box), login->id);
    QTRY_VERIFY2_WITH_TIMEOUT(centredOver(frameGeometry(*box), frameGeometry(*login)),
                              whereIs(*box, frameGeometry(*login)), kSettleMs);
    sendCloseRequest(*box);
    QTRY_VERIFY(!windowTitled(pid, QStringLiteral("提示")));
    sendCloseRequest(*login);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

// The toolbar's dialogs are the main window's and open over it; the error
// box of a refused configuration write is the settings dialog's.
void TestDesktop::dialogsAndTheirBoxesBelongToTheirWindows()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    // No place at all for the configuration once it is refused beside the
    // executable: the account's own directory cannot be made either.
    QTemporaryDir account;
    QFile blocker(account.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), blocker.fileName() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), account.filePath(QStringLiteral("xdg")));
    QTemporaryDir logon;
    const auto process = installation.start(logon, env);
    const qint64 pid = process->processId();
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(pid); })));
    const QRect mainFrame = frameGeometry(*main);

    const QList<std::pair<int, QString>> toolbar{
        {40, QStringLiteral("参数设置")}, {200, QStringLiteral("日志查看")}, {280, QStringLiteral("关于我们")}};
    for (const auto &[x, title] : toolbar) {
        click(*main, QPoint(x, 12));
        std::optional<Window> dialog;
        QVERIFY2((dialog = waitForWindow([&] { return windowTitled(pid, title); })), qPrintable(title));
        QCOMPARE(transientFor(*dialog), main->id);
        QTRY_VERIFY2_WITH_TIMEOUT(centredOver(frameGeometry(*dialog), mainFrame),
                                  whereIs(*dialog, mainFrame), kSettleMs);

        if (title == QLatin1String("参数设置")) {
            const QString kept = installation.config() + QStringLiteral(".kept");
            QVERIFY(QFile::rename(installation.config(), kept));
            QVERIFY(QDir().mkdir(installation.config()));
            click(*dialog, QPoint(179, 162)); // "确定"
            std::optional<Window> error;
            QVERIFY((error = waitForWindow([&] { return otherWindowTitled(pid, QStringLiteral("Orvane"), *main); })));
            QCOMPARE(transientFor(*error), dialog->id);
            QTRY_VERIFY2_WITH_TIMEOUT(centredOver(frameGeometry(*error), frameGeometry(*dialog)),
                                      whereIs(*error, frameGeometry(*dialog)), kSettleMs);
            sendCloseRequest(*error);
            QTRY_VERIFY(!otherWindowTitled(pid, QStringLiteral("Orvane"), *main));
            QVERIFY(windowTitled(pid, title)); // the dialog stays open
            QVERIFY(QDir().rmdir(installation.config()));
            QVERIFY(QFile::rename(kept, installation.config()));
        }
        sendCloseRequest(*dialog);
        QTRY_VERIFY(!windowTitled(pid, title));
    }
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

// Outer frame recorded and restored as the window manager shows it: no
// creeping by the frame's size from one run to the next.
void TestDesktop::placeKeptExactlyOverThreeRestarts()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QTemporaryDir logon;

    const auto run = [&](const std::function<void(const Window &)> &whileShown) {
        const auto process = installation.start(logon);
        std::optional<Window> main;
        QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
        whileShown(*main);
        sendCloseRequest(*main);
        QVERIFY(process->waitForFinished(kWindowTimeoutMs));
        QCOMPARE(process->exitCode(), 0);
    };
    const auto stored = [&] {
        const auto value = [&](const char *key) {
            return installation.get(Config::kSettingsSection, QString::fromLatin1(key)).toInt();
        };
        return QRect(value("formleft"), value("formtop"), value("formwidth"), value("formheight"));
    };

    QRect placed;
    run([&](const Window &main) {
        QVERIFY(!frameExtents(main).isNull()); // framed by the window manager
        QCOMPARE(frameGeometry(main).size(), QSize(460, 500));
        xdotool({"windowsize", main.id, "610", "455"});
        xdotool({"windowmove", main.id, "57", "66"});
        QTRY_COMPARE(clientGeometry(main), QRect(57, 66, 610, 455));
        placed = frameGeometry(main);
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(stored(), placed);

    for (int restart = 1; restart <= 3; ++restart) {
        run([&](const Window &main) { QCOMPARE(frameGeometry(main), placed); });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stored(), placed);
    }
}

// Before the login window has ever been moved: its counter list opens under
// its box, "提示" stands over it, and a drag by the caption moves it by the
// drag. A window manager that frames windows in a frame of its own must not
// leave the window thinking it stands in the screen's corner. The race
// behind that shows in some starts only: several starts.
void TestDesktop::loginWindowKnowsItsPlaceFromTheStart()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    installation.set(Config::kSettingsSection, Config::kServerPort, QString::number(simulator.httpPort));
    installation.set(Config::kLoginSection, Config::kIp, simulator.address);
    QTemporaryDir logon;
    for (int start = 1; start <= 3; ++start) {
        const auto process = installation.start(logon);
        const qint64 pid = process->processId();
        std::optional<Window> login;
        QVERIFY((login = waitForWindow([&] { return windowTitled(pid, QStringLiteral("登陆")); })));
        const QRect frame = frameGeometry(*login);
        QVERIFY2(centredOver(frame, workArea()), whereIs(*login, workArea()));

        // The counter list the showing fetched, opened by its arrow.
        click(*login, QPoint(372, 136));
        std::optional<Window> list;
        QVERIFY((list = waitForWindow([&]() -> std::optional<Window> {
            for (const Window &window : visibleWindows(pid))
                if (window.id != login->id)
                    return window;
            return std::nullopt;
        })));
        const QRect box(frame.topLeft() + QPoint(218, 126), QSize(163, 20));
        const QRect popup = clientGeometry(*list);
        QVERIFY2(qAbs(popup.left() - box.left()) <= 2 && popup.top() >= box.top() && popup.top() <= box.bottom() + 3,
                 qPrintable(describe(popup) + " under " + describe(box)));
        xdotool({"key", "Escape"});
        QTRY_COMPARE(visibleWindows(pid).size(), 1);

        click(*login, QPoint(251, 178)); // "确定" without a counter chosen
        std::optional<Window> prompt;
        QVERIFY((prompt = waitForWindow([&] { return windowTitled(pid, QStringLiteral("提示")); })));
        QTRY_VERIFY2_WITH_TIMEOUT(centredOver(frameGeometry(*prompt), frame), whereIs(*prompt, frame), kSettleMs);
        sendCloseRequest(*prompt);
        QTRY_VERIFY(!windowTitled(pid, QStringLiteral("提示")));

        // A drag by the caption, as a hand does it: press, move, release.
        const QPoint grip = frame.topLeft() + QPoint(300, 30);
        xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y()), "mousedown", "1"});
        for (int step = 1; step <= 10; ++step) {
            const QPoint at = grip + QPoint(-20 * step, -10 * step);
            xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        }
        xdotool({"mouseup", "1"});
        QTRY_COMPARE(frameGeometry(*login).topLeft(), frame.topLeft() + QPoint(-200, -100));

        sendCloseRequest(*login);
        QVERIFY(process->waitForFinished(kWindowTimeoutMs));
        if (QTest::currentTestFailed())
            return;
    }
}

void TestDesktop::storedPlaceBroughtOntoTheScreen_data()
{
    QTest::addColumn<QRect>("stored");
    QTest::newRow("too large for the screen, too low") << QRect(231, 410, 1914, 1028);
    QTest::newRow("a place past the screen") << QRect(2600, 1500, 700, 500);
}

// A size stored under another desktop, a place on a monitor since removed:
// the main window comes up whole within the screen.
void TestDesktop::storedPlaceBroughtOntoTheScreen()
{
    QFETCH(QRect, stored);
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    installation.set(Config::kSettingsSection, QStringLiteral("formwidth"), QString::number(stored.width()));
    installation.set(Config::kSettingsSection, QStringLiteral("formheight"), QString::number(stored.height()));
    installation.set(Config::kSettingsSection, QStringLiteral("formleft"), QString::number(stored.left()));
    installation.set(Config::kSettingsSection, QStringLiteral("formtop"), QString::number(stored.top()));
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    const QRect screen(0, 0, 1920, 1080);
    QTRY_VERIFY2(screen.contains(frameGeometry(*main)), whereIs(*main, screen));
    QVERIFY2(workArea().contains(frameGeometry(*main)), whereIs(*main, workArea()));
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

// Closed while maximised, the window is remembered at the size it had
// before, not at the screen's.
void TestDesktop::maximisedWindowKeepsItsOwnSize()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    const QRect own = frameGeometry(*main);
    maximise(*main);
    QTRY_VERIFY2(frameGeometry(*main).width() > own.width() + 500, whereIs(*main, own));
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    const auto value = [&](const char *key) {
        return installation.get(Config::kSettingsSection, QString::fromLatin1(key)).toInt();
    };
    if (qEnvironmentVariable("TELLARION_WINDOW_MANAGER") == QLatin1String("xfwm4"))
        QEXPECT_FAIL("", "xfwm4 resizes before it tells the state; Qt keeps the maximised size as the normal one",
                     Continue);
    QCOMPARE(QSize(value("formwidth"), value("formheight")), own.size());
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
