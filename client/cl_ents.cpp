// Scene entities: the frame's time and interpolation fraction, the protocol-34 view and view
// weapon, the view weapon of a game without one in the model system, and the protocol-34 packet
// entities with their shells, trails and lights.
#include <cmath>
#include <cstring>

#include "client/cl_marrow.h"
#include "client/cl_parse.h"
#include "client/effects/fx.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"

// Settles the client's clock for a frame and hands the renderer its view, entities and lights.
// CL_AddEntities is the way in: it clamps cl.time to the newest server frame and derives
// cl.lerpfrac, which the code below uses to blend the previous state into the current one. On the
// protocol-34 path the view comes next, then the view weapon placed from it, then the packet
// entities. The other path leaves these to the model system and adds a plain view weapon after it.
// An entity's lerp_origin carries its drawn position to the next frame, where its trail starts.
static const int SERVER_FRAME_MS = 100;
// Compared on each axis alone, so the limit is 256 world units along x, y or z.
static const int TELEPORT_DISTANCE = 2048;  // 1/8 units: further moves are not interpolated
static const int RF_VIEWERMODEL = 0x2;
static const int RF_WEAPONMODEL_BITS = 0x15;
static const int RF_TRANSLUCENT = 0x20;
static const int RF_FRAMELERP = 0x40;
static const int RF_BEAM = 0x80;
static const int RF_SHELL_RED = 0x400, RF_SHELL_GREEN = 0x800, RF_SHELL_BLUE = 0x1000;
static const int RF_SHELL_DOUBLE = 0x10000, RF_SHELL_HALF_DAM = 0x20000;
static const int RF_USE_DISGUISE = 0x40000;
static const int PLAYER_MODEL_INDEX = 255;
// Where a plain view weapon's muzzle (its model's origin) sits from the eye: ahead, right, up.
static const float VIEW_GUN_FORWARD = 20, VIEW_GUN_RIGHT = 6, VIEW_GUN_UP = -6;

// Written by AddPlainViewGun and read by CL_PlainViewGunMuzzle; muzzle holds a meaningful point
// only while shown is true.
static struct {
    bool shown;
    vec3_t muzzle;
} view_gun;

// The six intensities of effect 0x80's light, by the state's frame number.
static const float flag_light_ramp[] = {300, 400, 600, 300, 150, 75};
// Counted from the table itself, so the bounds check in AddTrailAndLight follows when entries are
// added.
static const int FLAG_LIGHT_RAMP = (int)(sizeof(flag_light_ramp) / sizeof(flag_light_ramp[0]));

struct Disguise {
    const char *prefix;
    const char *skin;
    const char *model;
};
// Matched by prefix in ApplyDisguise, first hit wins; a new entry whose prefix begins with an
// earlier one would not be reached.
static const Disguise disguises[] = {
    {"players/male", "players/male/disguise.pcx", "players/male/tris.md2"},
    {"players/female", "players/female/disguise.pcx", "players/female/tris.md2"},
    {"players/cyborg", "players/cyborg/disguise.pcx", "players/cyborg/tris.md2"},
};

// ---------------------------------------------------------------- protocol-34 view

// The previous frame when it is exactly one server frame older, else the current one.
static ClientFrame *OldFrame(void)
{
    int32_t previous = (int32_t)((uint32_t)cl.frame.serverframe - 1u);  // wraps, as the frame number may
    // The frames sit in a ring, so this slot may still hold a much older frame; the number stored
    // in it is compared before it is used. Falling back to cl.frame makes old and new the same
    // state, and each blend between them then yields the current value.
    ClientFrame *old = &cl.frames[previous & CL_UPDATE_MASK];
    if (old->serverframe != previous || !old->valid)
        old = &cl.frame;
    return old;
}

