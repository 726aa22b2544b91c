// The program as a whole process on a private X server: single instance,
// title, cancelled start, close path, geometry kept between runs.
#include "Http.h"
#include "Ini.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

#include <xcb/xcb.h>

#include <memory>

namespace {

// Starts the built program as a separate process and judges it from outside: its windows through
// xdotool, its requests through the simulator's control address, its settings through the ini
// file, and its exit status. A typical test takes an Installation and a temporary logon directory,
// and a Simulator if the program is to log in; it writes the settings, starts the program, waits
// for a window and sends it a close request. The order matters: the simulator must be ready before
// its ports go into the settings, the settings must be written before the start, and what the
// program stores on closing is read only after it has exited.
const QString kSettings = QStringLiteral("综合设置");
const QString kLogin = QStringLiteral("登陆信息");
// The same limit also bounds the wait for the process to exit and for output from the simulator.
constexpr int kWindowTimeoutMs = 60000; // a loaded machine starts Qt WebEngine slowly

// An unset variable gives an empty string, so initTestCase() then looks for /bin/tellarion and
// skips the tests if that does not exist.
QString binaryDir()
{
    return qEnvironmentVariable("TELLARION_BINARY_DIR");
}

// Runs xdotool to its end and returns the non-empty lines of its output. The exit code is not
// looked at: a search without a match and a window that has gone both come back as an empty list,
// which suits callers that poll.
QStringList xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

struct Window {
    // Decimal text as xdotool prints it. sendCloseRequest() turns it back into a number, so it
    // must stay decimal.
    QString id;
    QString name;
};

// Lists the visible windows that carry this process id. A window can vanish between the search and
// the question for its name; value(0) then gives an empty name, where an index would be out of
// range.
QList<Window> visibleWindows(qint64 pid)
{
    QList<Window> windows;
    for (const QString &id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}))
        windows.append({id, xdotool({"getwindowname", id}).value(0)});
    return windows;
}

// Returns the first match in xdotool's order. The title only has to contain `part`, with the same
// case.
std::optional<Window> windowNamed(qint64 pid, const QString &part)
{
    for (const Window &window : visibleWindows(pid))
        if (window.name.contains(part))
            return window;
    return std::nullopt;
}

