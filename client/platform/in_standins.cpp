// Stand-in for what the input layer calls in code that has not landed yet: the centre print.
// It goes when the screen's own lands.
#include "core/common.h"

void SCR_CenterPrint(const char *text) { Com_Printf("%s", text); }
