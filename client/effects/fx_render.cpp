// The effects' renderer bridge: the renderer's extra table fetched per load, the scene record
// handed to its TalRenderFrame slot, the interim palette-particle path, the scene dump, sprites,
// the water probe and the view-shake input.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "abi/cvar.h"
#include "abi/ref.h"
#include "client/cl_marrow.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"

// Turns the client's view and the effects' quad and chain lists into one static record and hands
// it to the renderer's TalRenderFrame slot. When that slot, its cvar or the protocol is absent,
// the frame goes to R_RenderFrame, and FX_DrawInterim can turn the same lists into palette
// particles instead. FX_HasTalRenderFrame decides between the two paths, so the effects are not
// drawn twice. What is fetched from the renderer, and the palette, is tied to ref_load_count and
// fetched afresh after a renderer load.
static const int FX_SPRITE_NAME = 64;
static const int FX_AREA_BYTES = 64;
// An entity with any of these bits is left out when the seventh number of dv_fxview is nonzero.
static const int FX_VIEW_HIDDEN_FLAGS = 0x400006;
static const int FX_RDF_NOWORLDMODEL = 0x2;  // a view without the world keeps its camera
static const float FX_SHAKE_MAX = 200;
static const int FX_DUMP_CHAIN_QUADS = 1024;
static const int FX_INTERIM_LINE_MAX = 32;
static const int FX_INTERIM_GRID_MAX = 4;
static const float FX_INTERIM_SPREAD = 0.7f;
static const float FX_INTERIM_BLEND_ALPHA = 0.8f;
static const int FX_PALETTE_BYTES = 768;
static const int FX_PALETTE_MARK = 12;  // the byte before a PCX file's trailing palette
static const int FX_PCX_HEADER = 128;
static const int FX_PALETTE_NONE = 15;
static const int FX_PALETTE_CHOICES = 255;  // entry 255 is never chosen
// 32768 is 32 * 32 * 32: one entry for each combination of the top five bits of red, green and
// blue.
static const int FX_PALETTE_CACHE = 32768;

// ---- the extra table, per renderer load

static RefOptionalExport fx_getExports = {"DV_GetTalRefExports", 0, nullptr};
static RefOptionalExport fx_setDirTable = {"DV_SetTalDirTable", 0, nullptr};
static TalRefExports *fx_tal;
static int fx_talLoad;
// Set once a fetch was tried, even if it gave no table, so a renderer without the export is not
// asked again until ref_load_count changes.
static bool fx_talFetched;
static vec3_t fx_dirTable[FX_DIR_TABLE_SIZE];
static Cvar *fx_refapi, *fx_view, *fx_dump;

static void BridgeCvars(void)
{
    if (!fx_refapi) {
        fx_refapi = Cvar_GetInternal("dv_fxrefapi", "1", 0);
        fx_view = Cvar_GetInternal("dv_fxview", "", 0);
        fx_dump = Cvar_GetInternal("dv_fxdump", "0", 0);
    }
}

// The first call after a load asks the renderer for its table and later calls return the kept
// pointer. With no renderer loaded, fx_talFetched is left as it is, so a call made too early does
// not use up the fetch. The result can be null, and so can a slot inside it; callers test both.
TalRefExports *FX_GetTalRefExports(void)
{
    if (fx_talLoad != ref_load_count) {
        fx_talLoad = ref_load_count;
        fx_tal = nullptr;
        fx_talFetched = false;
    }
    if (!VID_RendererLoaded() || fx_talFetched)
        return fx_tal;
    fx_talFetched = true;
    if (auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&fx_getExports)))
        fx_tal = get();
    // The direction table travels with the fetch, so a newly loaded renderer gets it before its
    // table is first used. The array is static, so the pointer handed over outlives this call.
    if (auto set = reinterpret_cast<TalSetDirTableFn>(VID_OptionalExport(&fx_setDirTable))) {
        for (int i = 0; i < FX_DIR_TABLE_SIZE; i++)
            MSF_DirFromIndex(i, fx_dirTable[i]);
        set(fx_dirTable, FX_DIR_TABLE_SIZE);
    }
    return fx_tal;
}

// True when the cvar is on, the protocol matches and the slot is filled. The cheap tests come
// first, so with dv_fxrefapi at 0 this call does not fetch the table.
bool FX_HasTalRenderFrame(void)
{
    BridgeCvars();
    if (!fx_refapi->value || !CL_TalProtocol())
        return false;
    TalRefExports *tal = FX_GetTalRefExports();
    return tal && tal->TalRenderFrame;
}

