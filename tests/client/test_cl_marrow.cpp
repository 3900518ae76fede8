// The client's marrow glue: the model clock, the entity dump, entity lerp frames, bolt-on spins,
// menu-model parameters and the renderer attachment.
#include <cmath>
#include <cstring>
#include <string>

#include "cl_marrow_fakes.h"
#include "client/cl_marrow.h"
#include "client/cl_parse.h"
#include "client/view.h"
#include "client_harness.h"
#include "core/cmd.h"
#include "support/capture.h"

// Runs the client's marrow functions without a game: the tests set client state, cvars and entity
// fields by hand, make the call, then read back the clock, the scene entity, the instance or the
// printed text. The environment registered here is set up by googletest before the first test and
// torn down after the last, so the tests share one client with its cvars, clock and renderer
// attachment. Tests that depend on that state therefore begin with ActiveTal, and those that need
// a known clock reset it as well. The bolt-on and renderer tests also need the renderer to have
// accepted the client system.
static testing::Environment *const marrow_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

// Cvars outlive a test, so the ones that would spoil the next are put back here: paused or
// freezeworld left at 1 would hold the clock still, and dv_clmarrow at 0 makes CL_MarrowActive
// false.
void ActiveTal()
{
    CL_ClearState();
    cls.state = ca_active;
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    Cvar_Set("paused", "0");
    Cvar_Set("freezeworld", "0");
    Cvar_Set("dv_clmarrow", "1");
}

}  // namespace

TEST(MarrowClock, SmoothsServerTimesAndSnapsOnJumps)
{
    ActiveTal();
    CL_MarrowResetClock();
    // A small gap is closed by a twentieth per server frame: from 10.0 towards 10.1 the clock
    // moves 0.1 * 0.05 to 10.005, then towards 10.2 it moves 0.195 * 0.05 = 0.00975 to 10.01475.
    // The last step leaves a gap of 0.98525, which counts as a jump, so the clock takes 11.0 at
    // once. The rows build on one another and must stay in this order.
    const struct {
        float server, clock;
    } steps[] = {{10.0f, 10.0f}, {10.1f, 10.005f}, {10.2f, 10.01475f}, {11.0f, 11.0f}};
    int frame = 1;
    for (const auto &s : steps) {
        CL_MarrowSetClock(frame++, s.server);
        EXPECT_NEAR(CL_MarrowTime(), s.clock, 1e-5) << "server time " << s.server;
    }
    // An advance moves it; freezeworld and pause hold it.
    CL_MarrowAdvanceClock(0.25f);
    EXPECT_NEAR(CL_MarrowTime(), 11.25f, 1e-5);
    Cvar_Set("freezeworld", "1");
    CL_MarrowAdvanceClock(0.25f);
    EXPECT_NEAR(CL_MarrowTime(), 11.25f, 1e-5);
    Cvar_Set("freezeworld", "0");
    // Before the first server frame the clock is the client time.
    CL_MarrowResetClock();
    cl.time = 1500;
    EXPECT_FLOAT_EQ(CL_MarrowTime(), 1.5f);
}

// The dump is a one-shot: the frame that prints it also sets dv_entdump back to 0, so the same two
// calls print nothing the second time. The game time reads 3.000, as given to CL_MarrowSetClock,
// and not 3.010, although the advance of 0.01 comes before the record.
TEST(MarrowClock, EntDumpPrintsOneFrameThenReadsZero)
{
    ActiveTal();
    CL_MarrowResetClock();
    CL_MarrowSetClock(7, 3.0f);
    PrintCapture capture;
    Cvar_Set("dv_entdump", "1");
    CL_MarrowAdvanceClock(0.01f);
    CL_MarrowFrameRecord();
    EXPECT_TRUE(capture.contains("dv_entdump: real ")) << capture.text();
    EXPECT_TRUE(capture.contains("(svc_frame 7, game time 3.000; frame time 0.0100, state 4, paused 0, freezeworld 0)"))
        << capture.text();
    EXPECT_TRUE(capture.contains("dv_entdump: frame record game ")) << capture.text();
    EXPECT_STREQ(Cvar_VariableString("dv_entdump"), "0");
    capture.clear();
    CL_MarrowAdvanceClock(0.01f);
    CL_MarrowFrameRecord();
    EXPECT_EQ(capture.text(), "");
}