// Reads the KEY=VALUE lines of xdotool by name, so their order and extra keys do not matter. X=57,
// Y=66, WIDTH=610, HEIGHT=455 becomes QRect(57, 66, 610, 455). A window that has gone gives no
// lines, so all four values default to 0 and the rectangle is empty, which waitForWindow() takes
// as not there yet.
QRect geometryOf(const Window &window)
{
    QHash<QString, int> values;
    for (const QString &line : xdotool({"getwindowgeometry", "--shell", window.id})) {
        const auto parts = line.split(u'=');
        values.insert(parts.value(0), parts.value(1).toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// The window manager's close command: WM_DELETE_WINDOW to the window.
void sendCloseRequest(const Window &window)
{
    // A null display name means the one in DISPLAY, the same server the program inherits.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    auto atom = [connection](const char *name) {
        // The 0 lets the server create the atom if it does not exist yet. The length leaves out
        // the closing zero byte, as the protocol expects.
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
        // xcb allocates the reply with malloc and leaves it to the caller, hence free as the
        // deleter.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    // Zeroed first, so the data words not set below go out as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // The data is five 32-bit words, which is why data32 is filled in.
    event.format = 32;
    event.window = window.id.toUInt();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window. It therefore reaches the program although this process is not the window manager.
    const auto cookie = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char *>(&event));
    free(xcb_request_check(connection, cookie)); // a round trip: the event is out before we go on
    xcb_disconnect(connection);
}

// The built program with its pictures, copied into a directory of its own,
// with the configuration beside it.
class Installation {
public:
    Installation()
    {
        const QString bin = binaryDir() + QStringLiteral("/bin/");
        for (const QString &name : QDir(bin).entryList({"tellarion", "*.png"}, QDir::Files))
            QFile::copy(bin + name, dir.filePath(name));
        // start() runs this copy directly, so it needs the execute permission of the built file.
        QFile::setPermissions(exe(), QFile::permissions(bin + "tellarion"));
    }
    QString exe() const { return dir.filePath(QStringLiteral("tellarion")); }
    QString config() const { return dir.filePath(QStringLiteral("pro_config.ini")); }
    // Const because only the file changes, not the object. Nothing else here writes the ini file,
    // so in a test that never calls set() its existence means that the program wrote it;
    // webEngineThatCannotStart() relies on this.
    void set(const QString &section, const QString &key, const QString &value) const
    {
        Ini::writeValue(config(), section, key, value);
    }
    QString get(const QString &section, const QString &key) const
    {
        return Ini::readValue(config(), section, key);
    }

    // One logon: instances started with the same runtime directory see each
    // other's lock; other test programs never do.
    // `wrapper` runs the program (as another account, say).
    std::unique_ptr<QProcess> start(const QTemporaryDir &logon, const QProcessEnvironment &extra = {},
                                    const QStringList &wrapper = {}) const
    {
        // The caller owns the process. The QProcess destructor kills a program that still runs, so
        // a test that fails half way leaves none behind.
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), logon.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        // Inserted last so that a test can override the values above, as logFileHoldsNoSecret()
        // does with XDG_STATE_HOME.
        env.insert(extra);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QDir::tempPath()); // the program must not depend on it
        // The first entry of the wrapper is the command, the rest are its arguments, and the
        // program's path comes last. The window search goes by processId(), so a wrapper must
        // replace itself with the program, as setpriv does, and not start it as a child.
        if (wrapper.isEmpty())
            process->start(exe(), {});
        else
            process->start(wrapper.first(), wrapper.mid(1) + QStringList{exe()});
        return process;
    }
    QString path() const { return dir.path(); }

private:
    // Removes the directory with everything the program stored in it. The tests declare the
    // Installation before the process, so the process is destroyed first and the files outlive it.
    QTemporaryDir dir;
};

// The queue-server simulator on a loopback address of its own, so that its
// fixed channel port cannot meet another test's.
class Simulator {
public:
    // Starts the simulator without waiting for it; ready() must succeed before the ports or any of
    // the query methods are used.
    explicit Simulator(const QString &mode, const QStringList &extra = {})
    {
        const auto random = QRandomGenerator::global();
        address = QStringLiteral("127.%1.%2.%3").arg(random->bounded(100, 250)).arg(random->bounded(1, 250))
                      .arg(random->bounded(2, 250));
        // Errors of the simulator show up in the test's own output, while its standard output
        // stays readable for ready().
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      QStringList{qEnvironmentVariable("TELLARION_SOURCE_DIR") + "/tools/queue-sim/queue_sim.py",
                                  "--mode", mode, "--bind", address, "--http-port", "0", "--cloud-port", "0",
                                  "--port80", "off", "--control-port", "0"}
                          + extra);
    }
    // Asks the simulator to end and gives it five seconds. If it is still running then, the
    // destructor of `process` kills it.
    ~Simulator()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    // Reads the simulator's output up to the line "READY " followed by a JSON object, and takes
    // the ports and the control address from it. Other lines are passed over. It returns false if
    // the simulator ends or stays silent for the whole timeout; each wait for new output has the
    // full limit.
    bool ready()
    {
        // Buffered lines are used up first: waitForReadyRead() waits for new data and would not
        // return for a line that has already arrived.
        while (process.canReadLine() || process.waitForReadyRead(kWindowTimeoutMs)) {
            const QByteArray line = process.readLine();
            if (!line.startsWith("READY "))
                continue;
            const QJsonObject info = QJsonDocument::fromJson(line.mid(6)).object();
            httpPort = info["ports"].toObject()["http"].toInt();
            cloudPort = info["ports"].toObject()["cloud"].toInt();
            // Must end in a slash, since the requests below append their path straight to it.
            control = info["control"].toString().toUtf8();
            return httpPort > 0 || cloudPort > 0;
        }
        return false;
    }
    // Records of the kinds given after `since`, waiting up to `waitSeconds` for a first one.
    QJsonArray records(qint64 since, const QString &kinds, int waitSeconds = 0) const
    {
        // The read timeout is five seconds longer than the wait asked of the simulator, so that
        // the simulator answers before the client gives up: a wait of 1 gives 6000 ms. A body that
        // does not parse gives an empty array.
        Http::Request request;
        request.url = control + "records?since=" + QByteArray::number(since) + "&kind=" + kinds.toUtf8()
            + "&wait=" + QByteArray::number(waitSeconds);
        request.readTimeoutMs = (waitSeconds + 5) * 1000;
        return QJsonDocument::fromJson(Http::get(request).body).object()["records"].toArray();
    }
    // Scripts the answer to every request whose target contains `path`.
    void answer(const QByteArray &path, const QByteArray &contentType, const QByteArray &body) const
    {
        // All three values are percent-encoded because markup holds characters such as = and &
        // that would otherwise split the query. Call this before the program starts, or the page
        // may be fetched with its normal answer.
        Http::Request request;
        request.url = control + "answer?path=" + QUrl::toPercentEncoding(path) + "&contentType="
            + QUrl::toPercentEncoding(contentType) + "&body=" + QUrl::toPercentEncoding(body);
        Http::get(request);
    }
    // The number of the newest record, or 0 if there is none. Taken before an action and passed to
    // records() as `since`, it limits the result to what that action caused.
    qint64 lastRecord() const
    {
        Http::Request request;
        request.url = control + "records?since=0";
        return QJsonDocument::fromJson(Http::get(request).body).object()["last"].toInteger();
    }

    QString address;
    int httpPort = 0;
    int cloudPort = 0;

