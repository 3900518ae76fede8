// The view and prediction.
#pragma once

void V_Init(void);
void CL_PredictMovement(void);
