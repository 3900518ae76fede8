// Client demos and the automatic session recorder.
#pragma once

// Demos.
void CL_InitDemoCommands(void);
void CL_ReadDemoMessage(void);  // lets a playing demo feed its next message
bool CL_DemoPlaying(void);
void CL_CloseDemo(void);
void CL_Stop_f(void);

// Autorecord and session log.
void CL_AutoRecordInit(void);
void CL_AutoRecordFrame(void);
void CL_AutoRecordShutdown(void);  // ends the recording and its log
void CL_AutoRecordAbort(const char *text);