// Needs the view origin and angles of this frame already in cl.refdef, since the weapon is placed
// relative to them; CL_AddViewWeapon therefore calls it last.
static void AddViewGun(const PlayerState34 *ps, const PlayerState34 *ops)
{
    float gun = Cvar_VariableValue("cl_gun");
    // With cl_gun at 1 the weapon disappears once the field of view passes 90 degrees; 2 or more
    // keeps it, and 0 hides it at any angle.
    if (!gun || (ps->fov > 90 && gun < 2))
        return;
    SceneEntity ent = {};
    ent.model = V_GunModelOverride();
    // The unsigned comparison rejects negative indexes along with those past the table's end.
    if (!ent.model && (unsigned)ps->gunindex < (unsigned)CL_MAX_MODELS)
        ent.model = cl.model_draw[ps->gunindex];
    if (!ent.model)
        return;
    for (int i = 0; i < 3; i++) {
        ent.origin[i] = cl.refdef.view_origin[i] + ops->gunoffset[i] + cl.lerpfrac * (ps->gunoffset[i] - ops->gunoffset[i]);
        ent.angles[i] = cl.refdef.view_angles[i] + LerpAngle(ops->gunangles[i], ps->gunangles[i], cl.lerpfrac);
    }
    // An override frame other than 0 is used as both old and new frame, which holds the model
    // still whatever the blend fraction is.
    if (int frame = V_GunFrameOverride()) {
        ent.frame = ent.old_frame = frame;
    } else {
        ent.frame = ps->gunframe;
        // Frame 0 starts an animation, so it is blended with itself; otherwise the model would
        // morph out of the last frame of whatever was shown before.
        ent.old_frame = ps->gunframe ? ops->gunframe : 0;
    }
    ent.render_flags = RF_WEAPONMODEL_BITS;
    // The weight of the old frame: at a lerpfrac of 0.25 the old frame counts for 0.75.
    ent.back_lerp = 1 - cl.lerpfrac;
    VectorCopy(ent.origin, ent.old_origin);
    V_AddEntity(&ent);
}

// Fills cl.refdef with the eye position, angles, field of view and screen blend. The position
// comes either from prediction or from blending two server frames, while the angles are chosen
// separately by movement type.
void CL_AddViewWeapon(void)
{
    const PlayerState34 *ps = &cl.frame.playerstate;
    const PlayerState34 *ops = &OldFrame()->playerstate;
    // A jump this long is a teleport. Replacing the whole old state, not just its origin, also
    // stops the angles, offsets and field of view from sweeping across it.
    for (int i = 0; i < 3; i++)
        if (abs(ops->pmove.origin[i] - ps->pmove.origin[i]) > TELEPORT_DISTANCE)
            ops = ps;
    // Paused, the blend is taken as complete, so the view rests on the current server state and
    // the prediction error term below drops to zero.
    float lerp = Cvar_VariableValue("paused") ? 1 : cl.lerpfrac;
    float *org = cl.refdef.view_origin, *ang = cl.refdef.view_angles;

    // Bit 0x40 of pm_flags forces the interpolated path even while cl_predict is on.
    if (Cvar_VariableValue("cl_predict") && !(ps->pmove.pm_flags & 0x40)) {
        // The prediction error is subtracted in full at lerp 0 and not at all at lerp 1, which
        // spreads a correction over the server frame instead of snapping the view.
        for (int i = 0; i < 3; i++)
            org[i] = cl.predicted_origin[i] + ops->viewoffset[i] +
                     cl.lerpfrac * (ps->viewoffset[i] - ops->viewoffset[i]) - (1 - lerp) * cl.prediction_error[i];
        // Smooths a predicted step over 100 ms: 25 ms after a step of 16 units the eye is still 16
        // * 75 * 0.01 = 12 units low. The unsigned difference turns a step time later than
        // cls.realtime into a huge value, which skips the smoothing.
        unsigned delta = (unsigned)(cls.realtime - cl.predicted_step_time);
        if (delta < 100)
            org[2] -= cl.predicted_step * (100 - delta) * 0.01f;
    } else {
        for (int i = 0; i < 3; i++) {
            double o = ops->pmove.origin[i] * 0.125 + ops->viewoffset[i];
            double p = ps->pmove.origin[i] * 0.125 + ps->viewoffset[i];
            org[i] = (float)(o + lerp * (p - o));
        }
    }

    for (int i = 0; i < 3; i++) {
        // Movement types 0 and 1 take the locally predicted angles, so turning does not wait for
        // the server; higher types follow the server's view angles.
        ang[i] = ps->pmove.pm_type < 2 ? cl.predicted_angles[i] : LerpAngle(ops->viewangles[i], ps->viewangles[i], lerp);
        if (Cvar_VariableValue("cl_kickangles"))
            ang[i] += LerpAngle(ops->kick_angles[i], ps->kick_angles[i], lerp);
    }
    // Comes after the kick angles are added, so the axes match the view that is actually drawn.
    AngleVectors(ang, cl.v_forward, cl.v_right, cl.v_up);

    float fov = ops->fov + (ps->fov - ops->fov) * lerp;
    if (Cvar_VariableValue("horplus") && cl.refdef.width > 0 && cl.refdef.height > 0) {
        // Treats fov as the horizontal angle of a 4:3 screen and widens it for the real shape. At
        // 16:9 a fov of 90 gives tan(45°) * 1.778 * 0.75 = 1.333, or about 106 degrees; at 4:3 the
        // factor is 1 and nothing changes.
        double half = tan(fov / 360.0 * M_PI);
        fov = (float)(2 * atan(half * ((double)cl.refdef.width / cl.refdef.height) * 0.75) * 180.0 / M_PI);
    }
    cl.refdef.fov_x = fov;
    // The blend colour is taken from the current frame without interpolation.
    for (int i = 0; i < 4; i++)
        cl.refdef.blend[i] = ps->blend[i];

    AddViewGun(ps, ops);
}