private:
    QProcess process;
    QByteArray control;
};

// The main window appears once the automatic login has closed the login window.
std::optional<Window> mainWindowOf(qint64 pid)
{
    // The login window's title contains "Orvane" too, so it has to be ruled out first or it would
    // be taken for the main window.
    if (windowNamed(pid, QStringLiteral("登陆")))
        return std::nullopt;
    return windowNamed(pid, QStringLiteral("Orvane"));
}

// A window that `find` names twice in a row, a moment apart, and that has a
// size. A window can be replaced right after it appears (the main window gets
// a new native window once the browser joins it), and QTRY_* would evaluate
// the lookup once more after it succeeded.
template <typename Find> std::optional<Window> waitForWindow(Find find)
{
    // Holds the second lookup of the latest round. It can have a value even when no round
    // succeeded, so the return goes by `settled`.
    std::optional<Window> found;
    const bool settled = QTest::qWaitFor([&] {
        const std::optional<Window> first = find();
        if (!first || geometryOf(*first).isEmpty())
            return false;
        // Long enough apart for a replaced window to show up as a different id. The round then
        // fails and qWaitFor() starts another one.
        QTest::qWait(300);
        found = find();
        return found && found->id == first->id && !geometryOf(*found).isEmpty();
    }, kWindowTimeoutMs);
    return settled ? found : std::nullopt;
}

// Looks for a substring in one field of each record. A record without the field reads as an empty
// string and does not match.
bool hasRecord(const QJsonArray &records, const QString &field, const QString &part)
{
    for (const QJsonValue &record : records)
        if (record[field].toString().contains(part))
            return true;
    return false;
}

// Writes the settings with which the program logs in to the simulator without a user. The
// simulator must be ready, because httpPort is 0 until then.
void automaticLocalLogin(const Installation &installation, const Simulator &simulator)
{
    installation.set(kSettings, QStringLiteral("runMode"), QStringLiteral("local"));
    installation.set(kSettings, QStringLiteral("serverPort"), QString::number(simulator.httpPort));
    installation.set(kLogin, QStringLiteral("ip"), simulator.address);
    installation.set(kLogin, QStringLiteral("windowCode"), QStringLiteral("W01"));
    installation.set(kLogin, QStringLiteral("windowName"), QStringLiteral("柜台一"));
    installation.set(kLogin, QStringLiteral("自动模式"), QStringLiteral("1"));
}

} // namespace

