// Sending to clients: multicast reach and exclusion, positioned sounds and their visibility
// rules, prints and commands, the rate limit, and busy frames that must not end the program.
#include "sv_world_fixture.h"

namespace {

using namespace svtest;

// Drives the server's sending functions against clients set up directly in chosen rooms and
// states, then checks what lands in each client's two buffers: the reliable `netchan.message` and
// the unreliable `datagram`. Multicast and unicast take their payload from the shared
// `sv.multicastMsg`, which has to be written before the call and is empty after it. Sounds, prints
// and commands are given as arguments instead. The later tests run the send step itself and judge
// it by sequence numbers, client state and recorded packet sizes. Each test starts a game before
// it places clients or entities.
class Send : public World {
protected:
    // Stages a single byte, so a slot that was reached shows size 1 in `Reach()` and any larger
    // number would mean leftovers from an earlier call.
    void Multicast(int kind, int room, int exclude = 0)
    {
        MSG_WriteByte(&sv.multicastMsg, svc_nop);
        vec3_t p;
        RoomPoint(room, p);
        SV_Multicast(p, kind, exclude);
    }

    // Each slot's (reliable, datagram) sizes.
    std::vector<std::pair<int, int>> Reach()
    {
        // Reading also empties both buffers, so each expectation counts only what was sent since
        // the previous call.
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < svs.clientCount; i++) {
            out.push_back({svs.clients[i].netchan.message.cursize, svs.clients[i].datagram.cursize});
            SZ_Clear(&svs.clients[i].netchan.message);
            SZ_Clear(&svs.clients[i].datagram);
        }
        return out;
    }

    using Reached = std::vector<std::pair<int, int>>;
};

TEST_F(Send, MulticastKindsReachClientsByStateAndExclusion)
{
    StartGame(3);
    Client(0, CS_SPAWNED, 0);
    Client(1, CS_CONNECTED, 0);
    Client(2, CS_SPAWNED, 0);
    // The reliable kind also reaches the client that is merely connected; the unreliable one below
    // needs a spawned client, so slot 1 drops out.
    Multicast(MULTICAST_ALL_R, 0);
    EXPECT_EQ(Reach(), (Reached{{1, 0}, {1, 0}, {1, 0}}));
    Multicast(MULTICAST_ALL, 0);
    EXPECT_EQ(Reach(), (Reached{{0, 1}, {0, 0}, {0, 1}}));
    Multicast(MULTICAST_ALL, 0, 1);  // entity 1 is slot 0
    EXPECT_EQ(Reach(), (Reached{{0, 0}, {0, 0}, {0, 1}}));
    EXPECT_EQ(sv.multicastMsg.cursize, 0);
    // 6 is not a valid kind, and the fatal error comes even though the origin is null.
    EXPECT_EQ(ExpectFatal([] { SV_Multicast(nullptr, 6, 0); }), "SV_Multicast: bad to:6");
}

TEST_F(Send, MulticastToPvsAndPhsFollowsVisibilityAndAreas)
{
    StartGame(3);
    for (int room = 0; room < 3; room++)
        Client(room, CS_SPAWNED, room);
    // From room 0 only room 0 is in sight, while room 1 is within hearing and room 2 is neither.
    Multicast(MULTICAST_PVS, 0);
    EXPECT_EQ(Reach(), (Reached{{0, 1}, {0, 0}, {0, 0}}));
    Multicast(MULTICAST_PHS_R, 0);
    EXPECT_EQ(Reach(), (Reached{{1, 0}, {1, 0}, {0, 0}}));
    CM_SetAreaPortalState(0, 0);  // the door between rooms 0 and 1 shuts
    Multicast(MULTICAST_PHS, 0);
    // Slot 1 was reached by the PHS before the door shut, so losing it here shows that area
    // connection is tested on top of hearing.
    EXPECT_EQ(Reach(), (Reached{{0, 1}, {0, 0}, {0, 0}}));
}

