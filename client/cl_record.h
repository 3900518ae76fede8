// Client demos and the automatic session recorder.
#pragma once
#include <cstdint>

#include "abi/types.h"

static const int DEMO_MAX_BLOCK = 16384;  // playback refuses longer blocks
static const int DEMO_BASELINES = 1024;
static const int DEMO_BASELINE_MAX = 96;
static const int DEMO_SERVER_MAX_BYTES = 16 << 20;  // a recording server text started, end marker included

// Demos.
void CL_InitDemoCommands(void);
void CL_ReadDemoMessage(void);  // lets a playing demo feed its next message
bool CL_DemoPlaying(void);
int CL_StopDemoPlayback(void);  // 1 when a demo was playing (it is stopped now)
void CL_DemoDropped(void);      // a drop error ends the playing demo: says which demo
void CL_CloseDemo(void);
void CL_Record_f(void);
void CL_Stop_f(void);
void CL_StopServerRecording(void);  // the connection ended: a recording its text started stops
void CL_DemoMap_f(void);
bool CL_DemoNameSafe(const char *name);
// The framing of a demo file: each block is a little-endian length word and that many bytes;
// the word -1 marks the end. With `remaining` bytes left in the file and, when at least 4 are,
// the next word in header: the block's length, the end, or why the demo is damaged (a block
// longer than DEMO_MAX_BLOCK is DEMO_TOO_LONG, which the player treats as a drop).
enum DemoFrame { DEMO_BLOCK, DEMO_END, DEMO_DAMAGED, DEMO_TOO_LONG };
DemoFrame CL_DemoFrame(const byte *header, int remaining, int *length, char *why, int whySize);
// Parses one block (at most DEMO_MAX_BLOCK bytes) as the playing demo's next server message.
void CL_PlayDemoBlock(const byte *data, int length);

// What the server-message parser hands the recorder.
void CL_WriteDemoMessage(void);  // after each message: the message as one block
void CL_ClearDemoBacklog(void);  // baselines and marrow log, at every serverdata
void CL_StoreBaseline(int number, const byte *data, int length);
void CL_StoreMarrowReliable(const byte *data, int length);
void CL_FlushMarrowReliable(void);  // a frame without delta: the marrow log, then writing starts

// Autorecord and session log.
void CL_AutoRecordInit(void);
void CL_AutoRecordFrame(void);
void CL_AutoRecordShutdown(void);  // ends the recording and its log
void CL_AutoRecordAbort(const char *text);
void CL_AutoRecordEnd(const char *reason);
bool CL_AutoRecordActive(void);
bool CL_AutoRecordPrintHook(const char *text);
void CL_AutoRecordCommandHook(const char *text);
void CL_AutoRecordPrune(void);
void CL_AutoRecordMapName(char *out, int size);
// Writes text as a JSON string (Windows-1251 to UTF-8) of at most maximum source bytes; returns the
// bytes written, never more than size - 1 (out is always terminated).
int CL_JsonString(char *out, int size, const char *text, int maximum);
int CL_StrPtrCompare(const void *a, const void *b);