// ---------------------------------------------------------------- plain view weapon

// A game whose view weapon is no model-system instance still names the held weapon (the player
// state's weapon number): that weapon's plain view model, where the game folder has one, is
// drawn at the view in front of the world, its origin the muzzle.
static void AddPlainViewGun(void)
{
    // Cleared before the early returns, so a frame that draws no weapon also reports no muzzle.
    view_gun.shown = false;
    const ClientPlayerState *ps = CL_CurrentPlayerState();
    int weapon = ps ? ps->stateByteB : 0;
    if (weapon < 1 || CL_MarrowViewWeaponShown() || !CL_ViewWeaponAllowed())
        return;
    char name[MAX_QPATH];
    // Weapon 7 looks for models/weapons/view7.dvm; a null model ends the function with shown still
    // false.
    Com_sprintf(name, sizeof(name), "models/weapons/view%d.dvm", weapon);
    SceneEntity ent = {};
    ent.model = R_RegisterModel(name);
    if (!ent.model)
        return;
    vec3_t forward, right, up;
    AngleVectors(cl.refdef.view_angles, forward, right, up);
    for (int i = 0; i < 3; i++)
        ent.origin[i] = cl.refdef.view_origin[i] + forward[i] * VIEW_GUN_FORWARD + right[i] * VIEW_GUN_RIGHT +
                        up[i] * VIEW_GUN_UP;
    // As the view turns: pitch and roll go to the renderer negated, as for the model system's weapon.
    ent.angles[0] = -cl.refdef.view_angles[0];
    ent.angles[1] = cl.refdef.view_angles[1];
    ent.angles[2] = -cl.refdef.view_angles[2];
    // Equal origins leave no movement to interpolate between the two.
    VectorCopy(ent.origin, ent.old_origin);
    ent.alpha = 1;
    ent.render_flags = RF_WEAPONMODEL_BITS;
    V_AddEntity(&ent);
    view_gun.shown = true;
    VectorCopy(ent.origin, view_gun.muzzle);
}

