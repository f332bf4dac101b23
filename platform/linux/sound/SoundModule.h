#pragma once

#include "platform/SoundOutput.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

// The program's sound output on Linux. The prompt player needs Qt Multimedia and the PulseAudio
// client, some twenty libraries that would take a sixth of the time a start takes if the program
// were linked with them; they live in the module quiverel-sound.so instead, loaded with the first
// prompt. The module's file must pass the self-check before a byte of it is loaded; one that was
// altered (or is unsealed while the program is sealed) raises the self-check's sealBroken(), and a
// missing or unloadable module leaves the prompts silent with one line on stderr. Used on the main
// thread only.
class SoundModule : public QObject, public SoundOutput {
public:
    // The module's entry: makes the prompt player, owned by `parent`.
    using Entry = SoundOutput* (*)(QObject* parent);

    // `places`: where the module may be, tried in order (the default: beside the program, as in a
    // build folder, then the library folder of an installed program).
    SoundModule(QObject* parent, SelfCheck* selfCheck, QStringList places = defaultPlaces());

    void play(const unsigned char* image) override;
    void shutdown() override;

    // True once the module is loaded and its player made.
    bool loaded() const;

    static QStringList defaultPlaces();

private:
    SoundOutput* load();
    void refuse(const QString& path, const char* why);

    QPointer<SelfCheck> m_selfCheck;
    QStringList m_places;
    SoundOutput* m_output = nullptr;
    bool m_tried = false;
    bool m_shutDown = false;
};
