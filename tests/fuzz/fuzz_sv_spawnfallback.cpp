// A map's entity text through the deathmatch spawn fallback, which copies and rewrites blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "server/sv_local.h"

static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);
        Cvar_Set("deathmatch", "1");
        return true;
    }();
    (void)once;
    std::string text((const char *)data, size);  // the text ends at its first zero, as a map's does
    char *out = SV_DeathmatchSpawnFallback(text.c_str());
    if (out) {
        size_t length = strlen(out);
        if (length > 2 * strlen(text.c_str()) + 1)
            __builtin_trap();  // the block is 2 x length + 2 bytes
        Z_FreeInternal(out);
    }
    return 0;
}