TEST(MarrowEntities, LerpFrameFromEffectBits)
{
    ActiveTal();
    ClientEntity *cent = CL_GetClientEntity(5);
    ASSERT_NE(cent, nullptr);
    // The expected frames follow cl.time in milliseconds. Bit 0x08 alternates 0 and 1 every 500
    // ms; 0x10 does so between 2 and 3, hence 3 at 500; 0x20 counts half seconds, 1500 / 500 = 3;
    // 0x40 counts tenths, 1500 / 100 = 15. Bit 0x1000 overrides the clock: with 0x10 the frame is
    // 1 at both times, alone it is 0. With no bit set the entity's own frame, 42, comes through.
    const struct {
        int effects, time, frame;
    } cases[] = {
        {0x1000 | 0x10, 0, 1},  {0x1000 | 0x10, 500, 1}, {0x1000, 500, 0}, {0x08, 0, 0},  {0x08, 500, 1},
        {0x08, 1000, 0},        {0x10, 500, 3},          {0x20, 1500, 3},  {0x40, 1500, 15}, {0, 1500, 42},
    };
    for (const auto &c : cases) {
        ParseEntity s{};
        s.number = 5;
        s.frame = 42;
        s.effects = c.effects;
        cent->current = cent->prev = s;
        // A previous frame unlike the current one shows that old_frame comes from prev; back_lerp
        // is what is left of lerpfrac, 1 - 0.25 = 0.75.
        cent->prev.frame = 41;
        cl.time = c.time;
        cl.lerpfrac = 0.25f;
        SceneEntity ent{};
        CL_MarrowLerpEntity(&ent, &s);
        EXPECT_EQ(ent.frame, c.frame) << "effects " << std::hex << c.effects << std::dec << " time " << c.time;
        EXPECT_EQ(ent.old_frame, 41);
        EXPECT_FLOAT_EQ(ent.back_lerp, 0.75f);
        EXPECT_FLOAT_EQ(ent.alpha, 1.0f);
    }
}

// With a second model set, modelindex3 is no model but a signed byte of yaw, 256 to the turn: 0xc0
// is -64, which is -90 degrees, so a yaw of 90 ends at 0. Pitch comes out with its sign changed,
// 10 as -10.
TEST(MarrowEntities, SecondModelTurnsYawByTheSignedByte)
{
    ActiveTal();
    ClientEntity *cent = CL_GetClientEntity(6);
    ParseEntity s{};
    s.number = 6;
    s.angles[0] = 10;
    s.angles[1] = 90;
    s.modelindex2 = 3;
    s.modelindex3 = 0xc0;  // -64: a quarter turn back
    cent->current = cent->prev = s;
    cl.lerpfrac = 1;
    SceneEntity ent{};
    CL_MarrowLerpEntity(&ent, &s);
    EXPECT_FLOAT_EQ(ent.angles[0], -10);
    EXPECT_NEAR(ent.angles[1], 0, 1e-3);

    // Whole turns drop out before the 16-bit conversion, which a huge angle would overflow.
    s.angles[1] = 90 + 360.0f * 65536;
    // In 16-bit angle units this yaw is 65536 * 65536 + 16384, too large for a 32-bit int. The
    // float holds 23593050 exactly, so the 90 degrees are still there once the whole turns are
    // removed.
    cent->current = cent->prev = s;
    CL_MarrowLerpEntity(&ent, &s);
    EXPECT_NEAR(ent.angles[1], 0, 1e-3);
}

