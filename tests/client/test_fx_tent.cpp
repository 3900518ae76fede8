// Temporary entities: every type's payload read to its last byte, the drop errors, what the spark,
// line and ring types build (counted from the effects trace), lightning that ends, and impacts:
// the record read by kind, decals and sounds by material and power, surface effects and their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "client/effects/fx_light.h"
#include "client/effects/fx_tent.h"
#include "core/collision/cmodel.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "tools/writers/bsp_builder.h"
#include "support/process.h"

namespace {

// The pointer is not used again, but initialising it is what registers the environment, so
// removing it would run the tests without that setup.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

// Written after a payload to show where reading stopped. If the parser takes a byte too many or
// too few, readcount no longer points at the marker.
const int MARKER = 0xAB;

// The drop error's text, or "" when fn returned.
std::string DropText(const std::function<void()> &fn)
{
    // The capture has to exist before fn runs, because the error text is taken from what the drop
    // prints.
    PrintCapture out;
    if (ExpectDrop(fn) < 0)
        return "";
    size_t at = out.text().find("ERROR: ");
    // "?" stands for a drop that printed no error line, so it can be confused neither with a plain
    // return nor with an expected message.
    if (at == std::string::npos)
        return "?";
    // Skips the 7 characters of "ERROR: " and keeps the text up to the line's end, since more
    // output may follow.
    std::string text = out.text().substr(at + 7);
    return text.substr(0, text.find('\n'));
}

// Tests write a payload into the shared net_message, call Parse for a type and compare the trace
// it returns. The message, particles, debris, decals and event times are global, so SetUp empties
// them for each test; a test that loops over cases has to clear between them itself.
struct FxTent : FxFixture {
    void SetUp() override
    {
        FxFixture::SetUp();
        unsigned sum = 0;
        CM_LoadMap("", 0, &sum);  // no world: every trace misses
        // Parse returns what the effects print, and without this setting there would be no trace
        // to compare. TearDown sets it back to 0.
        Cvar_Set("dv_fxtrace", "1");
        FX_ClearParticles();
        FX_ClearDebris();
        FX_ClearDecals();
        FX_ResetEventTimes();
        SZ_Clear(&net_message);
    }
    void TearDown() override
    {
        Cvar_Set("dv_fxtrace", "0");
        FxFixture::TearDown();
    }
    void Pos(float x, float y, float z)
    {
        // Coordinates travel as shorts in eighths of a unit: 2.5 is sent as 20. The cast cuts off
        // anything finer than 1/8.
        MSG_WriteShort(&net_message, (int)(x * 8));
        MSG_WriteShort(&net_message, (int)(y * 8));
        MSG_WriteShort(&net_message, (int)(z * 8));
    }
    void B(int v) { MSG_WriteByte(&net_message, v); }
    void S(int v) { MSG_WriteShort(&net_message, v); }
    void L(int v) { MSG_WriteLong(&net_message, v); }
    // A well-formed payload for the format letters.
    void Payload(const char *format)
    {
        // A letter missing from the switch writes nothing, so a new format letter needs a case
        // here or the payload comes out short.
        for (const char *f = format; *f; f++) {
            switch (*f) {
            case 'p': Pos(1, 2, 3); break;
            case 'd': B(5); break;
            case 'b': B(7); break;
            case 's': S(3); break;
            case 'l': L(1); break;
            // An impact block of kind 1: the kind byte and a position, 7 bytes together.
            case 'I': B(1); Pos(4, 5, 6); break;
            // A counted list: the count 2, then two entries of a short and a byte, (1, 2) and (3,
            // 4).
            case 'N': B(2); S(1); B(2); S(3); B(4); break;
            }
        }
    }
    // Parses one temporary entity of the message built so far; what the effects traced.
    std::string Parse(int type)
    {
        // Reading starts at the first byte again, so parsing the same message twice gives the same
        // input.
        net_message.readcount = 0;
        PrintCapture out;
        CL_ParseTempEntity(type);
        return out.text();
    }
    // The room of the builders (0..256 square, 128 high), its floor with the given flags.
    void LoadRoom(int floorFlags)
    {
        bsp::Spec spec = bsp::Room();
        // The first brush of the room's world is its floor. Its flags carry the material in the
        // top byte and surface bits below.
        spec.world[0].surfFlags = floorFlags;
        std::string file = bsp::Build(spec);
        unsigned sum = 0;
        CM_LoadMapFromMemory("maps/tent.bsp", file.data(), (int)file.size(), &sum);
        // With no entities in the frame, a trace can meet nothing but the room itself.
        cl.frame.num_entities = 0;
    }
    static FxParticle *First(int kind)
    {
        // The walk starts from -1 and ends at a negative index. Null comes back when no live
        // particle has the kind, so callers assert on the pointer before using it.
        for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i))
            if (FX_ParticleAt(i)->kind == kind)
                return FX_ParticleAt(i);
        return nullptr;
    }
};

