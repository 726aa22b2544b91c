// The capture file server on its real port, checked on the raw bytes of
// its answers.
#include "Places.h"
#include "tst_local.h"

#include "LinkProbe.h"
#include "TestSupport.h"

#include "AppPaths.h"
#include "CaptureFileServer.h"
#include "Session.h"
#include "TDM.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// startServer passes no port to the server, so this must equal the one it takes by default. The
// Host line built by get() spells the same number.
constexpr quint16 kPort = 10095;

struct Answer {
    QByteArray head; // status line and headers, with the blank line
    QByteArray body;
    // Stays false when the head never ended or the body is shorter than its announced length, so a
    // test can tell a cut answer from an empty one.
    bool complete = false;
};

// A client connection to the server that reads one answer per request:
// its head and Content-Length bytes, or what came before the server closed
// or went quiet.
class Client {
public:
    // `source`: the loopback address the connection comes from.
    explicit Client(const char *source = nullptr)
    {
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is not reported here. The descriptor becomes -1, and exchange() then
        // returns an empty, incomplete answer that fails the caller's comparison.
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had gone to
    // another socket.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Sends the request once, then gathers bytes until one whole answer lies in m_data. quietMs
    // limits each wait for more bytes, not the whole exchange, so a slow but steady answer is read
    // to its end.
    Answer exchange(const QByteArray &raw, int quietMs = 3000)
    {
        Answer answer;
        if (m_fd < 0)
            return answer;
        ::send(m_fd, raw.constData(), size_t(raw.size()), MSG_NOSIGNAL);
        // -1 means the head has not ended yet. It has to differ from 0, which is a real length, as
        // in the 404 answer.
        qsizetype expected = -1;
        char buffer[65536];
        pollfd p{m_fd, POLLIN, 0};
        while (true) {
            // The buffer is looked at before the socket is polled, because an earlier exchange may
            // have left bytes of this answer in it.
            const qsizetype end = m_data.indexOf("\r\n\r\n");
            if (end >= 0 && expected < 0) {
                answer.head = m_data.left(end + 4);
                // The search is case-sensitive and wants exactly one space; 16 is the length of
                // the searched text. From "Content-Length: 41\r\n", mid() leaves "41\r\n" and what
                // follows, and the part before the first '\r' gives 41. A head without the header
                // counts as having no body.
                const qsizetype at = answer.head.indexOf("Content-Length: ");
                expected = at < 0 ? 0 : answer.head.mid(at + 16).split('\r').first().toLongLong();
            }
            if (expected >= 0 && m_data.size() - answer.head.size() >= expected)
                break;
            // Both a time-out (0) and an error (-1) end the reading, and what has arrived is
            // judged below.
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_data.append(buffer, got);
        }
        // Without a blank line no head can be told apart, so everything received goes out as the
        // head and the buffer is emptied for the next exchange.
        if (expected < 0) {
            answer.head = std::exchange(m_data, {});
            return answer;
        }
        answer.body = m_data.mid(answer.head.size(), expected);
        answer.complete = answer.body.size() == expected;
        // Removes this answer only. A surplus byte stays at the front of the buffer and spoils the
        // head of the next exchange, which is how keepAlive() would notice a wrong length.
        m_data.remove(0, answer.head.size() + answer.body.size());
        return answer;
    }

private:
    int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QByteArray m_data;
};

// The temporary client lives until the end of the statement, so each call opens a connection of
// its own and closes it after the one answer.
Answer request(const QByteArray &raw, int quietMs = 3000)
{
    return Client().exchange(raw, quietMs);
}

// An HTTP/1.1 request without a Connection header leaves the connection open, which tests with
// several exchanges on one client rely on. The target is sent exactly as given, with no encoding.
QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:10095\r\n\r\n";
}

// Heads are compared byte for byte with this text, so an added header, another order or another
// spelling in the server's answer fails the tests.
QByteArray okHead(qsizetype length)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

