// Client demos (stand-in until demo recording and playback land: no demo ever plays).
#include "client/cl_record.h"

void CL_InitDemoCommands(void) {}
void CL_ReadDemoMessage(void) {}
bool CL_DemoPlaying(void) { return false; }
void CL_CloseDemo(void) {}
void CL_Stop_f(void) {}
