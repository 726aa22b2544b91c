#pragma once

// A sound server for the tests: a private PulseAudio with a null sink of its
// own, started here and stopped with this object, so that no other test
// playing sounds at the same time is heard in the recording. Where a private
// one cannot start, the suite's server (PULSE_SERVER) serves. Recorder
// captures what reaches the default sink's monitor.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QVector>

#include <cmath>
#include <memory>

class SoundServer {
public:
    explicit SoundServer(const QString &dir)
    {
        const QByteArray inherited = qgetenv("PULSE_SERVER");
        if (startPrivate(dir))
            return;
        qputenv("PULSE_SERVER", inherited);
        if (!inherited.isEmpty() && answers())
            m_why.clear();
    }

    ~SoundServer()
    {
        if (m_server) {
            m_server->terminate();
            m_server->waitForFinished(3000);
        }
    }

    bool ready() const { return m_why.isEmpty(); }
    QString whyNot() const { return m_why; }

private:
    bool startPrivate(const QString &dir)
    {
        QDir().mkpath(dir);
        qputenv("PULSE_RUNTIME_PATH", dir.toUtf8());
        qputenv("PULSE_STATE_PATH", dir.toUtf8());
        qputenv("PULSE_CONFIG_PATH", dir.toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + dir + "/native").toUtf8());
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // As root, --system=false is what lets it run as a per-user server;
        // it then only warns. An orphan left by a crashed test ends on idle.
        m_server->start(QStringLiteral("pulseaudio"),
                        {"--daemonize=no", "--system=false", "--exit-idle-time=30", "-n",
                         "--disallow-exit", "--log-target=stderr", "--log-level=error",
                         "-L", "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1",
                         "-L", "module-null-sink sink_name=tellarion_null",
                         "-L", "module-always-sink"});
        if (!m_server->waitForStarted(5000)) {
            m_why = "pulseaudio cannot be started: " + m_server->errorString();
            m_server.reset();
            return false;
        }
        for (int i = 0; i < 50 && !answers(); ++i)
            QThread::msleep(100);
        if (answers())
            return true;
        m_why = "the private pulseaudio server does not answer";
        return false;
    }

    static bool answers()
    {
        QProcess pactl;
        pactl.start("pactl", {"info"});
        return pactl.waitForFinished(3000) && pactl.exitStatus() == QProcess::NormalExit
            && pactl.exitCode() == 0;
    }

    std::unique_ptr<QProcess> m_server;
    QString m_why;
};

// Mono 16-bit samples from the default sink's monitor, judged in 10 ms blocks.
class Recorder {
public:
    static constexpr int kRate = 44100;
    static constexpr int kBlock = kRate / 100;

    Recorder()
    {
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, [this] {
            m_data += m_parec.readAllStandardOutput();
        });
        m_parec.start("parec", {"-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                                "--rate=" + QString::number(kRate), "--channels=1",
                                "--latency-msec=10"});
    }
    ~Recorder()
    {
        m_parec.terminate();
        m_parec.waitForFinished(3000);
    }

    bool streaming() const { return m_data.size() > kBlock * 2 * 5; }

    // Per 10 ms block: root mean square, full scale = 1.
    QVector<double> levels() const
    {
        const auto *s = reinterpret_cast<const qint16 *>(m_data.constData());
        const qsizetype blocks = m_data.size() / 2 / kBlock;
        QVector<double> out;
        for (qsizetype b = 0; b < blocks; ++b) {
            double sum = 0;
            for (int i = 0; i < kBlock; ++i) {
                const double x = s[b * kBlock + i] / 32768.0;
                sum += x * x;
            }
            out << std::sqrt(sum / kBlock);
        }
        return out;
    }

    // Audible blocks from `fromBlock` on, as [first, last] runs (10 ms units);
    // gaps shorter than 50 ms belong to the run.
    QVector<QPair<int, int>> runs(int fromBlock = 0, double threshold = 0.005) const
    {
        const QVector<double> l = levels();
        QVector<QPair<int, int>> out;
        for (int b = fromBlock; b < l.size(); ++b) {
            if (l[b] < threshold)
                continue;
            if (!out.isEmpty() && b - out.last().second <= 5)
                out.last().second = b;
            else
                out.append({b, b});
        }
        return out;
    }

    int blocks() const { return int(m_data.size() / 2 / kBlock); }

    // True once something was heard after `fromBlock` and `quietMs` of silence followed.
    bool heardAndQuiet(int fromBlock, int quietMs) const
    {
        const auto r = runs(fromBlock);
        return !r.isEmpty() && blocks() - r.last().second > quietMs / 10;
    }

private:
    QProcess m_parec;
    QByteArray m_data;
};
