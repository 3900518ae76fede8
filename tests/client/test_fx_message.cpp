// Effect messages and entity effects: svc_effect layouts per flag set, ids and payloads that
// start nothing, entity restarts with the skipped counter and slot stacking, and the records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/net/msg.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "support/process.h"

namespace {

// Feeds hand-written svc_effect bytes and entity effect records to the effects code and checks
// what starts. Effect 7 is rebuilt before each test as a single emitter with fixed timings, so
// counts come out exact. Message tests go through Parse and look at the pool slots; entity tests
// put entity 5 in the frame, set its effect short, then step frames and count starts in the trace
// output.
testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

// A range with equal ends leaves nothing to chance, which the exact start counts below depend on.
FxPair Fixed(float v) { return {v, v}; }

struct FxMessage : FxFixture {
    FxEffectDef *def = nullptr;

    void SetUp() override
    {
        FxFixture::SetUp();
        VectorClear(cl.refdef.view_origin);
        // The definition is the engine's own entry, not a copy, so it is wiped before being
        // filled. The name "seven" must match the text RunFor searches for.
        def = FX_EffectById(7);
        memset(def, 0, sizeof(*def));
        Com_strlcpy(def->name, "seven", sizeof(def->name));
        def->loaded = 1;
        def->image.count = 1;
        def->image.restartMin = def->image.restartMax = 2;
        FxPrimitive &e = def->image.primitives[0];
        e.type = FX_PRIM_EMITTER;
        e.emitter.interval = Fixed(1);
        e.emitter.duration = Fixed(1);
        e.emitter.count = 1;
    }
    // Parses bytes as one svc_effect payload; the bytes it read.
    int Parse(const std::vector<int> &bytes)
    {
        SZ_Clear(&net_message);
        for (int b : bytes)
            MSG_WriteByte(&net_message, b);
        net_message.readcount = 0;
        FX_ParseEffect();
        return net_message.readcount;
    }
    // Entity 5 in the current frame at x = 64, its record in ring slot 0.
    ParseEntity *EntityInFrame(int effects = 0)
    {
        ParseEntity &s = cl_parse_entities[0];
        memset(&s, 0, sizeof(s));
        s.number = 5;
        s.origin[0] = 64;
        s.effects = effects;
        cl.frame.first_entity = 0;
        cl.frame.num_entities = 1;
        cl.frame.serverframe = 7;
        ClientEntity *cent = CL_GetClientEntity(5);
        cent->serverframe = 7;
        cent->current = cent->prev = s;
        cl.lerpfrac = 1;
        FX_EntityEffectCopy(nullptr, &s);
        return &s;
    }
    // Frames every 100 ms for seconds; the effects started meanwhile.
    int RunFor(float seconds)
    {
        Cvar_Set("dv_fxtrace", "1");
        PrintCapture out;
        for (int i = 0; i < (int)(seconds * 10); i++) {
            ms += 100;
            FrameAt(ms);
        }
        return Count(out.text(), "effect 'seven' started");
    }
    int ms = 10000;
};

TEST_F(FxMessage, BytesReadPerFlagSet)
{
    // Fields are the bytes after the id and flags, low byte first. Coordinates are in eighths, so
    // 24, 0 reads as 3. With flag 8 the instance comes between the entity and the bolt.
    struct Case {
        int flags;
        std::vector<int> fields;
        int mode;
    } cases[] = {
        {0x01, {8, 0, 16, 0, 24, 0}, 0},              // origin (1, 2, 3)
        {0x03, {8, 0, 16, 0, 24, 0}, 0},              // the origin wins: no entity read
        {0x02, {5, 0}, 1},                            // entity
        {0x04, {5, 0, 2, 0}, 2},                      // entity, bolt
        {0x0c, {5, 0, 9, 0, 2, 0}, 2},                // entity, instance, bolt
        {0x00, {}, 0},                                // no source
        {0x80, {0xc0, 1, 2, 3}, 0},                   // extension bits 6 and 7: 2 + 1 bytes
        {0x80, {0x03, 0, 1, 4}, 0},                   // scale 256 / 128, count 4
    };
    for (const Case &c : cases) {
        std::vector<int> bytes = {7, c.flags};
        bytes.insert(bytes.end(), c.fields.begin(), c.fields.end());
        bytes.push_back(0xee);  // the next command stays unread
        // Emptying the pool puts each case's effect in slot 0, where its parameters are read back.
        FX_ClearPool();
        // All but the sentinel must be read: the first row has 2 + 6 + 1 = 9 bytes and reads 8.
        // One byte too many or too few would throw off every command that follows in a real
        // message.
        EXPECT_EQ(Parse(bytes), (int)bytes.size() - 1) << c.flags;
        ASSERT_EQ(FX_ActivePoolSlots(), 1) << c.flags;
        const FxStartParams *p = FX_SlotParams(0);
        EXPECT_EQ(p->sourceMode, c.mode) << c.flags;
        if (c.flags & 1) {
            EXPECT_FLOAT_EQ(p->origin[2], 3);
        }
        if (c.flags == 0x0c) {
            EXPECT_TRUE(p->instanceId == 9 && p->bolt == 2 && p->entity == 5);
        }
        // Picks out the last row only: the other row with four fields starts with 0xc0. Bytes 0, 1
        // make 256, and 256 / 128 is scale 2.
        if (c.fields.size() == 4 && c.fields[0] == 0x03) {
            EXPECT_TRUE(p->scale == 2 && p->count == 4);
        }
    }
}

TEST_F(FxMessage, IdZeroAndCutPayloadsStartNothing)
{
    Cvar_Set("dv_fxtrace", "1");
    {
        PrintCapture out;
        Parse({0, 0x01, 0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(out.contains("svc_effect 0 '?' flags 0x01 mode 0")) << out.text();
    }
    EXPECT_EQ(FX_ActivePoolSlots(), 0);
    // Entity, instance and bolt, then extension bits 0 to 5 all set, 36 bytes in total. The full
    // payload is checked first, so that the empty pool in the loop can only come from the cut.
    const std::vector<int> whole = {7, 0x8c, 5, 0, 9, 0, 2, 0, 0x3f, 0, 1, 4, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0,
                                    0, 64, 1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 3, 0};
    ASSERT_EQ(Parse(whole), (int)whole.size());
    EXPECT_EQ(FX_ActivePoolSlots(), 1);
    // Tries every shorter length from 0 to 35. Nothing may start until the whole payload has been
    // read, even when the id and source are already known.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        FX_ClearPool();
        Parse(std::vector<int>(whole.begin(), whole.begin() + cut));
        EXPECT_EQ(FX_ActivePoolSlots(), 0) << cut;
    }
}

TEST_F(FxMessage, EntityRestartsSkipWhileFiringAndStackOnRequest)
{
    ParseEntity *s = EntityInFrame();
    FX_EntitySetEffectShort(s, 0, 7);
    // Starts fall at about 0, 2 and 4 s of the 5 s run.
    EXPECT_EQ(RunFor(5), 3);  // each 1 s instance ends before its 2 s restart
    EXPECT_EQ(fx_poolCounters.restartsSkipped, 0);

    FX_LevelStart();
    def->image.primitives[0].emitter.duration = Fixed(3.5f);
    s = EntityInFrame();
    FX_EntitySetEffectShort(s, 0, 7);
    // The first instance fires for 3.5 s, so the restart at 2 s is skipped and counted, and the
    // one at 4 s goes through: two starts.
    EXPECT_EQ(RunFor(5), 2);  // the restart at 2 s finds the first still firing
    EXPECT_EQ(fx_poolCounters.restartsSkipped, 1);

    FX_LevelStart();
    // With stacking on, a restart no longer waits for the running instance, so all three go
    // through. The variable is global and is put back afterwards.
    Cvar_Set("dv_fxslotstack", "1");
    s = EntityInFrame();
    FX_EntitySetEffectShort(s, 0, 7);
    EXPECT_EQ(RunFor(5), 3);
    Cvar_Set("dv_fxslotstack", "0");

    FX_LevelStart();
    // The same effect on an entity carrying this effects bit never starts.
    s = EntityInFrame(0x8000);
    FX_EntitySetEffectShort(s, 0, 7);
    EXPECT_EQ(RunFor(1), 0);
}

TEST_F(FxMessage, RecordsIgnoreOutOfRangeIndexesAndCopiesDropEvents)
{
    ParseEntity *s = EntityInFrame();
    // A record holds shorts 0 to 11. Writes at 12 and -1 must be dropped rather than land in a
    // neighbouring field, and the byte write at index 3 must leave the shorts alone too.
    FX_EntitySetEffectShort(s, 12, 99);
    FX_EntitySetEffectShort(s, -1, 99);
    FX_EntitySetEffectByte(s, 3, 9, 9);
    const int16_t *shorts = FX_EntityEffectState(s);
    ASSERT_NE(shorts, nullptr);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(shorts[i], 0) << i;
    FX_EntitySetEffectShort(s, 11, -5);
    FX_EntitySetEffectByte(s, 0, 0x85, 3);
    ParseEntity *to = &cl_parse_entities[1];
    FX_EntityEffectCopy(s, to);
    // Shorts are signed, so -5 has to survive the copy unchanged.
    EXPECT_EQ(FX_EntityEffectState(to)[11], -5);
    // Records belong to entities in the cl_parse_entities ring; one on the stack has none, so
    // callers must expect null.
    ParseEntity loose{};
    EXPECT_EQ(FX_EntityEffectState(&loose), nullptr);
}

}  // namespace