TEST_F(Send, UnicastOnlyToConnectedClientEntities)
{
    StartGame(2);
    Client(0, CS_CONNECTED, 0);
    Client(1, CS_ZOMBIE, 0);
    GameEntity *other = PlaceInRoom(5, 0);
    // `edicts[2]` belongs to the zombie in slot 1 and `other` to no client. The staged byte must
    // be discarded for them too, or it would go out with the next message.
    for (GameEntity *ent : {&edicts[1], &edicts[2], other}) {
        MSG_WriteByte(&sv.multicastMsg, svc_nop);
        SV_Unicast(ent, true);
        EXPECT_EQ(sv.multicastMsg.cursize, 0);
    }
    EXPECT_EQ(Reach(), (Reached{{1, 0}, {0, 0}}));
}

// The flags byte of the sound message each slot got (-1: none), and whether it carried a position.
std::vector<int> SoundFlags(bool reliable)
{
    std::vector<int> out;
    for (int i = 0; i < svs.clientCount; i++) {
        SizeBuf &sb = reliable ? svs.clients[i].netchan.message : svs.clients[i].datagram;
        // Looks only at the first message in the buffer, whose second byte holds the flags; an
        // empty buffer or another message type gives -1.
        out.push_back(sb.cursize >= 2 && sb.data[0] == svc_sound ? sb.data[1] : -1);
        SZ_Clear(&sb);
    }
    return out;
}

TEST_F(Send, SoundsReachByHearingAndCarryPositionsOutOfSight)
{
    StartGame(3);
    for (int room = 0; room < 3; room++)
        Client(room, CS_SPAWNED, room);
    GameEntity *source = PlaceInRoom(10, 0, 40);
    SV_StartSoundSend(nullptr, source, 1, 5, 1.0f, 1.0f, 0, false);
    // Slot 0 sees the source and needs only the entity number. Slot 1 hears it without seeing it,
    // so the position is added. Slot 2 is out of hearing.
    EXPECT_EQ(SoundFlags(false), (std::vector<int>{SND_ENT, SND_ENT | SND_POS, -1}));

    // Attenuation 0 and channel bit 0x08 skip the hearing test.
    SV_StartSoundSend(nullptr, source, 1, 5, 1.0f, 0.0f, 0, false);
    EXPECT_EQ(SoundFlags(false), (std::vector<int>{SND_ENT | SND_ATTENUATION, SND_ENT | SND_ATTENUATION,
                                                   SND_ENT | SND_ATTENUATION}));
    SV_StartSoundSend(nullptr, source, CHAN_NO_PHS_ADD | 1, 5, 1.0f, 1.0f, 0, false);
    EXPECT_EQ(SoundFlags(false), (std::vector<int>{SND_ENT, SND_ENT, SND_ENT}));

    // An explicit origin always goes with the message; a brush entity sends its centre.
    vec3_t at;
    RoomPoint(1, at);
    SV_StartSoundSend(at, nullptr, 1, 300, 0.5f, 1.0f, 0.25f, false);
    // Volume 0.5 and offset 0.25 differ from the defaults and each set a flag, and sound 300 does
    // not fit in one byte. Attenuation 1.0 is the default, so its flag stays out.
    int all = SND_ENT | SND_POS | SND_VOLUME | SND_OFFSET | SND_INDEX_HIGH;
    EXPECT_EQ(SoundFlags(false), (std::vector<int>{all, all, all}));
}

TEST_F(Send, SoundBytesAndTheOneClientForm)
{
    StartGame(2);
    Client(0, CS_SPAWNED, 0);
    Client(1, CS_CONNECTED, 0);
    GameEntity *source = PlaceInRoom(9, 0);
    source->solid = SOLID_BSP;
    source->mins[0] = -8;
    source->maxs[0] = 24;
    SV_StartSoundSend(nullptr, source, CHAN_RELIABLE | 2, 7, 1.0f, 0.5f, 0, false);
    vec3_t p;
    RoomPoint(0, p);
    // The centre of -8..24 lies 8 units along x from the entity's origin. Coordinates travel as
    // 16-bit eighths of a unit, low byte first.
    int x = (int)((p[0] + 8) * 8), y = (int)(p[1] * 8), z = (int)(p[2] * 8);
    // Attenuation 0.5 is sent as 32, in steps of 1/64. Entity 9 on channel 2 packs to 9 * 8 + 2 =
    // 74, with a zero high byte.
    Bytes expected = {svc_sound, SND_ENT | SND_POS | SND_ATTENUATION, 7, 32, (9 << 3 | 2) & 0xff, 0,
                      (uint8_t)x, (uint8_t)(x >> 8), (uint8_t)y, (uint8_t)(y >> 8), (uint8_t)z, (uint8_t)(z >> 8)};
    EXPECT_EQ(Contents(svs.clients[0].netchan.message), expected);  // reliable: connected clients hear it too
    EXPECT_EQ(Contents(svs.clients[1].netchan.message), expected);
    SZ_Clear(&svs.clients[0].netchan.message);
    SZ_Clear(&svs.clients[1].netchan.message);

    // With the last argument true, the sound goes to the entity's own client alone, here slot 0.
    SV_StartSoundSend(nullptr, &edicts[1], 3, 7, 1.0f, 1.0f, 0, true);
    EXPECT_EQ(Contents(svs.clients[0].datagram), (Bytes{svc_sound, SND_ENT, 7, 1 << 3 | 3, 0}));
    SV_StartSoundSend(nullptr, &edicts[2], 3, 7, 1.0f, 1.0f, 0, true);  // not spawned
    EXPECT_EQ(svs.clients[1].datagram.cursize, 0);
}