// A world impact with the material, on a surface that takes decals.
FxImpact Impact(int material, int style, float power = 0)
{
    // Zeroing the record leaves surfaceFlags at 0, which is what lets the surface take decals; a
    // test that wants a refusal sets the flags afterwards.
    FxImpact impact{};
    impact.kind = 0;
    VectorSet(impact.origin, 64, 64, 0);
    VectorSet(impact.normal, 0, 0, 1);
    impact.entity = -1;
    impact.material = material;
    impact.style = style;
    impact.power = power;
    // FX_ParseImpact leaves the decal sprite at -1. These tests skip the parser, so a sprite has
    // to be filled in by hand.
    impact.decalSprite = 13;
    impact.decalAlphaScale = 1;
    return impact;
}

}  // namespace

// ---- the message

TEST_F(FxTent, EveryTypeReadsExactlyItsPayload)
{
    // 64 is the last valid type; 65 is tested below as the first one that drops.
    for (int type = 0; type <= 64; type++) {
        SZ_Clear(&net_message);
        // The payload is built from the client's own format string, so this holds that string and
        // the parser's reads against each other for each type.
        Payload(CL_Tal_TempEntityFormat(type));
        B(MARKER);
        Parse(type);
        EXPECT_EQ(net_message.readcount, net_message.cursize - 1) << "type " << type;
        // Emptied after each type so that particles do not pile up over the 65 rounds.
        FX_ClearParticles();
    }
}

TEST_F(FxTent, ImpactBlocksReadTheirKindsLength)
{
    // Total lengths by kind, with the kind byte counted. That is why the filling loop below starts
    // at 1.
    const int lengths[4] = {13, 7, 16, 14};
    for (int kind = 0; kind < 4; kind++) {
        SZ_Clear(&net_message);
        B(kind);
        for (int i = 1; i < lengths[kind]; i++)
            B(0);
        B(MARKER);
        net_message.readcount = 0;
        FxImpact impact;
        EXPECT_EQ(FX_ParseImpact(&impact), 1);
        EXPECT_EQ(net_message.readcount, lengths[kind]) << "kind " << kind;
    }
}

TEST_F(FxTent, BadTypesDirectionsAndImpactKindsDrop)
{
    struct Case {
        int type;
        std::function<void(FxTent *)> payload;
        const char *error;
        // For an unknown type this is 0: the drop must come before any byte of the payload is
        // read.
        int readAfter;  // -1: not checked
    } cases[] = {
        {65, [](FxTent *t) { t->B(0); }, "Tal: temp entity type 65", 0},
        {255, [](FxTent *t) { t->B(0); }, "Tal: temp entity type 255", 0},
        {0, [](FxTent *t) { t->Pos(0, 0, 0); t->B(250); }, "MSF_ReadDir: out of range", -1},
        {49, [](FxTent *t) { t->Pos(0, 0, 0); }, "MSF_ReadDir: out of range", -1},  // ended: reads -1
        {1, [](FxTent *t) { t->B(4); }, "", -1},
    };
    for (Case &c : cases) {
        SZ_Clear(&net_message);
        // Each row writes its own payload. The row for type 1 expects an empty error, which shows
        // that DropText reports a plain return as such.
        c.payload(this);
        net_message.readcount = 0;
        int type = c.type;
        EXPECT_EQ(DropText([type] { CL_ParseTempEntity(type); }), c.error) << c.type;
        if (c.readAfter >= 0) {
            EXPECT_EQ(net_message.readcount, c.readAfter) << c.type;
        }
    }
    for (int kind : {4, 255, -1}) {  // -1: the message ended at the kind
        SZ_Clear(&net_message);
        // Kind -1 writes nothing at all. Reading past the end of a message gives -1, and that
        // value must be refused like any other bad kind.
        if (kind >= 0) {
            B(kind);
            S(0);
        }
        net_message.readcount = 0;
        FxImpact impact;
        EXPECT_EQ(DropText([&] { FX_ParseImpact(&impact); }), "Tal: impact kind " + std::to_string(kind));
    }
}

