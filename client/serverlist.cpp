// The server browser (stand-in until the browser lands).
#include "client/serverlist.h"

void CL_ServerListInit(void) {}
void CL_ServerListFrame(void) {}
