// Start to working page: time from exec (automatic local-mode login against
// the queue simulator) until the calling page works (its first list request
// reaches the server), and the resident memory of the whole process tree then
// (the client with its web engine processes), side by side with Debian's
// chromium showing the same page in --app mode. Beside them, as the engine's
// floor, a bare Qt WebEngine page (bench_bare_page) at the same page: once
// with Qt's defaults, once with the program's engine setup.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/mainwindow/bench_page_startup [runs]
//
// Memory is given as the sum of resident sizes (shared pages counted in each
// process) and as the proportional set size (shared pages split), with the
// last run's PSS by process and, for each main process, by mapping. They
// take turns; the ratios are of the medians. QTWEBENGINE_CHROMIUM_FLAGS is
// --disable-gpu unless given.
#include "BenchStats.h"
#include "Config.h"
#include "Ini.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const QString kAddress = QStringLiteral("127.0.0.5");
// The login window's first automatic attempt comes this long after it opens.
constexpr int kAutoLoginWaitMs = 500;

QJsonObject httpJson(QNetworkAccessManager &network, const QUrl &url, bool post = false)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(70000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = post ? network.post(request, QByteArray("{}")) : network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The process and all its descendants.
std::vector<qint64> processTree(qint64 root)
{
    std::vector<qint64> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.value(1).toLongLong() == tree[i])
                tree.push_back(pid);
        }
    return tree;
}

qint64 kiBField(const QString &file, const QByteArray &field)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

struct Sample {
    double ms = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    int processes = 0;
    QString breakdown; // PSS of each process, by its role
    QString mappings;  // PSS of the main process, by mapping
};

// A process's PSS by what is mapped: each file by its name, the heap, the
// anonymous mappings, shared memory; the largest first, the rest summed.
QString pssByMapping(qint64 pid, int shown = 14)
{
    QFile smaps(QString("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    std::map<QString, qint64> kiB;
    QString current;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("Pss:")) {
            kiB[current] += line.mid(4).trimmed().split(' ').value(0).toLongLong();
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[0].contains('-') || fields[1].size() != 4)
            continue; // another field of the mapping
        const QString path = fields.size() > 5 ? QString::fromLocal8Bit(fields.mid(5).join(' ')) : QString();
        if (path.isEmpty())
            current = QStringLiteral("[anonymous]");
        else if (path.startsWith(u'['))
            current = path;
        else if (path.startsWith(QStringLiteral("/dev/shm/")) || path.startsWith(QStringLiteral("/memfd:"))
                 || path.startsWith(QStringLiteral("/SYSV")))
            current = QStringLiteral("[shared memory]");
        else
            current = QFileInfo(path.section(QStringLiteral(" (deleted)"), 0, 0)).fileName();
    }
    std::vector<std::pair<qint64, QString>> sorted;
    for (const auto &[name, size] : kiB)
        sorted.emplace_back(size, name);
    std::sort(sorted.rbegin(), sorted.rend());
    QString text;
    qint64 rest = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (int(i) < shown)
            text += QStringLiteral(" %1 %2").arg(sorted[i].second).arg(sorted[i].first / 1024.0, 0, 'f', 1);
        else
            rest += sorted[i].first;
    }
    return text + QStringLiteral(" (rest %1)").arg(rest / 1024.0, 0, 'f', 1);
}

// A process's role: its program, and Chromium's --type= where the command
// line still tells it (Chromium rewrites its children's command lines, and
// renderers forked from a zygote keep the zygote's).
QString roleOf(qint64 pid)
{
    QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QByteArray text = cmdline.readAll().replace('\0', ' ');
    QString role = QFileInfo(QString::fromLocal8Bit(text.left(text.indexOf(' ')))).fileName();
    if (const qsizetype type = text.indexOf("--type="); type >= 0)
        role += u':' + QString::fromLatin1(text.mid(type + 7, text.indexOf(' ', type) - type - 7));
    else if (text.contains("--renderer-client-id="))
        role += QStringLiteral(":renderer");
    else if (text.contains("--gpu-preferences="))
        role += QStringLiteral(":gpu-process");
    return role;
}