// The renderer gets a local copy of at most 63 characters, so a longer name reaches it cut short.
// A null or empty name is ignored.
void FX_RegisterSprite(const char *name)
{
    TalRefExports *tal = FX_GetTalRefExports();
    if (!tal || !tal->TalRegisterSprite || !name || !name[0])
        return;
    char copy[FX_SPRITE_NAME];
    Com_strlcpy(copy, name, sizeof(copy));
    tal->TalRegisterSprite(copy);
}

// The result says whether the probe ran, not what it found; the finding is in out. On 0, out has
// not been written, so the caller must not read it.
int FX_WaterTrace(const vec3_t point, vec3_t out)
{
    TalRefExports *tal = FX_GetTalRefExports();
    if (!tal || !tal->TalProbe)
        return 0;
    vec3_t copy;
    VectorCopy(point, copy);
    tal->TalProbe(copy, out, 255);
    return 1;
}

// Shakes add up to a ceiling, while the decay of the latest call replaces the earlier one for the
// whole sum. With 150 pending, adding 80 gives 230, which is held at 200.
void FX_AddViewShake(float amount, float decayPerSecond)
{
    fx_viewShake += amount;
    if (fx_viewShake > FX_SHAKE_MAX)
        fx_viewShake = FX_SHAKE_MAX;
    fx_viewShakeDecay = decayPerSecond;
}

// ---- the scene record

static FxSceneRecord fx_record;
static FxSceneEntity fx_entities[FX_SCENE_MAX_ENTITIES];
// The record points at this list rather than at fx_entities, so OverrideView can drop entities by
// moving pointers without copying the structs.
static FxSceneEntity *fx_entityList[FX_SCENE_MAX_ENTITIES];
static FxSceneLight fx_lights[FX_SCENE_MAX_LIGHTS];
static byte fx_allAreas[FX_AREA_BYTES];

static void FillEntity(FxSceneEntity *out, const SceneEntity &e)
{
    // The slots are reused from frame to frame; without the clear, fields not assigned below would
    // keep values from another entity.
    memset(out, 0, sizeof(*out));
    out->model = e.model;
    VectorCopy(e.angles, out->angles);
    VectorCopy(e.origin, out->origin);
    out->frame = e.frame;
    out->old_frame = e.old_frame;
    out->back_lerp = e.back_lerp;
    out->skin_number = e.skin_number;
    out->alpha = e.alpha;
    out->skin = e.skin;
    out->flags = e.render_flags;
    out->tail[0] = 255;
}

// Rebuilds the whole record from the view definition. Entities and lights are copied, but the area
// bits, light styles, quads and chains are borrowed pointers, so the record is good just as long
// as the RefDef and the scene lists behind it.
static void FillRecord(const RefDef &r)
{
    FxSceneRecord &s = fx_record;
    memset(&s, 0, sizeof(s));
    s.fps = FX_GetFps();
    s.x = r.x;
    s.y = r.y;
    s.width = r.width;
    s.height = r.height;
    s.fov_x = r.fov_x;
    s.fov_y = r.fov_y;
    VectorCopy(r.view_origin, s.view_origin);
    VectorCopy(r.view_angles, s.view_angles);
    memcpy(s.blend, r.blend, sizeof(s.blend));
    s.time = r.render_time;
    CL_MarrowGetClock(&s.marrow_clock[0], &s.marrow_clock[1], &s.marrow_clock[2]);
    s.rd_flags = r.rd_flags;
    s.area_bits = r.area_bits;
    s.light_styles = r.light_styles;
    int n = r.entities ? r.entity_count : 0;
    // A null list or a negative count becomes 0, and entities past the array's end are dropped.
    // The lights below follow the same rule.
    n = n < 0 ? 0 : n > FX_SCENE_MAX_ENTITIES ? FX_SCENE_MAX_ENTITIES : n;
    for (int i = 0; i < n; i++) {
        FillEntity(&fx_entities[i], r.entities[i]);
        fx_entityList[i] = &fx_entities[i];
    }
    s.entity_count = n;
    s.entities = fx_entityList;
    int lights = r.lights ? r.light_count : 0;
    lights = lights < 0 ? 0 : lights > FX_SCENE_MAX_LIGHTS ? FX_SCENE_MAX_LIGHTS : lights;
    for (int i = 0; i < lights; i++) {
        VectorCopy(r.lights[i].origin, fx_lights[i].origin);
        VectorCopy(r.lights[i].color, fx_lights[i].color);
        fx_lights[i].intensity = r.lights[i].intensity;
    }
    s.light_count = lights;
    s.lights = fx_lights;
    // These point at the scene lists themselves, so quads refilled or relinked by
    // FX_RefreshSceneParticles are seen here without another copy.
    s.chain_count = FX_GetSceneChains(&s.chains);
    s.quad_count = FX_GetSceneQuads(&s.quads);
}

