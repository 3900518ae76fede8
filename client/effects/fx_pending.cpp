// Debris model preloading as the effects frame sees it before it is filled in: empty, so that
// the frame, its clock, its scene lists and its statistics run as they will with it.
#include "client/effects/fx_local.h"

void FX_PreloadDebrisModels(void) {}