class Simulator {
public:
    Simulator()
    {
        const QString script = QStringLiteral(TELLARION_SOURCE_DIR "/tools/queue-sim/queue_sim.py");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("python3", {script, "--mode", "local", "--bind", kAddress, "--http-port", "8080",
                                    "--channel-port", "12029", "--port80", "off", "--control-port", "0",
                                    "--customers", "3"});
        m_process.waitForStarted();
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {}
        const QByteArray line = m_process.readLine();
        if (line.startsWith("READY "))
            m_control = QJsonDocument::fromJson(line.mid(6)).object()["control"].toString();
    }
    ~Simulator()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    bool ok() const { return !m_control.isEmpty(); }
    void clearRecords() { httpJson(m_network, QUrl(m_control + "clearRecords"), true); }
    // Unix time in ms of the first list request of a calling page, 0 if none came.
    double firstListRequestMs()
    {
        const QJsonObject answer = httpJson(
            m_network, QUrl(m_control + "records?kind=http_request&path=/callManager/queue.do&wait=60"));
        const QJsonArray records = answer["records"].toArray();
        return records.isEmpty() ? 0 : records.first()["t"].toDouble() * 1000.0;
    }

private:
    QProcess m_process;
    QString m_control;
    QNetworkAccessManager m_network;
};

Sample measure(Simulator &sim, QProcess &process, const QString &program, const QStringList &arguments,
               const QProcessEnvironment &env)
{
    sim.clearRecords();
    process.setProcessEnvironment(env);
    // Chromium's complaints about the missing session bus are no result.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const double start = double(QDateTime::currentMSecsSinceEpoch());
    process.start(program, arguments);
    Sample sample;
    if (!process.waitForStarted())
        return sample;
    const double working = sim.firstListRequestMs();
    if (working > 0)
        sample.ms = working - start;
    for (const qint64 pid : processTree(process.processId())) {
        sample.rssMiB += kiBField(QString("/proc/%1/status").arg(pid), "VmRSS:") / 1024.0;
        const double pss = kiBField(QString("/proc/%1/smaps_rollup").arg(pid), "Pss:") / 1024.0;
        sample.pssMiB += pss;
        sample.breakdown += QStringLiteral(" %1 %2").arg(roleOf(pid)).arg(pss, 0, 'f', 1);
        ++sample.processes;
    }
    sample.mappings = pssByMapping(process.processId());
    // Only the processes this run started.
    for (const qint64 pid : processTree(process.processId()))
        ::kill(pid_t(pid), SIGKILL);
    process.waitForFinished();
    return sample;
}

Sample runClient(Simulator &sim, const QString &bin)
{
    QTemporaryDir dir;
    for (const QString &name : QDir(bin).entryList(QDir::Files))
        QFile::copy(bin + "/" + name, dir.filePath(name));
    QFile::setPermissions(dir.filePath("tellarion"), QFile::permissions(bin + "/tellarion"));
    const QString ini = dir.filePath("pro_config.ini");
    Ini::writeValue(ini, Config::kSettingsSection, Config::kRunMode, "local");
    Ini::writeValue(ini, Config::kSettingsSection, Config::kServerPort, "8080");
    Ini::writeValue(ini, Config::kLoginSection, Config::kIp, kAddress);
    Ini::writeValue(ini, Config::kLoginSection, Config::kWindowCode, "W01");
    Ini::writeValue(ini, Config::kLoginSection, Config::kWindowName, "柜台一");
    Ini::writeValue(ini, Config::kLoginSection, Config::kAutoMode, "1");
    QTemporaryDir logon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", logon.path());
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_STATE_HOME", dir.filePath("state")); // its log file stays here
    QProcess client;
    return measure(sim, client, dir.filePath("tellarion"), {}, env);
}

Sample runBarePage(Simulator &sim, bool engineSetup)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    if (::geteuid() == 0)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QStringList arguments{"http://" + kAddress + ":8080/callManager/index.do?windowCode=W01&version=20210202"};
    if (engineSetup)
        arguments.prepend("--engine-setup");
    QProcess bare;
    return measure(sim, bare, QCoreApplication::applicationDirPath() + "/bench_bare_page", arguments, env);
}