TEST_F(FxTent, EmptyTypesOnlyTrace)
{
    for (int type : {1, 5, 22, 36, 41, 42, 51}) {
        SZ_Clear(&net_message);
        Payload(CL_Tal_TempEntityFormat(type));
        // The whole text is compared and not a part of it, so a sound, a light or an extra trace
        // line would fail the test too.
        std::string expected = "svc_temp_entity " + std::to_string(type) +
                               "\n  => particles +0 (billboard 0, line 0, marrow 0, timer 0)\n";
        EXPECT_EQ(Parse(type), expected);
    }
}

// ---- sparks, lines, rings

TEST_F(FxTent, SparkTypesMakeOneFlashFourteenSparksAndALight)
{
    for (int type : {0, 10, 14}) {
        SZ_Clear(&net_message);
        Pos(10, 20, 30);
        B(5);
        // The counter of lights made is compared with its earlier value, because it keeps counting
        // from one type to the next.
        int lightsBefore = FX_LightsMade();
        std::string trace = Parse(type);
        const char *spark = type == 10 ? "sparkpartblue" : "sparkpart";
        EXPECT_NE(trace.find(std::string("=> particles +15 (billboard 15, line 0, marrow 0, timer 0) sprites flare x1, ") +
                             spark + " x14, lights +1"),
                  std::string::npos)
            << trace;
        EXPECT_EQ(Count(trace, "  sound "), 1);
        const DynamicLight *light = nullptr;
        // The light is found by the x of the payload's position, 10, so one left elsewhere cannot
        // be mistaken for it.
        for (int i = 0; i < CL_MAX_DLIGHTS; i++)
            if (CL_DynamicLight(i)->radius > 0 && CL_DynamicLight(i)->origin[0] == 10)
                light = CL_DynamicLight(i);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(FX_LightsMade(), lightsBefore + 1);
        float blue = type == 10 ? 160 : 128;
        // Comparing the ratio of blue to red makes the check independent of the scale the colours
        // are stored in: 160 / 128 = 1.25 for type 10 and 128 / 160 = 0.8 for the others.
        EXPECT_NEAR(light->colour[2] / light->colour[0], blue / (type == 10 ? 128 : 160), 1e-3) << type;
        // Without this the next type could find the previous light at the same position and pass
        // on it.
        CL_ClearDlights();
        FX_ClearParticles();
    }
}