// On false, out is left untouched, so the caller has to test the result before using the point.
bool CL_PlainViewGunMuzzle(vec3_t out)
{
    if (!view_gun.shown)
        return false;
    VectorCopy(view_gun.muzzle, out);
    return true;
}

// ---------------------------------------------------------------- protocol-34 entities

static void *ModelDraw(int index)
{
    // Out-of-range indexes, negative ones included, give a null model instead of a read outside
    // the table.
    return (unsigned)index < (unsigned)CL_MAX_MODELS ? cl.model_draw[index] : nullptr;
}

// The path of the skin a client info holds; its icon was named after the same model folder.
static const char *SkinPath(const ClientInfo *ci)
{
    // A leading slash is dropped because the disguise prefixes are written without one.
    return ci->iconname[0] == '/' ? ci->iconname + 1 : ci->iconname;
}

// Swaps skin and model together, since a skin is laid out for its own model. A path that matches
// no prefix leaves the entity as it was.
static void ApplyDisguise(SceneEntity *ent, const ClientInfo *ci)
{
    const char *path = SkinPath(ci);
    for (const Disguise &d : disguises) {
        if (!Com_strnicmp(path, d.prefix, (int)strlen(d.prefix))) {
            ent->skin = R_RegisterSkin(d.skin);
            ent->model = R_RegisterModel(d.model);
            return;
        }
    }
}

// Resolves shell bits that are set together, for the game "rogue" alone; with another game the
// bits go through unchanged.
static void ShellColours(int *renderfx)
{
    Cvar *game = Cvar_FindVar("game");
    if (!game)
        game = Cvar_GetInternal("game", "", 20);
    if (strcmp(game->string, "rogue"))
        return;
    int rf = *renderfx;
    if ((rf & RF_SHELL_HALF_DAM) && (rf & (RF_SHELL_RED | RF_SHELL_BLUE | RF_SHELL_DOUBLE)))
        rf &= ~RF_SHELL_HALF_DAM;
    // Double combined with another colour becomes a mix: red + double turns into red + blue, blue
    // + double into blue + green, and blue + green + double into green alone. Double by itself
    // stays.
    if (rf & RF_SHELL_DOUBLE) {
        if (rf & (RF_SHELL_RED | RF_SHELL_BLUE | RF_SHELL_GREEN))
            rf &= ~RF_SHELL_DOUBLE;
        if (rf & RF_SHELL_RED)
            rf |= RF_SHELL_BLUE;  // purple
        else if (rf & RF_SHELL_BLUE) {
            if (rf & RF_SHELL_GREEN)
                rf &= ~RF_SHELL_BLUE;
            else
                rf |= RF_SHELL_GREEN;  // cyan
        }
    }
    *renderfx = rf;
}

static void *WeaponModel(const ParseEntity *s)
{
    // Index 255 means the weapon is named by skinnum: the low byte is the client and the bits
    // above it the weapon slot, so 0x0305 is client 5, slot 3. Any other value is an ordinary
    // model index.
    if (s->modelindex2 != PLAYER_MODEL_INDEX)
        return ModelDraw(s->modelindex2);
    const ClientInfo *ci = &cl.clientinfo[s->skinnum & 0xff];
    int w = s->skinnum >> 8;  // from the network: anything outside the table is the default
    if (!Cvar_VariableValue("cl_vwep") || w < 0 || w >= CL_MAX_WEAPONMODELS)
        w = 0;
    void *model = ci->weaponmodel[w];
    // The search falls back from the client's chosen weapon to its slot 0, then to slot 0 of the
    // base client; the result can still be null.
    if (!model && w != 0)
        model = ci->weaponmodel[0];
    if (!model)
        model = cl.baseclientinfo.weaponmodel[0];
    return model;
}

