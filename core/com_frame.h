// The main loop, frame pacing, the engine's current time and delayed commands.
#pragma once

static const int MAX_DELAYED_COMMANDS = 32;

[[noreturn]] void Com_MainLoop(void);
void Com_Frame(int usec);

int Com_ServerState(void);
void Com_SetServerState(int state);

// The engine's "now" in milliseconds, stored by the loop before each frame.
extern int curtime;

void Com_RunDelayed(void);
// Queues the lines typed on the dedicated console.
void Com_ReadConsoleInput(void);
// A quit signal that came ends the program as "quit" does: at each frame's start, and inside long
// work that reads events or draws frames of its own, so that it is acted on within a second.
void Com_QuitOnSignal(void);
void Com_Delay_f(void);
void Com_ClearDelayed(void);

// The loop Com_Init enters at its end: Com_MainLoop unless the program installs its own.
extern void (*com_programLoop)(void);  // must not return

// Frame time after fixedtime and timescale.
int Com_ScaleFrameTime(int usec);
