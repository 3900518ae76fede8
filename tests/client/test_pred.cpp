// Prediction: the error check, the command window, skipped commands, the cinematic freeze,
// traces against the frame's solid entities and the PRED lines, on a generated room.
#include <cstring>

#include "client/cl_parse.h"
#include "client/view.h"
#include "client_harness.h"
#include "core/common.h"
#include "core/shared.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"

// The initializer registers the environment before main runs, so its SetUp comes ahead of each
// test here. GoogleTest takes ownership of the object, so nothing in this file deletes it.
static testing::Environment *const pred_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

// Acknowledged and outgoing sequence both start here, so no command is pending until QueueCommand
// adds ACK + 1, ACK + 2 and so on.
const int ACK = 1000;
// Marks a slot that prediction has not written. In eighths of a unit it is about 1543, far outside
// the room, so no real position can equal it.
const int16_t SENTINEL = 12345;

// The room of the builders (inside x, y 0..256, z 0..128) with one inline model *1, a 16-unit cube.
void LoadRoom()
{
    bsp::Spec spec = bsp::Room();
    spec.models.push_back({bsp::Box({-8, -8, -8}, {8, 8, 8})});
    std::string file = bsp::Build(spec);
    unsigned sum = 0;
    CM_LoadMapFromMemory("maps/pred.bsp", file.data(), (int)file.size(), &sum);
}

// An active connection of the given protocol, the player standing in the room's middle.
void Active(int protocol)
{
    // The reset has to come first, or it would wipe the state set up below.
    CL_ClearState();
    cls.state = ca_active;
    cls.server_protocol = protocol;
    CL_SetTalProtocol(protocol == 33);
    cls.netchan.incoming_acknowledged = ACK;
    cls.netchan.outgoing_sequence = ACK;
    cl.frame.valid = 1;
    cl.frame.serverframe = 50;
    PmState &pm = cl.frame.playerstate.pmove;
    // Origins in pmove are in eighths of a unit: 128 * 8 = 1024 stands for x 128.
    pm.origin[0] = pm.origin[1] = 128 * 8;
    pm.origin[2] = 25 * 8;
    pm.gravity = 800;
    for (int16_t *o : cl.predicted_origins)
        o[0] = o[1] = o[2] = SENTINEL;
    // Cvars outlive a test, and some tests switch these on, so each setup puts them back.
    Cvar_Set("cl_predict", "1");
    Cvar_Set("cl_showmiss", "0");
    Cvar_Set("paused", "0");
    Cvar_Set("cl_dv_predlog", "0");
    // Protocol 33 has a further player state, looked up by server frame. The 255 put into pmExtra
    // comes back as "q 255" in the PRED line.
    if (protocol == 33) {
        ClientPlayerState *ps = CL_PlayerStateFrame(cl.frame.serverframe);
        memset(ps, 0, sizeof(*ps));
        ps->valid = 1;
        ps->serverframe = cl.frame.serverframe;
        ps->pmExtra = 255;
    }
}

// Advances the sequence before writing, so the first command lands at ACK + 1. The slot is the
// sequence masked by CL_CMD_MASK, and msec must fit a byte.
void QueueCommand(int msec, int forward)
{
    cls.netchan.outgoing_sequence++;
    ClientCmd &c = cl.cmds[cls.netchan.outgoing_sequence & CL_CMD_MASK];
    memset(&c, 0, sizeof(c));
    c.msec = (uint8_t)msec;
    c.forwardmove = (int16_t)forward;
}

// Fills the slot at index and makes the frame's list end there, so lower slots must be filled
// first. Calling it again with index 0 replaces the sole entity.
void AddEntity(int index, int number, int solid, float x, float y, float z, int modelindex = 0)
{
    ParseEntity &e = cl_parse_entities[index];
    memset(&e, 0, sizeof(e));
    e.number = number;
    e.solid = solid;
    e.modelindex = modelindex;
    e.origin[0] = x;
    e.origin[1] = y;
    e.origin[2] = z;
    cl.frame.first_entity = 0;
    cl.frame.num_entities = index + 1;
}

// Sends a point, not a box, from x 10 to x 250 at y 128 and returns the x where it stops; 250
// means nothing was in the way.
float TraceAlongX(float z)
{
    vec3_t start = {10, 128, z}, end = {250, 128, z}, zero = {0, 0, 0};
    Trace tr;
    CL_PMTrace(&tr, start, zero, zero, end);
    return tr.endpos[0];
}

}  // namespace