TEST_F(FxTent, SimpleTypesBuildTheirParticles)
{
    // Each row names a piece of the trace that must appear. Where the number of particles is not
    // fixed, the text stops just before it, as in "sprites lit x", and a second row checks another
    // part of the same line. Type 25 shows the effect of distance: 15 units make no bubble, 32
    // make two.
    struct Case {
        int type;
        std::function<void(FxTent *)> payload;
        const char *made;
    } cases[] = {
        {11, [](FxTent *t) { t->Pos(0, 0, 0); t->S(0x0F80); t->B(8); }, "particles +1 (billboard 1, line 0, marrow 0, timer 0) sprites waterdrop x1"},
        {21, [](FxTent *t) { t->Pos(0, 0, 0); }, "particles +1 (billboard 1, line 0, marrow 0, timer 0) sprites shock2 x1"},
        {25, [](FxTent *t) { t->Pos(0, 0, 0); t->Pos(15, 0, 0); }, "particles +0 (billboard 0"},
        {25, [](FxTent *t) { t->Pos(0, 0, 0); t->Pos(0, 32, 0); }, "particles +2 (billboard 2, line 0, marrow 0, timer 0) sprites bubble x2"},
        {43, [](FxTent *t) { t->Pos(0, 0, 0); t->Pos(0, 0, 1); }, "particles +30 (billboard 30, line 0, marrow 0, timer 0) sprites bldglob4 x30"},
        {47, [](FxTent *t) { t->Pos(0, 0, 0); t->S(20); }, "particles +1 (billboard 1, line 0, marrow 0, timer 0) sprites shock3 x1"},
        {57, [](FxTent *t) { t->Pos(0, 0, 0); t->Pos(9, 9, 9); }, "particles +1 (billboard 0, line 1, marrow 0, timer 0) sprites lightning x1"},
        {64, [](FxTent *t) { t->Pos(0, 0, 0); t->Pos(8, 8, 8); t->B(1); t->B(2); t->B(3); }, "particles +12 (billboard 0, line 12, marrow 0, timer 0) sprites lightning x12"},
        {32, [](FxTent *t) { t->Pos(0, 0, 0); t->B(5); t->B(0); }, "particles +9 (billboard 1, line 8, marrow 0, timer 0) sprites flare x1, lightning x8"},
        // no world: every arc runs its full length and none ends in a flash
        {12, [](FxTent *t) { t->Pos(0, 0, 0); }, "(billboard 1, line "},
        {12, [](FxTent *t) { t->Pos(0, 0, 0); }, "sprites flare x1, lit x"},
        {8, [](FxTent *t) { t->Pos(0, 0, 0); t->B(100); t->B(5); }, "(billboard 0, line "},
        {8, [](FxTent *t) { t->Pos(0, 0, 0); t->B(100); t->B(5); }, "timer 0) sprites lit x"},
        {2, [](FxTent *t) { t->Pos(0, 0, 0); t->B(200); t->B(128); t->B(128); t->B(30); }, "marrow 0, timer 0) sprites smoke2 x"},
        {49, [](FxTent *t) { t->Pos(0, 0, 0); t->B(5); }, "marrow 0, timer 0) sprites sparkpart x"},
    };
    for (Case &c : cases) {
        SZ_Clear(&net_message);
        c.payload(this);
        std::string trace = Parse(c.type);
        EXPECT_NE(trace.find(c.made), std::string::npos) << c.type << "\n" << trace;
        FX_ClearParticles();
    }
}

TEST_F(FxTent, DropSizeAndColourComeFromThePayload)
{
    Pos(0, 0, 0);
    // Four bits per channel, each multiplied by 15: 15 becomes 225, 8 becomes 120 and 1 becomes
    // 15, as checked below.
    S(0x0F81);  // red 15, green 8, blue 1
    B(8);
    Parse(11);
    FxParticle *p = First(FXP_BILLBOARD);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->height, 8);
    // The byte 8 is the height, and the width is one and a half times that.
    EXPECT_FLOAT_EQ(p->width, 12);
    EXPECT_EQ(p->colour[0], 225);
    EXPECT_EQ(p->colour[1], 120);
    EXPECT_EQ(p->colour[2], 15);
    EXPECT_TRUE(p->quad.flags & FXQ_FLAG8);
}

