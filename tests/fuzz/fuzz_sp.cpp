// String-package files through the parser, with the language picked by the first byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sp.h"

static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static StringPackage pkg;
    static bool once = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // the warnings are noise here
        Cmd_Init();
        Cvar_Init();
        SP_Init();
        return true;
    }();
    (void)once;
    if (size == 0)
        return 0;
    // Bits 0-2 the selected language (5 to 7 count as English), bit 3 Russian, bit 4 the STRIP- prefix.
    static const char *const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
    Cvar_Set("sp_language", digits[data[0] & 7]);
    Cvar_Set("dv_language", data[0] & 8 ? "ru" : "en");
    Cvar_Set("sv_show_strip", data[0] & 16 ? "1" : "0");

    int parsed = SP_ParsePackage((const char *)data + 1, (int)size - 1, &pkg, "fuzz");
    if (pkg.id < 0 || pkg.id > 255)
        __builtin_trap();
    if (!parsed && pkg.entries[0].text)
        __builtin_trap();  // a refused first line loads nothing
    for (const StringEntry &e : pkg.entries) {
        if (e.text && strlen(e.text) > size + strlen("STRIP-"))
            __builtin_trap();  // texts only shrink, but for the prefix
        (void)(e.reference && strlen(e.reference));
    }
    if (memchr(pkg.reference, 0, sizeof(pkg.reference)) == nullptr)
        __builtin_trap();
    SP_FreePackage(&pkg);
    return 0;
}
