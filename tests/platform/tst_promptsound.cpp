// The prompt player end to end: a private PulseAudio server with a null sink, the real player
// playing into it, and parec recording the sink's monitor, so what is checked is sound that
// actually went through the audio system.
#include "platform/linux/sound/PromptPlayer.h"
#include "resources/Resources.h"
#include "tests/platform/WaveFixture.h"

#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>

using namespace WaveFixture;

namespace {

constexpr int Rate = 22050; // recording format: s16le mono
constexpr qint64 BytesPerSecond = Rate * 2;
constexpr char Sink[] = "quiverel_test";

qint64 bytesFor(double seconds)
{
    return qint64(seconds * BytesPerSecond) & ~qint64(1);
}

// Root mean square of s16le samples, 1.0 = full scale.
double rmsOf(const QByteArray& pcm)
{
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double s = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        sum += s * s;
    }
    return std::sqrt(sum / double(n));
}

} // namespace

class TstPromptSound : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void promptReachesTheSink();
    void images_data();
    void images();
    void burstIsOneRestart();
    void nullImageStops();
    void manyRestartsStillPlay();
    void exitWhilePlaying();

private:
    void startRecording();
    qint64 recorded() const;
    QByteArray recording() const;
    bool waitForRecorded(qint64 bytes);

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_recorder;
    QString m_recordFile;
    QByteArray m_serverAddress;
};

void TstPromptSound::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString socket = m_dir.filePath("native");
    const QString script = m_dir.filePath("server.pa");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                               "load-module module-null-sink sink_name=%2\n"
                               "set-default-sink %2\n")
                    .arg(socket, QString::fromLatin1(Sink))
                    .toUtf8());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_dir.path());
    env.insert("HOME", m_dir.path());
    env.remove("PULSE_SERVER");
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // The server ends by itself ten seconds after its last client (this test's audio back end stays
    // connected until the process ends), so not even a crashed run leaves it behind.
    m_server.start("pulseaudio",
                   {"-n", "-F", script, "--exit-idle-time=10", "--daemonize=no", "--system=false",
                    "--use-pid-file=false", "--log-target=stderr"});
    if (!m_server.waitForStarted(10000))
        QSKIP("pulseaudio cannot be started here; the sound path is not checked");
    for (int i = 0; i < 200 && !QFileInfo::exists(socket); ++i) {
        if (m_server.state() != QProcess::Running)
            break;
        QTest::qWait(50);
    }
    if (!QFileInfo::exists(socket))
        QSKIP(qPrintable("pulseaudio did not come up: " + QString::fromLocal8Bit(m_server.readAll())));

    // Before anything touches Qt Multimedia: its audio back end reads this once.
    m_serverAddress = "unix:" + QFile::encodeName(socket);
    qputenv("PULSE_SERVER", m_serverAddress);
    QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioOutput().isNull(), 10000);
}

void TstPromptSound::cleanupTestCase()
{
    if (m_server.state() == QProcess::Running) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void TstPromptSound::init()
{
    m_recordFile = m_dir.filePath(QStringLiteral("%1.raw").arg(QTest::currentTestFunction()));
    QFile::remove(m_recordFile);
}

void TstPromptSound::cleanup()
{
    if (m_recorder.state() != QProcess::NotRunning) {
        m_recorder.terminate();
        if (!m_recorder.waitForFinished(5000))
            m_recorder.kill();
        m_recorder.waitForFinished(5000);
    }
}

void TstPromptSound::startRecording()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", QString::fromLocal8Bit(m_serverAddress));
    m_recorder.setProcessEnvironment(env);
    m_recorder.setStandardOutputFile(m_recordFile);
    m_recorder.start("parec",
                     {"-d", QString::fromLatin1(Sink) + ".monitor", "--raw", "--format=s16le", "--rate=22050",
                      "--channels=1", "--latency-msec=20"});
    QVERIFY2(m_recorder.waitForStarted(10000), "parec cannot be started");
    // An idle null sink takes a while before its monitor delivers anything.
    QVERIFY2(waitForRecorded(bytesFor(0.1)), "the null sink's monitor delivers nothing");
}

qint64 TstPromptSound::recorded() const
{
    return QFileInfo(m_recordFile).size();
}

