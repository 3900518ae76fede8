// The client console (stand-in until the console lands: printed text reaches only the
// system console and the log, which the engine writes itself).
#include "client/console.h"

void Con_Init(void) {}
void Con_Print(const char *text) {}