const QByteArray kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// The mode decides what happens to an existing file. Truncate empties it first, ExistingOnly
// overwrites from offset 0 and keeps the inode, and Append adds at the end. The file is closed on
// return, so its content has left Qt's buffer before the caller goes on. A failed QVERIFY leaves
// only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | mode));
    file.write(content);
}

// The word struct is required in the return type, because the function stat hides the type of the
// same name.
struct stat statusOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

void setModified(const QString &path, const timespec &modified)
{
    // The first entry is the access time, left alone by UTIME_OMIT, and the second the
    // modification time. The call itself moves the change time to the present, so a test can fake
    // st_mtim but not st_ctim.
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Reads the tick-based clock, which matches the granularity of file stamps better than the precise
// one. Two writes within one tick can carry the same stamp.
std::int64_t coarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Seconds and nanoseconds become one 64-bit count so that two stamps compare with a single
    // operator. The range reaches about 292 years either side of 1970.
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t nanoseconds(const timespec &t)
{
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Connections that sent part of a request head and stopped, each from one
// of `peers` loopback addresses.
class IdleConnections {
public:
    // Stops at the first connection that fails and keeps those already made. The caller therefore
    // has to compare opened() with the count it asked for.
    IdleConnections(int count, int peers)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | unsigned(1 + i % peers)); // 127.0.1.x
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Both header lines are whole, but the blank line that would end the head is absent,
            // so the server has to go on waiting.
            const QByteArray partial = "GET /capture/01123045.jpg HTTP/1.1\r\nHost: 127.0.0.1:10095\r\n";
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
                || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0
                || ::send(fd, partial.constData(), size_t(partial.size()), MSG_NOSIGNAL) != partial.size()) {
                // The descriptor is not in m_fds yet, so the destructor would not close it.
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            m_fds.push_back({fd, POLLIN, 0});
        }
    }
    ~IdleConnections()
    {
        for (const pollfd &p : m_fds)
            ::close(p.fd);
    }
    IdleConnections(const IdleConnections &) = delete;
    IdleConnections &operator=(const IdleConnections &) = delete;

    int opened() const { return int(m_fds.size()); }
    // How many the server has closed; it never answers any of them.
    int closedByServer()
    {
        // If poll() fails it may leave the entries untouched, and events from an earlier call
        // would then be counted again.
        for (pollfd &p : m_fds)
            p.revents = 0;
        ::poll(m_fds.data(), m_fds.size(), 0);
        int closed = 0;
        for (const pollfd &p : m_fds) {
            if (!p.revents)
                continue;
            char byte;
            // Peeking takes nothing from the socket, so the count can be taken repeatedly. 0 is an
            // orderly close, and an error other than EAGAIN, such as a reset, also counts as
            // closed. A connection with real data to read returns 1 and is not counted.
            const ssize_t got = ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN))
                ++closed;
        }
        return closed;
    }

private:
    std::vector<pollfd> m_fds;
};

// Descriptors this process holds open on files under `directory` (or on
// the file `name` there), those of removed files among them.
struct OpenFiles {
    int open = 0;
    int removed = 0;
};

// The server runs inside this process, so the descriptors it keeps show up in /proc/self/fd beside
// the test's own.
OpenFiles openFilesUnder(const QString &directory, const QString &name = {})
{
    OpenFiles files;
    // The kernel shows resolved paths, so the directory must be resolved as well. The name is
    // matched as a prefix: "0600000" covers 06000001.jpg to 06000003.jpg, and an empty name covers
    // the whole directory.
    const QString prefix = QDir(directory).canonicalPath() + u'/' + name;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because the link of a removed file points to a path that no longer
    // exists, and Qt lists such broken links only with that filter.
    for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (!target.startsWith(prefix))
            continue;
        ++files.open;
        // Linux adds this suffix once the open file has lost its last name, whether it was deleted
        // or another file was renamed over it.
        if (target.endsWith(QLatin1String(" (deleted)")))
            ++files.removed;
    }
    return files;
}

