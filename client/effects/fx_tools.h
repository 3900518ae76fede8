// The effects system's console tools: the commands FX_Init registers, the capture, the self-test
// report, and the fixed-step loop that the effects frame runs and the self-test checks.
#pragma once

void FX_AddCommands(void);  // fx_save, fx_load, dv_fxselftest, dv_fxpool, dv_fxmeatdemo, dv_fxplay, dv_decal
void FX_SelfTest_f(void);
void FX_MeatDemo_f(void);
void FX_TestReport(int pass, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The effects frame's catch-up and fixed-step loop on a given clock; the steps run.
int FX_StepClock(float *clock, float now, float step, void (*callback)(float step));
void FX_SetClock(float clock);  // the self-test drives the effects clock and puts it back
