// Prediction of the player's movement (stand-in until prediction lands).
#include "client/view.h"

void CL_PredictMovement(void) {}
