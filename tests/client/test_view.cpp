// The view: scene list limits, light styles, the Tal view computation (field of view and its
// widening, cameras), the gun commands, and V_RenderView handing the scene to the renderer.
#include <cmath>
#include <cstring>
#include <string>

#include "client/cl_parse.h"
#include "client/screen.h"
#include "client/view.h"
#include "client_harness.h"
#include "core/common.h"
#include "core/shared.h"
#include "support/capture.h"

// Fills the client's global state by hand, calls the view code and reads the outcome from
// cl.refdef, the scene lists, printed text or a drop error. TalFrames clears that state and marks
// a frame valid, so a test changes the frame or player state after calling it, then runs
// V_CalcViewValues. The RenderView tests set up a protocol 34 frame instead and go through
// V_RenderView. Cvars and the remembered camera outlive a test, so tests that change them set them
// again at the end.
static testing::Environment *const view_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

const int FRAME = 20;

// An active Tal connection whose current frame (and, when asked, the one before) is valid.
ClientPlayerState *TalFrames(bool previous)
{
    CL_ClearState();
    // The tests share one FRAME number, so a valid entry left here by an earlier test would pass
    // for the current state.
    memset(cl_playerstates, 0, sizeof(cl_playerstates));
    cls.state = ca_active;
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    cls.rframetime = 0.01f;
    Cvar_Set("paused", "0");
    cl.frame.valid = 1;
    cl.frame.serverframe = FRAME;
    cl.frame.playerstate.fov = 90;
    if (previous) {
        ClientFrame &old = cl.frames[(FRAME - 1) & CL_UPDATE_MASK];
        // The copy comes after cl.frame is filled in, so the older frame has the same field of
        // view and differs only in its number, 19.
        old = cl.frame;
        old.serverframe = FRAME - 1;
        ClientPlayerState *r = CL_PlayerStateFrame(FRAME - 1);
        r->valid = 1;
        r->serverframe = FRAME - 1;
    }
    // The entry returned lies in the ring itself, so what a test writes through the pointer is
    // what the view code reads.
    ClientPlayerState *s = CL_PlayerStateFrame(FRAME);
    s->valid = 1;
    s->serverframe = FRAME;
    return s;
}

void SetViewRect(int width, int height)
{
    scr_vrect.x = scr_vrect.y = 0;
    scr_vrect.width = width;
    scr_vrect.height = height;
}

// Any level but ERR_DROP gives a fixed text, so a message left over from an earlier drop cannot
// satisfy a comparison.
std::string LastError(int level) { return level == ERR_DROP ? Com_LastError() : "no drop"; }

}  // namespace

TEST(SceneLists, FullListsDropFurtherRecords)
{
    r_numentities = r_numdlights = r_numparticles = 0;
    vec3_t origin = {0, 0, 0};
    // The bound is inclusive, so each of the three loops adds one record more than fits: 129
    // entities, 33 lights and 4097 particles.
    for (int i = 0; i <= V_MAX_ENTITIES; i++) {
        SceneEntity ent = {};
        ent.frame = i;
        V_AddEntity(&ent);
    }
    for (int i = 0; i <= V_MAX_LIGHTS; i++)
        V_AddLight(origin, (float)i, 1, 1, 1);
    for (int i = 0; i <= V_MAX_PARTICLES; i++)
        V_AddParticle(origin, i, 1);
    EXPECT_EQ(r_numentities, 128);
    EXPECT_EQ(r_numdlights, 32);
    EXPECT_EQ(r_numparticles, 4096);
    EXPECT_EQ(r_entities[127].frame, 127);
    EXPECT_EQ(r_dlights[31].intensity, 31);
    EXPECT_EQ(r_particles[4095].color, 4095);
}

TEST(SceneLists, LightStylesOutsideTheTableAreDropErrors)
{
    // Style 255 is the last valid one, and white is the sum of the three colours: 0.5 + 0.25 + 1 =
    // 1.75.
    V_AddLightStyle(255, 0.5f, 0.25f, 1);
    EXPECT_FLOAT_EQ(r_lightstyles[255].white, 1.75f);
    for (int style : {256, -1}) {
        int level = ExpectDrop([&] { V_AddLightStyle(style, 1, 1, 1); });
        EXPECT_EQ(LastError(level), "Bad light style " + std::to_string(style));
    }
}

