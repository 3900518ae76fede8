// Stand-ins for the server's parts that are built beside this one: each body here goes when the
// real entry lands. They do what the server needs while the part is absent, which is nothing.
#include "server/sv_local.h"

// ---------------------------------------------------------------- the model system's server stub

// The full library keeps no stub counters, so there is nothing to print.
void Marrow_StubStats(void) {}
