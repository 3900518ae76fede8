// The effects console commands: editing an effect file live, starting an effect or a decal by
// hand, and the pool report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_tools.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"

// Lets a person at the console edit, save, start and inspect effects. fx_load fills the one shared
// edit record and sets its loaded flag, and fx_save writes that record out, so a successful load
// has to come first. The play and decal commands place their result from the current view in
// cl.refdef. Loading and playing also record whether the server's text or the player named the
// effect.
static const int FX_SAVE_CAPACITY = 16384;
static const int FX_SAVE_PATH = 256;
static const float FX_PLAY_DISTANCE = 150.0f;
static const float FX_DECAL_REACH = 2048.0f;
static const float FX_DECAL_SIZE = 16.0f;
static const float FX_DECAL_ALPHA = 250.0f;

// A file name fx_save may write: one plain name, no way out of its folder (the name and the
// folder can come from configuration or stuffed text).
static bool SaveNameSafe(const char *name)
{
    return name[0] && !strstr(name, "..") && !strchr(name, '/') && !strchr(name, '\\') && !strchr(name, ':');
}

static void FX_Load_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: fx_load <EffectFileName>\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    FxEffectDef *def = FX_EditRecord();
    // The flag follows the result of this load, so a failed load also clears an earlier success
    // and fx_save then refuses to write the record.
    FX_SetEditLoaded(FX_LoadEffect(def, name) != 0);
    FX_SetEditNamer(Cmd_ServerTextRunning() ? FX_NAMER_CONNECTION : FX_NAMER_PLAYER);
    if (FX_EditLoaded())
        Com_Printf("loaded effects/%s.eft (%d primitives)\n", name, def->image.count);
}

static void FX_Save_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: fx_save <EffectFileName>\n");
        return;
    }
    if (!FX_EditLoaded()) {
        Com_Printf("fx_save: no effect is being edited\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (!SaveNameSafe(name)) {
        Com_Printf("fx_save: refused file name \"%s\": give a plain name without a folder\n", name);
        return;
    }
    // Static keeps the 16 KB off the stack. The contents are rewritten by each save.
    static uint8_t buffer[FX_SAVE_CAPACITY];
    int size = FX_WriteEffectFile(&FX_EditRecord()->image, buffer, sizeof(buffer));
    if (size < 0) {
        Com_Printf("fx_save: effect too large\n");
        return;
    }
    // An empty folder is the user directory, where the engine writes.
    const char *folder = fx_cvars.editdir->string[0] ? fx_cvars.editdir->string : FS_Userdir();
    char path[FX_SAVE_PATH];
    int length = snprintf(path, sizeof(path), "%s/base/effects/%s.eft", folder, name);
    // snprintf returns the length the full path would need, so 256 or more means it was cut.
    // Writing is refused then, since a cut path would name a different file.
    if (length < 0 || length >= (int)sizeof(path)) {
        Com_Printf("fx_save: could not write %s\n", path);
        return;
    }
    FS_CreatePath(path);
    FILE *f = Sys_FOpen(path, "wb");
    bool written = f && fwrite(buffer, 1, (size_t)size, f) == (size_t)size;
    // Buffered data may reach the disk only at fclose, so a failure there counts as a failed write
    // even when fwrite took every byte.
    if (f && fclose(f) != 0)
        written = false;
    if (written)
        Com_Printf("wrote %s (%d bytes)\n", path, size);
    else
        Com_Printf("fx_save: could not write %s\n", path);
}

static void FX_Play_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: dv_fxplay <effect> [distance] [up]\n");
        return;
    }
    float distance = Cmd_Argc() > 2 ? (float)atof(Cmd_Argv(2)) : FX_PLAY_DISTANCE;
    float up = Cmd_Argc() > 3 ? (float)atof(Cmd_Argv(3)) : 0;
    vec3_t forward, back;
    AngleVectors(cl.refdef.view_angles, forward, nullptr, nullptr);
    FxStartParams params;
    FX_InitStartParams(&params);
    // From an eye at (0, 0, 50) looking along (1, 0, 0), distance 150 and up 10 give the origin
    // (150, 0, 60). The axes are built from the reversed view direction, so the effect faces the
    // viewer.
    VectorMA(cl.refdef.view_origin, distance, forward, params.origin);
    params.origin[2] += up;
    VectorScale(forward, -1, back);
    FX_DirToAxes(back, params.forward, params.right, params.up);
    params.sourceMode = 0;
    // Text run on the server's behalf marks the effect as the connection's, since what a
    // connection's names made is freed when it ends.
    FxNamer namer = Cmd_ServerTextRunning() ? FX_NAMER_CONNECTION : FX_NAMER_PLAYER;
    if (FX_StartEffect(FX_FindEffectFor(Cmd_Argv(1), namer), &params, 2) < 0)
        Com_Printf("dv_fxplay: %s did not start\n", Cmd_Argv(1));
}

