// Protocol-34 temporary entities: the payload each type reads, its drop errors, the beam,
// explosion, laser and sustain pools on the recorded scene, the spark-sound limit and the
// muzzle flashes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/effects/classic/classic_local.h"
#include "client/effects/fx_light.h"
#include "client/view.h"
#include "core/net/msg.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "support/capture.h"

namespace {

// Registered while static objects are built, before main runs the tests. Googletest owns the
// object from then on, so nothing here deletes it.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

// Payload pieces: a position, a direction byte, a byte, a short, a long.
struct Bytes {
    // Builds a message body by chaining. Each call appends to v and returns the same object, so
    // the fields go out in the order they are written.
    std::vector<uint8_t> v;
    Bytes &b(int x)
    {
        v.push_back((uint8_t)x);
        return *this;
    }
    // Low byte first, keeping 16 bits whatever the sign: s(-1) gives FF FF, and s(40000) gives 40
    // 9C, which a signed read turns into -25536.
    Bytes &s(int x) { return b(x & 0xff).b((x >> 8) & 0xff); }
    Bytes &l(int x) { return s(x & 0xffff).s((x >> 16) & 0xffff); }
    // Coordinates travel as shorts in eighths of a unit: p(100) sends 800, 0, 0 in six bytes.
    // Whole units beyond about 4095 either way would wrap.
    Bytes &p(int x = 0, int y = 0, int z = 0) { return s(x * 8).s(y * 8).s(z * 8); }
    Bytes &d(int index = 5) { return b(index); }
};

// Only the addresses matter. Each model index gets its own, so a test can tell which model an
// effect picked.
int fakeModel[CM_COUNT];

// Fixture for the temporary entities. Parse feeds one message to a reader, then Frame builds the
// scene at a chosen time, and the tests look at the pools and the recorded scene arrays.
struct Classic : FxFixture {
    void SetUp() override
    {
        FxFixture::SetUp();
        CL_SetTalProtocol(0);
        cls.server_protocol = 34;
        Clear();
        // Explosions take their start from the server frame's time while Frame draws at cl.time,
        // so the two clocks begin equal.
        cl.frame.servertime = cl.time;
        // Player 0 is entity 1, which the heat beam test relies on to tell the local player's beam
        // from another's.
        cl.playernum = 0;
        r_numentities = r_numdlights = 0;
        // Console variables outlive a test, so the limit is switched off here and only the capping
        // test turns it on.
        Cvar_Set("cl_limitsparksounds", "0");
    }
    // Empty pools with every model handle set.
    void Clear()
    {
        CL_ClearTEnts();
        for (int i = 0; i < CM_COUNT; i++)
            cl_classicModels[i] = &fakeModel[i];
    }
    // Parses one temporary entity of the type; the drop text ("" when none). Leaves a marker
    // byte after the payload so a short read shows as a count left over.
    std::string Parse(int type, const Bytes &payload, int *left = nullptr, void (*reader)(void) = CL_ParseTEnt)
    {
        // A negative type leaves the type byte out, for readers such as the muzzle flash ones
        // whose message starts at the entity number.
        std::vector<uint8_t> m;
        if (type >= 0)
            m.push_back((uint8_t)type);
        m.insert(m.end(), payload.v.begin(), payload.v.end());
        m.push_back(0xEE);
        // The length is not checked against the buffer. The longest payload here is the 20 bytes
        // of type 24, plus the type and the marker.
        memcpy(net_message.data, m.data(), m.size());
        net_message.cursize = (int)m.size();
        net_message.readcount = 0;
        PrintCapture out;
        // A negative level means the reader returned normally. Otherwise the drop was caught, and
        // its text is found in the captured output.
        int level = ExpectDrop([reader] { reader(); });
        // Text adds up over calls, so a test that looks for a message from one step clears printed
        // first.
        printed += out.text();
        // Filled in after a drop too. A result of 1 means that only the marker remains, so the
        // reader took exactly its payload.
        if (left)
            *left = net_message.cursize - net_message.readcount;
        if (level < 0)
            return "";
        // Skips the seven characters of "ERROR: " and returns the rest of that line. A drop
        // without such a line gives "?", so it can't be mistaken for success.
        size_t at = out.text().find("ERROR: ");
        return at == std::string::npos ? "?" : out.text().substr(at + 7, out.text().find('\n', at) - at - 7);
    }
    // Moves the clock for good, so a later cl.time + n counts from here. The scene counts are
    // zeroed first, so afterwards they hold this one frame only.
    void Frame(int ms)
    {
        cl.time = ms;
        r_numentities = r_numdlights = 0;
        CL_AddTEnts();
    }
    std::string printed;
};

int thinks;
// Stands in for a sustain's own think. It has to move nextThink on itself, as the count the steam
// test expects depends on one call per interval.
void CountThink(ClassicSustain *self)
{
    thinks++;
    self->nextThink += self->interval;
}

}  // namespace

