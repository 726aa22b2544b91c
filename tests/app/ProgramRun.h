#pragma once

// The built program run as a whole process, as a user starts it: a copy of
// its own with the configuration beside it, and the queue-server simulator.
#include "Config.h"
#include "Http.h"
#include "Ini.h"
#include "X11Windows.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

#include <unistd.h>

namespace ProgramRun {

using X11Windows::kWindowTimeoutMs;


inline QString binaryDir()
{
    return qEnvironmentVariable("TELLARION_BINARY_DIR");
}

// Why the program cannot be run here as a whole, for QSKIP; nullptr when it can.
inline const char *cannotRun()
{
    if (!QFile::exists(binaryDir() + QStringLiteral("/bin/tellarion")))
        return "the program is not built";
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return "needs an X server";
    return nullptr;
}

// The built program with its pictures, copied into a directory of its own,
// with the configuration beside it.
class Installation {
public:
    Installation()
    {
        const QString bin = binaryDir() + QStringLiteral("/bin/");
        for (const QString &name : QDir(bin).entryList({"tellarion", "*.so", "*.png"}, QDir::Files))
            QFile::copy(bin + name, dir.filePath(name));
        QFile::setPermissions(exe(), QFile::permissions(bin + "tellarion"));
    }
    QString path() const { return dir.path(); }
    QString exe() const { return dir.filePath(QStringLiteral("tellarion")); }
    QString config() const { return dir.filePath(QStringLiteral("pro_config.ini")); }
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
    std::unique_ptr<QProcess> start(const QTemporaryDir &logon,
                                    const QProcessEnvironment &extra = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), logon.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        env.insert(extra);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QDir::tempPath()); // the program must not depend on it
        process->start(exe(), {});
        return process;
    }

private:
    QTemporaryDir dir;
};

// An ordinary account (nobody) with a home, a runtime directory and a key to
// the X server of its own; what it starts runs with the Chromium sandbox on.
class OrdinaryAccount {
public:
    static constexpr uid_t kUid = 65534;

    // `sharedGroup`: a supplementary group of the account (0: none).
    explicit OrdinaryAccount(gid_t sharedGroup = 0) : m_sharedGroup(sharedGroup)
    {
        for (const QTemporaryDir *own : {&home, &runtime})
            ::chown(QFile::encodeName(own->path()).constData(), kUid, kUid);
        QFile cookie(qEnvironmentVariable("XAUTHORITY"));
        if (cookie.open(QIODevice::ReadOnly)) {
            QFile copy(xauthority());
            if (copy.open(QIODevice::WriteOnly))
                copy.write(cookie.readAll());
            copy.close();
            ::chown(QFile::encodeName(xauthority()).constData(), kUid, kUid);
        }
    }
    QString xauthority() const { return home.filePath(QStringLiteral(".Xauthority")); }
    QString ownCopy() const { return home.filePath(QStringLiteral(".config/tellarion/pro_config.ini")); }
    QString captureDir() const { return home.filePath(QStringLiteral(".local/share/tellarion/capture")); }
    QString homePath() const { return home.path(); }

    // The account's own environment: its home, runtime directory and X key
    // decide where its files go; none of the suite's own places.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "QTWEBENGINE_DISABLE_SANDBOX"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (QFile::exists(xauthority()))
            env.insert(QStringLiteral("XAUTHORITY"), xauthority());
        return env;
    }

    // `asRoot`: shell commands run as root in a mount namespace of the
    // program's own before it starts (private mounts); "$HOME" is the account's.
    std::unique_ptr<QProcess> start(const Installation &installation, const QString &asRoot = {}) const
    {
        return launch(installation.exe(), {}, environment(), QProcess::ForwardedErrorChannel, asRoot);
    }

    // The program with `arguments`, in `env`, its channels as given.
    std::unique_ptr<QProcess> run(const Installation &installation, const QStringList &arguments,
                                  const QProcessEnvironment &env, QProcess::ProcessChannelMode channels) const
    {
        return launch(installation.exe(), arguments, env, channels, {});
    }

    // Any `program` as this account, `extra` added to its environment.
    std::unique_ptr<QProcess> run(const QString &program, const QStringList &arguments,
                                  const QProcessEnvironment &extra = {}) const
    {
        QProcessEnvironment env = environment();
        env.insert(extra);
        return launch(program, arguments, env, QProcess::ForwardedErrorChannel, {});
    }

private:
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &env, QProcess::ProcessChannelMode channels,
                                     const QString &asRoot) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QStringLiteral("/"));
        process->setProcessChannelMode(channels);
        const QStringList become = QStringList{"setpriv", "--reuid=65534", "--regid=65534",
                                               m_sharedGroup ? QStringLiteral("--groups=%1").arg(m_sharedGroup)
                                                             : QStringLiteral("--clear-groups"),
                                               program}
            + arguments;
        // setpriv (and the shell before it) replace themselves with the
        // program: the process is the program's.
        if (asRoot.isEmpty())
            process->start(become.first(), become.mid(1));
        else
            process->start(QStringLiteral("unshare"),
                           QStringList{"-m", "sh", "-c", "set -e\n" + asRoot + "\nexec \"$@\"", "sh"} + become);
        return process;
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    gid_t m_sharedGroup = 0;
};

