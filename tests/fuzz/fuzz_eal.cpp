// Reverb files (".eal") through the chunk walk and the conversion the sound module uses.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sound/snd_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    eaxlistener_t eax;
    if (!S_ReadEaxListener(data, size, &eax))
        return 0;
    reverbprops_t r = S_EaxToEfxReverb(eax);
    if (!(r.density >= 0 && r.density <= 1) || (r.decayHFLimit != 0 && r.decayHFLimit != 1))
        __builtin_trap();
    return 0;
}
