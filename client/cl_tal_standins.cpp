// Stand-ins for what the server-message parsers hand on, until each receiving part lands:
// they take the values and do nothing; those that read the message read exactly their payload,
// so that the commands after them still parse.
#include "client/cl_tal_glue.h"

#include "core/msg.h"
#include "core/net.h"

static void Skip(int n)
{
    for (int i = 0; i < n; i++)
        MSG_ReadByte(&net_message);
}

void CL_ParseMarrowReliable(const byte *data, int length) {}
void CL_ParseMarrowFrame(const byte *data, int length) {}
void CL_MarrowBeginLevel(void) {}
void CL_MarrowFrameCount(void) {}
bool CL_MarrowActive(void) { return false; }
void CL_MarrowLerpEntity(SceneEntity *ent, const ParseEntity *s) {}
void CL_MarrowAddBoltOns(const int16_t *effectShorts) {}
bool CL_MarrowAddEntity(SceneEntity *ent, const ParseEntity *s, bool ownPlayer) { return false; }

void CL_Player_ParseRic(void)
{
    static const int field_bytes[4] = {1, 2, 3, 4};
    int count = MSG_ReadByte(&net_message);
    for (int i = 0; i < count && net_message.readcount <= net_message.cursize; i++) {
        int code = MSG_ReadByte(&net_message);
        if ((code & 15) <= 4)
            Skip(field_bytes[(code >> 4) & 3]);
    }
}

void CL_Player_RestartPrediction(void) { Skip(1); }

void CL_Player_ParseRebuild(void) { Skip(640); }

