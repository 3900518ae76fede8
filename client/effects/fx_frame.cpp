// The effects frame: cvars, the trace channel, the fixed-step clock, view shake, level start,
// media registration and the per-second statistics.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "abi/cvar.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_tools.h"
#include "core/common.h"
#include "core/cvar.h"

static const float FX_AHEAD_MAX = 1.0f;    // s the clock may run ahead of the client time
static const float FX_BEHIND_MAX = 0.2f;   // s of simulation replayed after a stall
static const float FX_STEP_EPSILON = 0.0001f;
static const float FX_SIM_RATE_MAX = 1000;  // steps a second: more would leave no time for the frame
static const float FX_FPS_INITIAL = 30.0f;
static const float FX_FPS_MIN = 5.0f;
static const float FX_SHAKE_MIN = 0.02f;
static const int FX_STATS_INTERVAL_MS = 1000;
static const int FX_TRACE_BUFFER = 1024;
static const int FX_EFFECT_CONFIGSTRINGS = 648;  // effect id n is configstring 647 + n

FxCvars fx_cvars;
FxPoolCounters fx_poolCounters;
float fx_viewShakeDecay;

static bool fx_initialised;
static float fx_clock;
static float fx_fps = FX_FPS_INITIAL;
static float fx_editRestart;
static int fx_statFrames, fx_statSteps, fx_statTime;
static int fx_stepsTotal;

void FX_Init(void)
{
    if (fx_initialised)
        return;
    fx_initialised = true;
    FxCvars &c = fx_cvars;
    c.sim_time = Cvar_GetInternal("fx_sim_time", "60", 0);
    c.max_quads = Cvar_GetInternal("cl_max_quads", "1024", CVAR_ARCHIVE);
    c.limbtime = Cvar_GetInternal("g_limbtime", "120", CVAR_ARCHIVE);
    c.max_debris = Cvar_GetInternal("cl_max_debris", "128", CVAR_ARCHIVE);
    c.maxdebrisonscreen = Cvar_GetInternal("fx_maxdebrisonscreen", "64", 0);
    c.freezequads = Cvar_GetInternal("cl_freezequads", "0", 0);
    c.freezeworld = Cvar_GetInternal("freezeworld", "0", 0);
    c.noflash = Cvar_GetInternal("fx_noflash", "0", 0);
    c.edit = Cvar_GetInternal("fx_edit", "0", 0);
    c.editsegment = Cvar_GetInternal("fx_editsegment", "0", 0);
    c.editdir = Cvar_GetInternal("fx_editdir", "", CVAR_ARCHIVE);  // empty: the user directory
    c.run = Cvar_GetInternal("fx_run", "0", 0);
    c.partadd = Cvar_GetInternal("fx_partadd", "0", 0);
    c.partsub = Cvar_GetInternal("fx_partsub", "0", 0);
    c.partadjust = Cvar_GetInternal("fx_partadjust", "0", 0);
    c.graphic = Cvar_GetInternal("fx_graphic", "0", 0);
    c.sound = Cvar_GetInternal("fx_sound", "null", 0);
    c.collide = Cvar_GetInternal("fx_collide", "0", 0);
    c.trail = Cvar_GetInternal("fx_trail", "0", 0);
    c.sc_framerate = Cvar_GetInternal("sc_framerate", "30", 0);
    c.trace = Cvar_GetInternal("dv_fxtrace", "0", 0);
    c.interim = Cvar_GetInternal("dv_fxinterim", "1", 0);
    c.fx = Cvar_GetInternal("dv_fx", "1", 0);
    c.slotstack = Cvar_GetInternal("dv_fxslotstack", "0", 0);
    c.shot = Cvar_GetInternal("dv_fxshot", "", 0);
    c.shotdur = Cvar_GetInternal("dv_fxshotdur", "1000", 0);
    c.shotstep = Cvar_GetInternal("dv_fxshotstep", "30", 0);
    c.shotmax = Cvar_GetInternal("dv_fxshotmax", "8", 0);
    FX_AddCommands();
}

