// The protocol-34 client parser (stand-in until the parser lands: no client info is read).
#include "client/cl_parse.h"

void CL_ParseClientinfo(int player) {}