// Qt Test runs the slots in order of declaration, with initTestCase() first and cleanupTestCase()
// last, and calls storedGeometryTable() once per data row. The simulator is a member so that it
// survives from row to row; the other tests keep theirs local.
class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<Simulator> tableSimulator;

private slots:
    void initTestCase();
    void cleanupTestCase() { tableSimulator.reset(); }
    void secondInstanceLeavesTheFirstRunning();
    void titleFromProductName();
    void closeRecordsGeometryAndTheNextStartRestoresIt();
    void storedGeometryTable_data();
    void storedGeometryTable();
    void cloudAutomaticLogin();
    void pageClosingItselfEndsTheProcess();
    void webEngineThatCannotStart();
    void logFileHoldsNoSecret_data();
    void logFileHoldsNoSecret();
};

// A skip here skips every test of the class, so the tests themselves need not check for the
// program or the display.
void TestStartup::initTestCase()
{
    if (!QFile::exists(binaryDir() + QStringLiteral("/bin/tellarion")))
        QSKIP("the program is not built");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server");
}

void TestStartup::secondInstanceLeavesTheFirstRunning()
{
    Installation installation;
    QTemporaryDir logon;
    const auto first = installation.start(logon);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowNamed(first->processId(), QStringLiteral("登陆")); })));
    QVERIFY2(login->name.contains(QStringLiteral("Orvane")), qPrintable(login->name));

    // The same `logon` as the first start gives both processes one runtime directory, which is
    // what makes the second one find the first.
    const auto second = installation.start(logon);
    std::optional<Window> box;
    QVERIFY((box = waitForWindow([&] { return windowNamed(second->processId(), QStringLiteral("信息")); })));
    QCOMPARE(visibleWindows(second->processId()).size(), 1); // no login, no main window
    // The second process stays alive while its message box is open, so the box has to be closed
    // before the exit can be waited for.
    sendCloseRequest(*box);
    QVERIFY(second->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // The system's close command on the login window cancels the start.
    sendCloseRequest(*login);
    QVERIFY(first->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(first->exitCode(), 0);
    // A cancelled start must not record a geometry; nothing was stored beforehand, so the value
    // has to be empty still.
    QVERIFY(installation.get(kSettings, QStringLiteral("formwidth")).isEmpty());
}

void TestStartup::titleFromProductName()
{
    Installation installation;
    installation.set(QStringLiteral("配置"), QStringLiteral("产品名称"), QStringLiteral("柜台通"));
    // Stored beforehand to check that a cancelled start leaves an existing geometry alone. The
    // test above covers the case where there is none.
    installation.set(kSettings, QStringLiteral("formwidth"), QStringLiteral("500"));
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> login;
    QVERIFY((login = waitForWindow([&] { return windowNamed(process->processId(), QStringLiteral("柜台通")); })));
    sendCloseRequest(*login);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(installation.get(kSettings, QStringLiteral("formwidth")), QStringLiteral("500"));
}

void TestStartup::closeRecordsGeometryAndTheNextStartRestoresIt()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QTemporaryDir logon;

    // One complete run: start, wait for the login on the channel, do what the caller wants with
    // the window, close, check the exit. The check macros return only from this lambda, so the
    // caller has to ask currentTestFailed() before it goes on.
    const auto run = [&](const std::function<void(const Window &)> &whileShown) {
        // Without this mark the second run would find the login message of the first one and not
        // wait for its own.
        const qint64 started = simulator.lastRecord();
        const auto process = installation.start(logon);
        std::optional<Window> main;
        QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
        // The login started the server connection: the channel logs the counter in.
        QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(started, QStringLiteral("channel_message")),
                                           QStringLiteral("text"), QStringLiteral("\"login\"")),
                                 kWindowTimeoutMs);
        whileShown(*main);
        // Taken just before the close, so that messages from the time the window was open do not
        // count as a logout.
        const qint64 before = simulator.lastRecord();
        sendCloseRequest(*main);
        QVERIFY(process->waitForFinished(kWindowTimeoutMs));
        QCOMPARE(process->exitCode(), 0);
        // Gone at once: no logout on the channel. (The page may still be
        // fetching what it loads; that is the browser's, not a logout.)
        QVERIFY(simulator.records(before, QStringLiteral("channel_message"), 1).isEmpty());
    };

    run([&](const Window &main) {
        // The size used when nothing is stored.
        QCOMPARE(geometryOf(main).size(), QSize(460, 500));
        QVERIFY(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                          QStringLiteral("/login/loginByWindow.do?windowCode=W01")));
        // Size and position both differ from the defaults, and the four numbers differ from one
        // another, so keys that were swapped or not written would be noticed.
        xdotool({"windowsize", main.id, "610", "455"});
        xdotool({"windowmove", main.id, "57", "66"});
        // The X server and the program handle both changes asynchronously, so the result is
        // polled. Closing earlier could record an intermediate geometry.
        QTRY_COMPARE(geometryOf(main), QRect(57, 66, 610, 455));
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(installation.get(kSettings, QStringLiteral("formwidth")), QStringLiteral("610"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formheight")), QStringLiteral("455"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formleft")), QStringLiteral("57"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formtop")), QStringLiteral("66"));

    run([&](const Window &main) { QCOMPARE(geometryOf(main), QRect(57, 66, 610, 455)); });
}

void TestStartup::storedGeometryTable_data()
{
    QTest::addColumn<QStringList>("stored"); // formwidth, formheight, formleft, formtop
    QTest::addColumn<QRect>("geometry");     // on a 1920 x 1080 screen
    // Without a width the other three values are ignored: 460 x 500 is centred, with (1920 - 460)
    // / 2 = 730 and (1080 - 500) / 2 = 290.
    QTest::newRow("no formwidth: centred") << QStringList{"", "520", "100", "80"} << QRect(730, 290, 460, 500);
    // A width that is present but not a number falls back to 460 alone; height and position are
    // still taken from the file.
    QTest::newRow("letters in formwidth") << QStringList{"wide", "520", "100", "80"} << QRect(100, 80, 460, 520);
    // Each missing value has its own default, height 500 and left 0, while the stored width and
    // top are kept.
    QTest::newRow("formleft missing") << QStringList{"600", "", "", "70"} << QRect(0, 70, 600, 500);
    // The stored size is kept and only the position is given up: (1920 - 600) / 2 = 660 and (1080
    // - 500) / 2 = 290.
    QTest::newRow("off every screen") << QStringList{"600", "500", "5000", "100"} << QRect(660, 290, 600, 500);
}

void TestStartup::storedGeometryTable()
{
    QFETCH(QStringList, stored);
    QFETCH(QRect, geometry);
    // Created by whichever row runs first, so that a single row can also be run by itself.
    // cleanupTestCase() ends it.
    if (!tableSimulator) { // one for the whole table
        tableSimulator = std::make_unique<Simulator>(QStringLiteral("local"));
        QVERIFY(tableSimulator->ready());
    }
    Installation installation;
    automaticLocalLogin(installation, *tableSimulator);
    const QStringList keys{"formwidth", "formheight", "formleft", "formtop"};
    // The columns of `stored` have the same order as `keys`; a new key needs a value in every row.
    for (qsizetype i = 0; i < keys.size(); ++i)
        installation.set(kSettings, keys[i], stored[i]);
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    QCOMPARE(geometryOf(*main), geometry);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
}

void TestStartup::cloudAutomaticLogin()
{
    Simulator simulator(QStringLiteral("cloud"));
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(kSettings, QStringLiteral("runMode"), QStringLiteral("YUN_MODE"));
    // The port is part of the address here because the simulator picked a free one.
    installation.set(kSettings, QStringLiteral("serverAddress"),
                     simulator.address + u':' + QString::number(simulator.cloudPort));
    installation.set(kSettings, QStringLiteral("httpSchema"), QStringLiteral("http://"));
    installation.set(kLogin, QStringLiteral("用户"), QStringLiteral("staff01"));
    installation.set(kLogin, QStringLiteral("密码"), QStringLiteral("123456")); // plain, as an older version kept it
    installation.set(kLogin, QStringLiteral("自动模式"), QStringLiteral("1"));
    QTemporaryDir logon;

    const auto process = installation.start(logon);
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    // No polling is needed: the main window appears only after the login, so the request has
    // already been recorded.
    QVERIFY(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                      QStringLiteral("a=ajaxLogin&userName=staff01&userPwd=123456")));
    // The program is expected to replace the plain password in the file with another form, neither
    // the old text nor nothing.
    const QString storedPassword = installation.get(kLogin, QStringLiteral("密码"));
    QVERIFY2(!storedPassword.isEmpty() && storedPassword != QStringLiteral("123456"), qPrintable(storedPassword));
    QVERIFY(!installation.get(kLogin, QStringLiteral("token")).isEmpty());
    // The cloud mode has a default width of its own; in local mode it is 460.
    QCOMPARE(geometryOf(*main).width(), 672);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
}

