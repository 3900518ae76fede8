// Event times as the effects frame sees them before they are filled in: empty, so that the
// frame, its clock, its scene lists and its statistics run as they will with them.
#include "client/effects/fx_local.h"

void FX_ResetEventTimes(void) {}
void FX_PreloadDebrisModels(void) {}