void FX_Trace(const char *fmt, ...)
{
    if (!fx_cvars.trace || !fx_cvars.trace->value)
        return;
    char text[FX_TRACE_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Com_Printf("%s", text);
}

float FX_Clock(void) { return fx_clock; }
void FX_SetClock(float clock) { fx_clock = clock; }
float FX_GetFps(void) { return fx_fps; }
int FX_StepCount(void) { return fx_stepsTotal; }

bool FX_Freeze(void)
{
    FX_Init();
    return fx_cvars.freezequads->value != 0 || fx_cvars.freezeworld->value != 0;
}

float FX_FrameRateScale(void)
{
    FX_Init();
    float rate = fx_cvars.sc_framerate->value > 0 ? fx_cvars.sc_framerate->value : 30.0f;
    float scale = fx_fps / rate;
    return scale < 1 ? scale : 1;
}

// Four draws of the effects generator shake this frame's view; the amount then decays.
static void ShakeView(float frameTime)
{
    if (!(fx_viewShake > FX_SHAKE_MIN))
        return;
    float *angles = cl.refdef.view_angles, *origin = cl.refdef.view_origin;
    angles[0] += fx_viewShake * 0.04f * (float)((FX_Rand() % 100) - 50) / 100.0f;
    angles[1] += fx_viewShake * 0.04f * (float)((FX_Rand() % 100) - 50) / 100.0f;
    origin[0] += fx_viewShake * 0.01f * (float)((FX_Rand() % 5) - 2);
    origin[1] += fx_viewShake * 0.01f * (float)((FX_Rand() % 5) - 2);
    fx_viewShake -= fx_viewShakeDecay * frameTime;
}

static void StartEdited(void)
{
    FxEffectDef *def = FX_EditRecord();
    FxStartParams params;
    FX_InitStartParams(&params);
    params.origin[2] = 32;
    FX_StartEffect(def, &params, 1);
    FxPair range = {def->image.restartMin, def->image.restartMax};
    fx_editRestart = fx_clock + FX_RandRange(range);
}

static void RunEditing(void)
{
    if (!fx_cvars.edit->value || !FX_EditLoaded())
        return;
    if (fx_cvars.run->value) {
        Cvar_SetDerived(fx_cvars.run, "fx_run", "0");  // the one-shot switch, reset by its setter's hand
        StartEdited();
    } else if (FX_EditRecord()->image.mode == 1 && fx_editRestart > 0 && fx_clock >= fx_editRestart) {
        StartEdited();
    }
    float segment = fx_cvars.editsegment->value;
    if (segment < 0 || segment > 4) {
        long v = segment > 2e9f ? 2000000000L : segment < -2e9f ? -2000000000L : (long)segment;
        Cvar_SetValueDerived(fx_cvars.editsegment, "fx_editsegment", (float)(((v % 5) + 5) % 5));
    }
}

static void BuildScene(void)
{
    FX_ClearScene();
    FX_AddDecalsToScene();
    FX_DrawDebris();
    FX_AddModelParticles();
    FX_AddParticlesToScene();
}

// Steps run only while a whole step fits before the client time: the clock stays on the step
// grid, so the steps per second follow fx_sim_time at any frame rate (a clock snapped to each
// frame would take one whole step per frame and run effects at the frame rate).
int FX_StepClock(float *clock, float now, float step, void (*callback)(float step))
{
    if (!(step > 0))
        return 0;
    // A step longer than the catch-up window (fx_sim_time below 5) still needs room to fit.
    float behind = step > FX_BEHIND_MAX ? step : FX_BEHIND_MAX;
    if (*clock < now - behind)
        *clock = now - behind;
    float limit = now + FX_STEP_EPSILON;  // a step that ends within rounding of the time still fits
    // The catch-up window bounds the steps; the bound also ends the loop where the clock is too
    // large for a step to move it (days of client time, or a hostile server's time).
    int maxSteps = std::min(Cvar_ToInt(ceilf(behind / step)), INT_MAX - 1) + 1;
    int steps = 0;
    while (*clock + step <= limit && steps < maxSteps) {
        if (callback)
            callback(step);
        *clock += step;
        steps++;
    }
    if (*clock + step <= limit)  // cut short by the bound: the older time is dropped
        *clock = now;
    return steps;
}

static void RunStep(float step)
{
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++)
        if (FX_PoolSlotActive(slot) && !FX_RunEffect(slot))
            FX_FreePoolSlot(slot);
    if (!FX_Freeze()) {
        FX_UpdateDecals(step);
        FX_RunDebris(step);
        FX_RunParticles(step);
    }
}

