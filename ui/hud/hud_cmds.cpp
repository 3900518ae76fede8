// HUD_ cvars and console commands (ignore list, favourites, renderer forwards) and the hooks
// through which the message parser hands the HUD server data.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "ui/hud/hud_local.h"

// Keeps the HUD's per-client data and provides the console commands around it. Ignore flags and
// tag values sit in static arrays indexed by client slot, and their getters answer 0 or false for
// slots out of range. The favourites live in cvars alone, and the renderer commands forward to
// optional functions in the table from HUD_GetTalRefExports. HUD_Init registers cvars and
// commands, then clears the level state and the overlays.
static const int FAVOURITES = 20;
static const int NAME_PRINT_MAX = 64;  // 63 characters
static const int CLOUD_VALUES = 7;

static int ignored[HUD_MAX_CLIENTS];
static int tag_values[HUD_MAX_CLIENTS];
static int countdown;

int HUD_Countdown(void) { return countdown; }
void HUD_SetCountdown(int value) { countdown = value; }

int HUD_ClientTag(int client) { return client >= 0 && client < HUD_MAX_CLIENTS ? tag_values[client] : 0; }

void HUD_SetClientTeamRange(int first, int last, int value)
{
    // Both ends are included and clipped to the array: -2 to 3 sets slots 0 to 3, and a first
    // above last sets nothing.
    for (int i = std::max(first, 0); i <= last && i < HUD_MAX_CLIENTS; i++)
        tag_values[i] = value;
}

bool HUD_Ignored(int slot) { return slot >= 0 && slot < HUD_MAX_CLIENTS && ignored[slot]; }

void HUD_DamageTexture(int value)
{
    TalRefExports *t = HUD_GetTalRefExports();
    // Both the table and the single function may be absent, in which case the value is dropped.
    if (t && t->TalDamageTexture)
        t->TalDamageTexture(value, 0);
}

void HUD_ResetLevelState(void)
{
    // The flags belong to slots and not to players, so one left standing could fall on whoever
    // takes the slot next.
    memset(ignored, 0, sizeof(ignored));
    memset(tag_values, 0, sizeof(tag_values));
    countdown = 0;
    HUD_ClearLayout();
}

// ---------------------------------------------------------------- ignore list

static bool SlotActive(int slot) { return CL_GetConfigString(CS_HUD_PLAYERS + slot)[0] != 0; }

// The slot an argument names, -1 when none (after printing why, where there is a reason).
static int IgnoreSlot(const char *arg)
{
    // A leading digit selects the number form, so a player whose name starts with a digit can be
    // named only by slot. atoi stops at the first other character: "3abc" means slot 3.
    if (arg[0] >= '0' && arg[0] <= '9') {
        int slot = atoi(arg);
        if (slot < 0 || slot >= HUD_MAX_CLIENTS) {
            Com_Printf("Bad client slot: %i\n", slot);
            return -1;
        }
        if (!SlotActive(slot)) {
            Com_Printf("Client %i is not active\n", slot);
            return -1;
        }
        return slot;
    }
    for (int i = 0; i < HUD_MAX_CLIENTS; i++) {
        char name[CL_CONFIGSTRING_LEN];
        HUD_GetClientName(i, 0, name, sizeof(name));
        // Empty names are passed over, so an empty argument matches no vacant slot. Case is
        // ignored, and the lowest slot wins when two players share a name.
        if (name[0] && strcasecmp(name, arg) == 0)
            return i;
    }
    return -1;
}

static void HUD_IgnoreCommand(int flag)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("ignore <client name> or <client id number>\n");
        return;
    }
    int slot = IgnoreSlot(Cmd_Argv(1));
    // A name that matches nobody ends here without a message, since IgnoreSlot prints only for bad
    // or inactive numbers.
    if (slot < 0)
        return;
    ignored[slot] = flag;
    char name[CL_CONFIGSTRING_LEN];
    // The name is looked up again because the argument may have been a slot number or differ in
    // case.
    HUD_GetClientName(slot, 0, name, sizeof(name));
    if (flag)
        Com_Printf("Client %i named %s is now ignored\n", slot, name);
    else
        Com_Printf("Client %i named %s is now free to message you\n", slot, name);
}

static void HUD_Ignore_f(void) { HUD_IgnoreCommand(1); }
static void HUD_Unignore_f(void) { HUD_IgnoreCommand(0); }