namespace {
// An instance whose transform is kept like the model system keeps it.
class TransformInst : public FakeInst {
public:
    void SetTransform16(const float *matrix) override { memcpy(m, matrix, sizeof(m)); }
    void GetTransform16(float *out) override { memcpy(out, m, sizeof(m)); }
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
}  // namespace

TEST(MarrowBoltOns, Speed512TurnsOneRadianPerSecond)
{
    ActiveTal();
    CL_MarrowResetClock();
    ASSERT_TRUE(CL_MarrowActive()) << "the renderer did not take the client system";
    IMarrowSystem *sys = CL_MarrowSystem();
    IMarrowObject *object = sys->CreateObject();
    ASSERT_NE(object, nullptr);
    IMarrowInst *inst = object->CreateInstance();
    ASSERT_NE(inst, nullptr);
    int id = -inst->GetInstanceId();  // the client system files its own instances under negated ids
    ASSERT_EQ(CL_MarrowInstance(id), inst);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    inst->SetTransform16(identity);

    // The fourth entry is the spin speed and the fifth the instance id, which has to fit in 16
    // bits. A speed of 512 is one radian per second, so ten advances of 0.1 s add up to the one
    // radian checked below.
    int16_t list[8] = {0, 0, 0, 512, (int16_t)id, 0, 0, 0};
    CL_MarrowSetClock(1, 10.0f);
    // CL_MarrowFrameCount marks a new frame and has to come before the bolt-ons are added, since
    // an instance spins once per frame. This first call only gives the spin its starting time: it
    // adds no angle, or the total would pass one radian.
    CL_MarrowFrameCount();
    CL_MarrowAddBoltOns(list);
    for (int i = 0; i < 10; i++) {
        CL_MarrowAdvanceClock(0.1f);
        CL_MarrowFrameCount();
        CL_MarrowAddBoltOns(list);
        CL_MarrowAddBoltOns(list);  // a second call in the same frame does not spin again
    }
    float m[16];
    inst->GetTransform16(m);
    EXPECT_NEAR(m[0], cosf(1.0f), 1e-4);
    EXPECT_NEAR(m[1], sinf(1.0f), 1e-4);
    EXPECT_NEAR(m[4], -sinf(1.0f), 1e-4);
    EXPECT_NEAR(m[5], cosf(1.0f), 1e-4);
    EXPECT_FLOAT_EQ(m[10], 1);
    EXPECT_FLOAT_EQ(m[12], 5);  // the translation stays
    EXPECT_FLOAT_EQ(m[14], 7);

    // A gap over a quarter second does not spin.
    CL_MarrowAdvanceClock(0.5f);
    // The half second just added is over the limit, while the steps of 0.1 s in the loop stayed
    // under it. The matrix must therefore match the one read before the gap.
    CL_MarrowFrameCount();
    CL_MarrowAddBoltOns(list);
    float after[16];
    inst->GetTransform16(after);
    EXPECT_NEAR(after[0], m[0], 1e-5);
    inst->Destroy();
    object->Destroy();
}

namespace {
// Stands in for a model instance and copies what Draw was handed, so that the test can check it
// after the call has returned. The flags start at -1, which tells a value that was never written
// from a real 0.
class MenuInst : public FakeInst {
public:
    void Draw(MarrowRenderParams *params) override
    {
        draws++;
        time = params->time;
        memcpy(ambient, params->ambient, sizeof(ambient));
        memcpy(light, params->lightVector, sizeof(light));
        matrix = params->worldMatrix;
        memcpy(eye, params->eyePosition, sizeof(eye));
        culls = params->Cull(nullptr);
        directional = params->directionalLight;
        specular = params->specularAllowed;
    }
    int draws = 0;
    float time = 0, ambient[3] = {}, light[3] = {}, eye[3] = {};
    marrow::Matrix matrix{};
    int culls = -1, directional = -1, specular = -1;
};
}  // namespace

// The matrix may be flagged as identity only when both offsets are zero. One offset is enough to
// clear the flag, as the third case shows with x = 10 and y = 0. The eye sits 200 behind the
// origin and moves along with the model, so y = 20 gives an eye y of 20.
TEST(MarrowMenu, IdentityFlagOnlyWhenNotMoved)
{
    MenuInst a;
    CL_MarrowDrawMenuModel(&a, 0, 0, 2.5f, 0);
    ASSERT_EQ(a.draws, 1);
    EXPECT_EQ(a.matrix.identity, 1);
    EXPECT_FLOAT_EQ(a.eye[0], 0);
    EXPECT_FLOAT_EQ(a.eye[2], -200);
    EXPECT_FLOAT_EQ(a.light[0], 50);
    EXPECT_FLOAT_EQ(a.light[2], 200);
    EXPECT_FLOAT_EQ(a.time, 2.5f);
    EXPECT_EQ(a.culls, 0);
    EXPECT_EQ(a.specular, 1);

    MenuInst b;
    CL_MarrowDrawMenuModel(&b, 10, 20, 0, 0);
    EXPECT_EQ(b.matrix.identity, 0);  // flagged, Multiply would drop the translation
    EXPECT_FLOAT_EQ(b.matrix.m[12], 10);
    EXPECT_FLOAT_EQ(b.matrix.m[13], 20);
    EXPECT_FLOAT_EQ(b.matrix.m[0], 1);
    EXPECT_FLOAT_EQ(b.eye[1], 20);

    MenuInst c;
    // The second variant takes the ambient level as its last argument and lights the model from
    // its own direction with directional light on, but follows the same rule for the identity
    // flag.
    CL_MarrowDrawMenuModel2(&c, 10, 0, 1, 0.7f);
    EXPECT_EQ(c.matrix.identity, 0);
    EXPECT_FLOAT_EQ(c.ambient[1], 0.7f);
    EXPECT_FLOAT_EQ(c.light[0], -0.45f);
    EXPECT_EQ(c.directional, 1);
    MenuInst d;
    CL_MarrowDrawMenuModel2(&d, 0, 0, 1, 0.7f);
    EXPECT_EQ(d.matrix.identity, 1);

    CL_MarrowDrawMenuModel(nullptr, 0, 0, 0, 0);  // nothing to draw
}

TEST(MarrowRenderer, AttachRefuseAndInfo)
{
    ActiveTal();
    PrintCapture capture;
    Cmd_ExecuteString("dv_marrowinfo");
    EXPECT_TRUE(capture.contains("renderer attached")) << capture.text();
    EXPECT_TRUE(capture.contains("view weapon handle 0: none")) << capture.text();

    // The null renderer's refusal takes effect at the next attach, so CL_MarrowAttachRenderer must
    // follow each change of this cvar. While refused, CL_MarrowActive is false and
    // CL_MarrowAddEntity returns false, leaving the entity unclaimed.
    Cvar_Set("ref_null_refuse_marrow", "1");
    CL_MarrowAttachRenderer();
    EXPECT_TRUE(capture.contains("Marrow: the renderer refused the client system\n"));
    EXPECT_FALSE(CL_MarrowActive());
    ParseEntity s{};
    SceneEntity ent{};
    EXPECT_FALSE(CL_MarrowAddEntity(&ent, &s, false));
    capture.clear();
    Cmd_ExecuteString("dv_marrowinfo");
    EXPECT_TRUE(capture.contains("renderer not attached")) << capture.text();

    Cvar_Set("ref_null_refuse_marrow", "0");
    CL_MarrowAttachRenderer();
    EXPECT_TRUE(CL_MarrowActive());
    // The cvar switches the system off without detaching the renderer, so setting it back to 1
    // needs no new attach. The test ends with both restored, because later tests use the same
    // client.
    Cvar_Set("dv_clmarrow", "0");
    EXPECT_FALSE(CL_MarrowActive());
    Cvar_Set("dv_clmarrow", "1");
}
