// The world's light and the loose entities on screen, with the GL renderer on a private Xvfb:
// a face's light style, set by hand or stepped by the client from the level's configstring,
// changes its drawn brightness from one frame to the next; a dynamic light before a wall
// brightens the wall around it, through the scene record and on the classic path; model-less
// debris show where they lie and draw no line to the world's origin; a name tag's text stands
// above its point and a point behind the eye draws none. Skipped where Xvfb or the GL
// renderer is missing; with DV_FX_SHOT_DIR set the pictures are kept there for a person.

#include "client/effects/fx.h"
#include "client/effects/fx_debris.h"
#include "client/effects/fx_local.h"

#include "fx_gl3_live.h"
#include "support/capture.h"
#include "support/missing_tool.h"
#include "support/peak_memory.h"

namespace {

const int TAL_LIGHTSTYLES = 1159;  // the Tal protocol's first light style configstring

struct WorldGl3 : FxGl3Live {
    void SetUp() override
    {
        FxGl3Live::SetUp();
        if (gl3_env->display.empty() || !VID_RendererLoaded())
            MISSING_TOOL() << "no GL renderer under Xvfb here";
        ASSERT_TRUE(FX_HasTalRenderFrame());
        for (SceneLightStyle &s : styles)
            s = {{1, 1, 1}, 3};
    }
    void TearDown() override
    {
        Cvar_Set("dv_fxrefapi", "1");
        FxGl3Live::TearDown();
    }
    static void Load(const char *map)
    {
        R_BeginRegistration(map);
        R_EndRegistration();
    }
    SceneLightStyle styles[V_MAX_LIGHTSTYLES];
};

TEST_F(WorldGl3, AFlickeringStyleChangesTheLitWallBetweenFrames)
{
    Load("styleroom");
    RefDef rd = View({40, 128, 64}, {0, 0, 0});
    rd.light_styles = styles;
    Picture steady = Show(rd, "style_steady.png");
    ASSERT_GT(steady.width, 0);
    styles[FLICKER_STYLE] = {{0.25f, 0.25f, 0.25f}, 0.75f};
    Picture dim = Show(rd, "style_dim.png");
    styles[FLICKER_STYLE] = {{1.6f, 1.6f, 1.6f}, 4.8f};
    Picture bright = Show(rd, "style_bright.png");
    // The far wall: 100 x style / 128 of the white untextured face.
    double d = MeanIn(dim, 0.3, 0.3, 0.7, 0.7), s = MeanIn(steady, 0.3, 0.3, 0.7, 0.7), b = MeanIn(bright, 0.3, 0.3, 0.7, 0.7);
    EXPECT_NEAR(s, 255 * 100 / 128.0, 12);
    EXPECT_LT(d, s * 0.4);
    EXPECT_GT(b, s * 1.2);
    // Another style's change leaves the room as it was.
    styles[FLICKER_STYLE] = {{1, 1, 1}, 3};
    styles[FLICKER_STYLE + 1] = {{0, 0, 0}, 0};
    EXPECT_NEAR(MeanIn(Show(rd, "style_other.png"), 0.3, 0.3, 0.7, 0.7), s, 1);

    // The client's own styles, stepped from the level's configstring "az": off, then bright a
    // tenth of a second later.
    strcpy(tal_configstrings[TAL_LIGHTSTYLES + FLICKER_STYLE], "az");
    CL_SetLightstyle(FLICKER_STYLE);
    double seen[2];
    for (int k = 0; k < 2; k++) {
        cl.time = 20000 + 100 * k;
        CL_RunLightStyles();
        CL_AddLightStyles();
        RefDef frame = View({40, 128, 64}, {0, 0, 0});
        frame.light_styles = r_lightstyles;
        seen[k] = MeanIn(Show(frame, k ? "style_z.png" : "style_a.png"), 0.3, 0.3, 0.7, 0.7);
    }
    tal_configstrings[TAL_LIGHTSTYLES + FLICKER_STYLE][0] = 0;
    CL_SetLightstyle(FLICKER_STYLE);
    EXPECT_LT(seen[0], 5);
    EXPECT_GT(seen[1], s * 1.2);
}

// A map is read once: the renderer draws the file the collision model read (gone from the disk
// since) from that very buffer, so registering a 64 MB map adds no copy of it to the peak.
TEST_F(WorldGl3, TheRendererDrawsTheFileTheCollisionModelRead)
{
    std::string path = gl3_env->game->Path("base/maps/padded.bsp");
    gl3_env->game->WriteFile("base/maps/padded.bsp", Gl3Environment::LitRoom(0));
    ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);  // a hole after the lumps: 64 MB to read
    FS_DirCacheSync();
    unsigned sum = 0;
    CM_LoadMap("maps/padded.bsp", true, &sum);
    ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
    PrintCapture out;
    PeakMemory peak;
    Load("padded");
    long grown = peak.GrowthKb();
    ASSERT_EQ(rename((path + ".away").c_str(), path.c_str()), 0);
    EXPECT_LT(grown, 32 * 1024) << "kB more at the peak";
    EXPECT_FALSE(out.contains("couldn't load")) << out.text();
    int length = 0;
    EXPECT_EQ(CM_KeptMapFile("maps/padded.bsp", &length), nullptr);  // handed over, not kept as well
    RefDef rd = View({40, 128, 64}, {0, 0, 0});
    rd.light_styles = styles;
    EXPECT_NEAR(MeanIn(Show(rd, "read_once.png"), 0.3, 0.3, 0.7, 0.7), 255 * 100 / 128.0, 12);
}