static void HUD_ListIgnore_f(void)
{
    bool printed = false;
    // Listing also drops the flags of empty slots. HUD_Ignored does not test whether a slot is
    // active, so until then it still answers true for them.
    for (int i = 0; i < HUD_MAX_CLIENTS; i++) {
        if (!ignored[i])
            continue;
        if (!SlotActive(i)) {  // the player left: the flag goes with him
            ignored[i] = 0;
            continue;
        }
        char name[NAME_PRINT_MAX];
        HUD_GetClientName(i, 0, name, sizeof(name));
        Com_Printf("Client id %i named %s is ignored.\n", i, name);
        printed = true;
    }
    if (!printed)
        Com_Printf("No one is Ignored\n");
}

// ---------------------------------------------------------------- favourites

static const char *FaveName(int i)
{
    // The buffer is shared, so a result lasts only until the next call; 3 gives "adr3".
    static char name[16];
    snprintf(name, sizeof(name), "adr%d", i);
    return name;
}

static void HUD_AddFave_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: addfave <ip>\n");
        return;
    }
    const char *address = Cmd_Argv(1);
    int free_slot = -1;
    // The whole list is searched before anything is stored, because the same address may sit
    // behind the first gap. That first gap is remembered for the new entry.
    for (int i = 0; i < FAVOURITES; i++) {
        const char *value = Cvar_VariableString(FaveName(i));
        if (strcasecmp(value, address) == 0) {
            Com_Printf("Favourite already in list.\n");
            return;
        }
        if (!value[0] && free_slot < 0)
            free_slot = i;
    }
    if (free_slot < 0) {
        Com_Printf("No free slots to add favourite %s.\n", address);
        return;
    }
    Cvar_Set(FaveName(free_slot), address);
    Com_Printf("Server at %s has been added to list.\n", address);
}

static void HUD_RemFave_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: remfave <ip>\n");
        return;
    }
    const char *address = Cmd_Argv(1);
    for (int i = 0; i < FAVOURITES; i++) {
        if (strcasecmp(Cvar_VariableString(FaveName(i)), address) == 0) {
            // The slot is emptied in place and the others do not move up; addfave fills such gaps
            // again, lowest first.
            Cvar_Set(FaveName(i), "");
            Com_Printf("Favourite %s removed from list.\n", address);
            return;
        }
    }
    Com_Printf("Could not find %s to remove.\n", address);
}

// ---------------------------------------------------------------- renderer forwards

static void HUD_Terrain_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: terrain <terrainFileName>\n");
        return;
    }
    // Fetched at each use, because the table changes with the renderer and is null when none is
    // loaded.
    TalRefExports *t = HUD_GetTalRefExports();
    if (t && t->TalLoadTerrain)
        t->TalLoadTerrain(Cmd_Argv(1));
}

static void HUD_Cloud_f(void)
{
    // The count includes the command's own name, so 3 means that at least type and density were
    // given.
    if (Cmd_Argc() < 3) {  // a type alone is not a cloud setting
        Com_Printf("Usage: cloud <type> <density> <angle> <speed> <r> <g> <b>\n");
        return;
    }
    float v[CLOUD_VALUES];
    // Argument 0 is the command, hence i + 1. Text without a number reads as 0, so "cloud 1 0.5"
    // sends 1, 0.5 and five zeros.
    for (int i = 0; i < CLOUD_VALUES; i++)
        v[i] = (float)atof(Cmd_Argv(i + 1));  // a missing argument reads as ""
    TalRefExports *t = HUD_GetTalRefExports();
    if (t && t->TalSetClouds)
        t->TalSetClouds(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

static void HUD_Touch_f(void)
{
    TalRefExports *t = HUD_GetTalRefExports();
    if (t && t->TalToggleTouch)
        t->TalToggleTouch();
}

// ---------------------------------------------------------------- start-up

void HUD_Init(void)
{
    Cvar_GetInternal("scr_interface", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("shownames", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("spectator", "0", CVAR_USERINFO);
    Cvar_GetInternal("cl_subtitles", "1", CVAR_ARCHIVE);
    // Creates adr0 to adr19 as empty archived cvars; an empty value is what addfave takes for a
    // free slot.
    for (int i = 0; i < FAVOURITES; i++)
        Cvar_GetInternal(FaveName(i), "", CVAR_ARCHIVE);
    Cmd_AddCommand("ignore", HUD_Ignore_f);
    Cmd_AddCommand("unignore", HUD_Unignore_f);
    Cmd_AddCommand("listignore", HUD_ListIgnore_f);
    Cmd_AddCommand("addfave", HUD_AddFave_f);
    Cmd_AddCommand("remfave", HUD_RemFave_f);
    Cmd_AddCommand("terrain", HUD_Terrain_f);
    Cmd_AddCommand("cloud", HUD_Cloud_f);
    Cmd_AddCommand("cl_touch", HUD_Touch_f);
    // The arrays start out as zeros anyway, but this also clears the layout and covers a repeated
    // start.
    HUD_ResetLevelState();
    HUD_ClearOverlays();
}