// Room for this many descriptors, as far as the hard limit allows.
bool allowOpenFiles(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // A limit that is already high enough is left alone, so this never lowers it.
    if (limit.rlim_cur >= wanted)
        return true;
    // Going past the hard limit takes privileges. False lets the caller skip its test rather than
    // fail it.
    if (limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace

// Most tests share the server started in initTestCase() and the files written there. Qt Test runs
// the slots in the order declared, and dataModuleServerStartsOnce() has to stay last because it
// gives up the shared server. The log is shared too: takeLog() empties it, so a test that counts
// error lines depends on earlier ones having been taken.
class TestFileServer : public QObject {
    Q_OBJECT
    Session m_session;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void paths_data();
    void paths();
    void symbolicLinkOutsideIsRefused();
    void fifoIsRefused();
    void postIsAnsweredLikeGet();
    void keepAlive();
    void parallelRequestsWhileMainThreadBlocks();
    void replacedFileIsServedWhole();
    void changedFileIsServedNew_data();
    void changedFileIsServedNew();
    void keptFileFollowsItsName_data();
    void keptFileFollowsItsName();
    void goneFilesAreLetGo();
    void manyFilesKeepFewOpen();
    void idleConnectionsDoNotLockOutTheDisplay_data();
    void idleConnectionsDoNotLockOutTheDisplay();
    void dataModuleServerStartsOnce();

private:
    void startServer(std::chrono::seconds idleTimeout = CaptureFileServer::kIdleTimeout);

    QByteArray m_picture;
    std::unique_ptr<CaptureFileServer> m_server;
};

void TestFileServer::initTestCase()
{
    // The directory must exist before the files are written, since QFile creates no directories.
    QDir().mkpath(Places::current().captureDir());
    // 4 + 204,800 + 2 = 204,806 bytes between JPEG's start and end markers. That is more than the
    // client's 65,536-byte buffer, so the picture takes several reads.
    m_picture = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200 * 1024, '\x5A') + QByteArray("\xFF\xD9", 2);
    writeFile(Places::current().captureDir() + "/01123045.jpg", m_picture);
    // The file name really contains the characters "%20". A server that decoded the target would
    // look for "a b.jpg" and miss it.
    writeFile(Places::current().captureDir() + "/a%20b.jpg", "percent");
    // Lies outside the capture directory as the target of the path and link tests. Its content
    // must never appear in an answer.
    writeFile(AppPaths::exeDir() + "/secret.txt", "outside");
    startServer();
    // Drops the lines logged during start-up, so that the first test counts only its own.
    takeLog();
}

// Replaces the running server by a new one with the given idle time-out. The wait at the end calls
// start() again on each try, so a port that is still taken is asked for repeatedly for up to a
// minute.
void TestFileServer::startServer(std::chrono::seconds idleTimeout)
{
    // The old server has to go first. Assigning the new one directly would keep both alive for a
    // moment, with the port still held by the old.
    m_server.reset();
    m_server = std::make_unique<CaptureFileServer>(Places::current().captureDir(), &TDM::addlog);
    m_server->setIdleTimeout(idleTimeout);
    // Other test programs may hold the port for a moment.
    QTRY_VERIFY_WITH_TIMEOUT((m_server->start(), m_server->isListening()), 60000);
}

void TestFileServer::cleanupTestCase()
{
    m_server.reset();
}

void TestFileServer::paths_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body"); // "<picture>" for the published picture
    // A failed row expects the 404 head, an empty body and exactly one error line in the log.
    QTest::addColumn<bool>("failed");
    const QByteArray test = kCaptureTestAnswer;
    QTest::newRow("/") << QByteArray("/") << test << false;
    QTest::newRow("/index.html") << QByteArray("/index.html") << test << false;
    // The directory name is compared with its case. Another spelling is no error but gets the test
    // answer, like any path outside the captures.
    QTest::newRow("capital C") << QByteArray("/Capture/01123045.jpg") << test << false;
    QTest::newRow("picture with query") << QByteArray("/capture/01123045.jpg?t=5") << QByteArray("<picture>") << false;
    QTest::newRow("leading slashes") << QByteArray("//capture/01123045.jpg") << QByteArray("<picture>") << false;
    // What follows the file name is ignored, so this is the picture and not a missing file.
    QTest::newRow("more segments") << QByteArray("/capture/01123045.jpg/more") << QByteArray("<picture>") << false;
    QTest::newRow("percent not decoded") << QByteArray("/capture/a%20b.jpg") << QByteArray("percent") << false;
    QTest::newRow("/capture") << QByteArray("/capture") << QByteArray() << true;
    QTest::newRow("/capture/") << QByteArray("/capture/") << QByteArray() << true;
    QTest::newRow("missing file") << QByteArray("/capture/31235959.jpg") << QByteArray() << true;
    // The target holds a single backslash; the second one belongs to the C++ literal.
    QTest::newRow("backslash") << QByteArray("/capture/..\\secret.txt") << QByteArray() << true;
    QTest::newRow("colon") << QByteArray("/capture/c:secret.txt") << QByteArray() << true;
    QTest::newRow("dot") << QByteArray("/capture/.") << QByteArray() << true;
    QTest::newRow("dot dot") << QByteArray("/capture/../secret.txt") << QByteArray() << true;
    // Since nothing is decoded, "%2e%2e" is an ordinary file name here, and no file of that name
    // exists.
    QTest::newRow("encoded dot dot") << QByteArray("/capture/%2e%2e/secret.txt") << QByteArray() << true;
}