TEST_F(Classic, EachTypeReadsExactlyItsPayload)
{
    // The shared shapes: pd is a position and a direction (7 bytes), pp two positions (12), p one
    // position (6).
    Bytes pd, pp, p;
    pd.p(1, 2, 3).d();
    pp.p(1, 2, 3).p(40, 2, 3);
    p.p(1, 2, 3);
    Bytes counted = Bytes().b(12).p(1, 2, 3).d().b(200);
    Bytes beam = Bytes().s(7).p().p(60);
    // Type 40 is listed twice because its length depends on the first short. With -1 it is a
    // single puff of 13 bytes; with an id such as 12 a long duration follows, making 17.
    struct Case {
        std::vector<int> types;
        Bytes payload;
    } cases[] = {
        {{0, 1, 2, 4, 9, 12, 13, 14, 26, 30, 42, 43, 44, 46, 55}, pd},
        {{3, 11, 23, 27, 34, 41}, pp},
        {{5, 6, 7, 8, 17, 18, 20, 21, 22, 28, 35, 45, 47, 48, 49, 51, 52, 53, 54}, p},
        {{10}, Bytes().b(12).p(1, 2, 3).d().b(1)},
        {{15, 25, 29}, counted},
        {{16, 19}, beam},
        {{24}, Bytes().s(7).p().p(60).p(1, 1, 1)},
        {{33}, Bytes().s(3).s(4).p().p(90)},
        {{36}, Bytes().p(1, 2, 3).s(9)},
        {{37}, Bytes().p().p(10).b(5)},
        {{38, 39}, beam},
        {{40}, Bytes().s(-1).b(8).p().d().b(4).s(50)},
        {{40}, Bytes().s(12).b(8).p().d().b(4).s(50).l(1000)},
        {{50}, Bytes().s(3).p(1, 2, 3)},
    };
    for (const Case &c : cases)
        for (int type : c.types) {
            // Starts at a value that can't pass, so the check fails if Parse doesn't fill it in.
            int left = -1;
            EXPECT_EQ(Parse(type, c.payload, &left), "") << type;
            EXPECT_EQ(left, 1) << "type " << type;
        }
    // A cut type 10 reads -1 as its kind: the out-of-range colour, no crash.
    EXPECT_EQ(Parse(10, Bytes().b(3).p().d()), "");
}

TEST_F(Classic, BadTypesAndNegativeLightningEntitiesDrop)
{
    // Covers gaps inside the range, the first number after the last type, and the largest value a
    // byte can hold.
    for (int type : {31, 32, 56, 255})
        EXPECT_EQ(Parse(type, Bytes().p().p()), "CL_ParseTEnt: bad type") << type;
    // Either entity being negative is enough to drop, so each is tried with the other one valid.
    EXPECT_EQ(Parse(33, Bytes().s(-2).s(4).p().p()), "CL_ParseLightning: unexpected message end");
    EXPECT_EQ(Parse(33, Bytes().s(2).s(-4).p().p()), "CL_ParseLightning: unexpected message end");
}

TEST_F(Classic, FullBeamListPrintsAndStillReadsTheMessage)
{
    // Beams are keyed by entity, so a different number each time takes a new slot. Entity e lands
    // in slot e - 1.
    for (int e = 1; e <= CL_MAX_BEAMS; e++)
        ASSERT_EQ(Parse(16, Bytes().s(e).p().p(60)), "");
    EXPECT_EQ(printed.find("beam list overflow!"), std::string::npos);
    int left = -1;
    // Entity 100 has no beam yet and no slot is free. Reading must still finish, or the next
    // message would start in the middle of this one.
    EXPECT_EQ(Parse(16, Bytes().s(100).p().p(60), &left), "");
    EXPECT_NE(printed.find("beam list overflow!\n"), std::string::npos);
    EXPECT_EQ(left, 1);
    // The same entity reuses its beam; past its end time a beam counts as free.
    printed.clear();
    EXPECT_EQ(Parse(16, Bytes().s(5).p().p(90)), "");
    // Entity 5 holds slot 4, whose end moves from 60 to 90 although the list is full.
    EXPECT_FLOAT_EQ(cl_beams[4].end[0], 90);
    // One millisecond past the life frees all the beams together, so the next two parses find
    // room.
    cl.time += CL_BEAM_LIFE_MS + 1;
    EXPECT_EQ(Parse(39, Bytes().s(100).p().p(60)), "");
    EXPECT_EQ(Parse(16, Bytes().s(100).p().p(60)), "");
    EXPECT_EQ(printed.find("beam list overflow!"), std::string::npos);
}

TEST_F(Classic, BeamAnglesAndSegments)
{
    // Angles run from 0 to 360, so straight up is 270 and not -90, and a vertical beam has yaw 0.
    // The last case leans by atan(0.001 / 10), about 0.006 degrees, which fits the 0.01 tolerance.
    struct Case {
        vec3_t v;
        float pitch, yaw;
    } cases[] = {{{0, 0, 10}, 270, 0}, {{0, 0, -10}, 90, 0}, {{0, 5, 0}, 0, 90},
                 {{0, -5, 0}, 0, 270}, {{-1, 0, 0}, 0, 180}, {{0.001f, 0, 10}, 270, 0}};
    for (const Case &c : cases) {
        float pitch, yaw;
        CL_BeamAngles(c.v, &pitch, &yaw);
        EXPECT_NEAR(pitch, c.pitch, 0.01f) << c.v[0] << " " << c.v[1] << " " << c.v[2];
        EXPECT_NEAR(yaw, c.yaw, 0.01f);
    }
    // A lightning beam of 50 units, 30 after shortening: one full-bright segment at the end.
    ASSERT_EQ(Parse(33, Bytes().s(3).s(4).p(0, 0, 0).p(50, 0, 0)), "");
    Frame(cl.time);
    ASSERT_EQ(r_numentities, 1);
    EXPECT_FLOAT_EQ(r_entities[0].origin[0], 50);
    EXPECT_EQ(r_entities[0].render_flags, 8);
    // A 90-unit parasite beam: three segments 30 apart.
    Clear();
    // 90 / 30 gives segments at 0, 30 and 60, so the third starts at 60 and not at the beam's end.
    // Clear runs first because a live beam would add to the count.
    ASSERT_EQ(Parse(16, Bytes().s(7).p(0, 0, 0).p(90, 0, 0)), "");
    Frame(cl.time);
    ASSERT_EQ(r_numentities, 3);
    EXPECT_FLOAT_EQ(r_entities[2].origin[0], 60);
    // A beam shorter than one segment is a single entity, not a division by zero.
    Clear();
    ASSERT_EQ(Parse(16, Bytes().s(7).p(0, 0, 0).p(10, 0, 0)), "");
    Frame(cl.time);
    ASSERT_EQ(r_numentities, 1);
    EXPECT_FLOAT_EQ(r_entities[0].origin[0], 0);
}

