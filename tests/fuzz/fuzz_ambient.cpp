// Ambient set files through the reader the sound module loads them with.
#include <cstddef>
#include <cstdint>

#include "sound/snd_sets.h"

// Parses the raw input and traps when an accepted file exceeds a limit checked below; a refused
// input simply ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AmbientFile file;
    if (!S_ParseAmbientFile(data, size, &file))
        return 0;
    if (file.waves.size() > (size_t)SND_AMBIENT_MAX_WAVES)
        __builtin_trap();
    for (const auto &sets : file.sets) {
        if (sets.size() > (size_t)SND_AMBIENT_MAX_SETS)
            __builtin_trap();
        // A zero at SND_AMBIENT_NAME - 1 stops any C-string read of the name there at the latest.
        for (const ambientset_t &s : sets)
            if (s.shotCount < 0 || s.shotCount > SND_AMBIENT_MAX_SHOTS || s.name[SND_AMBIENT_NAME - 1] != 0)
                __builtin_trap();
    }
    return 0;
}
