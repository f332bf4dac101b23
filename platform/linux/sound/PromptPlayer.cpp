#include "platform/linux/sound/PromptPlayer.h"

#include "platform/Diagnostics.h"
#include "platform/linux/sound/WaveImage.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

// Qt 6.4's PulseAudio sink asks, at each start(), for the buffer size the server granted the time
// before; the grants shrink until the sink plays nothing. A size set before every start() keeps it.
constexpr qint64 BufferMicroseconds = 200000;

// Time the PulseAudio back end needs after the last stream stops before static destruction is safe.
constexpr int SettleMilliseconds = 50;

} // namespace

PromptPlayer::PromptPlayer(QObject* parent)
    : QObject(parent)
{
    m_buffer.setBuffer(&m_bytes);
}

PromptPlayer::~PromptPlayer()
{
    stopSink();
}

void PromptPlayer::play(const unsigned char* image)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "PromptPlayer::play", "called off the main thread");
    if (m_shutDown)
        return;
    m_pending = image;
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, &PromptPlayer::serve, Qt::QueuedConnection);
}

void PromptPlayer::serve()
{
    m_queued = false;
    if (m_shutDown)
        return;
    ++m_served;
    const unsigned char* image = m_pending;
    m_pending = nullptr;

    // Every request cuts off what is playing, also one that then plays nothing.
    if (m_sink)
        m_sink->stop();

    WaveImage wave;
    if (!parseWaveImage(image, wave))
        return;
    // The sink is handed whole frames straight from the image: the reader promises both.
    Q_ASSERT(wave.samples != nullptr && wave.format.bytesPerFrame() > 0 &&
             wave.size % wave.format.bytesPerFrame() == 0);

    m_backendUsed = true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        sayOnce(m_saidNoOutput, "no sound output found: the voice prompts are silent");
        return;
    }
    if (!device.isFormatSupported(wave.format)) {
        sayOnce(m_saidNoFormat, "the sound output cannot play the prompts' format: they are silent");
        return;
    }

    // A sink is bound to one device and one format; keep it while both stay the same.
    if (!m_sink || m_sinkFormat != wave.format || m_sinkDevice != device) {
        stopSink();
        m_sink = new QAudioSink(device, wave.format, this);
        m_sinkFormat = wave.format;
        m_sinkDevice = device;
        connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            // Pull mode reports Idle once the image is used up: the prompt has played out.
            if (state == QAudio::IdleState && m_sink && m_sink->error() == QAudio::NoError) {
                m_sink->stop();
                emit finished();
            }
        });
    }

    m_buffer.close();
    m_bytes.setRawData(wave.samples, wave.size);
    m_buffer.open(QIODevice::ReadOnly);
    m_sink->setBufferSize(wave.format.bytesForDuration(BufferMicroseconds));
    m_sink->start(&m_buffer);
    ++m_restarts;
    if (m_sink->error() != QAudio::NoError)
        sayOnce(m_saidStartFailed, "the sound output refused to play a prompt");
}

void PromptPlayer::sayOnce(bool& said, const char* text)
{
    if (said)
        return;
    said = true;
    diagnose(text);
}

void PromptPlayer::stopSink()
{
    if (!m_sink)
        return;
    m_sink->disconnect(this);
    m_sink->stop();
    delete m_sink;
    m_sink = nullptr;
    m_buffer.close();
}

void PromptPlayer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_pending = nullptr;
    stopSink();
    if (!m_backendUsed)
        return;
    QEventLoop settle;
    QTimer::singleShot(SettleMilliseconds, &settle, &QEventLoop::quit);
    settle.exec();
}

int PromptPlayer::restarts() const
{
    return m_restarts;
}

int PromptPlayer::requestsServed() const
{
    return m_served;
}

bool PromptPlayer::isPlaying() const
{
    return m_sink && m_sink->state() == QAudio::ActiveState;
}
