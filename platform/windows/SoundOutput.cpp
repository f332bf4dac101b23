#include "platform/SoundOutput.h"

#include <QObject>

#include <windows.h>

#include <mmsystem.h>

namespace {

// The prompts through the system's own player: PlaySoundW plays a WAVE image from memory without
// copying it (the images are the program's resources, which stay mapped), and a new call cuts off
// the sound it is playing. Without a sound device the call returns at once.
class WinSoundOutput : public QObject, public SoundOutput {
public:
    explicit WinSoundOutput(QObject* parent)
        : QObject(parent)
    {
    }
    ~WinSoundOutput() override { shutdown(); }

    void play(const unsigned char* image) override
    {
        if (m_shutDown)
            return;
        if (!image) {
            PlaySoundW(nullptr, nullptr, 0);
            return;
        }
        PlaySoundW(reinterpret_cast<LPCWSTR>(image), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
    }

    void shutdown() override
    {
        if (m_shutDown)
            return;
        m_shutDown = true;
        // Stops what is playing before the program, and the images with it, goes away.
        PlaySoundW(nullptr, nullptr, 0);
    }

private:
    bool m_shutDown = false;
};

} // namespace

SoundOutput* createSoundOutput(QObject* parent, SelfCheck*)
{
    return new WinSoundOutput(parent);
}

// The sound client here writes no file of its own: nothing to keep it from.
void keepSoundClientFromWritingCookie()
{
}

void endSoundCookieHandover()
{
}
