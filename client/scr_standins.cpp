// Stand-ins for what the screen calls in code that has not landed yet: the client-info loader.
// Each is replaced by its own code.
#include "client/cl_parse.h"
#include "client/screen.h"

// Client info: nothing is loaded.
void CL_LoadClientinfo(ClientInfo *, const char *) {}