TEST_F(Send, PrintsFollowLevelsAndBroadcastCommandsNeedALevel)
{
    StartGame(3);
    Client(0, CS_SPAWNED, 0)->messageLevel = PRINT_HIGH;
    Client(1, CS_SPAWNED, 0);
    Client(2, CS_CONNECTED, 0);
    Cvar_Set("dedicated", "1");
    PrintCapture capture;
    SV_BroadcastPrintf(PRINT_MEDIUM, "hi \xc1\n");
    EXPECT_EQ(capture.text(), "hi \xc1\n");  // a Windows-1251 letter stays the letter
    // Slot 0 accepts only PRINT_HIGH and slot 2 has not spawned. The 8 bytes are the message type,
    // the level, five characters and the terminator.
    EXPECT_EQ(Reach(), (Reached{{0, 0}, {8, 0}, {0, 0}}));

    SV_BroadcastCommand("cmd %d\n", 4);
    // Commands ignore print levels and reach connected clients too: type byte, "cmd 4\n" and
    // terminator make 8.
    EXPECT_EQ(Reach(), (Reached{{8, 0}, {8, 0}, {8, 0}}));
    sv.state = SS_DEAD;
    SV_BroadcastCommand("cmd\n");
    EXPECT_EQ(Reach(), (Reached{{0, 0}, {0, 0}, {0, 0}}));
}

TEST_F(Send, BroadcastPrintSkipsAClientWhoseReliableMessageIsFull)
{
    StartGame(2);
    ServerClient *busy = Client(0, CS_SPAWNED, 0);
    ServerClient *other = Client(1, CS_SPAWNED, 0);
    std::vector<uint8_t> fill(busy->netchan.message.maxsize - 8, 0);  // the 9-byte print no longer fits
    SZ_Write(&busy->netchan.message, fill.data(), (int)fill.size());
    Cvar_Set("developer", "1");
    PrintCapture capture;
    SV_BroadcastPrintf(PRINT_HIGH, "hello\n");
    SV_BroadcastPrintf(PRINT_HIGH, "hello\n");
    EXPECT_FALSE(busy->netchan.message.overflowed);
    EXPECT_EQ(busy->netchan.message.cursize, (int)fill.size());
    EXPECT_EQ(busy->printsSkipped, 2);
    // Two prints of 9 bytes each: the full client does not hold up the other.
    EXPECT_EQ(other->netchan.message.cursize, 18);
    EXPECT_EQ(other->printsSkipped, 0);
    EXPECT_TRUE(capture.contains("Broadcast print skipped for player0: reliable message full (2 skipped)\n"));
    // An overflowed reliable message would get the client dropped here, which is why the print is
    // skipped rather than written.
    SV_SendClientMessages();
    EXPECT_EQ(busy->state, CS_SPAWNED);
    Cvar_Set("developer", "0");
}

