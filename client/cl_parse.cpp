// Server messages of both protocols reach their parser here, and the precache's sounds.
#include "client/cl_parse.h"

#include "client/cl_record.h"
#include "client/cl_tal_glue.h"
#include "client/client.h"
#include "core/msg.h"
#include "core/net.h"

void CL_ParseServerMessage(void)
{
    if (CL_TalProtocol()) {
        CL_Tal_ParseServerMessage();
        CL_WriteDemoMessage();
        return;
    }
    CL_Parse34_ServerMessage();
}

void CL_RegisterSounds(void)
{
    if (CL_TalProtocol())
        CL_Tal_RegisterSounds();
    else
        CL_Parse34_RegisterSounds();
}
