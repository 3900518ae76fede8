// The protocol-34 client parser (stand-in until the parser lands: messages are skipped).
#include "client/cl_parse.h"

#include "client/client.h"
#include "core/msg.h"
#include "core/net.h"

void CL_ParseServerMessage(void)
{
    net_message.readcount = net_message.cursize;
}

void CL_RegisterSounds(void) {}

void CL_ParseClientinfo(int player) {}
