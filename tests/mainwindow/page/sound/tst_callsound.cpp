/*
 * Records what reaches the default sink while CallSound plays, and judges it in blocks of 10 ms.
 * The sound server and the WAV files are set up once. A test starts its own recording and notes
 * the block count before it calls callSound(), so that blocks from there on belong to its own
 * sounds. It then waits on the recording and checks the audible runs: how many there are, how long
 * they last and, where two plays could overlap, how loud they are. The tests end by requiring an
 * empty log.
 */
#include "AppPaths.h"
#include "CallSound.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// A 16-bit mono PCM WAV of `seconds` of white noise at a steady level:
// noise, unlike a tone, cannot cancel itself when two plays overlap.
QByteArray noiseWav(double seconds)
{
    const int rate = Recorder::kRate;
    // 1.0 s gives 44100 samples, so 88200 bytes of PCM.
    const auto samples = qint32(seconds * rate);
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    auto *s = reinterpret_cast<qint16 *>(pcm.data());
    // The fixed seed gives the same noise in each run, which keeps the measured levels comparable.
    QRandomGenerator random(42);
    // Evenly spread values up to 9000 have a root mean square near 5200, or 0.16 of full scale,
    // far above the 0.005 at which runs() counts a block as audible.
    for (qint32 i = 0; i < samples; ++i)
        s[i] = qint16(random.bounded(-9000, 9000));

    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Raw writes, because << on a C string would put a length in front of the tag.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    // The casts fix the width of each field. In order: length of the format chunk, PCM, one
    // channel, sample rate, bytes per second, bytes per sample frame, bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
    return wav;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Averages the half-open range [from, to); `from` must be below `to`, and both must lie within
// `levels`.
double mean(const QVector<double> &levels, int from, int to)
{
    double sum = 0;
    for (int b = from; b < to; ++b)
        sum += levels[b];
    return sum / (to - from);
}

} // namespace

class TestCallSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void playsOnceAndReturnsAtOnce();
    void secondCallCutsTheFirst();
    void missingIsSilent_data();
    void missingIsSilent();

private:
    void startRecording();

    std::unique_ptr<SoundServer> m_server;
    std::unique_ptr<Recorder> m_recorder;
};

void TestCallSound::initTestCase()
{
    // Comes first because it sets PULSE_SERVER for this process, which the recorder's parec
    // inherits.
    m_server = std::make_unique<SoundServer>(AppPaths::exeDir() + "/pulse");
    if (!m_server->ready())
        QSKIP(qPrintable("no sound server: " + m_server->whyNot()));
    QDir().mkpath(AppPaths::soundDir());
    const QString shipped = qEnvironmentVariable("TELLARION_SOURCE_DIR")
        + "/assets/runtime/sound/notify.wav";
    // QFile::copy() does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(AppPaths::soundDir() + "/notify.wav");
    QVERIFY(QFile::copy(shipped, AppPaths::soundDir() + "/notify.wav"));
    writeFile(AppPaths::soundDir() + "/noise.wav", noiseWav(1.0));
}

void TestCallSound::init()
{
    takeLog();
    // Ends the parec of the previous test; the next recorder counts its blocks from zero again.
    m_recorder.reset();
}

void TestCallSound::startRecording()
{
    m_recorder = std::make_unique<Recorder>();
    // Streaming means more than 4410 bytes, five blocks. Waiting for it keeps the start of a sound
    // from being lost while parec connects, and runs the event loop that delivers its data.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->streaming(), 10000);
}