TEST_F(Send, OversizedReliableTextDropsTheClientInsteadOfTheProgram)
{
    StartGame(2);
    ServerClient *cl = Client(0, CS_SPAWNED, 0);
    Client(1, CS_SPAWNED, 0);
    std::string longText(2000, 'x');  // more than a 1400-byte packet's reliable message holds
    SV_ClientPrintf(cl, PRINT_HIGH, "%s", longText.c_str());
    // Unlike a broadcast, a print to one client is written without regard to room, so the overflow
    // is settled at the next send.
    EXPECT_TRUE(cl->netchan.message.overflowed);
    SV_SendClientMessages();
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[1].state, CS_SPAWNED);
}

TEST_F(Send, RateLimitsRemoteClientsOnly)
{
    StartGame(2);
    ServerClient *remote = Client(0, CS_SPAWNED, 0, 0, false);
    ServerClient *local = Client(1, CS_SPAWNED, 0);
    for (ServerClient *cl : {remote, local})
        for (int &size : cl->messageSize)
            size = 600;  // 6000 bytes in the window, above the 5000 rate
    int remoteSeq = remote->netchan.outgoing_sequence, localSeq = local->netchan.outgoing_sequence;
    SV_SendClientMessages();
    EXPECT_EQ(remote->netchan.outgoing_sequence, remoteSeq);
    EXPECT_EQ(remote->suppressCount, 1);
    // The suppressed frame is recorded as 0 bytes, which takes the window from 6000 to 5400;
    // without that the client would stay over its rate.
    EXPECT_EQ(remote->messageSize[sv.frameNum % RATE_MESSAGES], 0);
    EXPECT_EQ(local->netchan.outgoing_sequence, localSeq + 1);
    EXPECT_EQ(local->suppressCount, 0);
}

TEST_F(Send, GameDatagramTooLargeForThePacketIsDroppedNotFatal)
{
    StartGame(1);
    ServerClient *cl = Client(0, CS_SPAWNED, 0);
    uint8_t junk[3000] = {};
    SZ_Write(&cl->datagram, junk, sizeof(junk));  // fits the client's datagram, not a 1400-byte packet
    int seq = cl->netchan.outgoing_sequence;
    SV_SendClientMessages();
    EXPECT_EQ(cl->netchan.outgoing_sequence, seq + 1);  // the frame still goes
    // The oversized data is thrown away rather than kept, so it cannot block the following frames.
    EXPECT_EQ(cl->datagram.cursize, 0);
    EXPECT_LT(cl->messageSize[sv.frameNum % RATE_MESSAGES], 1400);
    EXPECT_GT(cl->messageSize[sv.frameNum % RATE_MESSAGES], 0);
}

TEST_F(Send, ConnectingClientsGetKeepalivesAndTheirSignOnData)
{
    StartGame(2);
    ServerClient *waiting = Client(0, CS_CONNECTED, 0);
    ServerClient *busy = Client(1, CS_CONNECTED, 0);
    MSG_WriteByte(&busy->netchan.message, svc_nop);
    // The sequence number rises by one per packet sent, so it serves as a packet counter.
    int waitingSeq = waiting->netchan.outgoing_sequence, busySeq = busy->netchan.outgoing_sequence;
    SV_FlushConnectingClients();
    // Flushing skips a client with nothing queued.
    EXPECT_EQ(waiting->netchan.outgoing_sequence, waitingSeq);
    EXPECT_EQ(busy->netchan.outgoing_sequence, busySeq + 1);
    MSG_WriteByte(&busy->netchan.message, svc_nop);  // the first block is still in flight
    SV_FlushConnectingClients();
    EXPECT_EQ(busy->netchan.outgoing_sequence, busySeq + 1);

    // Over a second of silence earns a packet even with no data waiting.
    waiting->netchan.last_sent = curtime - 1001;
    SV_SendConnectingClients();
    EXPECT_EQ(waiting->netchan.outgoing_sequence, waitingSeq + 1);
}

TEST_F(Send, RedirectedOutputGoesToTheCommandingClient)
{
    StartGame(1);
    // The redirect takes its target from `sv_client`, so this must be set before the flush.
    sv_client = Client(0, CS_SPAWNED, 0);
    char text[] = "status\n";
    SV_FlushRedirect(RD_CLIENT, text);
    EXPECT_EQ(Contents(sv_client->netchan.message),
              (Bytes{svc_print, PRINT_HIGH, 's', 't', 'a', 't', 'u', 's', '\n', 0}));
}

}  // namespace