Sample runChromium(Simulator &sim)
{
    QTemporaryDir profile;
    QStringList arguments{"--app=http://" + kAddress + ":8080/callManager/index.do?windowCode=W01&version=20210202",
                          "--user-data-dir=" + profile.path(), "--no-first-run", "--no-default-browser-check",
                          "--disable-gpu", "--disable-extensions", "--disable-sync", "--password-store=basic"};
    if (::geteuid() == 0)
        arguments << "--no-sandbox";
    QProcess chromium;
    return measure(sim, chromium, "chromium", arguments, QProcessEnvironment::systemEnvironment());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(kMinAlternations, atoi(argv[1])) : 5;
    const QString bin = QCoreApplication::applicationDirPath() + "/../../bin";
    if (!QFile::exists(bin + "/tellarion")) {
        std::fprintf(stderr, "needs the built program at %s\n", qPrintable(bin));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    Simulator sim;
    if (!sim.ok()) {
        std::fprintf(stderr, "the queue simulator did not start\n");
        return 1;
    }

    std::vector<double> clientMs, clientRss, clientPss, chromeMs, chromeRss, chromePss, bareMs, barePss,
        leanMs, leanPss;
    runClient(sim, bin); // warms the file cache; not counted
    runChromium(sim);
    runBarePage(sim, false);
    for (int i = 0; i < runs; ++i) {
        // In turn forwards and backwards: the client and chromium each go
        // first every other time.
        Sample client, chrome, bare, lean;
        const std::vector<std::function<void()>> turns{
            [&] { client = runClient(sim, bin); }, [&] { chrome = runChromium(sim); },
            [&] { bare = runBarePage(sim, false); }, [&] { lean = runBarePage(sim, true); }};
        for (size_t k = 0; k < turns.size(); ++k)
            turns[i % 2 ? turns.size() - 1 - k : k]();
        if (client.ms <= 0 || chrome.ms <= 0 || bare.ms <= 0 || lean.ms <= 0) {
            std::fprintf(stderr,
                         "run %d: a page never asked for its list (client %.0f ms, chromium %.0f ms, "
                         "bare page %.0f ms, %.0f ms)\n",
                         i + 1, client.ms, chrome.ms, bare.ms, lean.ms);
            return 1;
        }
        std::printf("run %d: client %7.1f ms %6.1f MiB RSS %6.1f MiB PSS (%d processes) | "
                    "chromium %7.1f ms %6.1f MiB RSS %6.1f MiB PSS (%d processes)\n",
                    i + 1, client.ms, client.rssMiB, client.pssMiB, client.processes, chrome.ms,
                    chrome.rssMiB, chrome.pssMiB, chrome.processes);
        std::printf("       bare page, Qt's defaults %7.1f ms %6.1f MiB PSS (%d processes) | "
                    "bare page, the program's engine setup %7.1f ms %6.1f MiB PSS (%d processes)\n",
                    bare.ms, bare.pssMiB, bare.processes, lean.ms, lean.pssMiB, lean.processes);
        if (i == runs - 1) {
            std::printf("PSS MiB by process, last run: client%s | chromium%s | bare page%s | "
                        "bare page with the engine setup%s\n",
                        qPrintable(client.breakdown), qPrintable(chrome.breakdown), qPrintable(bare.breakdown),
                        qPrintable(lean.breakdown));
            std::printf("PSS MiB of the main process by mapping, last run:\n  client%s\n  chromium%s\n"
                        "  bare page%s\n  bare page with the engine setup%s\n",
                        qPrintable(client.mappings), qPrintable(chrome.mappings), qPrintable(bare.mappings),
                        qPrintable(lean.mappings));
        }
        clientMs.push_back(client.ms), clientRss.push_back(client.rssMiB), clientPss.push_back(client.pssMiB);
        chromeMs.push_back(chrome.ms), chromeRss.push_back(chrome.rssMiB), chromePss.push_back(chrome.pssMiB);
        bareMs.push_back(bare.ms), barePss.push_back(bare.pssMiB);
        leanMs.push_back(lean.ms), leanPss.push_back(lean.pssMiB);
    }
    std::printf("start to working page: client %.1f ms, chromium --app %.1f ms, ratio %.2f (medians of %d)\n",
                median(clientMs), median(chromeMs), median(clientMs) / median(chromeMs), runs);
    std::printf("resident memory (RSS sum): client %.1f MiB, chromium %.1f MiB, ratio %.2f\n",
                median(clientRss), median(chromeRss), median(clientRss) / median(chromeRss));
    std::printf("proportional memory (PSS sum): client %.1f MiB, chromium %.1f MiB, ratio %.2f\n",
                median(clientPss), median(chromePss), median(clientPss) / median(chromePss));
    // The automatic login's first attempt waits on purpose; the rest is start-up.
    std::printf("beyond the automatic login's %d ms wait: client %.1f ms\n", kAutoLoginWaitMs,
                median(clientMs) - kAutoLoginWaitMs);
    std::printf("floor, a bare Qt WebEngine page: Qt's defaults %.1f ms %.1f MiB PSS, with the program's engine "
                "setup %.1f ms %.1f MiB PSS; the client beyond the latter %.1f MiB PSS\n",
                median(bareMs), median(barePss), median(leanMs), median(leanPss),
                median(clientPss) - median(leanPss));
    printRatio("page_beyond_wait", median(clientMs) - kAutoLoginWaitMs, median(chromeMs));
    printRatio("pss", clientPss, chromePss);
    return 0;
}
