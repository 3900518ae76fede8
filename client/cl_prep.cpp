// Level preparation: hands the map and every model, picture, player skin and the sky the
// configstrings name to the renderer, keeping the screen alive between the steps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_parse.h"
#include "client/console.h"
#include "client/screen.h"
#include "client/view.h"
#include "client/effects/fx.h"
#include "client/platform/vid.h"
#include "core/collision/cmodel.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/load_timings.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "ui/hud.h"

// Turns the configstrings of a new level into renderer handles kept in cl. CL_PrepRefresh drives
// the work in a fixed order: the map opens the registration, then HUD pictures, models, images,
// player skins and the sky follow, and R_EndRegistration closes it. RegisterModels and SetSky read
// the same cl.configstrings table, so it must be filled first. The refresh_prepped flag set at the
// end tells the Tal configstring parser to register later model changes at once.
static const int CS_SKY = 2;
static const int CS_SKYAXIS = 3;
static const int CS_SKYROTATE = 4;
static const int CS_IMAGES = 544;  // + image number
static const int CS_TAL_TERRAIN = 14;
static const int MAP_NAME_MAX = 64;

// Entry 0 is "weapon.md2"; model names that start with '#' fill the rest, stored without the '#'.
char cl_weaponmodels[CL_MAX_WEAPONMODELS][SCR_NAME_LEN];
int cl_num_weaponmodels;

// "maps/<name>.bsp" gives <name>; a name too short for both cuts loses only what it has.
static void MapName(const char *configstring, char *out, int size)
{
    int length = (int)strlen(configstring);
    // "maps/base1.bsp" has 14 characters, so first is 5 and last is 10, and the five bytes "base1"
    // are copied.
    int first = length >= 5 ? 5 : 0;
    int last = length - first >= 4 ? length - 4 : length;
    int n = last - first;
    if (n > size - 1)
        n = size - 1;
    memcpy(out, configstring + first, (size_t)(n > 0 ? n : 0));
    out[n > 0 ? n : 0] = 0;
}

static void RegisterModels(void)
{
    for (int i = 1; i < CL_MAX_MODELS; i++) {
        const char *name = cl.configstrings[CS_MODELS + i];
        // The slots count as one unbroken run: the first empty name ends the loop even when later
        // slots are filled.
        if (!name[0])
            break;
        if (name[0] == '#') {
            // When the weapon list is full the name is dropped; either way slot i gets no model
            // handle here.
            if (cl_num_weaponmodels < CL_MAX_WEAPONMODELS)
                Com_strlcpy(cl_weaponmodels[cl_num_weaponmodels++], name + 1, SCR_NAME_LEN);
            continue;
        }
        // A '*' name is a part of the loaded map, so it gets a collision model as well; other
        // names clear theirs to null.
        cl.model_draw[i] = R_RegisterModel(name);
        cl.model_clip[i] = name[0] == '*' ? CM_InlineModel(name) : nullptr;
    }
}

static void SetSky(void)
{
    float rotate = (float)atof(cl.configstrings[CS_SKYROTATE]);
    float axis[3] = {0, 0, 0};
    int read = sscanf(cl.configstrings[CS_SKYAXIS], "%f %f %f", &axis[0], &axis[1], &axis[2]);
    (void)read;  // a short axis keeps 0 for what it lacks
    R_SetSky(cl.configstrings[CS_SKY], rotate, axis);
}

void CL_PrepRefresh(void)
{
    // Without a map name in the first model slot nothing is registered and refresh_prepped is left
    // as it was.
    if (!cl.configstrings[CS_MODELS + 1][0])
        return;
    bool tal = CL_TalProtocol();
    int start = Sys_TimeMillis();
    if (!com_loadTimings.start && !Com_ServerState()) {  // a remote server's level (or a demo's)
        com_loadTimings = LoadTimings{};
        // A start of 0 means that no timing is running, so a clock reading of 0 is stored as 1.
        com_loadTimings.start = std::max(1, start);
        com_loadTimings.remote = 1;
    }
    char map[MAP_NAME_MAX];
    MapName(cl.configstrings[CS_MODELS + 1], map, sizeof(map));
    Com_Printf("Map: %s\r", map);
    if (tal)
        SCR_SetLoadingProgress(0.7f);
    else
        SCR_UpdateScreen();
    R_BeginRegistration(map);
    CM_ReleaseMapFile();  // the renderer had its chance at the file the collision model read

    Com_Printf("pics\r");
    if (tal) {
        SCR_SetLoadingProgress(0.75f);
        HUD_Precache();
    } else {
        SCR_UpdateScreen();
        SCR_RegisterHudPics();
    }
    CL_RegisterTEntModels();
    // The list goes back to its one default entry before RegisterModels appends to it; otherwise
    // names from the last level would pile up.
    cl_num_weaponmodels = 1;
    Com_strlcpy(cl_weaponmodels[0], "weapon.md2", SCR_NAME_LEN);

    Com_Printf("models\r");
    SCR_UpdateScreen();
    RegisterModels();

    Com_Printf("images\r");
    SCR_UpdateScreen();
    for (int i = 1; i < CL_MAX_IMAGES; i++) {
        const char *name = cl.configstrings[CS_IMAGES + i];
        if (!name[0])
            break;
        cl.image_precache[i] = Draw_FindPic(name);
    }

    Com_Printf("clients\r");
    SCR_UpdateScreen();
    for (int i = 0; i < CL_MAX_CLIENTS; i++)
        if (cl.configstrings[CS_PLAYERSKINS + i][0])
            CL_ParseClientinfo(i);
    CL_LoadClientinfo(&cl.baseclientinfo, "unnamed\\male/grunt");

    Com_Printf("sky\r");
    SCR_UpdateScreen();
    SetSky();
    if (tal) {
        TalRefExports *ext = HUD_GetTalRefExports();
        if (ext && ext->TalLoadTerrain) {
            char terrain[MAP_NAME_MAX];
            Com_strlcpy(terrain, CL_GetConfigString(CS_TAL_TERRAIN), sizeof(terrain));
            ext->TalLoadTerrain(terrain);
        }
    }
    Com_Printf("                                     \r");
    if (tal)
        SCR_SetLoadingProgress(0.95f);
    R_EndRegistration();
    if (tal)
        SCR_SetLoadingProgress(1);
    Con_ClearNotify();
    SCR_UpdateScreen();
    cl.refresh_prepped = 1;
    cl.force_refdef = 1;
    com_loadTimings.client += Sys_TimeMillis() - start;
}