// dv_fxview "x y z pitch yaw roll [hide]": a fixed camera that sees every area.
static void OverrideView(void)
{
    // Must run after FillRecord, which would otherwise overwrite the camera and the entity list
    // set here.
    FxSceneRecord &s = fx_record;
    if (!fx_view->string || !fx_view->string[0] || (s.rd_flags & FX_RDF_NOWORLDMODEL))
        return;
    float v[7] = {};
    int got = sscanf(fx_view->string, "%f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    // sscanf returns how many numbers it converted. Fewer than six leave the normal camera whole
    // instead of moving it halfway.
    if (got < 6)
        return;
    VectorCopy(v, s.view_origin);
    VectorCopy(v + 3, s.view_angles);
    memset(fx_allAreas, 0xFF, sizeof(fx_allAreas));
    s.area_bits = fx_allAreas;
    // A missing seventh number counts as 0, so the entities stay.
    if (got < 7 || v[6] == 0)
        return;
    // Packs the list in place and keeps its order: kept never passes i, so no unread entry is
    // overwritten. With a hidden entity in the middle of three, the first and third remain and the
    // count becomes 2.
    int kept = 0;
    for (int i = 0; i < s.entity_count; i++)
        if (!(s.entities[i]->flags & FX_VIEW_HIDDEN_FLAGS))
            s.entities[kept++] = s.entities[i];
    s.entity_count = kept;
}

// The order matters: the record is filled, then the camera is replaced, then the dump is written,
// so the dump shows exactly what the renderer is given. On the fallback path neither dv_fxview nor
// dv_fxdump has an effect.
void FX_RenderFrame(RefDef *fd)
{
    if (!FX_HasTalRenderFrame()) {
        R_RenderFrame(fd);
        return;
    }
    FillRecord(*fd);
    OverrideView();
    FX_DumpScene();
    FX_GetTalRefExports()->TalRenderFrame(&fx_record);
}

// ---- the scene dump

static int fx_lastDump;
static bool fx_dumped;

static void DumpQuad(FILE *f, const char *lead, int index, const FxSceneQuad *q, bool leaf)
{
    fprintf(f, "%s %d %s flags %04x org(%g %g %g) v(%g %g %g) f18 %g f1c %g rgba(%d %d %d %d)", lead, index,
            q->sprite ? q->sprite : "(null)", q->flags, q->origin[0], q->origin[1], q->origin[2], q->extent[0],
            q->extent[1], q->extent[2], q->cosOrWidth, q->sinOrZero, q->rgba[0], q->rgba[1], q->rgba[2], q->rgba[3]);
    if (leaf)
        fprintf(f, " leaf %d", q->leaf);
    fputc('\n', f);
}

static void WriteDump(FILE *f)
{
    const FxSceneRecord &s = fx_record;
    fprintf(f, "RenderFrame org(%g %g %g) ang(%g %g %g) time %g ents %d chains %d quads %d\n", s.view_origin[0],
            s.view_origin[1], s.view_origin[2], s.view_angles[0], s.view_angles[1], s.view_angles[2], s.time,
            s.entity_count, s.chain_count, s.quad_count);
    for (int i = 0; i < s.quad_count; i++)
        DumpQuad(f, "  quad", i, s.quads[i], true);
    for (int i = 0; i < s.chain_count; i++) {
        const FxSceneChain *c = s.chains[i];
        const FxSceneQuad *first = c->first;
        fprintf(f, "  chain %d count %d weight %g first %s flags %04x\n", i, c->count, c->weight,
                first && first->sprite ? first->sprite : "-", first ? first->flags : 0);
        fprintf(f, "    box (%g %g %g)-(%g %g %g)\n", c->mins[0], c->mins[1], c->mins[2], c->maxs[0], c->maxs[1],
                c->maxs[2]);
        int n = 0;
        // The count comes from the chain's build, and FX_RefreshSceneParticles may since have
        // unlinked dead quads. The walk therefore also stops at a null link, and the fixed limit
        // bounds the output of a very long chain.
        for (const FxSceneQuad *q = first; q && n < FX_DUMP_CHAIN_QUADS && n < c->count; q = q->next, n++)
            DumpQuad(f, "    q", n, q, false);
    }
}

// The value of dv_fxdump is the least time between dumps, in the units of cls.realtime. At 500, a
// dump at 10000 is followed by the next at 10500 or later. An empty scene returns before the time
// is noted, so it does not delay the next dump.
void FX_DumpScene(void)
{
    BridgeCvars();
    const FxSceneRecord &s = fx_record;
    int now = cls.realtime;
    if (!(fx_dump->value > 0) || (fx_dumped && (float)(now - fx_lastDump) < fx_dump->value) ||
        s.chain_count + s.quad_count < 1)
        return;
    // Noted before the file is opened, so a failed open also waits out the interval instead of
    // trying again on the next frame.
    fx_dumped = true;
    fx_lastDump = now;
    char path[MAX_OSPATH];
    // The clock is padded to eight digits, so time 12345 gives d_00012345.txt and names sort by
    // time.
    snprintf(path, sizeof(path), "%s/fxdump/d_%08d.txt", FS_Userdir(), now);
    // fopen creates no directories, so they have to exist before it.
    FS_CreatePath(path);
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    WriteDump(f);
    fclose(f);
}

// ---- the interim path: the effects as the base renderer's palette particles

static byte fx_palette[FX_PALETTE_BYTES];
static int fx_paletteLoad = -1;  // the renderer load it was read for, as the renderer reads its own
static bool fx_paletteLoaded;
static uint8_t fx_paletteCache[FX_PALETTE_CACHE];
// Tells an empty cache entry from one that holds palette index 0.
static uint8_t fx_paletteKnown[FX_PALETTE_CACHE];

static void LoadPalette(void)
{
    // Noted before the read, so a missing or unsuitable file is tried once per renderer load and
    // not again for each quad.
    fx_paletteLoad = ref_load_count;
    fx_paletteLoaded = false;
    void *buffer = nullptr;
    int length = FS_LoadFileWithin("pics/colormap.pcx", FX_COLORMAP_FILE_MAX, &buffer);
    const byte *bytes = (const byte *)buffer;
    // Only an 8-bit PCX of one plane carries the palette at its end: another's tail is pixels.
    bool paletted = buffer && length > FX_PCX_HEADER + FX_PALETTE_BYTES && bytes[0] == 0x0a && bytes[3] == 8 &&
                    bytes[65] == 1 && bytes[length - FX_PALETTE_BYTES - 1] == FX_PALETTE_MARK;
    if (paletted) {
        memcpy(fx_palette, bytes + length - FX_PALETTE_BYTES, FX_PALETTE_BYTES);
        fx_paletteLoaded = true;
    } else if (buffer) {
        Com_Printf("pics/colormap.pcx: not an 8-bit PCX of one plane with its palette; the effects draw without it\n");
    }
    if (buffer)
        FS_FreeFile(buffer);
    // The cached answers belong to the previous palette and would be wrong for a new one.
    memset(fx_paletteKnown, 0, sizeof(fx_paletteKnown));
}

// Picks the entry with the smallest squared distance in red, green and blue; on a tie the lower
// index wins. The answer is cached under a reduced key, so the first colour looked up in a bucket
// decides for the others that share it. Without a palette the answer is FX_PALETTE_NONE.
int FX_NearestPaletteIndex(int red, int green, int blue)
{
    if (fx_paletteLoad != ref_load_count)
        LoadPalette();
    if (!fx_paletteLoaded)
        return FX_PALETTE_NONE;
    // Wraps rather than clamps: 256 becomes 0 and -1 becomes 255. It also keeps the key inside the
    // cache.
    red &= 255, green &= 255, blue &= 255;
    // Colour (255, 127, 30) gives 31, 15 and 3, so the key is 31744 + 480 + 3 = 32227.
    int key = (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
    if (fx_paletteKnown[key])
        return fx_paletteCache[key];
    int best = 0, bestDistance = -1;
    for (int i = 0; i < FX_PALETTE_CHOICES; i++) {
        int dr = red - fx_palette[i * 3], dg = green - fx_palette[i * 3 + 1], db = blue - fx_palette[i * 3 + 2];
        int distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    fx_paletteKnown[key] = 1;
    fx_paletteCache[key] = (uint8_t)best;
    return best;
}

// The limits come before the cast because converting a float beyond int range is undefined.
static int Truncate(float v) { return v > 1e6f ? 1000000 : v < -1e6f ? -1000000 : (int)v; }  // NaN: 0

static void InterimQuad(const FxSceneQuad *q)
{
    float rgb[3] = {(float)q->rgba[0], (float)q->rgba[1], (float)q->rgba[2]};
    float a = q->rgba[3] / 255.0f;
    // V_AddParticle takes a colour index and an alpha but no blend mode, so the quad's alpha is
    // worked into the colour and a fixed alpha is used. An additive (200, 100, 50) at alpha 51 is
    // scaled by 0.2 to about (40, 20, 10).
    if (q->flags & (FXQ_ADDITIVE | FXQ_SUBTRACTIVE)) {
        for (float &c : rgb)
            c *= a;
        a = FX_INTERIM_BLEND_ALPHA;
    }
    if (q->flags & FXQ_SUBTRACTIVE)
        for (float &c : rgb)
            c = 255 - c;
    int colour = FX_NearestPaletteIndex(Truncate(rgb[0]), Truncate(rgb[1]), Truncate(rgb[2]));
    if (q->flags & FXQ_LINE) {
        vec3_t d, at;
        VectorSubtract(q->extent, q->origin, d);
        // One step per 4 units plus one, so a 40-unit line has 11 steps and 12 particles, both
        // ends included. Holding k at 1 or more keeps the division below valid for a line of no
        // length.
        int k = 1 + Truncate(VectorLength(d) / 4);
        k = k < 1 ? 1 : k > FX_INTERIM_LINE_MAX ? FX_INTERIM_LINE_MAX : k;
        for (int j = 0; j <= k; j++) {
            VectorMA(q->origin, (float)j / (float)k, d, at);
            V_AddParticle(at, colour, a);
        }
        return;
    }
    vec3_t axisA, axisB;
    // axisA carries the width and axisB the height. An oriented quad lies in the plane across its
    // normal; others face the viewer through the view's up and right.
    if (q->flags & FXQ_ORIENTED) {
        FX_Perpendicular(q->normal, axisB);
        CrossProduct(q->normal, axisB, axisA);
    } else {
        VectorCopy(cl.v_up, axisA);
        VectorCopy(cl.v_right, axisB);
    }
    float w = q->extent[0], h = q->extent[1];
    // One particle per 3 units plus one, held between 1 and 4 along each axis. A width of 8 gives
    // 3, at offsets -5.6, 0 and 5.6.
    int n = 1 + Truncate(w / 3), m = 1 + Truncate(h / 3);
    n = n < 1 ? 1 : n > FX_INTERIM_GRID_MAX ? FX_INTERIM_GRID_MAX : n;
    m = m < 1 ? 1 : m > FX_INTERIM_GRID_MAX ? FX_INTERIM_GRID_MAX : m;
    for (int i = 0; i < n; i++) {
        // A single row sits on the centre, which also avoids dividing by n - 1 = 0.
        float s = n < 2 ? 0 : (2.0f * i / (n - 1) - 1) * w * FX_INTERIM_SPREAD;
        for (int j = 0; j < m; j++) {
            float u = m < 2 ? 0 : (2.0f * j / (m - 1) - 1) * h * FX_INTERIM_SPREAD;
            vec3_t at;
            VectorMA(q->origin, s, axisA, at);
            VectorMA(at, u, axisB, at);
            V_AddParticle(at, colour, a);
        }
    }
}

// Does nothing when the renderer takes the scene record, since that record already carries these
// quads and chains.
void FX_DrawInterim(void)
{
    if (!fx_cvars.interim->value || FX_HasTalRenderFrame())
        return;
    FxSceneQuad **quads;
    FxSceneChain **chains;
    int quadCount = FX_GetSceneQuads(&quads), chainCount = FX_GetSceneChains(&chains);
    for (int i = 0; i < quadCount; i++)
        InterimQuad(quads[i]);
    for (int c = 0; c < chainCount; c++) {
        // Ends the walk even if the links were to form a loop.
        int guard = 0;
        for (const FxSceneQuad *q = chains[c]->first; q && guard < FX_MAX_PARTICLES; q = q->next, guard++)
            InterimQuad(q);
    }
}