TEST_F(Classic, ExplosionsReplaceTheOldestAndStepTheirSkins)
{
    // Slot i gets start time and x position i, so slot 0 is the oldest once the pool is full. The
    // newcomer must take that slot and leave slot 1 with its x of 1.
    for (int i = 0; i < CL_MAX_EXPLOSIONS; i++) {
        cl.frame.servertime = 10000 + i;
        ASSERT_EQ(Parse(35, Bytes().p(i)), "");
    }
    cl.frame.servertime = 20000;
    ASSERT_EQ(Parse(35, Bytes().p(999)), "");
    EXPECT_FLOAT_EQ(cl_explosions[0].ent.origin[0], 999);
    EXPECT_FLOAT_EQ(cl_explosions[1].ent.origin[0], 1);

    Clear();
    cl.frame.servertime = 10100;  // starts at 10000
    ASSERT_EQ(Parse(5, Bytes().p(1, 2, 3)), "");
    // The pool was just emptied, so the explosion takes slot 0. The reference stays bound to that
    // slot through the frames below.
    const ClassicExplosion &e = cl_explosions[0];
    EXPECT_EQ(e.ent.model, &fakeModel[CM_R_EXPLODE]);
    // For steps 0 to 9 the skin is half the step, rounded down. Steps 10 to 12 hold skin 5 and
    // step 13 shows 6.
    const int skins[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 6};
    for (int n = 0; n < 14; n++) {
        // Samples the middle of each 100 ms step, away from the rounding at its edges.
        Frame(10000 + n * 100 + 50);
        ASSERT_EQ(r_numentities, 1) << n;
        EXPECT_EQ(r_entities[0].skin_number, skins[n]) << n;
        EXPECT_EQ((r_entities[0].render_flags & 0x20) != 0, n >= 10) << n;
        // Alpha falls by a sixteenth each step: 1 at step 0, 0.375 at step 10 and 0.1875 at step
        // 13.
        EXPECT_FLOAT_EQ(r_entities[0].alpha, (16 - n) * 0.0625f);
        EXPECT_EQ(r_entities[0].old_frame, e.baseFrame + n);
        EXPECT_EQ(r_numdlights, 1);
    }
    // Step 14 is the end: nothing is drawn, and type 0 marks the slot as free.
    Frame(10000 + 1450);
    EXPECT_EQ(r_numentities, 0);
    EXPECT_EQ(cl_explosions[0].type, 0);
}

TEST_F(Classic, LaserLivesOneHundredMilliseconds)
{
    // Deliberately above 1, to show that the drawn alpha is clamped.
    Cvar_Set("cl_laseralpha", "3");
    ASSERT_EQ(Parse(23, Bytes().p(1, 2, 3).p(4, 5, 6)), "");
    // At exactly 100 ms the laser is still drawn. The next Frame counts from the moved clock, so
    // it tests 101 ms.
    Frame(cl.time + 100);
    ASSERT_EQ(r_numentities, 1);
    EXPECT_EQ(r_entities[0].render_flags, 0xA0);
    EXPECT_FLOAT_EQ(r_entities[0].alpha, 1);
    // The colour is picked from four neighbouring palette entries, so only the range can be
    // checked.
    EXPECT_GE(r_entities[0].skin_number, 208);
    EXPECT_LE(r_entities[0].skin_number, 211);
    // A laser is drawn as one entity, with its far end carried in old_origin.
    EXPECT_FLOAT_EQ(r_entities[0].old_origin[2], 6);
    Frame(cl.time + 1);
    EXPECT_EQ(r_numentities, 0);
    Cvar_Set("cl_laseralpha", "0.3");
}

