// String packages (the loader arrives with its own work; start-up needs the entries).
#include "core/sp.h"

void SP_Init(void) {}
void SP_Shutdown(void) {}