TEST_F(FxTent, ParticleLineSegmentsStopShortOfTheEnd)
{
    const vec3_t a = {0, 0, 0}, b = {100, 0, 0}, near = {7, 0, 0};
    FX_ParticleLine(a, b, 4, 0);
    // 24 is 100 / 4 less one. By the same count the 7-unit line further down gives 7 / 4 = 1 less
    // one, so none.
    EXPECT_EQ(FX_CountParticles().line, 24);
    float furthest = 0;
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        FxParticle *p = FX_ParticleAt(i);
        EXPECT_STREQ(p->quad.sprite, "textures/sprites/lit");
        EXPECT_TRUE(p->quad.flags & FXQ_ADDITIVE);
        EXPECT_FALSE(p->quad.flags & FXQ_FLAG8);
        // Keeps the segment end that lies furthest along x, the axis of the line, to measure the
        // gap left before the end point.
        furthest = fmaxf(furthest, p->lineEnd[0]);
    }
    EXPECT_GT(100 - furthest, 2);
    EXPECT_LT(100 - furthest, 10);
    FX_ClearParticles();
    FX_ParticleLine(a, near, 4, 0);
    // A step of 0 and a line of no length must both return with nothing made, not divide by zero
    // or loop without end.
    FX_ParticleLine(a, b, 0, 0);
    FX_ParticleLine(a, a, 4, 1);
    EXPECT_EQ(FX_CountParticles().live, 0);
}

TEST_F(FxTent, SparkShrinksToNothingAtItsDeath)
{
    const vec3_t at = {50, 50, 50}, up = {0, 0, 1};
    FrameAt(10000);
    FxParticle *p = FX_Sparks(at, up, 32, 160, 1, 250, 0, 10, 1, 200, 250);
    ASSERT_NE(p, nullptr);
    // The index is kept because p points into the particle pool and says nothing about whether its
    // particle is still alive; FX_ParticleAt returns null once the slot is freed.
    int index = FX_ParticleIndex(p);
    for (int ms = 10100; ms <= 11100; ms += 100)
        FrameAt(ms);
    ASSERT_NE(FX_ParticleAt(index), nullptr);
    // The spark lives 1.2 s and loses its width of 1 evenly over that time. After 1.1 s about
    // 0.083 is left.
    EXPECT_NEAR(p->width, 1 - 1.1f / 1.2f, 0.02f);
    FrameAt(11190);  // the last whole step before death: 11.183 s
    // The particle may already be gone at this step. Its width is checked only while it is alive.
    if (FX_ParticleAt(index)) {
        EXPECT_LT(p->width, 0.02f);
    }
    FrameAt(11260);
    FrameAt(11300);  // a frame frees what died before it
    EXPECT_EQ(FX_ParticleAt(index), nullptr);
}

TEST_F(FxTent, BeamLifeAndRatesFollowItsDuration)
{
    for (int duration : {0, 2}) {
        SZ_Clear(&net_message);
        Pos(0, 0, 0);
        Pos(32, 0, 0);
        L((int)0x80FF4020u);  // alpha 128, blue 255, green 64, red 32
        L(duration);
        Parse(27);
        FxParticle *p = First(FXP_LINE);
        ASSERT_NE(p, nullptr);
        // A unit of duration is half a second, so 2 gives a life of 1 s.
        EXPECT_FLOAT_EQ(p->death - p->birth, duration * 0.5f);
        EXPECT_EQ(p->colour[0], 32);
        EXPECT_EQ(p->colour[2], 255);
        EXPECT_EQ(p->alpha, 128);
        EXPECT_FLOAT_EQ(p->widthRate, duration ? 10 : 0);
        // Alpha starts at 128 and falls by 128 a second, reaching 0 just as the one-second beam
        // dies. With duration 0 there is no life to divide by, so both rates must be plain 0.
        EXPECT_FLOAT_EQ(p->alphaRate, duration ? -128.0f : 0);
        FX_ClearParticles();
    }
}

TEST_F(FxTent, LightningEndsEvenWhenEverySegmentBranches)
{
    const vec3_t a = {0, 0, 4000}, b = {0, 0, 0};
    // Bolts are built with random choices, so the limits are tried on 20 of them.
    for (int i = 0; i < 20; i++) {
        FX_LightningBolt(a, b, 10, 1.0f, 2);
        // With a branch at every segment the bolt would keep growing, and the cap of 512 lines is
        // what ends it. The lower limit of 10 shows that a bolt was still drawn.
        EXPECT_LE(FX_CountParticles().line, 512);
        EXPECT_GE(FX_CountParticles().line, 10);
        FX_ClearParticles();
    }
    // Nothing has been written to the message since SetUp cleared it, so type 16 gets its values
    // from reads past the end and must still trace its bolt.
    std::string trace = Parse(16);
    EXPECT_NE(trace.find("  lightning: "), std::string::npos);
}