void TestStartup::pageClosingItselfEndsTheProcess()
{
    Simulator simulator(QStringLiteral("local"));
    QVERIFY(simulator.ready());
    // The page asks for its own closing as soon as it loads, so this test sends no close request
    // and waits for no window.
    simulator.answer("/callManager/index.do", "text/html", "<html><body><script>window.close()</script></body></html>");
    Installation installation;
    automaticLocalLogin(installation, simulator);
    QTemporaryDir logon;
    const auto process = installation.start(logon);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    // The geometry is recorded on this way out as well, here with the default size.
    QCOMPARE(installation.get(kSettings, QStringLiteral("formwidth")), QStringLiteral("460"));
    QCOMPARE(installation.get(kSettings, QStringLiteral("formheight")), QStringLiteral("500"));
}

void TestStartup::webEngineThatCannotStart()
{
    Installation installation;
    QTemporaryDir logon;
    QProcessEnvironment env;
    // Points Qt WebEngine at a helper program that does not exist, so it cannot start.
    env.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), QStringLiteral("/nonexistent/QtWebEngineProcess"));
    const auto process = installation.start(logon, env);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);
    QVERIFY(process->readAllStandardError().contains("Qt WebEngine cannot start"));
    // The program has to give up before it writes anything, settings included.
    QVERIFY(!QFile::exists(installation.config()));
    QVERIFY(QDir(logon.path()).isEmpty()); // not even the single-instance lock
}