QByteArray TstPromptSound::recording() const
{
    QFile f(m_recordFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TstPromptSound::waitForRecorded(qint64 bytes)
{
    for (int i = 0; i < 400; ++i) {
        if (recorded() >= bytes)
            return true;
        QTest::qWait(25);
    }
    return false;
}

void TstPromptSound::promptReachesTheSink()
{
    startRecording();
    const qint64 before = recorded();
    QVERIFY(rmsOf(recording()) < 0.001); // the sink is silent to begin with

    PromptPlayer player;
    QSignalSpy finished(&player, &PromptPlayer::finished);
    player.play(QuiverelResources::image(":/WAVE/NEW"));
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 10000);
    QCOMPARE(player.restarts(), 1);
    QVERIFY(!player.isPlaying());

    QVERIFY(waitForRecorded(before + bytesFor(2.3)));
    const QByteArray heard = recording().mid(before);
    const double rms = rmsOf(heard);
    QVERIFY2(rms > 0.01, qPrintable(QString::number(rms)));
    // About the prompt's length of sound, not a click: count 50 ms windows with sound in them.
    int voiced = 0;
    for (qsizetype at = 0; at + bytesFor(0.05) <= heard.size(); at += bytesFor(0.05))
        voiced += rmsOf(heard.mid(at, bytesFor(0.05))) > 0.005;
    QVERIFY2(voiced >= 15, qPrintable(QString::number(voiced)));
    player.shutdown();
}

void TstPromptSound::images_data()
{
    QTest::addColumn<QByteArray>("image"); // empty: a null image
    QTest::addColumn<bool>("plays");
    QTest::newRow("valid mono 16-bit") << plain() << true;
    QTest::newRow("valid stereo 8-bit") << riff(chunk("fmt ", fmtBody(1, 2, 44100, 8)) +
                                                chunk("data", QByteArray(8000, '\x90')))
                                        << true;
    QTest::newRow("truncated by its RIFF size")
        << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", samples16(100)), 40) << false;
    QTest::newRow("wrong data size") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) +
                                             chunk("data", samples16(10), 1 << 30))
                                     << false;
    QTest::newRow("wrong fmt size") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16), 12) + chunk("data", samples16(10)))
                                    << false;
    QTest::newRow("no data chunk") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16))) << false;
    QTest::newRow("null") << QByteArray() << false;
}

void TstPromptSound::images()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, plays);
    PromptPlayer player;
    QSignalSpy finished(&player, &PromptPlayer::finished);
    player.play(image.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(image.constData()));
    QCoreApplication::processEvents();
    QCOMPARE(player.requestsServed(), 1);
    QCOMPARE(player.restarts(), plays ? 1 : 0);
    if (plays)
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 10000);
    else
        QVERIFY(!player.isPlaying());
    player.shutdown();
}

void TstPromptSound::burstIsOneRestart()
{
    PromptPlayer player;
    const unsigned char* prompts[] = {QuiverelResources::image(":/WAVE/NEW"), QuiverelResources::image(":/WAVE/SDEL")};
    for (int i = 0; i < 100; ++i)
        player.play(prompts[i % 2]);
    QCOMPARE(player.restarts(), 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(player.restarts(), 1);
    QCOMPARE(player.requestsServed(), 1);
    QVERIFY(player.isPlaying());

    // A burst ending in a null image plays nothing and stops the prompt.
    for (int i = 0; i < 50; ++i)
        player.play(prompts[0]);
    player.play(nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(player.restarts(), 1);
    QVERIFY(!player.isPlaying());
    player.shutdown();
}

void TstPromptSound::nullImageStops()
{
    startRecording();
    const qint64 start = recorded();
    PromptPlayer player;
    QSignalSpy finished(&player, &PromptPlayer::finished);
    player.play(QuiverelResources::image(":/WAVE/SDEL"));
    // Wait until the prompt is audible in the sink, then stop it.
    QTRY_VERIFY_WITH_TIMEOUT(rmsOf(recording().mid(start)) > 0.01, 10000);
    player.play(nullptr);
    QCoreApplication::processEvents();
    QVERIFY(!player.isPlaying());
    const qint64 stopped = recorded();

    // The prompt is 1.94 s long; after the stop (and the way through the server) the sink must
    // be silent where the rest of it would have been.
    QVERIFY(waitForRecorded(stopped + bytesFor(2.0)));
    const double rest = rmsOf(recording().mid(stopped + bytesFor(0.5), bytesFor(1.5)));
    QVERIFY2(rest < 0.001, qPrintable(QString::number(rest)));
    QCOMPARE(finished.count(), 0);
    player.shutdown();
}

void TstPromptSound::manyRestartsStillPlay()
{
    // Qt 6.4.2's sink shrinks its buffer with each restart unless the size is set every time;
    // after a handful it plays nothing. Restart often, then let the last prompt play out.
    startRecording();
    PromptPlayer player;
    QSignalSpy finished(&player, &PromptPlayer::finished);
    for (int i = 1; i <= 15; ++i) {
        player.play(QuiverelResources::image(":/WAVE/MOD"));
        QCoreApplication::processEvents();
        QCOMPARE(player.restarts(), i);
        QTest::qWait(30);
    }
    const qint64 last = recorded();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 10000);
    QVERIFY(waitForRecorded(last + bytesFor(2.2)));
    const double rms = rmsOf(recording().mid(last));
    QVERIFY2(rms > 0.01, qPrintable(QString::number(rms)));
    player.shutdown();
}

void TstPromptSound::exitWhilePlaying()
{
    // Leaving main while a prompt plays once made libpulse abort during static destruction now
    // and then; the shut-down player must let every run end cleanly. Several runs, because the
    // fault was occasional.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", QString::fromLocal8Bit(m_serverAddress));
    for (int run = 0; run < 10; ++run) {
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(QUIVEREL_PROMPT_EXIT_PROBE), {});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("1 playing\n"));
    }
}

QTEST_MAIN(TstPromptSound)
#include "tst_promptsound.moc"
