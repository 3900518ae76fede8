// Client frames: what a client is sent of each entity, far-sound hints, delta bases and the
// shared ring, the packet limit, server demo frames and the clearing of events.
#include <cmath>
#include <cstdio>
#include <map>

#include "sv_world_fixture.h"

namespace {

using namespace svtest;

// A frame message read back with the shared table's readers.
struct ParsedFrame {
    // A deltaFrame of -1 marks a full frame, written against the baselines.
    int frameNum = 0, deltaFrame = 0;
    std::vector<Bytes> culled;  // event, parameter, distance, direction
    // Read over a zero state even in a delta frame, where only the fields that were sent mean
    // anything.
    PlayerState ps{};
    int playerInstance = 0;
    std::map<int, EntityState> entities;  // as the client would hold them after this frame
    std::vector<int> removed;
    std::vector<int> written;             // numbers that had any bytes
};

// For a delta frame, old has to be the entities of the frame it is based on; for a full frame it
// stays empty, so that states build on the baselines. Entities without bytes are carried over from
// old unchanged.
ParsedFrame Parse(SizeBuf &msg, const std::map<int, EntityState> &old = {})
{
    ParsedFrame f;
    f.entities = old;
    MSG_BeginReading(&msg);
    int cmd;
    // Far-sound hints come ahead of the frame command, so the loop ends holding the first other
    // command, which has to be svc_frame.
    while ((cmd = MSG_ReadByte(&msg)) == svc_culledEvent) {
        Bytes b;
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)MSG_ReadByte(&msg));
        f.culled.push_back(b);
    }
    EXPECT_EQ(cmd, svc_frame);
    f.frameNum = MSG_ReadLong(&msg);
    f.deltaFrame = MSG_ReadLong(&msg);
    MSG_ReadFloat(&msg);
    int areaBytes = MSG_ReadByte(&msg);
    for (int i = 0; i < areaBytes; i++)
        MSG_ReadByte(&msg);
    EXPECT_EQ(MSG_ReadByte(&msg), svc_playerinfo);
    EXPECT_TRUE(Delta_ReadPlayerState(&msg, &f.ps, &f.playerInstance));
    EXPECT_EQ(MSG_ReadByte(&msg), svc_packetentities);
    std::map<int, EntityState> seen;
    while (msg.readcount < msg.cursize) {
        uint32_t bits;
        int number = Delta_ReadEntityBits(&msg, &bits);
        if (!number && !bits)
            break;
        // A removal has no body; reading one would swallow the next entity's header.
        if (bits & U_REMOVE) {
            f.removed.push_back(number);
            f.entities.erase(number);
            continue;
        }
        // A copy, so that reading the delta does not alter the baseline.
        EntityState s = f.entities.count(number) ? f.entities[number] : *SV_Baseline(number);
        Delta_ReadEntity(&msg, &s, number, bits);
        f.entities[number] = s;
        f.written.push_back(number);
    }
    EXPECT_EQ(msg.readcount, msg.cursize);
    return f;
}

class Frames : public World {
protected:
    // Builds and writes slot 0's frame for the next frame number.
    ParsedFrame Next(const std::map<int, EntityState> &old = {})
    {
        // The number goes up before the build, so after Next() sv.frameNum is the frame just sent,
        // and a test acknowledges it by storing that in lastFrame.
        sv.frameNum++;
        ServerClient *cl = &svs.clients[0];
        SV_BuildClientFrame(cl);
        // The limit is 1384 bytes, not the size of data. msg belongs to the fixture so that a test
        // can look at its length afterwards.
        SZ_Init(&msg, data, 1400 - 16);
        msg.allowoverflow = 1;
        SV_WriteFrameToClient(cl, &msg);
        return Parse(msg, old);
    }

    uint8_t data[MAX_MSGLEN];
    SizeBuf msg;
};