static void FX_Decal_f(void)
{
    int argc = Cmd_Argc();
    if (argc < 2) {
        Com_Printf("Usage: dv_decal <sprite> [size] [alpha] [r g b]\n");
        return;
    }
    vec3_t forward, end;
    AngleVectors(cl.refdef.view_angles, forward, nullptr, nullptr);
    VectorMA(cl.refdef.view_origin, FX_DECAL_REACH, forward, end);
    Trace tr = FX_TraceWorld(cl.refdef.view_origin, nullptr, nullptr, end, 0, nullptr);
    // A fraction of 1 means the trace ran its full 2048 units without a hit. Written as a negated
    // test, it also rejects a NaN.
    if (!(tr.fraction < 1)) {
        Com_Printf("dv_decal: no wall in view\n");
        return;
    }
    FxImpact place{};
    VectorCopy(tr.endpos, place.origin);
    VectorCopy(tr.plane.normal, place.normal);
    place.entity = -1;
    place.material = FX_SurfaceMaterial(tr);
    // Keeps the low 24 bits of the flags, so 0x05000012 becomes 0x12. A hit without a surface
    // gives 0.
    place.surfaceFlags = tr.surface ? (int)((uint32_t)tr.surface->flags & 0xFFFFFF) : 0;
    place.leaf = CM_PointLeaf(tr.endpos);
    place.decalSprite = -1;
    char sprite[FX_NAME_LEN];
    snprintf(sprite, sizeof(sprite), "textures/sprites/%s", Cmd_Argv(1));
    float size = argc > 2 ? (float)atof(Cmd_Argv(2)) : FX_DECAL_SIZE;
    float alpha = argc > 3 ? (float)atof(Cmd_Argv(3)) : FX_DECAL_ALPHA;
    int rgb[3] = {255, 255, 255};
    // Colour is taken only when all three values are present, as arguments 4 to 6; with one or two
    // of them the decal stays white.
    if (argc > 6)
        for (int i = 0; i < 3; i++)
            rgb[i] = atoi(Cmd_Argv(4 + i));
    FX_AddDecal(&place, sprite, rgb[0], rgb[1], rgb[2], alpha, size, -1, 0, 0, 0);
}

static void FX_Pool_f(void)
{
    int running = 0, own = 0;
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++) {
        if (!FX_PoolSlotActive(slot))
            continue;
        // Own slots are counted only among active ones, so own is at most running. Both are a
        // snapshot of this moment, while the counters printed beside them add up from the level
        // start.
        running++;
        if (FX_SlotOwn(slot))
            own++;
    }
    const FxPoolCounters &c = fx_poolCounters;
    Com_Printf("fxpool: running %d/%d (own %d); since level start: dropped world %d, dropped own %d, evicted %d, "
               "slot restarts skipped %d\n",
               running, FX_POOL_SLOTS, own, c.worldDropped, c.ownDropped, c.evicted, c.restartsSkipped);
}

void FX_AddCommands(void)
{
    Cmd_AddCommand("fx_save", FX_Save_f);
    Cmd_AddCommand("fx_load", FX_Load_f);
    Cmd_AddCommand("dv_fxselftest", FX_SelfTest_f);
    Cmd_AddCommand("dv_fxpool", FX_Pool_f);
    Cmd_AddCommand("dv_fxmeatdemo", FX_MeatDemo_f);
    Cmd_AddCommand("dv_fxplay", FX_Play_f);
    Cmd_AddCommand("dv_decal", FX_Decal_f);
}
