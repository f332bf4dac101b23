// The entry of quiverel-sound.so, the module that holds the prompt player and, through it, Qt
// Multimedia and the PulseAudio client. The program loads it with the first prompt
// (platform/linux/sound/SoundModule.cpp); nothing else is exported.

#include "platform/linux/sound/PromptPlayer.h"
#include "platform/linux/sound/SoundModule.h"
#include "platform/selfcheck/SealFormat.h"
#include "platform/selfcheck/SealMagic.h"

#include <type_traits>

// The module's own seal area: the program checks the module's file against it before loading it.
extern "C" {
__attribute__((used, aligned(16))) const unsigned char quiverel_seal_area[QuiverelSeal::AreaSize] = QUIVEREL_SEAL_MAGIC;
}

extern "C" __attribute__((visibility("default"))) SoundOutput* quiverel_create_sound_output(QObject* parent)
{
    return new PromptPlayer(parent);
}

// The program and the module are built together, so the entry's signature is checked against the
// type the program calls it through.
static_assert(std::is_same_v<decltype(&quiverel_create_sound_output), SoundModule::Entry>);