void TestFileServer::paths()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(bool, failed);
    if (body == "<picture>")
        body = m_picture;
    const Answer answer = request(get(target));
    QVERIFY(answer.complete);
    QCOMPARE(answer.head, failed ? kNotFound : okHead(body.size()));
    QCOMPARE(answer.body, body);
    const QStringList errors = linesStartingWith(takeLog(), QStringLiteral("请求处理异常！"));
    QCOMPARE(errors.size(), failed ? 1 : 0);
}

void TestFileServer::symbolicLinkOutsideIsRefused()
{
    const QString link = Places::current().captureDir() + "/link.jpg";
    // A link left by an interrupted run would make the creation below fail.
    QFile::remove(link);
    // The name itself is acceptable and lies in the capture directory, so the refusal has to come
    // from where the link leads, not from the path rule.
    QVERIFY(QFile::link(AppPaths::exeDir() + "/secret.txt", link));
    const Answer answer = request(get("/capture/link.jpg"));
    QCOMPARE(answer.head, kNotFound);
    QCOMPARE(linesStartingWith(takeLog(), QStringLiteral("请求处理异常！")).size(), 1);
    QFile::remove(link);
}

void TestFileServer::fifoIsRefused()
{
    const QByteArray fifo = QFile::encodeName(Places::current().captureDir() + "/pipe.jpg");
    ::unlink(fifo.constData());
    // Opening a FIFO for reading normally blocks until a writer comes. Were the server to wait
    // like that, the client would go quiet after 3 seconds and the head below would be empty.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const Answer answer = request(get("/capture/pipe.jpg"));
    QCOMPARE(answer.head, kNotFound);
    QCOMPARE(linesStartingWith(takeLog(), QStringLiteral("请求处理异常！")).size(), 1);
    ::unlink(fifo.constData());
}

