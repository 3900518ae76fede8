// Stand-ins for the Tal parser's configstring table and player-state extras, until the parser
// lands: no Tal configstring is known yet and the frame carries no extras.
#include "client/cl_sound.h"

const char *CL_GetConfigString(int index) { return ""; }

void CL_Tal_GetFrameExtras(int *word, int *byte) { *word = *byte = 0; }