TEST_F(WorldGl3, LightmapsOffShadeTheFacesByTheirNormals)
{
    Load("litroom");
    RefDef rd = View({40, 128, 64}, {0, 0, 0});
    rd.light_styles = styles;
    styles[0] = {{0.1f, 0.1f, 0.1f}, 0.3f};
    Picture lit = Show(rd, "lightmaps_on.png");
    Cvar_Set("r_lightmaps", "0");
    Picture off = Show(rd, "lightmaps_off.png");
    Cvar_Set("r_lightmaps", "1");
    EXPECT_LT(MeanIn(lit, 0.3, 0.3, 0.7, 0.7), 30);
    EXPECT_GT(MeanIn(off, 0.3, 0.3, 0.7, 0.7), 60);
}

TEST_F(WorldGl3, ADynamicLightBrightensTheWallAroundIt)
{
    Load("fxroom");
    for (int classic = 0; classic < 2; classic++) {
        Cvar_Set("dv_fxrefapi", classic ? "0" : "1");
        RefDef rd = View({40, 128, 64}, {0, 0, 0});
        Picture before = Show(rd, classic ? "dlight_off_classic.png" : "dlight_off.png");
        ASSERT_GT(before.width, 0);
        SceneLight light = {{236, 128, 64}, {1, 0.4f, 0.1f}, 120};
        rd.lights = &light;
        rd.light_count = 1;
        Picture after = Show(rd, classic ? "dlight_on_classic.png" : "dlight_on.png");
        // Around the light's foot on the far wall red rises; the edges, out of its reach, stay.
        EXPECT_GT(MeanIn(after, 0.45, 0.45, 0.55, 0.55, 0), MeanIn(before, 0.45, 0.45, 0.55, 0.55, 0) + 60) << classic;
        EXPECT_GT(MeanIn(after, 0.45, 0.45, 0.55, 0.55, 0) - MeanIn(after, 0.45, 0.45, 0.55, 0.55, 2), 60) << classic;
        EXPECT_EQ(ChangedIn(before, after, 0, 0, 0.1, 1), 0) << classic;
        EXPECT_EQ(ChangedIn(before, after, 0.9, 0, 1, 1), 0) << classic;
    }
}

TEST_F(WorldGl3, ModelLessDebrisDrawNoLineToTheWorldOrigin)
{
    Load("fxroom");
    // From above the room's middle towards its corner at the world's origin, which lies in the
    // picture's middle.
    float pitch = (float)(atan2(100.0, std::sqrt(2.0) * 200) * 180 / M_PI);
    RefDef empty = View({200, 200, 100}, {pitch, 225, 0});
    Picture before = Show(empty, "debris_empty.png");
    ASSERT_GT(before.width, 0);
    const vec3_t zero = {0, 0, 0};
    for (int i = 0; i < 8; i++) {
        const vec3_t at = {100.0f + 6 * (float)i, 40, 50.0f + 4 * (float)i};
        ASSERT_NE(FX_AddDebris(0, at, zero, zero, zero, 0, 1), nullptr);
    }
    r_numentities = 0;
    FrameAt(10017);
    ASSERT_GE(r_numentities, 8) << "the pieces went to the scene without a model";
    RefDef burst = View({200, 200, 100}, {pitch, 225, 0});
    burst.entities = r_entities;
    burst.entity_count = r_numentities;
    Picture after = Show(burst, "debris_burst.png");
    EXPECT_GT(ChangedIn(before, after, 0, 0, 1, 1), 20) << "the pieces show";
    EXPECT_EQ(ChangedIn(before, after, 0.45, 0.45, 0.55, 0.55), 0) << "a line reaches the world's origin";
}

TEST_F(WorldGl3, ANameTagStandsAboveItsPointAndNotBehindTheEye)
{
    Load("fxroom");
    TalRefExports *t = FX_GetTalRefExports();
    ASSERT_TRUE(t && t->TalDrawModelIcon);
    RefDef rd = View({40, 128, 64}, {0, 0, 0});
    Picture plain = Show(rd, "tag_none.png");
    const float ahead[3] = {200, 128, 64}, behind[3] = {-100, 128, 64};
    Picture tagged = Show(rd, "tag_ahead.png", [&] { t->TalDrawModelIcon(ahead, "Wanderer", nullptr, 0xff00ffffu); });
    // The name in yellow just above the middle, nothing below it.
    int above = 0;
    for (int y = tagged.height / 2 - 24; y < tagged.height / 2; y++)
        for (int x = tagged.width / 2 - 40; x < tagged.width / 2 + 40; x++) {
            const unsigned char *c = tagged.At(x, y);
            above += c[0] > 200 && c[1] > 200 && c[2] < 80;
        }
    EXPECT_GT(above, 40);
    EXPECT_EQ(ChangedIn(plain, tagged, 0, 0.5, 1, 1), 0);
    Picture back = Show(rd, "tag_behind.png", [&] { t->TalDrawModelIcon(behind, "Wanderer", nullptr, 0xffffffffu); });
    EXPECT_EQ(ChangedIn(plain, back, 0, 0, 1, 1), 0);
}

}  // namespace
