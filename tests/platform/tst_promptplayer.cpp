// The prompt player without a sound server (the test's PULSE_SERVER names no socket): every
// request must be taken, coalesced and dropped quietly, and nothing may hang or crash.
#include "platform/linux/sound/PromptPlayer.h"
#include "resources/Resources.h"
#include "tests/platform/WaveFixture.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QtTest>

using namespace WaveFixture;

// Each test runs without an audio output, so `restarts()` staying 0 and `isPlaying()` false are
// the expected results throughout.
class TstPromptPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void images_data();
    void images();
    void servedInALaterTurn();
    void burstIsCoalesced();
    void separateTurnsAreSeparateRequests();
    void shutdownTwiceAndPlayAfterwards();
};

void TstPromptPlayer::initTestCase()
{
    // Every later check that nothing was started relies on this: with an output device present,
    // valid images would play and `restarts()` would count them.
    QVERIFY2(QMediaDevices::defaultAudioOutput().isNull(),
             "this suite expects no sound server; PULSE_SERVER should name no socket");
}

void TstPromptPlayer::images_data()
{
    // Malformed images sit beside a valid one: each must still count as one served request and
    // start nothing.
    QTest::addColumn<QByteArray>("image"); // empty: a null image
    QTest::newRow("valid") << plain();
    QTest::newRow("truncated by its RIFF size")
        << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", samples16(100)), 40);
    QTest::newRow("data size beyond RIFF")
        << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", samples16(10), 1 << 30));
    QTest::newRow("no data chunk") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)));
    QTest::newRow("null") << QByteArray();
}

void TstPromptPlayer::images()
{
    QFETCH(QByteArray, image);
    PromptPlayer player;
    QSignalSpy finished(&player, &PromptPlayer::finished);
    // The pointer is into `image`, which stays alive past the `processEvents()` call below, where
    // the request is served.
    player.play(image.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(image.constData()));
    QCoreApplication::processEvents();
    QCOMPARE(player.requestsServed(), 1);
    QCOMPARE(player.restarts(), 0); // no output device: nothing is started
    QVERIFY(!player.isPlaying());
    // Nothing started, so nothing can finish.
    QCOMPARE(finished.count(), 0);
}

void TstPromptPlayer::servedInALaterTurn()
{
    PromptPlayer player;
    player.play(QuiverelResources::image(":/WAVE/NEW"));
    // play() only records the request; the caller is never held up by the sound system.
    QCOMPARE(player.requestsServed(), 0);
    QCoreApplication::processEvents();
    // The request is served in the first turn of the event loop after `play()`.
    QCOMPARE(player.requestsServed(), 1);
}

void TstPromptPlayer::burstIsCoalesced()
{
    PromptPlayer player;
    const unsigned char* prompts[] = {QuiverelResources::image(":/WAVE/NEW"), QuiverelResources::image(":/WAVE/MOD")};
    // All 100 requests fall in one turn, so only the last pending one is served.
    for (int i = 0; i < 100; ++i)
        player.play(prompts[i % 2]);
    QCoreApplication::processEvents();
    // The second turn finds nothing left to serve, so the count stays at 1.
    QCoreApplication::processEvents();
    QCOMPARE(player.requestsServed(), 1);
}

void TstPromptPlayer::separateTurnsAreSeparateRequests()
{
    PromptPlayer player;
    for (int i = 0; i < 3; ++i) {
        player.play(QuiverelResources::image(":/WAVE/RN"));
        // Each turn serves its request before the next `play()`, so none are merged: three turns
        // give 3.
        QCoreApplication::processEvents();
    }
    QCOMPARE(player.requestsServed(), 3);
}

void TstPromptPlayer::shutdownTwiceAndPlayAfterwards()
{
    PromptPlayer player;
    player.play(QuiverelResources::image(":/WAVE/SDEL"));
    QCoreApplication::processEvents();
    player.play(QuiverelResources::image(":/WAVE/SDEL"));
    player.shutdown(); // drops the pending request
    player.shutdown();
    // After `shutdown()`, a new request is not served either: the count stays at the 1 from the
    // first turn.
    player.play(QuiverelResources::image(":/WAVE/SDEL"));
    QCoreApplication::processEvents();
    QCOMPARE(player.requestsServed(), 1);
    QCOMPARE(player.restarts(), 0);
}

QTEST_MAIN(TstPromptPlayer)
#include "tst_promptplayer.moc"