TEST(Prediction, ErrorOf79UnitsIsRecordedAndOf81Cleared)
{
    LoadRoom();
    struct Case {
        int protocol, units;
        float expected;
    } cases[] = {{34, 79, 79}, {34, 81, 0}, {33, 79, 79}, {33, 81, 0}};
    for (const Case &c : cases) {
        Active(c.protocol);
        // The check compares the server's origin with the slot of the acknowledged command. For 79
        // units the slot gets 1024 - 632 = 392, and the error is 632 / 8 = 79.
        int16_t *predicted = cl.predicted_origins[ACK & CL_CMD_MASK];
        predicted[0] = (int16_t)(cl.frame.playerstate.pmove.origin[0] - c.units * 8);
        predicted[1] = cl.frame.playerstate.pmove.origin[1];
        predicted[2] = cl.frame.playerstate.pmove.origin[2];
        // A stale value, so that an error cleared to 0 differs from one never touched.
        cl.prediction_error[0] = 7;
        Cvar_Set("cl_showmiss", "1");
        PrintCapture capture;
        CL_CheckPredictionError();
        EXPECT_FLOAT_EQ(cl.prediction_error[0], c.expected) << c.protocol << " " << c.units;
        // An accepted error also pulls the stored origin to the server's; the miss is printed in
        // eighths, 79 * 8 = 632.
        if (c.expected) {
            EXPECT_EQ(predicted[0], cl.frame.playerstate.pmove.origin[0]);
            EXPECT_TRUE(capture.contains("prediction miss on 50: 632\n")) << capture.text();
        }
    }
}

TEST(Prediction, NoPredictionFlagOfEachProtocolLeavesTheErrorAlone)
{
    for (int protocol : {33, 34}) {
        Active(protocol);
        // The no-prediction bit differs by protocol. The slot still holds SENTINEL, a huge miss,
        // so a check that ignored the flag would not leave the 3 standing.
        cl.frame.playerstate.pmove.pm_flags = protocol == 33 ? 0x80 : 0x40;
        cl.prediction_error[0] = 3;
        CL_CheckPredictionError();
        EXPECT_EQ(cl.prediction_error[0], 3);
    }
}

TEST(Prediction, TwoHundredFiftySixUnacknowledgedCommandsPredictNothing)
{
    LoadRoom();
    for (int protocol : {33, 34}) {
        Active(protocol);
        // Outgoing minus acknowledged becomes exactly 256, which already counts as exceeded.
        for (int i = 0; i < 256; i++)
            QueueCommand(16, 200);
        VectorSet(cl.predicted_origin, 1, 2, 3);
        Cvar_Set("cl_showmiss", "1");
        PrintCapture capture;
        CL_PredictMovement();
        EXPECT_TRUE(capture.contains("exceeded CMD_BACKUP\n")) << protocol;
        EXPECT_EQ(cl.predicted_origin[0], 1);
        EXPECT_EQ(cl.predicted_origins[(ACK + 5) & CL_CMD_MASK][0], SENTINEL);
    }
}

TEST(Prediction, CommandsWithoutTimeAreSkippedAndTheOthersMoveForward)
{
    LoadRoom();
    for (int protocol : {33, 34}) {
        Active(protocol);
        QueueCommand(50, 200);
        QueueCommand(0, 200);
        QueueCommand(50, 200);
        CL_PredictMovement();
        int16_t *first = cl.predicted_origins[(ACK + 1) & CL_CMD_MASK];
        int16_t *skipped = cl.predicted_origins[(ACK + 2) & CL_CMD_MASK];
        int16_t *last = cl.predicted_origins[(ACK + 3) & CL_CMD_MASK];
        // A command of 0 msec leaves its slot unwritten, while the one after it continues from the
        // first command's result.
        EXPECT_EQ(skipped[0], SENTINEL) << protocol;
        EXPECT_NE(first[0], SENTINEL) << protocol;
        EXPECT_GT(last[0], first[0]) << protocol;  // yaw 0 walks along +x
        EXPECT_FLOAT_EQ(cl.predicted_origin[0], last[0] * 0.125f) << protocol;
        EXPECT_GT(cl.predicted_origin[0], 128) << protocol;
    }
}