TEST_F(Classic, SteamSustainThinksEveryIntervalAndExpiresWithoutALastThink)
{
    ASSERT_EQ(Parse(40, Bytes().s(-1).b(8).p().d().b(4).s(50)), "");
    EXPECT_EQ(cl_sustains[0].id, 0);  // a single puff keeps no sustain
    ASSERT_EQ(Parse(40, Bytes().s(12).b(8).p(1, 2, 3).d().b(4).s(50).l(300)), "");
    ClassicSustain &s = cl_sustains[0];
    EXPECT_EQ(s.id, 12);
    EXPECT_EQ(s.endTime, cl.time + 300);
    EXPECT_EQ(s.interval, 100);
    EXPECT_EQ(s.magnitude, 50);
    // Swapped in after parsing, so the sustain keeps its real times and only the effect is
    // replaced by a count.
    s.think = CountThink;
    thinks = 0;
    int start = cl.time;
    // Eight frames 50 ms apart. A think is due at every second one, and the frame at 350 is past
    // the end time of 300, so it frees the slot without thinking.
    for (int t = start; t <= start + 350; t += 50)
        Frame(t);
    EXPECT_EQ(thinks, 4);  // at 0, 100, 200 and 300; none after the end
    EXPECT_EQ(s.id, 0);
    // A full pool still reads the whole message.
    for (ClassicSustain &slot : cl_sustains)
        slot.id = 99;
    int left = -1;
    EXPECT_EQ(Parse(40, Bytes().s(12).b(8).p().d().b(4).s(50).l(300), &left), "");
    EXPECT_EQ(left, 1);
}

// The clock follows the server's frame number, so it can stand at either end of 32 bits, and a
// sustain's duration is the server's too: the end time saturates (the sanitizers end the run
// on a wrap) and a negative duration ends the sustain at once.
TEST_F(Classic, SustainEndsSaturateAtTheClocksEnds)
{
    const int saved = cl.time;
    // Worked cases: INT_MAX - 50 plus 300 would wrap, so the end stays at INT_MAX. -1073711524 +
    // 2147483647 = 1073772123 fits and is kept exact. 1000 with -300 ends at 1000, not 700.
    struct Case {
        int clock, duration, end;
    } cases[] = {
        {INT_MAX - 50, INT_MAX, INT_MAX}, {INT_MAX - 50, 300, INT_MAX},     {INT_MIN + 5, -1, INT_MIN + 5},
        {-1073711524, INT_MAX, 1073772123},{INT_MIN, INT_MIN, INT_MIN},      {1000, -300, 1000},
    };
    for (const Case &c : cases) {
        Clear();
        cl.time = cl.frame.servertime = c.clock;
        ASSERT_EQ(Parse(40, Bytes().s(12).b(8).p().d().b(4).s(50).l(c.duration)), "") << c.clock;
        EXPECT_EQ(cl_sustains[0].endTime, c.end) << c.clock << " " << c.duration;
        CL_AddClassicTEnts();  // thinks once, at its start
    }
    // The clock is global and SetUp copies it into servertime, so it is put back for the tests
    // that follow.
    cl.time = cl.frame.servertime = saved;
}