TEST(SceneLists, EntitiesSortByModelThenSkin)
{
    SceneEntity a = {}, b = {};
    a.model = (void *)0x20;
    b.model = (void *)0x10;
    EXPECT_GT(V_CompareEntities(&a, &b), 0);
    b.model = a.model;
    b.skin = (void *)0x8;
    EXPECT_LT(V_CompareEntities(&a, &b), 0);
    a.skin = b.skin;
    EXPECT_EQ(V_CompareEntities(&a, &b), 0);
}

TEST(TalView, HorplusWidensForTheScreensAspectOnly)
{
    Cvar_Set("horplus", "1");
    struct Case {
        int width, height;
        // At 16:9 the half-width tan(45) = 1 grows by (16/9) / (4/3) = 1.333, and 2 * atan(1.333)
        // is 106.26 degrees. 1024x768 is 4:3 already and an empty rectangle has no aspect, so both
        // keep 90.
        float expected;
    } cases[] = {{1600, 900, 106.26f}, {1024, 768, 90}, {0, 0, 90}};
    for (const Case &c : cases) {
        TalFrames(false);
        SetViewRect(c.width, c.height);
        V_CalcViewValues();
        EXPECT_NEAR(cl.refdef.fov_x, c.expected, 0.01) << c.width;
        EXPECT_EQ(V_GetFov(), 90);
    }
    Cvar_Set("horplus", "0");
    TalFrames(false);
    SetViewRect(1600, 900);
    V_CalcViewValues();
    EXPECT_EQ(cl.refdef.fov_x, 90);
    Cvar_Set("horplus", "1");
}

TEST(TalView, FieldOfViewOutsideOneTo179IsADropError)
{
    for (float fov : {0.0f, 180.0f}) {
        TalFrames(false);
        cl.frame.playerstate.fov = fov;
        int level = ExpectDrop([] { V_CalcViewValues(); });
        EXPECT_EQ(LastError(level).rfind("Bad fov: ", 0), 0u) << fov;
    }
}

TEST(TalView, CameraIsInterpolatedWhileItStaysThenSnapsToANewOne)
{
    SetViewRect(1024, 768);
    ClientPlayerState *s = TalFrames(true);
    ClientPlayerState *r = CL_PlayerStateFrame(FRAME - 1);
    for (ClientPlayerState *st : {r, s}) {
        st->remoteViewActive = 1;
        st->remoteViewParam = 7;
    }
    // Origins are in eighths of a unit and angles in 65536ths of a turn, so this state stands at x
    // = 80 and yaw 90 while the one before stays at 0.
    s->remoteViewOrigin[0] = 80 * 8;
    s->remoteViewAngles[1] = 16384;  // 90 degrees
    cl.lerpfrac = 0.5f;

    V_CalcViewValues();  // a camera not seen before starts where the state puts it
    EXPECT_FLOAT_EQ(cl.refdef.view_origin[0], 80);
    V_CalcViewValues();
    // The camera is known by now, so it lies halfway between the two states: 0 + 0.5 * 80 = 40,
    // and yaw 45.
    EXPECT_FLOAT_EQ(cl.refdef.view_origin[0], 40);
    EXPECT_FLOAT_EQ(cl.refdef.view_angles[1], 45);

    // The older state still names camera 7. Blending two different cameras would put the view
    // somewhere between them, so the new one is used whole.
    s->remoteViewParam = 8;  // another camera entity
    V_CalcViewValues();
    EXPECT_FLOAT_EQ(cl.refdef.view_origin[0], 80);
    EXPECT_FLOAT_EQ(cl.refdef.view_angles[1], 90);
    s->remoteViewActive = r->remoteViewActive = 0;
    V_CalcViewValues();  // forget the camera for the next tests
}

TEST(TalView, PlayerStateAccessorsAndGameType)
{
    ClientPlayerState *s = TalFrames(false);
    EXPECT_EQ(CL_CurrentPlayerState(), s);
    s->serverframe = FRAME - 16;  // a stale entry is not the current state
    // A failed lookup yields an entry with valid 0, not null, which is why the next line can read
    // through it.
    EXPECT_NE(CL_CurrentPlayerState(), s);
    EXPECT_EQ(CL_CurrentPlayerState()->valid, 0);
    s->serverframe = FRAME;
    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    EXPECT_NE(CL_CurrentPlayerState(), s);

    CL_SetGameType(2);
    EXPECT_EQ(CL_GameType(), 2);
    EXPECT_STREQ(Cvar_VariableString("deathmatch"), "2");
    EXPECT_EQ(s->valid, 0);  // the ring is cleared
}