// The first matching trail and light of the entity's effects.
static void AddTrailAndLight(ClientEntity *cent, SceneEntity *ent, const ParseEntity *s, int effects)
{
    const float *start = cent->lerp_origin;
    // Points into the entity rather than copying, so the raise by 32 in the 0x2000000 branch also
    // moves the light and the position AddPacketEntity stores afterwards.
    float *end = ent->origin;
    float intensity = 0, r = 0, g = 0, b = 0;
    // Only records the light; the single V_AddLight call at the end emits it, and an intensity
    // left at 0 means none.
    auto light = [&](float i, float cr, float cg, float cb) { intensity = i, r = cr, g = cg, b = cb; };
    bool spiral = (effects & 0x4000000) != 0;

    // One branch runs per entity, so order decides. Combinations must be tested before their
    // single bits: 0x8 with the spiral bit gives the green light, and placed after plain 0x8 that
    // branch could not be reached.
    if (effects & 0x10) {
        CL_FireTrail(start, end, cent);
        light(200, 1, Cvar_VariableValue("cl_brisk_lightstyle") ? 0.23f : 1, 0);
    } else if ((effects & 0x8) && spiral) {
        CL_SparkTrail2(start, end);
        light(200, 0, 1, 0);
    } else if (effects & 0x8) {
        CL_SparkTrail(start, end);
        light(200, 1, 1, 0);
    } else if ((effects & 0x40) && spiral) {
        light(200, 0, 1, 0);
    } else if (effects & 0x40) {
        light(200, 1, 1, 0);
    } else if (effects & (0x2 | 0x20)) {
        CL_SmokeTrail(start, end, cent, effects);
    } else if (effects & 0x4000) {
        CL_SwarmEffect(cent, end);
    } else if ((effects & 0x80) && (effects & 0x2000)) {
        CL_OrbitParticles(ent);
        light(200, 0, 1, 0);
    } else if (effects & 0x80) {
        // Frame 2 gives intensity 600; a frame outside the table leaves the intensity at 0 and so
        // adds no light.
        if (s->frame >= 0 && s->frame < FLAG_LIGHT_RAMP)  // the ramp has no other entries
            light(flag_light_ramp[s->frame], 0, 1, 0);
    } else if (effects & 0x2000000) {
        end[2] += 32;
        CL_UpwardSparks(ent);
        light((float)(Com_Rand15() % 100 + 100), 1, 0.8f, 0.1f);
    } else if (effects & 0x40000) {
        CL_ColourTrail(start, end, 242);
        light(225, 1, 0.1f, 0.1f);
    } else if (effects & 0x80000) {
        CL_ColourTrail(start, end, 115);
        light(225, 0.1f, 0.1f, 1);
    } else if (effects & 0x20000000) {
        CL_ColourTrail2(start, end, 220);
        light(225, 1, 1, 0);
    } else if ((effects & 0x80000000) && spiral) {
        // Swings between 50 and 1050, one full cycle taking about 3.1 seconds of cl.time.
        light((float)(50 + 500 * (sin(cl.time / 500.0) + 1)), -1, -1, -1);
    } else if (effects & 0x80000000) {
        CL_DarkBurst(start);
        light(155, -1, -1, -1);
    } else if (spiral) {
        CL_SpiralTrail(start, end, 0);
        light(200, -1, -1, -1);
    } else if (effects & 0x100000) {
        CL_SideTrail(start, end);
        light(100, 1, 0.5f, 0.5f);
    } else if (effects & 0x400000) {
        light(200, 0, 0, 1);
    } else if ((effects & 0x1000000) && (effects & 0x2000)) {
        CL_SparkTrail(start, end);
        light(130, 1, 0.5f, 0.5f);
    } else if (effects & 0x1000000) {
        light(130, 1, 0.5f, 0.5f);
    }
    if (intensity != 0)
        V_AddLight(end, intensity, r, g, b);
}