// ---- impacts

TEST_F(FxTent, WorldImpactProbesItsSurface)
{
    // The parser has to split this value again: 9 as the material and 0x10 as the surface flags.
    LoadRoom((9 << 24) | 0x10);  // snow floor
    struct Case {
        float z;
        int kind, material, flags;
    } cases[] = {{2, 0, 9, 0x10}, {40, 3, 0, 0}};  // on the floor; in the air: a point hit
    for (Case &c : cases) {
        SZ_Clear(&net_message);
        B(0);
        Pos(64, 64, c.z);
        Pos(0, 0, 1000);  // the normal, scaled by 1/1000
        net_message.readcount = 0;
        FxImpact impact;
        FX_ParseImpact(&impact);
        EXPECT_EQ(impact.kind, c.kind) << c.z;
        EXPECT_EQ(impact.material, c.material) << c.z;
        EXPECT_EQ(impact.surfaceFlags, c.flags) << c.z;
        EXPECT_EQ(impact.normal[2], c.kind == 0 ? 1 : 0) << c.z;
        // At height 2 the probe meets the floor and the origin stays where the payload put it. At
        // height 40 it ends 5 units against the normal without a hit, so the origin becomes 35 and
        // the impact turns into kind 3.
        EXPECT_FLOAT_EQ(impact.origin[2], c.kind == 0 ? c.z : c.z - 5) << c.z;  // a miss: the probe's end
        EXPECT_EQ(impact.entity, -1);
        EXPECT_EQ(impact.decalSprite, -1);
    }
    SZ_Clear(&net_message);
    B(3);
    Pos(1, 2, 3);
    Pos(0, 1000, 0);
    // Kind 3 brings its own material byte. 60 lies outside the material table and is still kept as
    // read; the effects that use the record have to refuse it.
    B(60);
    net_message.readcount = 0;
    FxImpact impact;
    FX_ParseImpact(&impact);
    EXPECT_EQ(impact.kind, 3);
    EXPECT_EQ(impact.material, 60);
    EXPECT_FLOAT_EQ(impact.normal[1], 1);
    EXPECT_FLOAT_EQ(impact.origin[2], 3);
}

TEST_F(FxTent, MaterialsOutsideTheTableMakeNothing)
{
    const vec3_t dir = {1, 0, 0};
    // Just outside, far outside and negative values are tried for the decal, surface and dust
    // calls alike. A negative index matters most, since a check of the upper limit alone would let
    // it through.
    for (int material : {60, 43, -1, 255}) {
        PrintCapture out;
        for (int style : {4, 5, 0}) {
            FxImpact impact = Impact(material, style, 2);
            FX_ImpactDecal(&impact, 0);
            FX_SurfaceImpact(&impact, dir, 5);
            FX_DustPuffs(&impact, dir, 5, 0, -1);
        }
        // Refusing is silent at this level: no message and no trace line.
        EXPECT_EQ(out.text(), "") << material;
        EXPECT_EQ(FX_CountParticles().live, 0) << material;
    }
}

