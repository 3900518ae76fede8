// The effects' renderer bridge against the recording renderer: the scene record it is handed
// (entities and lights capped, copied field by field), dv_fxview, the fallback to the base
// renderer, the direction table once per load, the renderer's done bit, the interim palette
// particles, sprites, the probe and the dump.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/effects/fx_particle.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "modules/ref_null/ref_null_fx.h"
#include "support/capture.h"
#include "support/fx_standin.h"
#include "support/peak_memory.h"

namespace {

// Pure white and pure black each have one nearest entry among the greys, so the index a particle
// gets tells which colour was asked for.
const int PALETTE_BLACK = 9, PALETTE_WHITE = 3;

// A colormap, an 8-bit PCX of one plane (planes gives another), whose palette is grey but for one
// black and one white entry (and a black 255, which is never chosen).
std::string Colormap(int planes = 1)
{
    // Zeroed bounds in a PCX header describe a picture of 1 x 1, since they are inclusive. The
    // bytes set next are the format's mark, version, run-length encoding, bits per pixel and plane
    // count.
    std::string file(128, '\0');
    file[0] = 0x0a;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    file[65] = (char)planes;
    file[66] = 1;  // bytes per line of a 1 x 1 picture
    // One zero byte per plane is the whole picture; in PCX run-length encoding a byte that small
    // stands for itself.
    file += std::string((size_t)planes, '\0');
    // The value 12 marks the 256-colour palette, which is the last 768 bytes of the file; a reader
    // finds it by counting back from the end.
    file += (char)12;
    for (int i = 0; i < 256; i++) {
        int v = i == PALETTE_BLACK || i == 255 ? 0 : i == PALETTE_WHITE ? 255 : 128;
        file += std::string(3, (char)v);
    }
    return file;
}

// Builds a game folder holding a colormap and starts the client's filesystem on it. The folder
// lives as long as the environment, because tests rewrite files in it later.
class BridgeEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("fxbridge");
        // The colormap has to be on disk before the filesystem is started on this folder.
        game->WriteFile("base/pics/colormap.pcx", Colormap());
        ClientEnvironment::SetUp();
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override { delete game; }
    // Created in SetUp and not during static initialization; tests reach it through bridge_env to
    // swap the colormap.
    TempTree *game = nullptr;
};
// The registering call returns the base class pointer, so it is cast back to reach the game
// folder. gtest owns the object.
BridgeEnvironment *const bridge_env =
    static_cast<BridgeEnvironment *>(testing::AddGlobalTestEnvironment(new BridgeEnvironment));