void TestCallSound::playsOnceAndReturnsAtOnce()
{
    CallSound sound;
    startRecording();
    const int start = m_recorder->blocks();
    QElapsedTimer call;
    call.start();
    sound.callSound("notify.wav");
    // The sound lasts nearly a second, so a call that waited for its end would go far past 100 ms.
    QVERIFY2(call.elapsed() < 100, "callSound() must not wait for the sound");

    // Quiet means that more than 60 blocks follow the last audible one, so a late second play
    // would still be caught.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->heardAndQuiet(start, 600), 10000);
    const auto runs = m_recorder->runs(start);
    QCOMPARE(runs.size(), 1);
    // Both ends of a run are audible blocks, hence the + 1: a run from 100 to 194 is 95 blocks, or
    // 950 ms.
    const int lengthMs = (runs[0].second - runs[0].first + 1) * 10;
    // notify.wav lasts 0.95 s, its tail fading out.
    QVERIFY2(lengthMs > 600 && lengthMs < 1100, qPrintable(QString::number(lengthMs)));
    QVERIFY(takeLog().isEmpty());
}

void TestCallSound::secondCallCutsTheFirst()
{
    CallSound sound;
    startRecording();
    const int start = m_recorder->blocks();
    sound.callSound("noise.wav");
    // The 400 ms below count from the moment the first play is heard, not from the call, so the
    // delay of the output does not shorten it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_recorder->runs(start).isEmpty(), 10000);
    const int firstHeard = m_recorder->runs(start).first().first;
    QTest::qWait(400);
    sound.callSound("noise.wav");

    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->heardAndQuiet(start, 600), 10000);
    const auto runs = m_recorder->runs(start);
    QCOMPARE(runs.size(), 1);
    const int spanMs = (runs[0].second - firstHeard + 1) * 10;
    // Cut and restarted: about 0.4 s of the first and all 1.0 s of the second.
    // Queued plays would last 2 s; mixed ones would be louder where they overlap.
    QVERIFY2(spanMs > 1250 && spanMs < 1700, qPrintable(QString::number(spanMs)));
    const QVector<double> levels = m_recorder->levels();
    const int end = runs[0].second;
    // From 300 to 50 ms before the end only the second play can be heard; the last blocks are left
    // out because the sound may stop within them.
    const double alone = mean(levels, end - 30, end - 5);
    // From 900 to 650 ms before the end, which is 100 to 350 ms into the second play. An uncut
    // first play would still have had about 600 ms to go at the restart, so it would sound here
    // too.
    const double afterRestart = mean(levels, end - 90, end - 65);
    // Two unrelated noises of equal level add up to about 1.41 times the level of one, so 1.2
    // tells a mix from a single play.
    QVERIFY2(afterRestart < alone * 1.2,
             qPrintable(QString("%1 vs %2").arg(afterRestart).arg(alone)));
    QVERIFY(takeLog().isEmpty());
}

void TestCallSound::missingIsSilent_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("withoutDirectory");
    QTest::newRow("file missing") << "absent.wav" << false;
    QTest::newRow("not a sound") << "broken.wav" << false;
    // The file itself exists in this row; only its directory is moved away.
    QTest::newRow("directory missing") << "notify.wav" << true;
}

void TestCallSound::missingIsSilent()
{
    QFETCH(QString, fileName);
    QFETCH(bool, withoutDirectory);
    // Written before the rename below, while the directory is still in its place.
    writeFile(AppPaths::soundDir() + "/broken.wav", "RIFF this is no sound");
    const QString hidden = AppPaths::exeDir() + "/sound.hidden";
    if (withoutDirectory)
        QVERIFY(QDir().rename(AppPaths::soundDir(), hidden));
    // A failed check returns early, and the guard still puts the directory back for what runs
    // next.
    auto restore = qScopeGuard([&] {
        if (withoutDirectory)
            QDir().rename(hidden, AppPaths::soundDir());
    });

    CallSound sound;
    startRecording();
    const int start = m_recorder->blocks();
    sound.callSound(fileName);
    // The second call shows that a failed play leaves nothing behind that breaks or logs in the
    // next one.
    sound.callSound(fileName);
    // Silence can only be judged over time: more than 0.8 s is recorded before the runs are looked
    // at.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->blocks() - start > 80, 10000);
    QVERIFY(m_recorder->runs(start).isEmpty());
    QVERIFY(takeLog().isEmpty());
}

QTEST_GUILESS_MAIN(TestCallSound)
#include "tst_callsound.moc"