void TestFileServer::postIsAnsweredLikeGet()
{
    // The request carries a body of five bytes, which the server has to accept without letting it
    // change the answer.
    const Answer answer = request("POST /capture/01123045.jpg HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    QCOMPARE(answer.head, okHead(m_picture.size()));
    QCOMPARE(answer.body, m_picture);
}

void TestFileServer::keepAlive()
{
    Client client;
    const Answer first = client.exchange(get("/"));
    // Head and body are compared as one text, and 41 is the length of the test answer. The second
    // exchange runs on the same connection, so it also shows that the first answer ended exactly
    // where its length said.
    QCOMPARE(first.head + first.body, okHead(41) + kCaptureTestAnswer);
    const Answer second = client.exchange(get("/capture/a%20b.jpg"));
    QCOMPARE(second.head + second.body, okHead(7) + "percent");
}

void TestFileServer::parallelRequestsWhileMainThreadBlocks()
{
    constexpr int kClients = 200;
    std::atomic<int> whole{0};
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, &whole] {
            // The longer quiet time allows for 200 clients queueing behind one another.
            const Answer answer = request(get("/capture/01123045.jpg"), 20000);
            // The result is only counted here. A QCOMPARE in a thread would leave just the lambda,
            // so the verdict waits until the main thread has joined them.
            if (answer.complete && answer.head == okHead(m_picture.size()) && answer.body == m_picture)
                ++whole;
        });
    }
    for (std::thread &client : clients)
        client.join(); // the main thread stays blocked meanwhile
    QCOMPARE(whole.load(), kClients);
}

void TestFileServer::replacedFileIsServedWhole()
{
    // Publishing writes a new file and renames it into place; readers see
    // the old or the new picture, never a part of one.
    const QString path = Places::current().captureDir() + "/02000000.jpg";
    // The two pictures differ in both length and content: 153,600 bytes of 'a' and 184,320 of 'b'.
    // A mixture or a cut one equals neither.
    const QByteArray first(150 * 1024, 'a');
    const QByteArray second(180 * 1024, 'b');
    writeFile(path, first);
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (int round = 0; !stop; ++round) {
            const QString next = path + ".part";
            QFile file(next);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            file.write(round % 2 ? first : second);
            // Closing writes out Qt's buffer. Renaming before that could put a partly written file
            // under the public name.
            file.close();
            ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData());
        }
    });
    int served = 0;
    for (int i = 0; i < 100; ++i) {
        const Answer answer = request(get("/capture/02000000.jpg"));
        QVERIFY(answer.complete);
        QVERIFY(answer.body == first || answer.body == second);
        ++served;
    }
    // The publisher checks this flag at the top of its loop, and join() would wait forever without
    // it.
    stop = true;
    publisher.join();
    QCOMPARE(served, 100);
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("请求处理异常！")).isEmpty());
}

void TestFileServer::changedFileIsServedNew_data()
{
    QTest::addColumn<bool>("renamed");  // else written again in place
    // Has an effect only for the row written in place at a later clock tick; a renamed file is a
    // new inode anyway.
    QTest::addColumn<bool>("settled");  // written again only once the clock has moved on
    QTest::newRow("renamed over, same size and stamps") << true << true;
    QTest::newRow("written again in place, same size and modification time") << false << true;
    QTest::newRow("written again in place at once") << false << false;
}