static void PrintStatistics(void)
{
    if (fx_cvars.trace->value < 2 || cls.realtime - fx_statTime < FX_STATS_INTERVAL_MS)
        return;
    fx_statTime = cls.realtime;
    FxParticleCounts n = FX_CountParticles();
    int second[5];
    FX_TakeSceneCounters(second);
    FX_TakeFreedCounters(second + 2);
    FX_Trace("FXSTATS t %.2f particles %d (billboard %d, line %d, marrow %d, timer %d; from emitters %d), "
             "running effects %d, scene quads %d, chains %d; last second: chains %d with %d quads, emitter "
             "particles freed by age %d, by alpha < 2 %d, without image %d; frames %d, effects steps %d\n",
             fx_clock, n.live, n.billboard, n.line, n.model, n.timer, n.fromEmitters, FX_ActivePoolSlots(),
             FX_SceneQuadCount(), FX_SceneChainCount(), second[0], second[1], second[2], second[3], second[4],
             fx_statFrames, fx_statSteps);
    fx_statFrames = fx_statSteps = 0;
    FX_DumpDebris();
}

void FX_RunFrame(void)
{
    FX_Init();
    FX_FreeModelsLetGo();  // once a frame, however many definitions let theirs go
    if (cls.state != ca_active)
        return;
    float t = (float)cl.time * 0.001f;
    float sim = fx_cvars.sim_time->value;
    float step = 1.0f / (sim > 1 ? std::min(sim, FX_SIM_RATE_MAX) : 1);
    float frameTime = cls.rframetime;
    if (frameTime > 0) {
        float fps = 1.0f / frameTime;
        fx_fps = 0.1f * (fps > FX_FPS_MIN ? fps : FX_FPS_MIN) + 0.9f * fx_fps;
    }
    if (fx_clock > t + FX_AHEAD_MAX)
        fx_clock = t;
    ShakeView(frameTime);
    if (!FX_Freeze())
        FX_FreeDeadParticles();
    FX_EntityEffects();
    RunEditing();
    BuildScene();
    CL_SetLightStepMark(1);
    int steps = FX_StepClock(&fx_clock, t, step, RunStep);
    fx_statSteps += steps;
    fx_stepsTotal += steps;
    fx_statFrames++;
    CL_SetLightStepMark(0);
    FX_RefreshSceneParticles();
    FX_DrawInterim();
    FX_ShotFrame();
    PrintStatistics();
}

void FX_LevelStart(void)
{
    FX_Init();
    FX_ClearPool();
    FX_ClearParticles();
    FX_ClearDecals();
    FX_ClearDebris();
    FX_ResetEventTimes();
    FX_ClearEntityEffects();
    fx_viewShakeDecay = 0;
    fx_viewShake = 0;
    memset(&fx_poolCounters, 0, sizeof(fx_poolCounters));
    fx_clock = (float)cl.time * 0.001f;
}

void FX_RegisterMedia(void)
{
    FX_Init();
    FX_BeginRegistration();
    FX_ClearDefinitions();
    FX_Init();
    FX_LevelStart();
    FX_ClearSoundCache();
    for (int id = 1; id < FX_CONFIG_EFFECTS; id++) {
        const char *name = tal_configstrings[FX_EFFECT_CONFIGSTRINGS - 1 + id];
        if (name[0])
            FX_LoadEffect(FX_EffectById(id), name);
    }
    FX_PrecacheSprites();
    FX_PreloadDebrisModels();
    FX_EndRegistration();
}

// ---- the client's entries, by protocol

void CL_AddTEnts(void)
{
    if (CL_TalProtocol())
        FX_RunFrame();
    else
        CL_AddClassicTEnts();
}

void CL_ClearTEnts(void)
{
    CL_ClearClassicTEnts();
    FX_LevelStart();
}

void CL_RegisterTEntModels(void)
{
    if (CL_TalProtocol())
        FX_RegisterMedia();
    else
        CL_ClassicRegisterModels();
}

void CL_RegisterTEntSounds(void)
{
    if (CL_TalProtocol())
        FX_PrecacheAll();
    else
        CL_ClassicRegisterSounds();
}