TEST_F(FxTent, ImpactVolumeAndSoundsByPower)
{
    EXPECT_FLOAT_EQ(FX_ImpactVolume(0), 0.6f);
    // Volume starts at 0.6 and grows by 1/30 per unit of power: 0.6 + 10/30 = 0.9333. At 20 the
    // sum would be 1.267, so it is held at 1.
    EXPECT_NEAR(FX_ImpactVolume(10), 0.93333f, 1e-4);
    EXPECT_FLOAT_EQ(FX_ImpactVolume(20), 1);
    struct Case {
        int material;
        float power;
        const char *sound;  // null: none
    } cases[] = {
        {0, 0, "  sound 37 Impact/Surfs/stone vol 0.600"}, {0, 1, nullptr},
        {0, 2, "  sound 37 Impact/Surfs/stone vol 0.507"}, {35, 0, nullptr},
        {35, 10, nullptr},                                 {1, 2, " impact/surfs/metal"},  // no sound of its own
    };
    for (Case &c : cases) {
        FxImpact impact = Impact(c.material, 4, c.power);
        PrintCapture out;
        FX_ImpactDecal(&impact, 0);
        // Rows without a sound expect a count of 0, not just a missing name. For material 0, power
        // 1 is silent while 0 and 2 are heard.
        EXPECT_EQ(Count(out.text(), "  sound "), c.sound ? 1 : 0) << c.material << " " << c.power;
        if (c.sound) {
            EXPECT_TRUE(out.contains(c.sound)) << out.text();
        }
    }
    FxImpact impact = Impact(0, 4, 1);
    PrintCapture out;
    FX_ImpactDecal(&impact, 0.25f);  // an override replaces the volume
    impact.power = 2;
    FX_ImpactDecal(&impact, 0.25f);
    // The override is printed as given, 0.250, and is not scaled by the power.
    EXPECT_TRUE(out.contains("vol 0.250")) << out.text();
}

TEST_F(FxTent, DecalsByStyleAndFootprintClass)
{
    struct Case {
        int material, style;
        int flags;
        bool decal;
    } cases[] = {
        {0, 0, 0, false},    // footprint on hard ground
        {2, 0, 0, true},     // footprint on sand
        {0, 4, 0, true},     // bullet hole
        {0, 5, 0, true},     // scorch
        {0, 4, 0x80, false}, // a surface that takes none
    };
    for (Case &c : cases) {
        FxImpact impact = Impact(c.material, c.style, 2);
        // Impact leaves the flags at 0, and the last row sets 0x80 here to make the surface refuse
        // the bullet hole that the same material took before.
        impact.surfaceFlags = c.flags;
        PrintCapture out;
        FX_ImpactDecal(&impact, 0);
        EXPECT_EQ(out.contains("  decal "), c.decal) << c.material << " style " << c.style << "\n" << out.text();
    }
    FxImpact big = Impact(0, 4, 9);
    PrintCapture out;
    FX_ImpactDecal(&big, 0);  // power above 3 sizes the hole as 3
    float size = 0;
    ASSERT_EQ(sscanf(out.text().c_str() + out.text().find("size "), "size %f", &size), 1);
    // Power 9 has to land in the size range that belongs to power 3, from 1.8 to 1.9.
    EXPECT_GE(size, 1.8f);
    EXPECT_LE(size, 1.9f);
}

TEST_F(FxTent, SurfaceKindsMakeTheirEffects)
{
    const vec3_t dir = {0, 0, -1};
    struct Case {
        int material, style;
        const char *trace;  // what the trace must show
    } cases[] = {
        {2, 0, "  dust puffs style 0 x5"},     // dust, power 6: (6 - 4) / 2 + 4
        {17, 4, "  concrete puffs x3 size 9.0"},
        {17, 0, nullptr},                     // stone needs a shot
        {37, 0, "  glass shards x"},
        {38, 0, "  impact chunks x6 material 18 scale 50"},
    };
    for (Case &c : cases) {
        // Surface effects are limited by time and cl.time does not move in this loop, so without
        // the reset an earlier row could silence a later one.
        FX_ResetEventTimes();
        FxImpact impact = Impact(c.material, c.style);
        PrintCapture out;
        FX_SurfaceImpact(&impact, dir, 6);
        if (c.trace) {
            EXPECT_TRUE(out.contains(c.trace)) << c.material << "\n" << out.text();
        } else {
            // For stone hit with style 0 nothing at all may be traced, while the same material
            // with style 4, a shot, gives concrete puffs.
            EXPECT_EQ(out.text(), "") << c.material;
        }
        FX_ClearParticles();
    }
    FxImpact flesh = Impact(35, 0);
    FX_SurfaceImpact(&flesh, dir, 1);
    EXPECT_EQ(FX_CountParticles().billboard, 5);
}

