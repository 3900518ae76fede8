// Console text through the command buffer: splitting, macros, tokens, aliases and cvars.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"

static const int MAX_PASSES = 64;  // "wait" can keep text for later passes

static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // the engine's messages are noise here
        Cmd_Init();
        return true;
    }();
    (void)once;
    Cvar_Init();
    Cbuf_Init();
    Cvar_Set("sp", "a b");
    Cvar_Set("loop", "$loop");
    Cvar_GetInternal("rcon_password", "secret", 0);

    // A zero byte separates the pieces: the buffer holds text, the tokeniser gets lines.
    std::string input((const char *)data, size);
    size_t cut = input.find('\0');
    std::string script = input.substr(0, cut);
    Cbuf_AddText(script.c_str());
    for (int i = 0; i < MAX_PASSES && Cbuf_Length(); i++)
        Cbuf_Execute();
    if (cut != std::string::npos) {
        std::string line = input.substr(cut + 1);
        Cmd_TokenizeString(line.c_str(), false);
        for (int i = 0; i < Cmd_Argc(); i++)
            (void)Cmd_Argv(i);
        Cmd_CompleteCommand(line.substr(0, line.find('\0')).c_str());
    }
    Cmd_FreeAliases();
    Cvar_Shutdown();
    return 0;
}
