// Stand-ins for what the view and prediction call in code that has not landed yet: the Tal
// parser's configstrings, packet entities and solid decoding, the model glue's frame and view
// weapon, the sound glue, weather audio and the protocol-34 crosshair. Each
// is replaced by its own code.
#include "client/view.h"

// Tal parser: no Tal configstrings are kept and no Tal entities are drawn yet.
const char *CL_GetConfigString(int) { return ""; }
void CL_Tal_AddPacketEntities(ClientFrame *) {}

// Prediction traces against the boxes this packing gives, so it is the real rule already.
void CL_DecodeSolid(int packed, vec3_t mins, vec3_t maxs)
{
    unsigned word = (unsigned)packed;
    float x = (float)(word & 0xff), y = (float)((word >> 8) & 0xff);
    float zd = (float)((word >> 16) & 0xff), zu = (float)(word >> 24);
    mins[0] = -x;
    mins[1] = -y;
    mins[2] = -zd;
    maxs[0] = x;
    maxs[1] = y;
    maxs[2] = zu - 128;
}

// Model glue.
void CL_MarrowFrameRecord(void) {}
void CL_MarrowViewWeapon(void) {}

// Sound glue: no sound is registered.
int CL_SoundRegister(const char *) { return 0; }
void CL_SoundStart(const float *, int, int, int, float, float, float) {}
void CL_SoundStartLocal(const char *) {}

// Weather audio.
void CL_SynthesizeWav(const char *, int) {}
void CL_WarBoomSound(void) {}
void CL_RainSound(void) {}

void SCR_DrawCrosshairPic(void) {}