TEST(ViewCommands, GunFrameNeverGoesBelowZero)
{
    PrintCapture capture;
    Cmd_ExecuteString("gun_prev");
    EXPECT_EQ(capture.text(), "frame 0\n");
    EXPECT_EQ(V_GunFrameOverride(), 0);
    Cmd_ExecuteString("gun_next");
    Cmd_ExecuteString("gun_next");
    Cmd_ExecuteString("gun_prev");
    EXPECT_EQ(capture.text(), "frame 0\nframe 1\nframe 2\nframe 1\n");
    Cmd_ExecuteString("gun_prev");
    EXPECT_EQ(V_GunFrameOverride(), 0);
}

TEST(ViewCommands, ViewposTruncatesTowardZero)
{
    VectorSet(cl.refdef.view_origin, 1.9f, -2.7f, 3);
    VectorSet(cl.refdef.view_angles, -0.5f, 90.9f, 0);
    PrintCapture capture;
    Cmd_ExecuteString("viewpos");
    // Rounding down would print -3 for -2.7 and -1 for the angle of -0.5.
    EXPECT_EQ(capture.text(), "position: 1 -2 3, angles: 0 90 0\n");
}

// A protocol-34 frame with two entities goes to the recording renderer, sorted by model;
// while paused the same scene is drawn again.
TEST(RenderView, SceneReachesTheRendererAndStaysWhilePaused)
{
    ASSERT_TRUE(VID_RendererLoaded());
    CL_ClearState();
    cls.state = ca_active;
    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    cl.refresh_prepped = 1;
    cl.frame.valid = 1;
    cl.frame.serverframe = FRAME;
    cl.frame.servertime = FRAME * 100;
    cl.time = FRAME * 100;
    cl.frame.playerstate.fov = 90;
    Cvar_Set("paused", "0");
    Cvar_Set("cl_gun", "0");
    cl.model_draw[3] = (void *)0x300;
    cl.model_draw[1] = (void *)0x100;
    cl.frame.first_entity = 0;
    cl.frame.num_entities = 2;
    for (int i = 0; i < 2; i++) {
        ParseEntity &e = cl_parse_entities[i];
        memset(&e, 0, sizeof(e));
        e.number = i + 1;
        // The models come in as 3 then 1, the reverse of their address order, so the list is right
        // only if it was sorted.
        e.modelindex = i == 0 ? 3 : 1;
        *CL_GetClientEntity(e.number) = {};
        CL_GetClientEntity(e.number)->current = e;
        CL_GetClientEntity(e.number)->prev = e;
    }
    // The player's entity number is playernum + 1 = 11, so neither entity 1 nor 2 is taken for the
    // viewer.
    cl.playernum = 10;
    SetViewRect(640, 480);
    V_RenderView();
    ASSERT_EQ(cl.refdef.entity_count, 2);
    EXPECT_EQ(cl.refdef.entities[0].model, (void *)0x100);
    EXPECT_EQ(cl.refdef.entities[1].model, (void *)0x300);
    // With 90 degrees across, the vertical angle is 2 * atan(480 / 640) = 73.74.
    EXPECT_NEAR(cl.refdef.fov_y, 73.74, 0.01);
    // This compares addresses: the refdef points into cl.frame and holds no copy.
    EXPECT_EQ(cl.refdef.area_bits, cl.frame.areabits);
    std::string stats = Cvar_VariableString("ref_null_stats");
    EXPECT_NE(stats.find(" Scene=2/0/0 EntityFrames="), std::string::npos) << stats;

    Cvar_Set("paused", "1");
    // The frame is made to differ during the pause, so a rebuilt scene would show up as one
    // entity.
    cl.frame.num_entities = 1;
    V_RenderView();
    EXPECT_EQ(cl.refdef.entity_count, 2);
    Cvar_Set("paused", "0");
    V_RenderView();
    EXPECT_EQ(cl.refdef.entity_count, 1);

    Cvar_Set("cl_stats", "1");
    PrintCapture capture;
    V_RenderView();
    EXPECT_EQ(capture.text(), "ent:1  lt:0  part:0\n");
    Cvar_Set("cl_stats", "0");
    Cvar_Set("cl_gun", "2");
}

TEST(RenderView, BadFovIsADropError)
{
    CL_ClearState();
    cls.state = ca_active;
    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    cl.refresh_prepped = 1;
    cl.frame.valid = 1;
    cl.frame.playerstate.fov = 200;
    Cvar_Set("horplus", "0");
    int level = ExpectDrop([] { V_RenderView(); });
    EXPECT_EQ(LastError(level), "Bad fov: 200.000000");
    Cvar_Set("horplus", "1");
}