TEST_F(Frames, VisibilityAndSoundsDecideWhatIsSent)
{
    StartGame(1);
    Client(0, CS_SPAWNED, 0);
    PlaceInRoom(5, 0)->s.modelIndex = 2;                 // seen
    PlaceInRoom(6, 1)->s.modelIndex = 2;                 // out of sight, silent
    PlaceInRoom(7, 2)->s.sound = 3;                      // heard from anywhere
    GameEntity *culled = PlaceInRoom(8, 1);              // an event out of sight
    // The hint carries 3, not 0x83: the top bit is stripped from the event.
    culled->s.events[0] = 0x83;
    culled->s.eventParams[0] = 9;
    GameEntity *hidden = PlaceInRoom(11, 0);
    hidden->s.modelIndex = 2;
    hidden->svflags = SVF_NOCLIENT;
    PlaceInRoom(12, 0);                                  // nothing to show
    GameEntity *owned = PlaceInRoom(13, 0, 20);
    owned->s.modelIndex = 3;
    owned->s.packedSolid = 0x1234;
    // The viewer's own entity is the owner, so it is sent with packedSolid 0.
    owned->owner = &edicts[1];
    GameEntity *misnumbered = PlaceInRoom(14, 0, -20);
    misnumbered->s.modelIndex = 4;
    // Building the frame repairs the number in the entity itself, back to its slot, 14.
    misnumbered->s.number = 99;
    GameEntity *brush = PlaceInRoom(15, 0);
    // There is no model or sound here; the flag alone makes the entity worth sending.
    brush->s.renderFlags = RF_ALWAYS_SEND;
    brush->clusterCount = -1;                            // too many clusters: the head node stands in
    brush->headnode = 0;

    ParsedFrame f = Next();
    EXPECT_EQ(f.deltaFrame, -1);
    std::vector<int> sent;
    for (auto &[n, s] : f.entities)
        sent.push_back(n);
    EXPECT_EQ(sent, (std::vector<int>{1, 5, 7, 13, 14, 15}));
    EXPECT_EQ(f.entities[5].renderFlags & RF_SOUND_ONLY, 0);
    EXPECT_EQ(f.entities[7].renderFlags & RF_SOUND_ONLY, RF_SOUND_ONLY);
    EXPECT_EQ(f.entities[13].packedSolid, 0);
    EXPECT_EQ(misnumbered->s.number, 14);
    ASSERT_EQ(f.culled.size(), 1u);
    vec3_t towardsViewer = {-1, 0, 0};
    EXPECT_EQ(f.culled[0], (Bytes{3, 9, 68, (uint8_t)DirToByte(towardsViewer)}));
}

// Both entities have the same sound and flags, so distance alone decides. Entity 7 in the test
// above has no soundFlags and is heard at any range.
TEST_F(Frames, SoundOnlyEntitiesWithCullFlagsGoSilentFarAway)
{
    StartGame(1);
    Client(0, CS_SPAWNED, 0);
    GameEntity *near = PlaceInRoom(5, 2);  // 544 units away
    near->s.sound = 1;
    near->s.soundFlags = 1;
    GameEntity *far = PlaceInRoom(6, 2);
    far->s.sound = 1;
    far->s.soundFlags = 1;
    far->s.origin[0] += 1300;  // beyond 1200 units, still in room 2's leaf for the test's purpose
    ParsedFrame f = Next();
    EXPECT_TRUE(f.entities.count(5));
    EXPECT_FALSE(f.entities.count(6));
}

TEST_F(Frames, DeltaBaseWindowAndRemovals)
{
    StartGame(1);
    Client(0, CS_SPAWNED, 0);
    GameEntity *a = PlaceInRoom(5, 0);
    a->s.modelIndex = 2;
    GameEntity *b = PlaceInRoom(6, 0, 30);
    b->s.modelIndex = 2;
    ParsedFrame first = Next();
    svs.clients[0].lastFrame = sv.frameNum;

    b->inuse = 0;
    a->s.origin[2] += 8;
    // The frame is a delta from the first one, so the parser needs the entities as they stood
    // then.
    ParsedFrame second = Next(first.entities);
    EXPECT_EQ(second.deltaFrame, sv.frameNum - 1);
    EXPECT_EQ(second.removed, (std::vector<int>{6}));
    EXPECT_EQ(second.written, (std::vector<int>{5}));  // the player's own entity did not change
    EXPECT_EQ(second.entities[5].origin[2], a->s.origin[2]);

    svs.clients[0].lastFrame = sv.frameNum;
    // Next() adds one more, which puts the frame exactly DELTA_FRAME_WINDOW past the acknowledged
    // one: already too old to be a base.
    sv.frameNum += DELTA_FRAME_WINDOW - 1;  // the next frame is 13 past the acknowledged one
    ParsedFrame late = Next();
    EXPECT_EQ(late.deltaFrame, -1);
    EXPECT_EQ(late.written, (std::vector<int>{1, 5}));  // full states against the baselines
}

TEST_F(Frames, OverwrittenDeltaBaseGivesAFullFrame)
{
    // With 8 slots the frames take 0 to 2 and 3 to 5, and the base survives. With 4 the second
    // frame takes 3, 0 and 1, over two of the base's states.
    for (int ring : {8, 4}) {  // three states per frame: a ring of 4 loses the base to the next frame
        StartGame(1, ring);
        Client(0, CS_SPAWNED, 0);
        PlaceInRoom(5, 0)->s.modelIndex = 2;
        PlaceInRoom(6, 0, 30)->s.modelIndex = 2;
        ParsedFrame first = Next();
        svs.clients[0].lastFrame = sv.frameNum;
        ParsedFrame second = Next(first.entities);
        EXPECT_EQ(second.deltaFrame, ring == 8 ? sv.frameNum - 1 : -1) << "ring " << ring;
        // Nothing moved, so a delta has no entity bytes, while a full frame writes entities 1, 5
        // and 6 again.
        EXPECT_EQ(second.written.size(), ring == 8 ? 0u : 3u);
        SV_SetGameExportsForTest(nullptr);
        SV_Shutdown("", false);
        SV_Init();
        SV_SetGameExportsForTest(&ge);
    }
}

