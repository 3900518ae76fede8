// Stand-ins for what the screen calls in code that has not landed yet: the protocol-34 screen
// elements, status-bar layouts, inventory and cinematic frames, and the client-info
// loader. Each is replaced by its own code.
#include "client/cl_parse.h"
#include "client/screen.h"

// Protocol-34 screen elements: the centre print goes to the Tal centre print, the rest draw nothing.
float scr_centertime_off;
void SCR_CenterPrint(const char *text) { SCR_CenterPrintPlain(text); }
void SCR_DrawCenterText(void) {}
void SCR_DrawSpeed(void) {}
void SCR_AddGraphSample(float, int) {}
void CL_AddNetgraph(void) { CL_Tal_AddNetgraph(); }  // protocol 34's samples come with its parser
void SCR_DrawDebugGraph(void) {}
void SCR_DrawFrameRate(void) {}
void SCR_RegisterHudPics(void) {}

// Layouts, inventory and cinematic frames.
void SCR_ExecuteLayoutString(const char *) {}
void CL_DrawInventory(void) {}
void SCR_DrawCinematic(void) {}
