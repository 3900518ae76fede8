// The Tal protocol client parser (stand-in until the parser lands: no messages are read yet).
#include "client/cl_parse.h"

#include "client/client.h"

bool CL_TalProtocol(void) { return cls.server_protocol == 0 || cls.server_protocol == 33; }

void CL_Tal_RegisterCvars(void) {}

void CL_Tal_Precache(int spawncount) {}
