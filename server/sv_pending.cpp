// Stand-ins for the server's parts that are built beside this one: each body here goes when the
// real entry lands. They do what the server needs while the part is absent, which is nothing.
#include <cstdint>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "server/sv_local.h"

// ---------------------------------------------------------------- levels, commands, saves, reporting

void SV_AutosaveTrack(void) {}
void SV_CheckAutosave(void) {}