void TestStartup::logFileHoldsNoSecret_data()
{
    QTest::addColumn<bool>("unprivileged");
    QTest::newRow("root") << false;
    QTest::newRow("unprivileged account, browser sandbox on") << true;
}

// A cloud login with a password and a token, the bridge login that hands the
// password to the page, polls with the token: the log file of the account
// has every step, stamped, and neither secret in any form.
void TestStartup::logFileHoldsNoSecret()
{
    QFETCH(bool, unprivileged);
    if (unprivileged && ::geteuid() != 0)
        QSKIP("needs root to become the unprivileged account");
    // Contains &, % and non-ASCII characters, so its plain and its percent-encoded forms differ
    // and both have to be searched for. The first three characters are the same in either form.
    const QString password = QStringLiteral("Qz7&pw%密码");
    // On port 80, where the polls go.
    Simulator simulator(QStringLiteral("cloud"), {"--user", "staff07:" + password + ":31", "--cloud-port", "80"});
    QVERIFY(simulator.ready());
    Installation installation;
    installation.set(kSettings, QStringLiteral("runMode"), QStringLiteral("YUN_MODE"));
    // No port in the address, so the requests go to port 80, where this simulator listens.
    installation.set(kSettings, QStringLiteral("serverAddress"), simulator.address);
    installation.set(kSettings, QStringLiteral("httpSchema"), QStringLiteral("http://"));
    installation.set(kLogin, QStringLiteral("用户"), QStringLiteral("staff07"));
    installation.set(kLogin, QStringLiteral("密码"), password);
    installation.set(kLogin, QStringLiteral("自动模式"), QStringLiteral("1"));
    QTemporaryDir logon;
    // Inside the installation directory, so the chown below covers it and it is removed together
    // with the rest.
    const QString home = installation.path() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home));

    // The account's own home decides where the file goes.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    // Replaces the value that start() sets. An empty XDG_STATE_HOME counts as unset, which leaves
    // .local/state under HOME.
    env.insert(QStringLiteral("XDG_STATE_HOME"), QString());
    QStringList wrapper;
    if (unprivileged) {
        constexpr uid_t nobody = 65534;
        // The other account may not be able to read the original X authority file, so it gets a
        // copy, made before the chown so that it owns that too.
        const QString cookie = qEnvironmentVariable("XAUTHORITY");
        if (!cookie.isEmpty()) {
            QVERIFY(QFile::copy(cookie, home + QStringLiteral("/.Xauthority")));
            env.insert(QStringLiteral("XAUTHORITY"), home + QStringLiteral("/.Xauthority"));
        }
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QString()); // the sandbox is on
        // Temporary directories are open to their owner only, so without this the account could
        // neither run the program nor use the runtime directory. It has to come after everything
        // the test puts there and before the start.
        for (const QString &path : {installation.path(), logon.path()})
            QVERIFY(QProcess::execute(QStringLiteral("chown"), {"-R", "65534:65534", path}) == 0);
        wrapper = QStringList{"setpriv", QStringLiteral("--reuid=%1").arg(nobody),
                              QStringLiteral("--regid=%1").arg(nobody), "--clear-groups"};
    }
    const auto process = installation.start(logon, env, wrapper);
    const QString logFile = home + QStringLiteral("/.local/state/tellarion/tellarion.log");
    // Reads the file afresh on each call and gives an empty text while it does not exist yet, so
    // it can be polled.
    const auto logText = [&logFile] {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    std::optional<Window> main;
    QVERIFY((main = waitForWindow([&] { return mainWindowOf(process->processId()); })));
    // Written as it happens, not at the end.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("end call bridgeLogin")), 30000);
    // Waits until the token has been used in a poll. A close before that could leave the search
    // for the token below with nothing to find.
    QTRY_VERIFY_WITH_TIMEOUT(hasRecord(simulator.records(0, QStringLiteral("http_request")), QStringLiteral("target"),
                                       QStringLiteral("a=fetchQueue4Change&token=simtoken")),
                             30000);
    sendCloseRequest(*main);
    QVERIFY(process->waitForFinished(kWindowTimeoutMs));
    QCOMPARE(process->exitCode(), 0);

    const QString text = logText();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // Date, time with milliseconds, two spaces, then text. Every non-empty line is tested, so an
    // entry that ran over several lines without a stamp on each would fail.
    static const QRegularExpression stamped(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  \S)"));
    for (const QString &line : lines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(text.contains(QStringLiteral("call4login from bridge")), qPrintable(text));
    // The short prefix also catches a password that is cut off or encoded in some other way after
    // its first characters. Ignoring case finds percent codes in small letters as well.
    for (const QString &secret : {password, QString::fromLatin1(QUrl::toPercentEncoding(password)),
                                  QStringLiteral("Qz7"), QStringLiteral("simtoken")})
        QVERIFY2(!text.contains(secret, Qt::CaseInsensitive), qPrintable(secret + u'\n' + text));
    const QFileInfo info(logFile);
    QCOMPARE(info.ownerId(), unprivileged ? 65534u : 0u);
    // Masks out the two read bits and expects neither: only the owner may read the log.
    QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

// The test needs an event loop but opens no windows itself; its X work goes through xdotool and
// xcb.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