void TestFileServer::changedFileIsServedNew()
{
    QFETCH(bool, renamed);
    QFETCH(bool, settled);
    const QString path = Places::current().captureDir() + "/03000000.jpg";
    const QByteArray first(120 * 1024, 'c');
    const QByteArray second(120 * 1024, 'd');
    writeFile(path, first);
    const struct stat before = statusOf(path);
    // Asked for twice, so that a server that keeps files open or remembers answers has had its
    // chance to do so before the change.
    QCOMPARE(request(get("/capture/03000000.jpg")).body, first);
    QCOMPARE(request(get("/capture/03000000.jpg")).body, first);

    if (renamed) {
        writeFile(path + ".part", second);
        // The new file gets the old modification time, and a rename keeps it. Size and time then
        // match the old picture, and the change has to be noticed by other means.
        setModified(path + ".part", before.st_mtim);
        QCOMPARE(::rename(QFile::encodeName(path + ".part").constData(), QFile::encodeName(path).constData()), 0);
    } else {
        if (settled) // a later write gets another change time only once the clock has moved on
            QTRY_VERIFY(coarseNow() > nanoseconds(before.st_ctim));
        // ExistingOnly overwrites the bytes without truncating or replacing the file, so inode and
        // size stay the same.
        writeFile(path, second, QIODevice::ExistingOnly);
        setModified(path, before.st_mtim);
    }
    // Checks that the scene is set as meant: equal size, equal modification time, and another
    // inode exactly when the file was renamed over. Otherwise the request below could pass for the
    // wrong reason.
    const struct stat after = statusOf(path);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(nanoseconds(after.st_mtim), nanoseconds(before.st_mtim));
    QCOMPARE(after.st_ino != before.st_ino, renamed);

    const Answer answer = request(get("/capture/03000000.jpg"));
    QCOMPARE(answer.head, okHead(second.size()));
    QVERIFY(answer.body == second);
}

void TestFileServer::keptFileFollowsItsName_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("served"); // else refused
    QTest::newRow("removed") << QStringLiteral("remove") << false;
    QTest::newRow("replaced by a symbolic link") << QStringLiteral("link") << false;
    QTest::newRow("replaced by a FIFO") << QStringLiteral("fifo") << false;
    QTest::newRow("removed and written again, same size") << QStringLiteral("rewrite") << true;
    QTest::newRow("renamed over, other size") << QStringLiteral("rename") << true;
    QTest::newRow("grown in place") << QStringLiteral("grow") << true;
    QTest::newRow("cut short in place") << QStringLiteral("shorten") << true;
}

// A picture served twice on one connection, so that its answer is kept,
// then changed under its name: the next request on that connection, and
// one on a new connection, get what lies under the name now.
void TestFileServer::keptFileFollowsItsName()
{
    QFETCH(QString, change);
    QFETCH(bool, served);
    const QString dir = Places::current().captureDir();
    const QString path = dir + "/04000000.jpg";
    const QByteArray native = QFile::encodeName(path);
    // Clears what an earlier row left behind if it stopped before its own clean-up, a FIFO or link
    // included.
    QFile::remove(path);
    const QByteArray first(100 * 1024, 'e');
    writeFile(path, first);
    Client client;
    for (int i = 0; i < 2; ++i) {
        const Answer answer = client.exchange(get("/capture/04000000.jpg"));
        QCOMPARE(answer.head, okHead(first.size()));
        QVERIFY(answer.body == first);
    }

    // Stays empty for the refused changes, which fits the empty body of the 404 answer, so one
    // comparison below serves both cases.
    QByteArray now;
    if (change == "remove") {
        QVERIFY(QFile::remove(path));
    } else if (change == "link") {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(AppPaths::exeDir() + "/secret.txt", path));
    } else if (change == "fifo") {
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (change == "rewrite") {
        QVERIFY(QFile::remove(path));
        now = QByteArray(first.size(), 'f');
        writeFile(path, now);
    } else if (change == "rename") {
        // 90 KiB instead of 100, so a length remembered from the first answer would show in the
        // head.
        now = QByteArray(90 * 1024, 'g');
        writeFile(path + ".part", now);
        QCOMPARE(::rename(QFile::encodeName(path + ".part").constData(), native.constData()), 0);
    } else if (change == "grow") {
        now = first + QByteArray(10 * 1024, 'h');
        writeFile(path, QByteArray(10 * 1024, 'h'), QIODevice::Append);
    } else if (change == "shorten") {
        // Half of 102,400 is 51,200 bytes. The same file shrinks while the server may still hold
        // it open, so an answer with the old length could not be filled.
        now = QByteArray(first.size() / 2, 'i');
        writeFile(path, now, QIODevice::Truncate);
    }

    // Makes the count of error lines below cover only the two requests that follow.
    takeLog();
    Client other;
    for (Client *connection : {&client, &other}) {
        const Answer answer = connection->exchange(get("/capture/04000000.jpg"));
        QVERIFY(answer.complete);
        QCOMPARE(answer.head, served ? okHead(now.size()) : kNotFound);
        QVERIFY(answer.body == now);
    }
    // One line for each of the two refused requests; the second connection is refused afresh and
    // not silently.
    QCOMPARE(linesStartingWith(takeLog(), QStringLiteral("请求处理异常！")).size(), served ? 0 : 2);
    // Nothing gone from its name stays open.
    QCOMPARE(openFilesUnder(dir, "04000000.jpg").removed, 0);
    ::unlink(native.constData());
}