TEST_F(Classic, SparkSoundsAreCappedPerFrameWhenLimited)
{
    CL_LoadSoundModule();
    CL_ClassicRegisterSounds();
    // Reading the log also empties it. This call discards what loading and registering recorded.
    RecordedSoundLog();
    // Counts matches and empties the log, so each call covers only the sounds since the last one.
    // Stepping at past each match is what lets the search move on.
    auto lashits = [] {
        std::string log = RecordedSoundLog();
        int n = 0;
        for (size_t at = 0; (at = log.find("S_StartSound weapons/lashit.wav", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    Cvar_Set("cl_limitsparksounds", "1");
    cl_sparksounds = 0;
    // Types 12 and 13 take turns to show that they share one counter. No frame passes between
    // them, so the sixteenth sound is refused.
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(Parse(i % 2 ? 12 : 13, Bytes().p().d()), "");
    EXPECT_EQ(lashits(), 15);
    Cvar_Set("cl_limitsparksounds", "0");
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(Parse(12, Bytes().p().d()), "");
    EXPECT_EQ(lashits(), 16);
    // Type 9 is silent in its own right: the limit is off by now, so the cap can't be the reason.
    ASSERT_EQ(Parse(9, Bytes().p().d()), "");
    EXPECT_EQ(RecordedSoundLog().find("S_StartSound"), std::string::npos);
}

namespace {

// Adds a clean entity 5 at (100, 200, 300) with zero angles. The expected light positions are
// worked out from that, and the lights are cleared so that Light finds only new ones.
struct Flash : Classic {
    void SetUp() override
    {
        Classic::SetUp();
        CL_LoadSoundModule();
        CL_ClearDlights();
        ClientEntity *cent = CL_GetClientEntity(5);
        memset(cent, 0, sizeof(*cent));
        VectorSet(cent->current.origin, 100, 200, 300);
        RecordedSoundLog();
    }
    std::string Player(int entity, int weapon)
    {
        return Parse(-1, Bytes().s(entity).b(weapon), nullptr, CL_AddMuzzleFlash);
    }
    std::string Monster(int entity, int number)
    {
        return Parse(-1, Bytes().s(entity).b(number), nullptr, CL_AddMuzzleFlash2);
    }
    // Finds the light by its key, the entity number. Null means no flash was made for entity 5.
    const DynamicLight *Light()
    {
        for (int i = 0; i < CL_MAX_DLIGHTS; i++)
            if (CL_DynamicLight(i)->key == 5)
                return CL_DynamicLight(i);
        return nullptr;
    }
};

}  // namespace

TEST_F(Flash, BadEntitiesDrop)
{
    for (auto reader : {CL_AddMuzzleFlash, CL_AddMuzzleFlash2}) {
        bool first = reader == CL_AddMuzzleFlash;
        std::string name = first ? "CL_AddMuzzleFlash" : "CL_AddMuzzleFlash2";
        EXPECT_EQ(Parse(-1, Bytes().s(0).b(1), nullptr, reader), name + ": bad entity 0 > 32767");
        // The entity is read as a signed short, so 40000 arrives as 40000 - 65536 = -25536 and the
        // message prints that value.
        EXPECT_EQ(Parse(-1, Bytes().s(40000).b(1), nullptr, reader), name + ": bad entity -25536 > 32767");
    }
}

TEST_F(Flash, PlayerKindsLightAndSound)
{
    // Bit 128 marks a silenced weapon: the base radius drops to 100 and the volume to 0.2. The
    // radius has a random part of up to 31.
    ASSERT_EQ(Player(5, 128 | 1), "");
    const DynamicLight *dl = Light();
    ASSERT_NE(dl, nullptr);
    EXPECT_GE(dl->radius, 100);
    EXPECT_LE(dl->radius, 131);
    // The light sits 18 forward and 16 right of the entity: 100 + 18 and 200 - 16.
    EXPECT_FLOAT_EQ(dl->origin[0], 118);  // angles 0: forward +x, right -y
    EXPECT_FLOAT_EQ(dl->origin[1], 184);
    EXPECT_FLOAT_EQ(dl->minLight, 32);
    std::string log = RecordedSoundLog();
    EXPECT_NE(log.find("ent 5 ch 1 vol 0.200 attn 1.000"), std::string::npos) << log;
    EXPECT_NE(log.find("S_StartSound weapons/machgf"), std::string::npos) << log;

    ASSERT_EQ(Player(5, 128 | 9), "");  // silenced, yet at full volume
    EXPECT_FLOAT_EQ(Light()->die, (float)cl.time + 1);
    EXPECT_FLOAT_EQ(Light()->colour[1], 1);
    log = RecordedSoundLog();
    EXPECT_NE(log.find("S_StartSound weapons/grenlf1a.wav ent 5 ch 1 vol 1.000"), std::string::npos) << log;

    // Kinds that make a light but no sound. Without the silenced bit the radius starts at 200.
    for (int kind : {15, 19, 25, 29, 31, 40, 127}) {
        ASSERT_EQ(Player(5, kind), "");
        EXPECT_GE(Light()->radius, 200) << kind;
        EXPECT_EQ(RecordedSoundLog().find("S_StartSound"), std::string::npos) << kind;
    }
    ASSERT_EQ(Player(5, 36), "");
    EXPECT_FLOAT_EQ(Light()->die, (float)cl.time + 100);
    EXPECT_FLOAT_EQ(Light()->colour[0], 1);
    EXPECT_FLOAT_EQ(Light()->colour[1], 0);
}

TEST_F(Flash, MonsterNumbersOffsetsAndRows)
{
    // The bad offset message is looked for in developer mode, which is switched off again below.
    Cvar_Set("developer", "1");
    for (int number : {211, 255}) {
        printed.clear();
        ASSERT_EQ(Monster(5, number), "");
        EXPECT_NE(printed.find("CL_AddMuzzleFlash2: bad offset\n"), std::string::npos) << number;
    }
    // A cut message reads -1 as the number.
    printed.clear();
    ASSERT_EQ(Parse(-1, Bytes().s(5), nullptr, CL_AddMuzzleFlash2), "");
    EXPECT_NE(printed.find("CL_AddMuzzleFlash2: bad offset\n"), std::string::npos);
    // None of the rejected numbers may leave a light behind.
    EXPECT_EQ(Light(), nullptr);
    Cvar_Set("developer", "0");

    // Number 0 is accepted, with a zero offset and no sound.
    ASSERT_EQ(Monster(5, 0), "");
    EXPECT_FLOAT_EQ(Light()->origin[0], 100);
    EXPECT_FLOAT_EQ(Light()->origin[2], 300);
    EXPECT_EQ(RecordedSoundLog().find("S_StartSound"), std::string::npos);

    // The text is matched as the start of the log entry, so an entry can be cut short, as for
    // number 10, or run on to check volume and attenuation, as for 75.
    struct Case {
        int number;
        const char *sound;
    } cases[] = {{1, "tank/tnkatck3.wav"}, {84, "soldier/solatck1.wav"}, {143, "soldier/solatck2.wav"},
                 {100, "soldier/solatck3.wav"}, {75, "infantry/infatck1.wav ent 5 ch 1 vol 1.000 attn 0.000"},
                 {148, "weapons/disint2.wav"}, {10, "tank/tnkatk2"}};
    for (const Case &c : cases) {
        ASSERT_EQ(Monster(5, c.number), "");
        std::string log = RecordedSoundLog();
        EXPECT_NE(log.find(std::string("S_StartSound ") + c.sound), std::string::npos) << c.number << log;
    }
    ASSERT_EQ(Monster(5, 1), "");
    // An offset of (20.7, -18.5, 28.7) turned by zero angles. Right is -y, so the negative side
    // offset adds to y: 200 + 18.5.
    EXPECT_NEAR(Light()->origin[0], 120.7f, 1e-3);
    EXPECT_NEAR(Light()->origin[1], 218.5f, 1e-3);
    EXPECT_NEAR(Light()->origin[2], 328.7f, 1e-3);
    ASSERT_EQ(Monster(5, 200), "");
    EXPECT_GE(Light()->radius, 300);
    EXPECT_FLOAT_EQ(Light()->die, (float)cl.time + 200);
}

namespace {

struct Generators : Classic {
    void SetUp() override
    {
        Classic::SetUp();
        CL_ClearParticles();
    }
    // Particles made since the last call.
    int Made()
    {
        r_numparticles = 0;
        CL_AddParticles();
        int n = r_numparticles;
        CL_ClearParticles();
        return n;
    }
};

}  // namespace

TEST_F(Generators, TrailCountsFollowTheirStepRules)
{
    const vec3_t from = {0, 0, 0}, to103 = {10.3f, 0, 0}, to10 = {10, 0, 0};
    // Over the same length the first of each pair makes one particle fewer than the second.
    CL_SparkTrail(from, to103);
    EXPECT_EQ(Made(), 2);
    CL_SparkTrail2(from, to103);
    EXPECT_EQ(Made(), 3);
    CL_ColourTrail(from, to10, 5);
    EXPECT_EQ(Made(), 2);
    CL_ColourTrail2(from, to10, 5);
    EXPECT_EQ(Made(), 3);

    ClientEntity cent = {};
    cent.trailcount = 1000;
    const vec3_t to20 = {20, 0, 0};
    // Particles are made at random, so only bounds hold for them. The trail count is exact: 20
    // units take 200 off it. From 120 that would go below zero, so it stops at 100.
    CL_SmokeTrail(from, to20, &cent, 0);
    int n = Made();
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 40);
    EXPECT_EQ(cent.trailcount, 800);
    cent.trailcount = 120;
    CL_SmokeTrail(from, to20, &cent, 0);
    Made();
    EXPECT_EQ(cent.trailcount, 100);  // the floor
}

TEST_F(Generators, BurstsStopWhenTheFreeListRunsOut)
{
    // Visible stand-ins taking all but n of the free list.
    auto take = [](int n) {
        for (int i = 0; i < CL_MAX_CLASSIC_PARTICLES - n; i++) {
            ClassicParticle *p = CL_AllocClassicParticle();
            ASSERT_NE(p, nullptr);
            p->alpha = 1;
            p->alphaVelocity = 0;
        }
    };
    take(10);
    const vec3_t at = {1, 2, 3};
    // The burst wants 256 particles and finds 10, so the total reaches the pool size exactly.
    CL_YellowBurst(at);
    EXPECT_EQ(Made(), CL_MAX_CLASSIC_PARTICLES);
    for (void (*burst)(const vec3_t) : {CL_GreenBurst, CL_GridBurst, CL_SphereShell, CL_RingSplash}) {
        take(0);
        burst(at);  // nothing free: nothing made, no crash
        EXPECT_EQ(Made(), CL_MAX_CLASSIC_PARTICLES);
    }
    take(0);
    SceneEntity ent = {};
    const vec3_t far = {100, 0, 0};
    CL_UpwardSparks(&ent);
    CL_SpiralTrail(at, far, 0);
    CL_RingBeam(at, far);
    EXPECT_EQ(Made(), CL_MAX_CLASSIC_PARTICLES);
    // 13 for the column and 2 of the grid use up the 15 left free.
    take(15);
    CL_UpwardSparks(&ent);  // the whole column, then two of the eight grid sparks
    EXPECT_EQ(Made(), CL_MAX_CLASSIC_PARTICLES);
    CL_GreenBurst(at);
    EXPECT_EQ(Made(), 256);
    // The temporary entities reach the generators: a type 5 explosion's yellow burst.
    ASSERT_EQ(Parse(5, Bytes().p(1, 2, 3)), "");
    EXPECT_EQ(Made(), 256);
}

TEST_F(Generators, EntityEventsSoundUnlessFootstepsAreOff)
{
    CL_LoadSoundModule();
    CL_ClassicRegisterSounds();
    RecordedSoundLog();
    ParseEntity s = {};
    s.number = 7;
    Cvar_Set("cl_footsteps", "0");
    // Event 2 is a footstep, silenced here by the setting. Events 0 and 9 make no sound either.
    for (int event : {2, 0, 9}) {
        s.event = event;
        CL_EntityEvent(&s);
    }
    EXPECT_EQ(RecordedSoundLog().find("S_StartSound"), std::string::npos);
    for (int event : {3, 6}) {
        s.event = event;
        CL_EntityEvent(&s);
    }
    std::string log = RecordedSoundLog();
    EXPECT_NE(log.find("S_StartSound player/land1.wav ent 7 ch 0"), std::string::npos) << log;
    EXPECT_NE(log.find("S_StartSound misc/tele1.wav ent 7 ch 1 vol 1.000 attn 2.000"), std::string::npos) << log;
    EXPECT_GT(Made(), 0);
    Cvar_Set("cl_footsteps", "1");
    s.event = 2;
    CL_EntityEvent(&s);
    log = RecordedSoundLog();
    EXPECT_NE(log.find("S_StartSound player/step"), std::string::npos) << log;
    EXPECT_NE(log.find("ent 7 ch 4"), std::string::npos) << log;
}

TEST_F(Generators, SwarmRampsUpOverTwentySeconds)
{
    ClientEntity cent = {};
    const vec3_t at = {0, 0, 0};
    CL_SwarmEffect(&cent, at);  // starts now: none yet
    EXPECT_EQ(cent.fly_stoptime, cl.time + 60000);
    EXPECT_EQ(Made(), 0);
    cl.time += 10000;
    CL_SwarmEffect(&cent, at);
    // After 10 of the 20 seconds the count is 10000 * 162 / 20000 = 81, and half of that, rounded
    // down, is drawn.
    EXPECT_EQ(Made(), 40);  // 162 / 2, halved
    cl.time += 20000;
    CL_SwarmEffect(&cent, at);
    // 30 seconds in, the ramp is complete but the 60 second stop time isn't reached, so the full
    // 162 / 2 are drawn.
    EXPECT_EQ(Made(), 81);
    SceneEntity ent = {};
    CL_OrbitParticles(&ent);
    r_numparticles = 0;
    CL_AddParticles();
    EXPECT_LE(r_numparticles, 162);  // those at the rim fade to nothing
    EXPECT_GT(r_numparticles, 0);
    CL_ClearParticles();
}

namespace {

// The particles drawn at the current time, in list order (the newest first).
std::vector<SceneParticle> Drawn()
{
    r_numparticles = 0;
    CL_AddParticles();
    return std::vector<SceneParticle>(r_particles, r_particles + r_numparticles);
}

}  // namespace

TEST_F(Generators, UpwardSparksRiseFromBelowTheEntityAndBurstFromItsCentre)
{
    SceneEntity ent = {};
    VectorSet(ent.origin, 100, 200, 300);
    CL_UpwardSparks(&ent);
    // The call lowers the entity's own origin by 14 and leaves it there: 300 - 14.
    EXPECT_FLOAT_EQ(ent.origin[2], 286);
    std::vector<SceneParticle> now = Drawn();
    cl.time += 100;
    std::vector<SceneParticle> later = Drawn();
    ASSERT_EQ(now.size(), 21u);  // 13 steps of 5 over 64 units, then the grid of 8
    ASSERT_EQ(later.size(), now.size());
    std::set<std::vector<int>> corners;
    // Newest first, so the eight grid sparks, made after the column, take indexes 0 to 7.
    for (size_t n = 0; n < 8; n++) {
        EXPECT_GE(now[n].color, 224);
        EXPECT_LE(now[n].color, 227);
        EXPECT_NEAR(now[n].origin[0], 100, 25);
        EXPECT_NEAR(now[n].origin[2], 300, 25);  // around the entity's own origin
        vec3_t v;  // velocity: 0.1 s of motion, less the fall of (0, 0, -40)
        VectorSubtract(later[n].origin, now[n].origin, v);
        // The fall is 40 * 0.1 * 0.1 = 0.4, with no factor of a half. Adding it back and scaling
        // by 10 leaves the starting velocity.
        v[2] += 0.4f;
        VectorScale(v, 10, v);
        float speed = VectorLength(v);
        EXPECT_GE(speed, 50 - 0.1f);
        EXPECT_LE(speed, 113 + 0.1f);
        // A spark leaving towards a cube's corner has three components of equal size, each the
        // speed divided by the root of 3.
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(fabsf(v[j]), speed / sqrtf(3), 0.05f);
        corners.insert({v[0] > 0, v[1] > 0, v[2] > 0});
        EXPECT_GT(later[n].alpha, 1 - 0.1f / 0.3f - 0.001f);
    }
    EXPECT_EQ(corners.size(), 8u);  // one spark out of each corner
    for (size_t n = 8; n < now.size(); n++) {
        // Index 20 is the oldest, at the bottom: z = 286. Index 8 is the last one made: 286 + 5 *
        // 12 = 346.
        float z = 286 + 5 * (float)(now.size() - 1 - n);
        EXPECT_EQ(now[n].color, 224);
        EXPECT_NEAR(now[n].origin[0], 100, 1.001f);
        EXPECT_NEAR(now[n].origin[1], 200, 1.001f);
        EXPECT_NEAR(now[n].origin[2], z, 1.001f);
        float rise = later[n].origin[2] - now[n].origin[2];
        EXPECT_NEAR(rise, 0.4f, 1.5f + 0.001f);  // c x 15 for 0.1 s plus the lift of (0, 0, 40)
        EXPECT_NEAR(later[n].origin[0] - now[n].origin[0], 0, 1.5f + 0.001f);
        // Lifetimes lie between 0.3 and 0.5 seconds, so after 0.1 the alpha is between about 0.667
        // and 0.8.
        EXPECT_GE(later[n].alpha, 1 - 0.1f / 0.3f - 0.001f);
        EXPECT_LE(later[n].alpha, 1 - 0.1f / 0.5f + 0.001f);
    }
}

TEST_F(Generators, SpiralTrailWindsAroundTheTrailsOwnAxes)
{
    const vec3_t from = {0, 0, 0}, along = {9, 0, 0}, up = {0, 0, 9};
    CL_SpiralTrail(from, along, 115);
    std::vector<SceneParticle> now = Drawn();
    cl.time += 100;
    std::vector<SceneParticle> later = Drawn();
    ASSERT_EQ(now.size(), 3u);
    ASSERT_EQ(later.size(), 3u);
    for (size_t n = 0; n < 3; n++) {
        // Nine units in steps of 3 give x = 0, 3 and 6, listed newest first. The distance along
        // the trail is also the angle in radians, so at 6 the offset is 8 * cos(6), about 7.68.
        float x = 6 - 3 * (float)n;
        EXPECT_EQ(now[n].color, 115);
        EXPECT_NEAR(now[n].origin[0], x, 1e-4f);
        EXPECT_NEAR(now[n].origin[1], 0, 1e-4f);
        EXPECT_NEAR(now[n].origin[2], 8 * cosf(x), 1e-4f);
        EXPECT_NEAR(later[n].origin[2] - now[n].origin[2], 0.5f, 1e-4f);
        EXPECT_NEAR(later[n].origin[0], now[n].origin[0], 1e-4f);
        EXPECT_NEAR(later[n].alpha, 0.8f, 1e-4f);
    }
    // Straight up the offset is sideways: the heights stay on the line.
    CL_ClearParticles();
    CL_SpiralTrail(from, up, 0);
    now = Drawn();
    ASSERT_EQ(now.size(), 3u);
    for (size_t n = 0; n < 3; n++) {
        float z = 6 - 3 * (float)n;
        EXPECT_NEAR(now[n].origin[2], z, 1e-4f);
        EXPECT_NEAR(Vector2Length(now[n].origin[0], now[n].origin[1]), 8 * fabsf(cosf(z)), 1e-4f);
    }
    CL_ClearParticles();
    // A trail of no length has no direction and must make nothing.
    CL_SpiralTrail(from, from, 0);
    EXPECT_EQ(Made(), 0);
}

TEST_F(Generators, RingBeamDrawsViewFacingRingsThatTravelAlongTheBeam)
{
    // Looking along +x with right at -y. The rings are built from these axes, so they are set
    // before the first call.
    VectorSet(cl.v_forward, 1, 0, 0);
    VectorSet(cl.v_right, 0, -1, 0);
    VectorSet(cl.v_up, 0, 0, 1);
    const vec3_t start = {100, 0, 0}, v = {300, 300, 0};  // the beam crosses the view at 45 degrees
    vec3_t dir;
    VectorNormalize2(v, dir);
    // The starts fit rings moving 96 units a second, wrapped at their spacing of 32: 10250 * 0.096
    // = 984, which is 30 spacings and 24 over. The farthest ring is at 160 at most, so a start of
    // 0 gives six rings and a later one five.
    struct Case {
        int time, rings;
        float first;
    } cases[] = {{11000, 6, 0}, {10250, 5, 24}, {10050, 5, 4.8f}};
    for (const Case &c : cases) {
        cl.time = c.time;
        CL_RingBeam(start, v);
        std::vector<SceneParticle> now = Drawn();
        ASSERT_EQ(now.size(), (size_t)c.rings * 20) << c.time;
        for (size_t n = 0; n < now.size(); n++) {
            float at = c.first + 32 * (float)(c.rings - 1 - n / 20);  // the farthest ring first
            vec3_t centre, offset;
            // The rings are centred half a unit left of and below the beam's line.
            VectorMA(start, -0.5f, cl.v_right, centre);
            VectorMA(centre, -0.5f, cl.v_up, centre);
            VectorMA(centre, at, dir, centre);
            VectorSubtract(now[n].origin, centre, offset);
            EXPECT_NEAR(DotProduct(offset, cl.v_forward), 0, 1e-3f) << c.time << " " << n;
            // Within the first 10 units the radius grows from nothing: at 4.8 it is 1.5 * 4.8 / 10
            // = 0.72.
            EXPECT_NEAR(VectorLength(offset), at < 10 ? 1.5f * at / 10 : 1.5f, 1e-3f) << c.time << " " << n;
            EXPECT_GE(now[n].color, 216);
            EXPECT_LE(now[n].color, 223);
            EXPECT_FLOAT_EQ(now[n].alpha, 0.5f);
        }
        cl.time += 1;
        EXPECT_EQ(Made(), 0) << "one frame only";
    }
    const vec3_t none = {0, 0, 0};
    CL_RingBeam(start, none);
    EXPECT_EQ(Made(), 0);
    // The local player's heat beam carries the rings; another player's shows a spark sphere.
    cl.time = 11000;
    // At time 11000 the rings start at 0, so entity 1, the local player, gives 6 * 20 = 120
    // particles. Entity 5 gives the sphere of 40.
    ASSERT_EQ(Parse(38, Bytes().s(1).p(0, 0, 0).p(100, 0, 0)), "");
    ASSERT_EQ(Parse(38, Bytes().s(5).p(0, 0, 0).p(100, 0, 0)), "");
    Frame(cl.time);
    EXPECT_EQ(Made(), 120 + 40);
}

TEST_F(Generators, EntityEffectsStartTheSparksAndTheSpiral)
{
    // The sparks case lifts the entity by 32, then CL_UpwardSparks lowers the same origin by 14,
    // leaving 118. The spiral leaves the height alone.
    struct Case {
        int effects, made;
        float lerpZ;
    } cases[] = {{0x2000000, 21, 100 + 32 - 14}, {0x4000000, 3, 100}};
    cl.lerpfrac = 1;
    for (const Case &c : cases) {
        ParseEntity &e = cl_parse_entities[0];
        memset(&e, 0, sizeof(e));
        e.number = 3;
        e.modelindex = 1;
        e.effects = c.effects;
        VectorSet(e.origin, 9, 0, 100);
        ClientEntity *cent = CL_GetClientEntity(3);
        memset(cent, 0, sizeof(*cent));
        cent->current = cent->prev = e;
        // The place of the last draw. The entity is now at x = 9, so the spiral has 9 units to
        // cover and makes 3 particles.
        VectorSet(cent->lerp_origin, 0, 0, 100);
        cl.frame.first_entity = 0;
        cl.frame.num_entities = 1;
        CL_AddPacketEntities(&cl.frame);
        EXPECT_EQ(Made(), c.made) << c.effects;
        EXPECT_FLOAT_EQ(cent->lerp_origin[2], c.lerpZ) << c.effects;
    }
}
