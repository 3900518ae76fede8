// Movement commands and sending them. Until the move builder and writer land, commands are
// empty, but the channel keep-alive and the userinfo update already travel.
#include "client/cl_input.h"

#include <cstring>

#include "client/cl_record.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "core/netchan.h"
#include "core/platform/sys.h"

static const int CLC_USERINFO = 3;
static const int KEEPALIVE_MS = 1000;  // a signing-on channel sends at least this often

void CL_InitInput(void) {}

void CL_InputFrame(void) {}

void CL_SendCmd(void)
{
    if (CL_DemoPlaying()) {
        SZ_Clear(&cls.netchan.message);
        memset(&cl.cmd, 0, sizeof(cl.cmd));
        return;
    }
    int i = cls.netchan.outgoing_sequence & CL_CMD_MASK;
    cl.cmd_time[i] = cls.realtime;
    memset(&cl.cmds[i], 0, sizeof(cl.cmds[i]));
    cl.cmd = cl.cmds[i];
    if (cls.state == ca_disconnected || cls.state == ca_connecting)
        return;
    if (cls.state == ca_connected) {
        if (cls.netchan.message.cursize || Sys_TimeMillis() - cls.netchan.last_sent > KEEPALIVE_MS)
            Netchan_Transmit(&cls.netchan, 0, nullptr);
        return;
    }
    if (Cvar_UserinfoModified()) {
        Cvar_ClearUserinfoModified();
        MSG_WriteByte(&cls.netchan.message, CLC_USERINFO);
        MSG_WriteString(&cls.netchan.message, Cvar_Userinfo());
    }
    Netchan_Transmit(&cls.netchan, 0, nullptr);
    memset(&cl.cmds[cls.netchan.outgoing_sequence & CL_CMD_MASK], 0, sizeof(ClientCmd));
}