// Pictures removed or replaced and never asked for again are let go of by
// the time another picture is first served.
void TestFileServer::goneFilesAreLetGo()
{
    const QString dir = Places::current().captureDir();
    const QByteArray content(50 * 1024, 'k');
    for (const char *name : {"06000001.jpg", "06000002.jpg", "06000003.jpg"})
        writeFile(dir + u'/' + name, content);
    // A single connection for the whole test, so the later request meets whatever the earlier ones
    // caused to be kept.
    Client client;
    for (const QByteArray name : {"06000001.jpg", "06000002.jpg"})
        QCOMPARE(client.exchange(get("/capture/" + name)).body, content);
    QVERIFY(QFile::remove(dir + "/06000001.jpg"));
    writeFile(dir + "/06000002.jpg.part", content);
    QCOMPARE(::rename(QFile::encodeName(dir + "/06000002.jpg.part").constData(),
                      QFile::encodeName(dir + "/06000002.jpg").constData()), 0);
    // One file was deleted and the other lost its name to the rename, yet both are still held.
    // This proves there is something to let go of, without which the zero below would mean
    // nothing.
    QCOMPARE(openFilesUnder(dir, "0600000").removed, 2); // still kept

    QCOMPARE(client.exchange(get("/capture/06000003.jpg")).body, content);
    QCOMPARE(openFilesUnder(dir, "0600000").removed, 0);
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("请求处理异常！")).isEmpty());
    for (const char *name : {"06000002.jpg", "06000003.jpg"})
        QFile::remove(dir + u'/' + name);
}