// The lights the player's own entity carries; the entity itself is not drawn.
static void AddOwnLights(const SceneEntity *ent, int effects)
{
    if (effects & 0x40000)
        V_AddLight(ent->origin, 225, 1, 0.1f, 0.1f);
    else if (effects & 0x80000)
        V_AddLight(ent->origin, 225, 0.1f, 0.1f, 1);
    else if (effects & 0x20000000)
        V_AddLight(ent->origin, 225, 1, 1, 0);
    else if (effects & 0x80000000)
        V_AddLight(ent->origin, 225, -1, -1, -1);
}

// Turns one parsed state into up to six scene entities: the body, its shell, three linked models
// and the armor effect. They share one SceneEntity that is adjusted between V_AddEntity calls, so
// the order of resets matters. The caller must have checked s->number.
static void AddPacketEntity(const ParseEntity *s, float autorotate, int autoanim)
{
    ClientEntity *cent = CL_GetClientEntity(s->number);
    int effects = s->effects, renderfx = s->renderfx;
    float lerp = cl.lerpfrac;
    SceneEntity ent = {};

    // The first matching bit picks the animation clock. At cl.time 1700 autoanim is 3, so 0x400
    // shows frame 1, 0x800 and 0x1000 show frame 3, and 0x2000 shows frame 17.
    if (effects & 0x400)
        ent.frame = autoanim & 1;
    else if (effects & 0x800)
        ent.frame = 2 + (autoanim & 1);
    else if (effects & 0x1000)
        ent.frame = autoanim;
    else if (effects & 0x2000)
        ent.frame = cl.time / 100;
    else
        ent.frame = s->frame;

    static const int shells[][2] = {{0x10000, RF_SHELL_RED}, {0x8000, RF_SHELL_BLUE},
                                    {0x8000000, RF_SHELL_DOUBLE}, {0x40000000, RF_SHELL_HALF_DAM}};
    // Rewrites each shell effect as a render flag plus the common bit 0x100, so the drawing code
    // below has just one shell bit to test. Several shells can be collected at once.
    for (const auto &shell : shells) {
        if (effects & shell[0]) {
            effects = (effects & ~shell[0]) | 0x100;
            renderfx |= shell[1];
        }
    }

    ent.old_frame = cent->prev.frame;
    ent.back_lerp = 1 - lerp;

    bool beam = (renderfx & RF_BEAM) != 0;
    // A beam is blended at both ends only from its second server frame after entry_frame on;
    // before that its current end points are used as they are. The unsigned subtraction keeps the
    // age right when the frame number wraps.
    if (beam && (int32_t)((uint32_t)cl.frame.serverframe - (uint32_t)cent->entry_frame) >= 2) {
        for (int i = 0; i < 3; i++) {
            ent.origin[i] = cent->prev.origin[i] + lerp * (s->origin[i] - cent->prev.origin[i]);
            ent.old_origin[i] = cent->prev.old_origin[i] + lerp * (s->old_origin[i] - cent->prev.old_origin[i]);
        }
    } else if (renderfx & (RF_FRAMELERP | RF_BEAM)) {
        // These entities blend their animation frames but not their position.
        VectorCopy(s->origin, ent.origin);
        VectorCopy(s->old_origin, ent.old_origin);
    } else {
        for (int i = 0; i < 3; i++)
            ent.origin[i] = ent.old_origin[i] = cent->prev.origin[i] + lerp * (s->origin[i] - cent->prev.origin[i]);
    }

    if (beam) {
        float alpha = Cvar_VariableValue("cl_laseralpha");
        ent.alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
        // skinnum packs four colour bytes and one is picked at random each time: 0x11223344 with a
        // shift of 16 gives 0x22.
        ent.skin_number = (s->skinnum >> ((Com_Rand15() % 4) * 8)) & 0xff;
        ent.model = nullptr;
    } else if (s->modelindex == PLAYER_MODEL_INDEX) {
        const ClientInfo *ci = &cl.clientinfo[s->skinnum & 0xff];
        ent.skin_number = 0;
        ent.skin = ci->skin;
        ent.model = ci->model;
        // Skin and model are replaced as a pair, since one from the client and one from the base
        // would not fit together. Moving ci as well makes ApplyDisguise work from the base path.
        if (!ent.skin || !ent.model) {
            ci = &cl.baseclientinfo;
            ent.skin = ci->skin;
            ent.model = ci->model;
        }
        if ((renderfx & RF_USE_DISGUISE) && ent.skin)
            ApplyDisguise(&ent, ci);
    } else {
        ent.skin_number = s->skinnum;
        ent.skin = nullptr;
        ent.model = ModelDraw(s->modelindex);
    }

    // Beams are excluded because their alpha has already come from cl_laseralpha.
    if ((renderfx & (RF_TRANSLUCENT | RF_BEAM)) == RF_TRANSLUCENT)
        ent.alpha = 0.7f;
    // With a shell the body is drawn without render flags; they are applied to the shell pass
    // instead.
    ent.render_flags = (effects & 0x100) ? 0 : renderfx;

    if (effects & 0x1) {
        ent.angles[0] = ent.angles[2] = 0;
        ent.angles[1] = autorotate;
    } else if (effects & 0x800000) {
        ent.angles[0] = 0;
        // Half a degree per millisecond of cl.time, a full turn in 720 ms, on top of the entity's
        // own yaw.
        ent.angles[1] = AngleQuantize((float)(cl.time / 2)) + s->angles[1];
        ent.angles[2] = 180;
        vec3_t forward, start;
        AngleVectors(ent.angles, forward, nullptr, nullptr);
        VectorMA(ent.origin, 64, forward, start);
        V_AddLight(start, 100, 1, 0, 0);
    } else {
        for (int i = 0; i < 3; i++)
            ent.angles[i] = LerpAngle(cent->prev.angles[i], s->angles[i], lerp);
    }

    // The local player's entity number is its player number plus one. Returning here skips its
    // model, linked models and trails as well as the lerp_origin update.
    if (s->number == cl.playernum + 1) {
        ent.render_flags |= RF_VIEWERMODEL;
        AddOwnLights(&ent, effects);
        return;
    }
    // An entity without a first model adds nothing at all, not even a trail or linked models.
    if (!s->modelindex)
        return;

    // Later tests override earlier ones: 0x80 with 0x1000000 ends at 0.6, and 0x10000000 has the
    // last word.
    if (effects & 0x80) {
        ent.alpha = 0.3f;
        ent.render_flags |= RF_TRANSLUCENT;
    }
    if (effects & 0x1000000) {
        ent.alpha = 0.6f;
        ent.render_flags |= RF_TRANSLUCENT;
    }
    if (effects & 0x10000000) {
        ent.alpha = (effects & 0x80000000) ? 0.6f : 0.3f;
        ent.render_flags |= RF_TRANSLUCENT;
    }
    V_AddEntity(&ent);

    // The shell is the same model added again over the body with the shell flags and an alpha of
    // 0.3.
    if (effects & 0x100) {
        ShellColours(&renderfx);
        ent.render_flags = renderfx | RF_TRANSLUCENT;
        ent.alpha = 0.3f;
        V_AddEntity(&ent);
    }

    // The linked models must not inherit the body's skin or translucency, but they do keep its
    // origin, angles and animation frames.
    ent.skin = nullptr;
    ent.skin_number = 0;
    ent.render_flags = 0;
    ent.alpha = 0;

    if (s->modelindex2) {
        ent.model = WeaponModel(s);
        // The range check has to come before the configstring lookup it guards.
        if (s->modelindex2 != PLAYER_MODEL_INDEX && (unsigned)s->modelindex2 < (unsigned)CL_MAX_MODELS &&
            !Com_stricmp(cl.configstrings[CS_MODELS + s->modelindex2], "models/items/shell/tris.md2")) {
            ent.alpha = 0.32f;
            ent.render_flags = RF_TRANSLUCENT;
        }
        V_AddEntity(&ent);
        // Undone at once so that the third and fourth models are not drawn translucent.
        ent.render_flags = 0;
        ent.alpha = 0;
    }
    if (s->modelindex3) {
        ent.model = ModelDraw(s->modelindex3);
        V_AddEntity(&ent);
    }
    if (s->modelindex4) {
        ent.model = ModelDraw(s->modelindex4);
        V_AddEntity(&ent);
    }
    if (effects & 0x200) {
        ent.model = CL_ArmorEffectModel();
        // 0x820 is RF_TRANSLUCENT together with RF_SHELL_GREEN.
        ent.render_flags |= 0x820;
        ent.frame = ent.old_frame = 0;
        ent.alpha = 0.3f;
        V_AddEntity(&ent);
    }
    if (effects & ~0x1)
        AddTrailAndLight(cent, &ent, s, effects);
    // Stored after the trail has used the old value; set earlier, the trail would start and end at
    // the same point.
    VectorCopy(ent.origin, cent->lerp_origin);
}

