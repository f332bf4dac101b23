#pragma once

#include "platform/SoundOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QBuffer>
#include <QByteArray>
#include <QObject>

class QAudioSink;

// The sound output through Qt Multimedia: plays the short voice prompts, one at a time, from WAVE
// images already in memory. Used on the main thread only.
class PromptPlayer : public QObject, public SoundOutput {
    Q_OBJECT
public:
    explicit PromptPlayer(QObject* parent = nullptr);
    ~PromptPlayer() override;

    // Plays a complete RIFF WAVE image held in memory (not copied; it must outlive the playing),
    // asynchronously. A new prompt cuts off the one playing. A null image stops what is playing.
    // No default sound ever; silent without a sound server; never blocks the caller.
    // Requests made within one event-loop turn are coalesced into one restart with the last image.
    void play(const unsigned char* image) override;

    // Stops the sink and lets Qt's audio back end settle (call before leaving main; see the
    // 6.4.2 exit fault); safe to call twice.
    void shutdown() override;

    // Sink restarts done so far (diagnosis and tests).
    int restarts() const;

    // Requests carried out so far: a burst of play() calls within one turn counts once.
    int requestsServed() const;

    // True while a prompt is being played.
    bool isPlaying() const;

signals:
    // A prompt has played to its end (not emitted when it was cut off or stopped).
    void finished();

private:
    void serve();
    void stopSink();
    // One line on stderr for a cause of silence, the first time it is met.
    static void sayOnce(bool& said, const char* text);

    const unsigned char* m_pending = nullptr;
    bool m_queued = false;
    bool m_shutDown = false;
    bool m_backendUsed = false;
    bool m_saidNoOutput = false;
    bool m_saidNoFormat = false;
    bool m_saidStartFailed = false;
    int m_restarts = 0;
    int m_served = 0;
    QAudioSink* m_sink = nullptr;
    QAudioFormat m_sinkFormat;
    QAudioDevice m_sinkDevice;
    QByteArray m_bytes; // raw view of the image's samples, never a copy
    QBuffer m_buffer;
};