TEST(Prediction, CinematicFreezeStopsTalPredictionAndLogsIt)
{
    LoadRoom();
    Active(33);
    // Set after Active, which zeroes this player state.
    CL_PlayerStateFrame(cl.frame.serverframe)->cinematicFreeze = 1;
    QueueCommand(50, 200);
    VectorSet(cl.predicted_origin, 4, 5, 6);
    Cvar_Set("cl_dv_predlog", "1");
    PrintCapture capture;
    CL_PredictMovement();
    EXPECT_EQ(cl.predicted_origin[0], 4);
    EXPECT_EQ(cl.predicted_origins[(ACK + 1) & CL_CMD_MASK][0], SENTINEL);
    // The line is logged even when frozen: it shows the untouched 4 5 6, no commands run, and the
    // server's origin converted to units.
    EXPECT_TRUE(capture.contains(" 4.000 5.000 6.000 view ")) << capture.text();
    EXPECT_TRUE(capture.contains(" cmds 0 sf 50 mv 0 pt 0 fl 0 cf 1 q 255 srv 128.000 128.000 25.000\n"))
        << capture.text();
}

TEST(Prediction, PredLinesOfBothLoops)
{
    LoadRoom();
    for (int protocol : {33, 34}) {
        Active(protocol);
        QueueCommand(20, 200);
        QueueCommand(20, 200);
        Cvar_Set("cl_dv_predlog", "1");
        PrintCapture capture;
        CL_PredictMovement();
        // rfind with position 0 matches at the start alone, so the PRED line must be the first
        // thing printed.
        ASSERT_EQ(capture.text().rfind("PRED ", 0), 0u) << capture.text();
        EXPECT_TRUE(capture.contains(" cmds 2 sf 50")) << capture.text();
        if (protocol == 33)
            EXPECT_TRUE(capture.contains(" pt 0 fl 0 cf 0 q 255 srv ")) << capture.text();
        else
            EXPECT_FALSE(capture.contains(" mv ")) << capture.text();
    }
}

TEST(Prediction, PackedSolidsOfProtocol34)
{
    LoadRoom();
    Active(34);
    // Index 2 is the modelindex given to the entity below.
    cl.model_clip[2] = CM_InlineModel("*1");
    ASSERT_NE(cl.model_clip[2], nullptr);

    AddEntity(0, 5, 0, 128, 128, 64);  // not solid
    EXPECT_NEAR(TraceAlongX(64), 250, 0.01);

    // Solid 31 selects the entity's inline model instead of a packed box. Centred on x 128, the
    // cube begins at 120, where the trace stops.
    AddEntity(0, 5, 31, 128, 128, 64, 2);  // the inline model, a 16-unit cube
    EXPECT_NEAR(TraceAlongX(64), 120, 0.1);
    vec3_t inside = {128, 128, 64}, outside = {100, 128, 64};
    EXPECT_EQ(CL_PMPointContents(inside) & 1, 1);
    EXPECT_EQ(CL_PMPointContents(outside) & 1, 0);

    // Each field counts steps of 8 units, the top one offset by 32: 8 * 8 = 64, 8 * 8 = 64 and 9 *
    // 8 - 32 = 40. Around (128, 128, 64) the box spans x 64 to 192 and z 0 to 104.
    AddEntity(0, 5, 8 | 8 << 5 | 9 << 10, 128, 128, 64);  // half width 64, down 64, up 40
    EXPECT_NEAR(TraceAlongX(64), 64, 0.1);
    EXPECT_NEAR(TraceAlongX(100), 64, 0.1);   // below the top at 104
    EXPECT_NEAR(TraceAlongX(106), 250, 0.1);  // above it
    vec3_t top = {128, 128, 120}, bottom = {128, 128, 2}, zero = {0, 0, 0};
    Trace tr;
    CL_PMTrace(&tr, top, zero, zero, bottom);
    EXPECT_NEAR(tr.endpos[2], 104, 0.1);
    EXPECT_EQ(static_cast<ParseEntity *>(tr.ent)->number, 5);

    // Entity numbers are one above player numbers, so player 4 is entity 5 and the same box no
    // longer stops the trace.
    cl.playernum = 4;  // the player's own entity is never in the way
    EXPECT_NEAR(TraceAlongX(64), 250, 0.01);
}

// With maxclients 4, entities 1 to 4 are clients; 0 and 5 lie just outside the range.
TEST(Prediction, TalEntityFilterKnowsClientsByMaxclients)
{
    Active(33);
    strcpy(cl.configstrings[CS_MAXCLIENTS], "4");
    ParseEntity e = {};
    struct Case {
        int number, expected;
    } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 0}};
    for (const Case &c : cases) {
        e.number = c.number;
        EXPECT_EQ(CL_Tal_PMIsClient(nullptr, &e), c.expected) << c.number;
    }
    EXPECT_EQ(CL_Tal_PMIsClient(nullptr, nullptr), 0);
    // The value 1 is no entity's address, so the filter has to answer 0 without reading through
    // it.
    EXPECT_EQ(CL_Tal_PMIsClient(nullptr, (void *)1), 0);
}
