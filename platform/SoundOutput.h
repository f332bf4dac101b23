#pragma once
// The sound output of the voice prompts (platform/linux/sound/PromptPlayer.h plays them through Qt
// Multimedia, which speaks to PulseAudio or PipeWire, from a module loaded with the first prompt:
// platform/linux/sound/SoundModule.h; platform/windows/SoundOutput.cpp through the system's PlaySound).

class QObject;
class SelfCheck;

// Plays the short voice prompts, one at a time, from WAVE images already in memory. Used on the main
// thread only.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // Plays a complete RIFF WAVE image held in memory (not copied; it must outlive the playing),
    // asynchronously. A new prompt cuts off the one playing. A null image stops what is playing.
    // No default sound ever; silent without a sound server; never blocks the caller.
    virtual void play(const unsigned char* image) = 0;

    // Stops the output and lets the sound system settle (call before leaving main); safe to call
    // twice.
    virtual void shutdown() = 0;
};

// The system's sound output, owned by `parent` (deleted with it). Code it loads later (the Linux
// sound module) passes `selfCheck`'s check of its file first; a file found altered raises the
// check's sealBroken().
SoundOutput* createSoundOutput(QObject* parent, SelfCheck* selfCheck);

// The sound client may write files of its own into the user's home on the first prompt (libpulse's
// cookie); the program writes no file but its settings. Call in main before the application object
// exists (it may set an environment variable).
void keepSoundClientFromWritingCookie();

// Takes the cookie's name back out of the environment (see above) before another program is started
// from here: the name points into this process, and a program started from here must not inherit
// it. (The sound client reads the name again whenever it connects, so it stays until then.)
void endSoundCookieHandover();