void CL_AddPacketEntities(ClientFrame *frame)
{
    // A tenth of a degree per millisecond: spinning items share this yaw and turn once in 3.6
    // seconds. Both clocks are computed once, so all entities of the frame stay in step.
    float autorotate = AngleQuantize(cl.time * 0.1f);
    int autoanim = 2 * cl.time / 1000;
    for (int i = 0; i < frame->num_entities; i++) {
        // States lie in a ring shared by several frames, so a frame's run may wrap past the end;
        // the mask relies on a power-of-two size.
        const ParseEntity *s = &cl_parse_entities[(frame->first_entity + i) & (CL_MAX_PARSE_ENTITIES - 1)];
        if (s->number < 0 || s->number >= CL_ClientEntityCount())
            continue;
        AddPacketEntity(s, autorotate, autoanim);
    }
}

// ---------------------------------------------------------------- the frame's scene

void CL_AddEntities(void)
{
    if (cls.state != ca_active)
        return;
    int64_t servertime = cl.frame.servertime;  // 64 bits: a hostile frame number can put it at INT_MIN
    bool showclamp = Cvar_VariableValue("showclamp") != 0;
    // cl.time is kept within the last 100 ms before the server time. For a server time of 5000,
    // 4930 gives 1 - 70 * 0.01 = 0.3, while 5020 becomes 5000 with fraction 1 and 4850 becomes
    // 4900 with fraction 0. Later code sees the corrected time.
    if (cl.time > servertime) {
        if (showclamp)
            Com_Printf("high clamp %lld\n", (long long)(cl.time - servertime));
        cl.time = (int32_t)servertime;
        cl.lerpfrac = 1;
    } else if (cl.time < servertime - SERVER_FRAME_MS) {
        if (showclamp)
            Com_Printf("low clamp %lld\n", (long long)(servertime - cl.time - SERVER_FRAME_MS));
        cl.time = (int32_t)(servertime - SERVER_FRAME_MS);
        cl.lerpfrac = 0;
    } else {
        cl.lerpfrac = 1 - (servertime - cl.time) * 0.01f;
    }
    if (Cvar_VariableValue("timedemo"))
        cl.lerpfrac = 1;

    if (CL_TalProtocol()) {
        if (cl.attractloop)
            cl.lerpfrac = 1;
        CL_MarrowFrameRecord();
        V_CalcViewValues();
        CL_Tal_AddPacketEntities(&cl.frame);
        CL_MarrowViewWeapon();
        // Runs after the view is calculated, which places the weapon, and after the model system's
        // turn, since it gives way to that system's weapon.
        AddPlainViewGun();
    } else {
        CL_AddViewWeapon();
        CL_AddPacketEntities(&cl.frame);
    }
    CL_AddTEnts();
    CL_AddParticles();
    CL_AddDLights();
    CL_AddLightStyles();
}