// Reads the scene from the renderer copy the client has loaded. RTLD_NOLOAD never loads the
// module, it only gives a handle if it is resident, so null means no renderer is loaded. The
// pointer belongs to that load: ask again after a reload.
const RefNullFxScene *Recorded(void)
{
    void *module = dlopen((BuildDir() + "/ref_null.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return nullptr;
    auto get = reinterpret_cast<RefNullFxSceneFn>(dlsym(module, "RefNull_FxScene"));
    // Drops just the reference taken above. Keeping it would hold the module in memory through a
    // renderer reload, and its counters would not start again from 0.
    dlclose(module);  // still loaded by the client
    return get ? get() : nullptr;
}

// The request only marks the restart; the check carries it out, so the new renderer is in place on
// return.
void ReloadRenderer(void)
{
    VID_RequestRestart(2);
    VID_CheckRestart();
}

int BaseRenderFrames(void)
{
    // The base renderer reports its calls as text in a cvar. The 12 is the length of
    // "RenderFrame=", and a missing entry counts as no frames.
    std::string stats = Cvar_VariableString("ref_null_stats");
    size_t at = stats.find("RenderFrame=");
    return at == std::string::npos ? 0 : atoi(stats.c_str() + at + 12);
}

// Puts the bridge's cvars into a known state before each test and offers a small view to render.
// Tests change the cvars freely, because the fixture sets them again.
struct FxBridge : FxFixture {
    void SetUp() override
    {
        FxFixture::SetUp();
        Cvar_Set("dv_fxrefapi", "1");
        Cvar_Set("dv_fxview", "");
        Cvar_Set("dv_fxdump", "0");
        Cvar_Set("dv_fxinterim", "1");
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use Recorded()
        // without checking it for null.
        ASSERT_TRUE(VID_RendererLoaded());
        ASSERT_NE(Recorded(), nullptr);
        memset(&rd, 0, sizeof(rd));
        rd.width = 320;
        rd.height = 240;
        rd.fov_x = rd.fov_y = 90;
        rd.render_time = 10;
    }
    void TearDown() override
    {
        Cvar_Set("dv_fxrefapi", "1");
        Cvar_Set("dv_fxview", "");
        FxFixture::TearDown();
    }
    RefDef rd;
};

}  // namespace

TEST_F(FxBridge, RecordCarriesTheViewAndCapsEntitiesAndLights)
{
    // Both arrays are larger than the caps of 512 entities and 32 lights, so that the cut shows.
    // Of model and skin only the addresses matter, as marks to find again in the record.
    static SceneEntity ents[600];
    static SceneLight lights[40];
    static int model, skin;
    for (int i = 0; i < 600; i++) {
        SceneEntity &e = ents[i];
        memset(&e, 0, sizeof(e));
        e.model = &model;
        VectorSet(e.angles, 1, 2, 3);
        // The x coordinate is the entity's index, which lets the checks below tell which entities
        // were kept.
        VectorSet(e.origin, (float)i, 5, 6);
        e.frame = 7;
        VectorSet(e.old_origin, 99, 99, 99);  // not carried
        e.old_frame = 11;
        e.back_lerp = 0.25f;
        e.skin_number = 13;
        e.light_style = 14;  // not carried
        e.alpha = 0.5f;
        e.skin = &skin;
        e.render_flags = 0x40;
    }
    for (int i = 0; i < 40; i++)
        lights[i] = {{(float)i, 0, 0}, {1, 0.5f, 0.25f}, 200};
    rd.entities = ents;
    rd.entity_count = 600;
    rd.lights = lights;
    rd.light_count = 40;
    VectorSet(rd.view_origin, 1, 2, 3);
    rd.blend[3] = 0.5f;
    int before = Recorded()->frames;
    FX_RenderFrame(&rd);
    const RefNullFxScene *r = Recorded();
    ASSERT_EQ(r->frames, before + 1);
    EXPECT_EQ(r->record.entity_count, 512);
    EXPECT_EQ(r->record.light_count, 32);
    EXPECT_EQ(r->record.width, 320);
    EXPECT_EQ(r->record.view_origin[2], 3);
    EXPECT_EQ(r->record.blend[3], 0.5f);
    EXPECT_EQ(r->record.time, 10);
    EXPECT_EQ(r->record.zero128, 0);
    // The last entity kept: x is 511, so the first 512 went over in order and the rest were
    // dropped.
    const FxSceneEntity &e = r->entities[511];
    EXPECT_EQ(e.model, &model);
    EXPECT_EQ(e.angles[2], 3);
    EXPECT_EQ(e.origin[0], 511);
    EXPECT_EQ(e.frame, 7);
    EXPECT_EQ(e.old_frame, 11);
    EXPECT_EQ(e.back_lerp, 0.25f);
    EXPECT_EQ(e.skin_number, 13);
    EXPECT_EQ(e.zero68, 0);
    EXPECT_EQ(e.alpha, 0.5f);
    EXPECT_EQ(e.skin, &skin);
    EXPECT_EQ(e.flags, 0x40);
    EXPECT_EQ(e.tail[0], 255);
    for (uint8_t b : e.zero16)
        EXPECT_EQ(b, 0);
    // Likewise light 31 is the last of the first 32.
    EXPECT_EQ(r->lights[31].origin[0], 31);
    EXPECT_EQ(r->lights[31].intensity, 200);
}

TEST_F(FxBridge, FixedViewMovesTheCameraAndCanHideFlaggedEntities)
{
    static SceneEntity ents[5];
    // With hiding on, the flags 0x2, 0x400000 and 0x4 take an entity out, while none and 0x8 leave
    // it in; hence frames 0 and 3.
    const int flags[5] = {0, 0x2, 0x400000, 0x8, 0x4};
    for (int i = 0; i < 5; i++) {
        memset(&ents[i], 0, sizeof(ents[i]));
        // The frame number repeats the index, so the list of frames read back names the entities
        // that survived.
        ents[i].frame = i;
        ents[i].render_flags = flags[i];
    }
    // All areas are closed in the caller's view. A moved camera may stand in another area, so the
    // override hands over 0xFF, every area open.
    static byte areas[32];
    rd.area_bits = areas;
    rd.entities = ents;
    rd.entity_count = 5;
    // The string holds three numbers of origin and three of angles, then an optional seventh that
    // hides flagged entities when it is 1. In the last row rd flag 0x2 turns the whole override
    // off, hiding included.
    struct Case {
        const char *view;
        int rdFlags;
        float z, yaw;
        int areaByte;
        std::vector<int> frames;
    } cases[] = {
        {"0 0 100 0 90 0", 0, 100, 90, 0xFF, {0, 1, 2, 3, 4}},
        {"0 0 100 0 90 0 1", 0, 100, 90, 0xFF, {0, 3}},
        {"0 0 100 0 90 0 0", 0, 100, 90, 0xFF, {0, 1, 2, 3, 4}},
        {"0 0 100 0 90", 0, 0, 0, 0, {0, 1, 2, 3, 4}},  // five numbers: no override
        {"0 0 100 0 90 0 1", 0x2, 0, 0, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        Cvar_Set("dv_fxview", c.view);
        rd.rd_flags = c.rdFlags;
        // The same view, areas and entities serve all rows without being reset. The fourth row
        // expects zeros again after three overrides, so the bridge must change a copy and leave
        // the caller's data alone.
        FX_RenderFrame(&rd);
        const RefNullFxScene *r = Recorded();
        EXPECT_EQ(r->record.view_origin[2], c.z) << c.view;
        EXPECT_EQ(r->record.view_angles[1], c.yaw) << c.view;
        EXPECT_EQ(r->area_bits[0], c.areaByte) << c.view;
        std::vector<int> frames;
        for (int i = 0; i < r->record.entity_count; i++)
            frames.push_back(r->entities[i].frame);
        EXPECT_EQ(frames, c.frames) << c.view;
    }
}

TEST_F(FxBridge, FallsBackToTheBaseRendererWithoutTheSceneSlot)
{
    // Each condition below is broken on its own and then restored; exactly one of the two
    // renderers may draw a given frame.
    int tal = Recorded()->frames, base = BaseRenderFrames();
    FX_RenderFrame(&rd);
    EXPECT_EQ(Recorded()->frames, tal + 1);
    EXPECT_EQ(BaseRenderFrames(), base);

    Cvar_Set("dv_fxrefapi", "0");
    FX_RenderFrame(&rd);
    EXPECT_EQ(BaseRenderFrames(), base + 1);
    Cvar_Set("dv_fxrefapi", "1");

    CL_SetTalProtocol(0);
    FX_RenderFrame(&rd);
    EXPECT_EQ(BaseRenderFrames(), base + 2);
    CL_SetTalProtocol(1);

    Cvar_Set("ref_null_noscene", "1");
    // The cvar takes effect when the renderer is loaded, so a reload is needed both to remove the
    // slot and to bring it back.
    ReloadRenderer();
    EXPECT_FALSE(FX_HasTalRenderFrame());
    // The new load has its own statistics, so the base count is taken afresh and not carried on
    // from above.
    int reloaded = BaseRenderFrames();
    FX_RenderFrame(&rd);
    EXPECT_EQ(BaseRenderFrames(), reloaded + 1);
    // The reloaded module has recorded no scene at all, so the frame went to the base renderer
    // only.
    EXPECT_EQ(Recorded()->frames, 0);
    // Later tests share this renderer, so the slot has to be back before this one ends.
    Cvar_Set("ref_null_noscene", "0");
    ReloadRenderer();
    EXPECT_TRUE(FX_HasTalRenderFrame());
}

TEST_F(FxBridge, DirectionTableGoesOncePerRendererLoad)
{
    // A fresh load starts its call counter at 0, whatever earlier tests did.
    ReloadRenderer();
    EXPECT_EQ(Recorded()->dir_table_calls, 0);
    FX_GetTalRefExports();
    FX_GetTalRefExports();
    // Rendering fetches the exports as well, so this is a third chance to send the table a second
    // time.
    FX_RenderFrame(&rd);
    const RefNullFxScene *r = Recorded();
    EXPECT_EQ(r->dir_table_calls, 1);
    EXPECT_EQ(r->dir_table_count, 250);
    vec3_t first;
    MSF_DirFromIndex(0, first);
    EXPECT_EQ(r->first_dir[0], first[0]);
    EXPECT_EQ(r->first_dir[2], first[2]);
    // A new module knows nothing of the table given to the old one, so the mark that it was sent
    // must not outlive the load.
    ReloadRenderer();
    FX_GetTalRefExports();
    EXPECT_EQ(Recorded()->dir_table_calls, 1);  // the new load had its own
}

TEST_F(FxBridge, ParticlesTheRendererMarkedDoneAreFreedUnlessTheirRecordKeepsThem)
{
    static FxEffectDef def;
    int slot = OpenStandInSlot(&def);
    FxParticleSpawn spawn;
    FX_InitParticleSpawn(&spawn);
    spawn.sprite = 0;
    spawn.width = spawn.height = 4;
    spawn.life = 10000;
    const vec3_t at = {1, 2, 3};
    // Two equal particles, so that what becomes of them depends on the records they are attached
    // to.
    FxParticle *plain = FX_NewParticle(at, &spawn), *kept = FX_NewParticle(at, &spawn);
    // Hooks each particle up as the only one of its own primitive in the slot: the chain's first
    // index and its live count have to agree with the particle's slot and primitive.
    for (FxParticle *p : {plain, kept}) {
        p->slot = slot;
        p->primitive = p == plain ? 0 : 1;
        *FX_SlotFirstParticle(slot, p->primitive) = FX_ParticleIndex(p);
        *FX_SlotLiveParticles(slot, p->primitive) = 1;
    }
    // Bit 0x10 in the record flags is what keeps this particle alive although the renderer marks
    // it done.
    kept->recordFlags = 0x10;
    Cvar_Set("ref_null_quaddone", "1");
    // The frame builds the scene, rendering it sets the done bits, and only the next frame acts on
    // them. So right after the render the plain particle still exists and its bit can be read.
    FrameAt(10000);
    FX_RenderFrame(&rd);
    Cvar_Set("ref_null_quaddone", "0");
    EXPECT_EQ(Recorded()->record.chain_count, 2);
    EXPECT_EQ(Recorded()->chain_links[0], 1);
    EXPECT_TRUE(plain->quad.flags & FXQ_RENDERER_DONE);
    FrameAt(10017);
    EXPECT_EQ(FX_ParticleAt(FX_ParticleIndex(plain)), nullptr);
    EXPECT_EQ(FX_ParticleAt(FX_ParticleIndex(kept)), kept);
    // The chain of the freed particle is gone; the kept one still makes a chain, though without
    // weight.
    EXPECT_EQ(FX_SceneChainCount(), 1);
    FxSceneChain **chains;
    FX_GetSceneChains(&chains);
    EXPECT_EQ(chains[0]->weight, 0);  // a done quad adds no weight
}

TEST_F(FxBridge, InterimPathDrawsPaletteParticles)
{
    // Turning the scene slot off sends particles down the interim path, which draws them as points
    // in the palette's colours.
    Cvar_Set("dv_fxrefapi", "0");
    const vec3_t start = {0, 0, 0}, end = {200, 0, 0};
    FxParticleSpawn spawn;
    FX_InitParticleSpawn(&spawn);
    spawn.sprite = 0;
    spawn.life = 10000;
    // The line runs k from 0 to 32 with both ends included, which makes 33 points, 200 / 32 = 6.25
    // units apart. A subtractive white darkens what is behind it, so it becomes the black entry.
    struct Case {
        const char *what;
        int kind;  // 0 billboard, 1 line
        float w, h;
        int blend;
        int particles, colour;
    } cases[] = {
        {"line of 200: k capped at 32", 1, 2, 0, 0, 33, PALETTE_WHITE},
        {"2 x 10: one column of four", 0, 2, 10, 0, 4, PALETTE_WHITE},
        {"12 x 12: four by four", 0, 12, 12, 0, 16, PALETTE_WHITE},
        {"opaque white subtractive: the black entry", 0, 1, 1, 2, 1, PALETTE_BLACK},
    };
    for (const Case &c : cases) {
        FX_ClearParticles();
        if (c.kind == 1)
            FX_NewLineParticle(start, end, 0, c.w, 255, 255, 255, 255, 10000, c.blend, 0);
        else {
            spawn.width = c.w;
            spawn.height = c.h;
            spawn.blend = c.blend;
            FX_NewParticle(start, &spawn);
        }
        // The point list is global and appended to, so it is emptied before the frame that is
        // measured.
        r_numparticles = 0;
        FrameAt(cl.time + 17);
        ASSERT_EQ(r_numparticles, c.particles) << c.what;
        EXPECT_EQ(r_particles[0].color, c.colour) << c.what;
        EXPECT_FLOAT_EQ(r_particles[0].alpha, c.blend ? 0.8f : 1.0f) << c.what;
        if (c.kind == 1) {
            // Point 32 is the last one and lies exactly on the line's end.
            EXPECT_FLOAT_EQ(r_particles[32].origin[0], 200) << c.what;
        }
    }
    Cvar_Set("dv_fxrefapi", "1");  // the scene slot takes over: nothing on the interim path
    r_numparticles = 0;
    FrameAt(cl.time + 17);
    EXPECT_EQ(r_numparticles, 0);
}

// The palette is read again at each renderer load, as the renderer reads its own. A colormap longer
// than a one-plane PCX can be is refused from its length with one line, and one of three planes
// (a 24-bit picture with a palette behind it) is told too: the interim path has no palette then.
TEST_F(FxBridge, TheColormapIsBoundedAndMustBeAPictureOfOnePlane)
{
    // The smallest length that is refused; the 1LL keeps the sum in the width of the variable.
    const long long over = FX_COLORMAP_FILE_MAX + 1LL;
    const struct {
        const char *what;
        std::string file;
        // 15 is the answer for white when no palette could be read; with one it is the white entry
        // of the file.
        int nearestWhite;
        std::string line;
    } cases[] = {
        {"one byte past its bound", "", 15,
         "pics/colormap.pcx: " + std::to_string(over) + " bytes, more than the " +
             std::to_string(FX_COLORMAP_FILE_MAX) + " it may have; not read\n"},
        {"three planes", Colormap(3), 15,
         "pics/colormap.pcx: not an 8-bit PCX of one plane with its palette; the effects draw without it\n"},
        {"one plane", Colormap(), PALETTE_WHITE, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string stands for the oversized file, which is written sparse: it has the
        // length without the bytes, so the test needs no space for it.
        if (c.file.empty())
            ASSERT_TRUE(WriteSparseFile(bridge_env->game->Path("base/pics/colormap.pcx"), over));
        else
            bridge_env->game->WriteFile("base/pics/colormap.pcx", c.file);
        // The file was changed behind the filesystem's back, so its directory cache is brought up
        // to date before the reload.
        FS_DirCacheSync();
        ReloadRenderer();
        // Opened after the reload, so the exact comparison below covers only what the first
        // palette lookup prints.
        PrintCapture out;
        PeakMemory peak;
        EXPECT_EQ(FX_NearestPaletteIndex(255, 255, 255), c.nearestWhite);
        // A refusal made from the length alone needs no buffer for the file, so the peak may
        // hardly grow.
        EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST_F(FxBridge, ViewShakeGrowsToItsCapAndTakesTheNewDecay)
{
    // The strengths add up, 150 + 150 = 300, and are cut to 200; the decay is replaced by the
    // latest one and not summed.
    FX_AddViewShake(150, 10);
    FX_AddViewShake(150, 40);
    EXPECT_EQ(fx_viewShake, 200);
    EXPECT_EQ(fx_viewShakeDecay, 40);
}

TEST_F(FxBridge, SpritesAndTheProbeGoToTheExtraTable)
{
    int sprites = Recorded()->sprites;
    FX_RegisterSprite("textures/sprites/spark");
    // An empty name never reaches the renderer, so two calls raise its count by one.
    FX_RegisterSprite("");
    EXPECT_EQ(Recorded()->sprites, sprites + 1);
    EXPECT_STREQ(Recorded()->last_sprite, "textures/sprites/spark");
    const vec3_t point = {1, 2, 3};
    vec3_t out = {};
    EXPECT_EQ(FX_WaterTrace(point, out), 1);
    EXPECT_EQ(out[2], 4);  // the recording probe raises the point when handed 255
}

TEST_F(FxBridge, DumpWritesTheSceneToTheUserFolder)
{
    FxParticleSpawn spawn;
    FX_InitParticleSpawn(&spawn);
    spawn.sprite = 0;
    spawn.width = spawn.height = 4;
    spawn.life = 10000;
    const vec3_t at = {1, 2, 3};
    FX_NewParticle(at, &spawn);
    // The frame turns the particle into a quad of the scene; without it the dump would list none.
    FrameAt(10000);
    Cvar_Set("dv_fxdump", "1");
    // The real time, padded to eight digits, becomes the file's name, so a fixed value makes the
    // path known.
    cls.realtime = 77777;
    FX_RenderFrame(&rd);
    Cvar_Set("dv_fxdump", "0");
    std::string path = std::string(FS_Userdir()) + "/fxdump/d_00077777.txt";
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    char line[512];
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_STREQ(line, "RenderFrame org(0 0 0) ang(0 0 0) time 10 ents 0 chains 0 quads 1\n");
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    // A search backwards from position 0 can only match at the start, so this tests the line's
    // beginning.
    EXPECT_EQ(std::string(line).rfind("  quad 0 ", 0), 0u) << line;
    EXPECT_NE(std::string(line).find("org(1 2 3) v(4 4 0) f18 1 f1c 0 rgba(255 255 255 255) leaf -1"),
              std::string::npos)
        << line;
    fclose(f);
    // Removed so that a later run cannot pass by reading this run's file.
    remove(path.c_str());
}