// More pictures than are kept open: each is served whole, and the
// descriptors held stay bounded.
void TestFileServer::manyFilesKeepFewOpen()
{
    const QString dir = Places::current().captureDir();
    // Four more than may be kept, so some have to be dropped in the first round, and the second
    // round asks for dropped ones again.
    const int files = int(CaptureFileServer::kKeptFiles) + 4;
    for (int i = 0; i < files; ++i)
        writeFile(dir + QStringLiteral("/05%1.jpg").arg(i, 6, 10, QLatin1Char('0')), QByteArray(1000 + i, 'j'));
    Client client;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < files; ++i) {
            // The number is padded to six digits: i = 3 gives 05000003.jpg with 1003 bytes. The
            // lengths differ from file to file, so an answer taken from the wrong one is noticed
            // by its head.
            const Answer answer = client.exchange(get(QStringLiteral("/capture/05%1.jpg").arg(i, 6, 10, QLatin1Char('0')).toLatin1()));
            QCOMPARE(answer.head, okHead(1000 + i));
            QVERIFY(answer.body == QByteArray(1000 + i, 'j'));
        }
    }
    // The allowance counts kKeptFiles for each worker thread, so the total grows with the number
    // of workers and not with the number of pictures.
    QVERIFY(openFilesUnder(dir).open <= int(CaptureFileServer::kKeptFiles * m_server->workerThreads()));
    for (int i = 0; i < files; ++i)
        QFile::remove(dir + QStringLiteral("/05%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
}

void TestFileServer::idleConnectionsDoNotLockOutTheDisplay_data()
{
    QTest::addColumn<int>("peers");
    QTest::newRow("2,000 from one address") << 1;
    QTest::newRow("2,000 from eight addresses") << 8;
}

// Connections that send part of a request and stop, far more than one peer
// may hold: the display, at an address of its own, is answered at once
// with a browser's six connections, and the idle ones are closed after the
// time-out.
void TestFileServer::idleConnectionsDoNotLockOutTheDisplay()
{
    QFETCH(int, peers);
    constexpr int kIdle = 2000;
    constexpr std::chrono::seconds kTimeout{4};
    // This process holds both ends of every connection.
    if (!allowOpenFiles(2 * kIdle + 2048))
        QSKIP("the hard limit of open files is too low for this test");
    startServer(kTimeout);
    const int perPeer = int(m_server->connectionsPerPeer());
    QVERIFY(perPeer >= 64);
    // The overall limit must lie above the idle connections plus one peer's share. Otherwise
    // connections could be turned away for the total, and the count below would not show the share
    // per peer.
    QVERIFY(int(m_server->connectionLimit()) > kIdle + perPeer);
    // With a share of 64, for example, one peer with 2000 connections loses 1936. Eight peers with
    // 250 each lose 186 apiece, 1488 together. A peer below its share loses none, hence the 0.
    const int refused = std::max(0, kIdle / peers - perPeer) * peers;

    IdleConnections idle(kIdle, peers);
    QCOMPARE(idle.opened(), kIdle);
    // Beyond its share a peer is closed on at once; the rest are held.
    QTRY_COMPARE(idle.closedByServer(), refused);

    QElapsedTimer answered;
    // Started before the connections are made, so the second allowed below covers connecting as
    // well as the six answers.
    answered.start();
    std::vector<std::unique_ptr<Client>> display;
    for (int i = 0; i < 6; ++i)
        display.push_back(std::make_unique<Client>("127.0.0.2"));
    for (const auto &connection : display) {
        const Answer answer = connection->exchange(get("/capture/01123045.jpg"), 1000);
        QVERIFY(answer.complete);
        QCOMPARE(answer.head, okHead(m_picture.size()));
        QVERIFY(answer.body == m_picture);
    }
    QVERIFY2(answered.elapsed() < 1000, qPrintable(QString::number(answered.elapsed()) + " ms"));
    // No idle connection has timed out yet, so the display was answered while the full number was
    // still being held.
    QCOMPARE(idle.closedByServer(), refused);

    // 4 × 1000 + 5000 = 9000 ms: the time-out itself and five seconds of slack.
    QTRY_COMPARE_WITH_TIMEOUT(idle.closedByServer(), kIdle, int(kTimeout.count()) * 1000 + 5000);
    QVERIFY(linesStartingWith(takeLog(), QStringLiteral("请求处理异常！")).isEmpty());
    // Puts the default time-out back for the tests that follow.
    startServer();
}

void TestFileServer::dataModuleServerStartsOnce()
{
    m_server.reset(); // free the port for the data module's own server
    TDM dm(m_session);
    // Creating the data module alone must not open the port; only start() does.
    QVERIFY(!LinkProbe::RtcHttpServer1(dm).isListening());
    QTRY_VERIFY_WITH_TIMEOUT((LinkProbe::RtcHttpServer1(dm).start(), LinkProbe::RtcHttpServer1(dm).isListening()), 60000);
    LinkProbe::RtcHttpServer1(dm).start(); // a second start does nothing
    const Answer answer = request(get("/"));
    QCOMPARE(answer.head + answer.body, okHead(41) + kCaptureTestAnswer);
}

// Returns the number of failed tests, which main() adds to those of the other groups.
int runFileServerTests(int argc, char **argv)
{
    TestFileServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fileserver.moc"