TEST_F(Frames, EntityListStopsShortOfThePacketLimit)
{
    StartGame(1);
    Client(0, CS_SPAWNED, 0);
    // Each of these 598 states takes at least 14 bytes against an empty baseline (header 4, number
    // 1, model 1, skin 4, solid 4), far more than 1384 in all.
    for (int e = 2; e < 600; e++) {
        GameEntity *ent = PlaceInRoom(e, 0, (float)(e % 100));
        ent->s.modelIndex = 1 + e % 200;
        ent->s.skin = 70000;
        ent->s.packedSolid = e;
    }
    ParsedFrame f = Next();
    EXPECT_LE(msg.cursize, 1400 - 16);
    EXPECT_GT(f.written.size(), 10u);
    EXPECT_LT(f.written.size(), 598u);
}

TEST_F(Frames, ServerDemoFramesAndOversizedOnesSkipped)
{
    StartGame(1);
    Client(0, CS_SPAWNED, 0);
    svs.demoFile = tmpfile();
    ASSERT_NE(svs.demoFile, nullptr);
    // This byte should turn up at the end of the demo frame, after the entity list, and the demo's
    // multicast buffer should then be empty.
    MSG_WriteByte(&sv.multicastMsg, svc_nop);
    SV_Multicast(nullptr, MULTICAST_ALL, 0);
    sv.frameNum = 7;
    SV_RecordDemoFrame();
    // Entity 1 (the client) from the all-zero state: model and origin.
    struct {
        uint8_t data[256];
        SizeBuf sb;
    } expected;
    SZ_Init(&expected.sb, expected.data, sizeof(expected.data));
    MSG_WriteByte(&expected.sb, svc_frame);
    MSG_WriteLong(&expected.sb, 7);
    MSG_WriteByte(&expected.sb, svc_packetentities);
    SV_WriteDeltaEntity(nullptr, &edicts[1].s, &expected.sb, false, true);
    // The short is the end of the list: a header byte of 0 and entity number 0.
    MSG_WriteShort(&expected.sb, 0);
    MSG_WriteByte(&expected.sb, svc_nop);
    long written = ftell(svs.demoFile);
    // A four-byte length comes before each frame and does not count itself.
    ASSERT_EQ(written, 4 + expected.sb.cursize);
    rewind(svs.demoFile);
    Bytes file((size_t)written);
    ASSERT_EQ(fread(file.data(), 1, file.size(), svs.demoFile), file.size());
    EXPECT_EQ(file[0] | file[1] << 8, expected.sb.cursize);
    EXPECT_EQ(Bytes(file.begin() + 4, file.end()), Contents(expected.sb));
    EXPECT_EQ(svs.demoMulticast.cursize, 0);

    for (int e = 2; e < kEntities; e++) {
        GameEntity *ent = PlaceInRoom(e, e % 3, (float)(e % 50));
        ent->s.modelIndex = 1;
        ent->s.skin = 70000;
        ent->s.effects = 70000;
        ent->s.renderFlags = 70000;
        ent->s.packedSolid = e;
        for (int16_t &v : ent->s.effectShorts)
            v = (int16_t)e;
    }
    PrintCapture capture;
    SV_RecordDemoFrame();
    EXPECT_TRUE(capture.contains("skipped"));
    // Reading the first frame back left the position at the end of the file, so an unchanged
    // position means that not even a length was written.
    EXPECT_EQ(ftell(svs.demoFile), 4 + expected.sb.cursize);
}

TEST_F(Frames, EventsClearOnlyWhileTheGameRuns)
{
    StartGame(1);
    GameEntity *ent = PlaceInRoom(5, 0);
    ent->s.events[0] = 4;
    // The parameter sits in a slot without an event and must be cleared all the same.
    ent->s.eventParams[2] = 1;
    sv.state = SS_LOADING;
    SV_ClearEntityEvents();
    EXPECT_EQ(ent->s.events[0], 4);
    sv.state = SS_GAME;
    SV_ClearEntityEvents();
    EXPECT_EQ(ent->s.events[0], 0);
    EXPECT_EQ(ent->s.eventParams[2], 0);
}

}  // namespace
