// The client's glue to the marrow model system: the client system and the model clock.
#include "client/cl_marrow.h"

#include <cmath>

#include "client/client.h"
#include "client/platform/vid.h"
#include "core/common.h"
#include "core/cvar.h"
#include "marrow/host.h"
#include "marrow/marrow_api.h"

static const float CLOCK_RESYNC = 0.5f;   // seconds off the server before jumping to it
static const float CLOCK_SMOOTH = 0.05f;  // share of the server time taken per frame

static const int TEXTURE_LIMIT_DEFAULT = 256;  // without mrl_dv_maxtexsize

static RefOptionalExport get_tal_exports = {"DV_GetTalRefExports", 0, nullptr};

static struct {
    int attached;
    TalRefExports *talExports;
    bool clockSet;
    float clock;
    float previousClock;
    int frameNumber;
    float gameTime;
} glue;

// The model system reaches the engine through its host record; the client installs it
// before the client system is first used.
static IMarrowSystem *ClientSystem(void)
{
    if (!marrow::HostInstalled())
        marrow::SetHost(&marrow::EngineHostServices());
    return Marrow_GetSystem(1);
}

void CL_MarrowInit(void)
{
    Cvar_GetInternal("dv_clmarrow", "1", 0);
    Cvar_GetInternal("dv_entdump", "0", 0);
    Cvar_GetInternal("mrl_specular", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("mrl_light_method", "3", CVAR_ARCHIVE);
    Cvar_GetInternal("mrl_no_texture_stack", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("freezeworld", "0", 0);
    Cvar_GetInternal("mrl_dv_maxtexsize", "2048", CVAR_ARCHIVE);
    ClientSystem();
}

void CL_MarrowResetClock(void)
{
    if (IMarrowSystem *sys = ClientSystem())
        sys->Reset();
    glue.clockSet = false;
    glue.clock = glue.previousClock = 0;
    glue.frameNumber = 0;
    glue.gameTime = 0;
}

void CL_MarrowSetClock(int frame, float gametime)
{
    glue.frameNumber = frame;
    glue.gameTime = gametime;
    if (!glue.clockSet) {
        glue.clockSet = true;
        glue.clock = gametime;
    } else if (fabsf(glue.clock - gametime) > CLOCK_RESYNC) {
        glue.clock = gametime;
    } else {
        glue.clock = (1 - CLOCK_SMOOTH) * glue.clock + CLOCK_SMOOTH * gametime;
    }
}

void CL_MarrowAdvanceClock(float seconds)
{
    glue.previousClock = glue.clock;
    Cvar *freeze = Cvar_FindVar("freezeworld");
    if (glue.clockSet && seconds > 0 && Cvar_VariableValue("paused") == 0 && (!freeze || freeze->value == 0) &&
        cls.state == ca_active)
        glue.clock += seconds;
}

float CL_MarrowTime(void)
{
    return glue.clockSet ? glue.clock : cl.time * 0.001f;
}

void CL_MarrowAttachRenderer(void)
{
    glue.talExports = nullptr;
    glue.attached = 0;
    auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&get_tal_exports));
    if (!get)
        return;
    TalRefExports *tal = get();
    if (!tal || !tal->TalAttachModelSystem)
        return;
    Cvar *limit = Cvar_FindVar("mrl_dv_maxtexsize");
    Marrow_SetTextureLimit(limit ? (int)limit->value : TEXTURE_LIMIT_DEFAULT);
    if (tal->TalAttachModelSystem(0, 0, ClientSystem()) != -1) {
        glue.talExports = tal;
        glue.attached = 1;
        return;
    }
    Com_Printf("Marrow: the renderer refused the client system\n");
}

void CL_MarrowDetachRenderer(void)
{
    if (glue.attached && glue.talExports && glue.talExports->TalAttachModelSystem)
        glue.talExports->TalAttachModelSystem(0, 0, nullptr);
    glue.attached = 0;
    glue.talExports = nullptr;
}

void CL_MarrowForgetRenderer(void)
{
    glue.attached = 0;
    glue.talExports = nullptr;
}