TEST_F(FxTent, ChunksOncePer200MsPerMaterial)
{
    const vec3_t dir = {0, 0, -1};
    // Material 38 makes both glass shards and chunks, which lets one call show that the time limit
    // holds back the chunks alone.
    FxImpact impact = Impact(38, 4);
    struct Step {
        int ms;
        bool chunks;
    } steps[] = {{10000, true}, {10100, false}, {10199, false}, {10250, true}};
    // A refused call must not restart the wait. At 10250 the last accepted chunks are 250 ms old,
    // but the last refusal was only 51 ms ago; if refusals counted, this step would fail.
    for (Step &s : steps) {
        cl.time = s.ms;
        PrintCapture out;
        FX_SurfaceImpact(&impact, dir, 2);
        EXPECT_EQ(out.contains("impact chunks"), s.chunks) << s.ms;
        EXPECT_TRUE(out.contains("glass shards")) << s.ms;  // the glass machine itself has no limit
    }
}

TEST_F(FxTent, RateLimitsAndTheirReArm)
{
    // Far enough in the past that the first call is accepted.
    int slot = -100000;
    struct Step {
        int ms;
        int accepted;
    } steps[] = {{10000, 1}, {10299, 0}, {10300, 1}, {8000, 0}, {7299, 1}, {7400, 0}, {7600, 1}};
    // 8000 is 2.3 s back: still limited; 7299 is more than 3 s before 10300: re-armed at once
    for (Step &s : steps) {
        cl.time = s.ms;
        // The limit includes its end: 299 ms after 10000 is refused, 300 ms is accepted. After the
        // clock jumps back to 7299 that becomes the new start, so 7400 is refused (101 ms) and
        // 7600 accepted (301 ms).
        EXPECT_EQ(FX_RateLimit(&slot, 300), s.accepted) << s.ms;
    }

    const vec3_t dir = {0, 0, -1};
    FxImpact glass = Impact(37, 0);
    int made = 0;
    for (int ms : {20000, 20200, 20300, 10000}) {  // the last: a level restarting its clock
        cl.time = ms;
        PrintCapture out;
        FX_SurfaceImpact(&glass, dir, 1);
        made += out.contains("glass shards");
    }
    // 20000 is accepted, 20200 comes too early, 20300 is exactly 300 ms later, and 10000 is so far
    // back that the limit re-arms: three in all.
    EXPECT_EQ(made, 3);
    cl.time = 10010;
    // After the reset the paper slot must accept an event at once, whatever time it held before.
    FX_ResetEventTimes();
    EXPECT_EQ(FX_RateLimit(FX_PaperTime(), 300), 1);
}

TEST_F(FxTent, MachineHitsLeaveOneCracklingSpurt)
{
    const vec3_t dir = {0, 0, -1};
    FxImpact impact = Impact(32, 4);
    FrameAt(10000);
    FX_SurfaceImpact(&impact, dir, 2);
    cl.time = 10100;
    FX_SurfaceImpact(&impact, dir, 2);  // within 300 ms: nothing more
    // Both hits share a single timer particle, which makes the arcs and flashes later, as frames
    // run.
    EXPECT_EQ(FX_CountParticles().timer, 1);
    FxParticle *spurt = First(FXP_TIMER);
    ASSERT_NE(spurt, nullptr);
    // The spurt sits 5 units out from the surface along its normal.
    EXPECT_FLOAT_EQ(spurt->position[2], 5);
    // For this timer particle lineEnd holds the surface normal, a direction and not a point in the
    // world.
    EXPECT_FLOAT_EQ(spurt->lineEnd[2], 1);
    int made = 0;
    for (int ms = 10100; ms <= 12000; ms += 50) {
        FrameAt(ms);
        // Arcs and flashes are short-lived, so the highest count over the frames is kept. The
        // timer is subtracted because it would make the result positive by itself.
        made = std::max(made, FX_CountParticles().live - FX_CountParticles().timer);
    }
    EXPECT_GT(made, 0);  // it thought at least once: an arc or a flash with sparks
    // Runs the clock to 8.1 s after the first hit, by which time the spurt must have ended and
    // given back its particle.
    for (int ms = 12000; ms <= 18100; ms += 100)
        FrameAt(ms);
    EXPECT_EQ(FX_CountParticles().timer, 0);
}