// The queue-server simulator on a loopback address of its own, so that its
// fixed channel port cannot meet another test's.
class Simulator {
public:
    // `extra`: further options of the simulator; a later option wins.
    explicit Simulator(const QString &mode, const QStringList &extra = {})
    {
        const auto random = QRandomGenerator::global();
        address = QStringLiteral("127.%1.%2.%3").arg(random->bounded(100, 250)).arg(random->bounded(1, 250))
                      .arg(random->bounded(2, 250));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      QStringList{qEnvironmentVariable("TELLARION_SOURCE_DIR") + "/tools/queue-sim/queue_sim.py",
                                  "--mode", mode, "--bind", address, "--http-port", "0", "--cloud-port", "0",
                                  "--port80", "off", "--control-port", "0"}
                          + extra);
    }
    ~Simulator()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    bool ready()
    {
        while (process.canReadLine() || process.waitForReadyRead(kWindowTimeoutMs)) {
            const QByteArray line = process.readLine();
            if (!line.startsWith("READY "))
                continue;
            const QJsonObject info = QJsonDocument::fromJson(line.mid(6)).object();
            httpPort = info["ports"].toObject()["http"].toInt();
            cloudPort = info["ports"].toObject()["cloud"].toInt();
            control = info["control"].toString().toUtf8();
            return httpPort > 0 || cloudPort > 0;
        }
        return false;
    }
    // Records of the kinds given after `since`, waiting up to `waitSeconds` for a first one.
    QJsonArray records(qint64 since, const QString &kinds, int waitSeconds = 0) const
    {
        Http::Request request;
        request.url = control + "records?since=" + QByteArray::number(since) + "&kind=" + kinds.toUtf8()
            + "&wait=" + QByteArray::number(waitSeconds);
        request.readTimeoutMs = (waitSeconds + 5) * 1000;
        return QJsonDocument::fromJson(Http::get(request).body).object()["records"].toArray();
    }
    // Scripts the answer to every request whose target contains `path`.
    void answer(const QByteArray &path, const QByteArray &contentType, const QByteArray &body) const
    {
        Http::Request request;
        request.url = control + "answer?path=" + QUrl::toPercentEncoding(path) + "&contentType="
            + QUrl::toPercentEncoding(contentType) + "&body=" + QUrl::toPercentEncoding(body);
        Http::get(request);
    }
    // The picture the counter's display fetched last for `windowCode`;
    // empty before it has one.
    QByteArray shownPicture(const QString &windowCode) const
    {
        Http::Request request;
        request.url = control + "capture?windowCode=" + QUrl::toPercentEncoding(windowCode);
        const Http::Response response = Http::get(request);
        return response.status == 200 ? response.body : QByteArray();
    }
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

// The main window, titled by the page, once the automatic login has closed
// the login window.
inline std::optional<X11Windows::Window> mainWindowOf(qint64 pid)
{
    if (X11Windows::windowTitled(pid, QStringLiteral("登陆")))
        return std::nullopt;
    return X11Windows::windowTitled(pid, QStringLiteral("Orvane"));
}

inline bool hasRecord(const QJsonArray &records, const QString &field, const QString &part)
{
    for (const QJsonValue &record : records)
        if (record[field].toString().contains(part))
            return true;
    return false;
}

// Cloud mode against the simulator's cloud server, as staff01 (whose
// password and automatic login the caller sets).
inline void cloudLogin(const Installation &installation, const Simulator &simulator)
{
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("YUN_MODE"));
    installation.set(Config::kSettingsSection, Config::kServerAddress,
                     simulator.address + u':' + QString::number(simulator.cloudPort));
    installation.set(Config::kSettingsSection, Config::kHttpSchema, QStringLiteral("http://"));
    installation.set(Config::kLoginSection, Config::kUser, QStringLiteral("staff01"));
}

inline void automaticLocalLogin(const Installation &installation, const Simulator &simulator)
{
    installation.set(Config::kSettingsSection, Config::kRunMode, QStringLiteral("local"));
    installation.set(Config::kSettingsSection, Config::kServerPort, QString::number(simulator.httpPort));
    installation.set(Config::kLoginSection, Config::kIp, simulator.address);
    installation.set(Config::kLoginSection, Config::kWindowCode, QStringLiteral("W01"));
    installation.set(Config::kLoginSection, Config::kWindowName, QStringLiteral("柜台一"));
    installation.set(Config::kLoginSection, Config::kAutoMode, QStringLiteral("1"));
}

} // namespace ProgramRun
