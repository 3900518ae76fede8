// The automatic session recorder (stand-in until the recorder lands: nothing is recorded).
#include "client/cl_record.h"

void CL_AutoRecordInit(void) {}
void CL_AutoRecordFrame(void) {}
void CL_AutoRecordShutdown(void) {}
void CL_AutoRecordAbort(const char *text) {}
