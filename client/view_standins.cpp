// Stand-ins for what the view and prediction call in code that has not landed yet: the model
// glue's frame and view weapon, the sound glue, weather audio, string packages and the
// protocol-34 crosshair. Each is replaced by its own code.
#include "client/view.h"

// Model glue.
void CL_MarrowFrameRecord(void) {}
void CL_MarrowViewWeapon(void) {}

// Sound glue: no sound is registered.
int CL_SoundRegister(const char *) { return 0; }
void CL_SoundStart(const float *, int, int, int, float, float, float) {}

// Weather audio.
void CL_SynthesizeWav(const char *, int) {}
void CL_WarBoomSound(void) {}
void CL_RainSound(void) {}

void CL_ClearStringPackages(void) {}
void SCR_DrawCrosshairPic(void) {}
