// Client frames: what each client sees and hears, the shared entity ring, writing a frame with
// its deltas, server demo frames and the per-frame clearing of entity events.
#include <cmath>
#include <cstring>

#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "server/sv_delta_table.h"
#include "server/sv_ents.h"
#include "server/sv_local.h"
#include "server/sv_send.h"

// Builds and writes the per-frame view of the world for each client. SV_BuildClientFrame picks the
// entities a client may see or hear, copies their states into a ring shared by the clients and
// notes the range in the client's frame slot. SV_WriteFrameToClient then sends that slot as a
// delta against the frame the client acknowledged, or in full when the ring no longer holds the
// old states. So building must come before writing within a frame number, and SV_ClearEntityEvents
// must wait until the frames that carry the events are built.
static const int FAT_PVS_LEAFS = 64;
static const float FAT_PVS_EXTENT = 8.0f;
static const float PM_ORIGIN_SCALE = 0.125f;  // pmOrigin and remoteViewOrigin are in eighths
static const int HOSTDEBUG_PLAYER_DUMP = 0x20;
static const int PLAYER_DUMP_PERIOD = 50;
static const int PLAYER_DUMP_BYTES = 256;
static const int PLAYER_DUMP_WORDS_PER_LINE = 8;
static const int ENTITY_NUMBER_END = 9999;  // stands for an exhausted list while merging
static const int MAX_ENTITY_CLUSTERS = 32;

// One row shared by all clients: each SV_FatPVS call replaces it, so visibility tests hold only
// for the view point merged last.
static uint8_t fat_pvs[CM_VIS_ROW_BYTES];

EntityState *SV_Baseline(int number) { return number >= 0 && number < MAX_EDICTS ? &sv.baselines[number] : nullptr; }

// ---------------------------------------------------------------- the entity ring

// The running index counts modulo a multiple of the ring's size below 2^31, so it never
// overflows and a slot is always index % size.
static int64_t RingPeriod(void)
{
    int64_t size = svs.entityRingSize;
    // With a ring of 1000 states the period is 1000 * 2147483 = 2147483000. Without a ring it is
    // 1, which keeps the modulo in RingAdvance away from zero.
    return size > 0 ? size * (INT32_MAX / size) : 1;
}

// Callers may pass first + i even when that sum runs past the period: the period is a multiple of
// the size, so the slot comes out the same. The state behind the pointer lasts only until the ring
// comes round to it again.
EntityState *SV_RingState(int64_t index)
{
    if (!svs.entityRing || svs.entityRingSize <= 0 || index < 0)
        return nullptr;
    return &svs.entityRing[index % svs.entityRingSize];
}

static void RingAdvance(void) { svs.entityRingNext = (int32_t)(((int64_t)svs.entityRingNext + 1) % RingPeriod()); }

// True while none of the count states from first has been overwritten.
static bool RingHolds(int first, int count)
{
    if (!svs.entityRing || count < 0 || count > svs.entityRingSize)
        return false;
    int64_t period = RingPeriod();
    // Adding the period before the second modulo keeps the result positive after a wrap. With
    // period 2147483000, first 2147482990 and next 5, the age is 15.
    int64_t age = (((int64_t)svs.entityRingNext - first) % period + period) % period;  // states written since
    // In a ring of 1000, 20 states from index 100 hold while next lies between 120 and 1100; at
    // 1101 the first of them has been overwritten.
    return age >= count && age <= svs.entityRingSize;
}

// ---------------------------------------------------------------- visibility

void SV_FatPVS(const vec3_t org)
{
    // A box reaching 8 units each way around the view point gathers its leafs, and the rows of
    // their clusters are ORed together, so things do not vanish when the eye sits close to a leaf
    // boundary.
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = org[i] - FAT_PVS_EXTENT;
        maxs[i] = org[i] + FAT_PVS_EXTENT;
    }
    int leafs[FAT_PVS_LEAFS];
    int count = CM_BoxLeafs(mins, maxs, leafs, FAT_PVS_LEAFS, nullptr);
    if (count < 1)
        Com_Error(ERR_FATAL, "SV_FatPVS: count < 1");
    // The cleared size is rounded up to whole 32-bit words, the merged size to whole bytes: 33
    // clusters clear 8 bytes and merge 5.
    int bytes = ((CM_NumClusters() + 31) >> 5) << 2;
    if (bytes > CM_VIS_ROW_BYTES)
        bytes = CM_VIS_ROW_BYTES;
    int rowBytes = (CM_NumClusters() + 7) >> 3;
    // Leaf numbers give way to cluster numbers in place, so the duplicate test below compares
    // clusters and merges a row once even if several leafs share it.
    for (int i = 0; i < count; i++)
        leafs[i] = CM_LeafCluster(leafs[i]);
    memset(fat_pvs, 0, (size_t)bytes);
    memcpy(fat_pvs, CM_ClusterPVS(leafs[0]), (size_t)rowBytes);
    for (int i = 1; i < count; i++) {
        int j = 0;
        while (j < i && leafs[i] != leafs[j])
            j++;
        if (j < i)
            continue;  // already merged
        const uint8_t *row = CM_ClusterPVS(leafs[i]);
        for (int k = 0; k < rowBytes; k++)
            fat_pvs[k] |= row[k];
    }
}

const uint8_t *SV_FatPVSBits(void) { return fat_pvs; }

void SV_ClientViewPoint(const GameClient *client, vec3_t out)
{
    const PlayerState &ps = client->ps;
    // Only the origins are in eighths; viewOffset is already in whole units. A pmOrigin of 800
    // with an offset of 22 gives 100 + 22 = 122.
    for (int i = 0; i < 3; i++)
        out[i] = ps.remoteViewActive >= 1 ? ps.remoteViewOrigin[i] * PM_ORIGIN_SCALE
                                          : ps.pmOrigin[i] * PM_ORIGIN_SCALE + ps.viewOffset[i];
}

static bool ClusterVisible(const GameEntity *ent)
{
    // A count of -1 means the entity has no cluster list, and its headnode is tested against the
    // merged row instead.
    if (ent->clusterCount == -1)
        return CM_HeadnodeVisible(ent->headnode, fat_pvs) != 0;
    int count = ent->clusterCount > MAX_ENTITY_CLUSTERS ? MAX_ENTITY_CLUSTERS : ent->clusterCount;
    for (int i = 0; i < count; i++) {
        int c = ent->clusterNums[i];
        // Cluster 13 is bit 5 of byte 1.
        if (c >= 0 && c < CM_NumClusters() && (fat_pvs[c >> 3] & (1 << (c & 7))))
            return true;
    }
    return false;
}

static bool AreaConnected(int clientArea, int area)
{
    int numAreas = CM_Tables().numAreas;
    if (area < 0 || area >= numAreas || clientArea < 0 || clientArea >= numAreas)
        return false;  // an area the map does not have reaches nothing
    return CM_AreasConnected(clientArea, area) != 0;
}

static bool EntityVisible(const GameEntity *ent, int clientArea)
{
    // An areaNum2 of 0 means there is no second area. An entity that touches two areas passes if
    // either one connects to the client's.
    if (!AreaConnected(clientArea, ent->areaNum) && (!ent->areaNum2 || !AreaConnected(clientArea, ent->areaNum2)))
        return false;
    return ClusterVisible(ent);
}

// An entity with nothing to draw or hear is never sent.
static bool HasContent(const GameEntity *ent)
{
    const EntityState &s = ent->s;
    if (s.modelIndex || s.effects || s.sound || s.events[0] || (s.renderFlags & RF_ALWAYS_SEND))
        return true;
    // Looks at shorts 0, 3, 6 and 9, since a group counts as used only by its first short.
    for (int i = 0; i < EFFECT_SHORTS; i += EFFECT_SHORT_GROUP)
        if (s.effectShorts[i])
            return true;
    return false;
}

// ---------------------------------------------------------------- building a frame

static void DumpPlayerState(int slot, const GameClient *client)
{
    const uint8_t *bytes = (const uint8_t *)client;  // the game's record is longer than ours
    Com_Printf("ps of client %i, frame %i:", slot, sv.frameNum);
    for (int w = 0; w < PLAYER_DUMP_BYTES / 4; w++) {
        if (w % PLAYER_DUMP_WORDS_PER_LINE == 0)
            Com_Printf("\n  %03x: ", w * 4);
        else
            Com_Printf(" ");
        uint32_t word;
        memcpy(&word, bytes + w * 4, 4);
        Com_Printf("%08x", word);
    }
    Com_Printf("\n");
}

// Keeps a hint of the first event of an entity that was culled from the frame. The range test is
// written negated so that a NaN distance is refused too.
static void AddFarSound(ServerClient *cl, const GameEntity *ent, float distance, const vec3_t delta)
{
    int event = ent->s.events[0] & EVENT_MASK;
    if (!ent->s.events[0] || event >= FAR_SOUND_EVENTS || !(distance < FAR_SOUND_RANGE) ||
        cl->farSoundCount >= MAX_FAR_SOUNDS)
        return;
    FarSoundHint &h = cl->farSounds[cl->farSoundCount++];
    h.event = event;
    h.param = ent->s.eventParams[0];
    // Quarter units, as WriteFarSounds sends the distance in one byte: 1000 units become 250.
    h.distance = (int)(distance * 0.25f);
    float scale = distance > 0 ? 1.0f / distance : 0.0f;
    // delta is view point minus entity origin, so the direction points from the entity towards the
    // listener.
    for (int i = 0; i < 3; i++)
        h.dir[i] = delta[i] * scale;
}

void SV_BuildClientFrame(ServerClient *cl)
{
    int slot = SV_ClientSlot(cl);
    // Reset before the early returns, so hints from the previous frame are not sent again.
    cl->farSoundCount = 0;
    GameEntity *clent = SV_EntityNum(slot + 1);
    if (!clent || !clent->client)
        return;
    // The mask picks the slot only if UPDATE_BACKUP is a power of two. With 16 slots, frame 35
    // would use slot 3.
    ServerFrame *frame = &cl->frames[sv.frameNum & (UPDATE_BACKUP - 1)];
    frame->sentTime = svs.realTime;
    vec3_t org;
    SV_ClientViewPoint(clent->client, org);
    int clientArea = CM_LeafArea(CM_PointLeaf(org));
    int areaBytes = CM_WriteAreaBits(frame->areaBits, clientArea);
    frame->areaBytes = areaBytes > MAX_AREA_BYTES ? MAX_AREA_BYTES : areaBytes;
    frame->playerState = clent->client->ps;
    // The cvar is read only on frames divisible by 50, as the first test cuts the others short.
    if (sv.frameNum % PLAYER_DUMP_PERIOD == 0 && Cvar_VariableValue("sv_hostdebug") &&
        (Cvar_ToInt(Cvar_VariableValue("sv_hostdebug")) & HOSTDEBUG_PLAYER_DUMP))
        DumpPlayerState(slot, clent->client);
    // Must run before the entity loop, because EntityVisible tests the row it fills.
    SV_FatPVS(org);
    Marrow_ServerBeginFrame(slot, sv.frameNum);
    IMarrowInst *own = clent->client->ps.modelInstance;
    frame->playerInstanceId = own ? Marrow_ServerNetOffer(own, -1.0f) : 0;
    // The empty range is set before the return below, so a frame without a game or ring still
    // writes as a valid list of no entities.
    frame->numEntities = 0;
    frame->firstEntity = svs.entityRingNext;
    GameExports *ge = SV_GameExports();
    if (!ge || !svs.entityRing)
        return;
    for (int e = 1; e < ge->num_edicts && e < MAX_EDICTS; e++) {
        GameEntity *ent = SV_EntityNum(e);
        if (!ent || !ent->inuse || (ent->svflags & SVF_NOCLIENT) || !HasContent(ent))
            continue;
        bool visible = ent == clent || EntityVisible(ent, clientArea);
        vec3_t delta;
        for (int i = 0; i < 3; i++)
            delta[i] = org[i] - ent->s.origin[i];
        float distance = sqrtf(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
        // An unseen entity stays in the frame only for its sound: either it is within
        // SOUND_CULL_RANGE or none of SOUND_CULL_FLAGS is set. The rest leave at most a far sound
        // hint.
        if (!visible && (!ent->s.sound || (distance > SOUND_CULL_RANGE && (ent->s.soundFlags & SOUND_CULL_FLAGS)))) {
            AddFarSound(cl, ent, distance, delta);
            continue;
        }
        // WritePacketEntities merges by number and needs rising order, which holds only if each
        // number equals its index.
        if (ent->s.number != e) {
            Com_DPrintf("FIXING ENT->S.NUMBER!!!\n");
            ent->s.number = e;
        }
        // The changes below go to the ring's copy, since they suit this client alone and the
        // game's own state serves the others.
        EntityState *state = SV_RingState(svs.entityRingNext);
        *state = ent->s;
        if (!visible)
            state->renderFlags |= RF_SOUND_ONLY;
        if (ent->marrowInstance)
            state->instanceId = Marrow_ServerNetOffer(ent->marrowInstance, distance);
        if (ent->owner == clent)
            state->packedSolid = 0;  // the client does not collide with what it owns
        RingAdvance();
        frame->numEntities++;
    }
}

// ---------------------------------------------------------------- writing a frame

// The frame the client acknowledged, when it can still serve as a delta base.
static const ServerFrame *DeltaBase(const ServerClient *cl)
{
    // An acknowledged frame must be positive, not ahead of the server and inside the window; its
    // slot may otherwise hold another frame by now.
    if (cl->lastFrame <= 0 || cl->lastFrame > sv.frameNum || sv.frameNum - cl->lastFrame >= DELTA_FRAME_WINDOW)
        return nullptr;
    const ServerFrame *base = &cl->frames[cl->lastFrame & (UPDATE_BACKUP - 1)];
    // Other clients' frames may have overwritten its states since: then it goes as a full frame.
    if (!RingHolds(base->firstEntity, base->numEntities))
        return nullptr;
    return base;
}

static void WriteFarSounds(const ServerClient *cl, SizeBuf *msg)
{
    for (int i = 0; i < cl->farSoundCount; i++) {
        const FarSoundHint &h = cl->farSounds[i];
        MSG_WriteByte(msg, svc_culledEvent);
        MSG_WriteByte(msg, h.event);
        MSG_WriteByte(msg, h.param);
        MSG_WriteByte(msg, h.distance);
        MSF_WriteDir(msg, h.dir);
    }
}

// Merges two lists sorted by number. Old 1, 3, 5 against new 1, 4, 5 writes a delta for 1, a
// removal of 3, entity 4 from its baseline and a delta for 5. An exhausted list counts as 9999,
// which must stay above any entity number.
static void WritePacketEntities(const ServerFrame *from, const ServerFrame *to, SizeBuf *msg)
{
    MSG_WriteByte(msg, svc_packetentities);
    int oldCount = from ? from->numEntities : 0;
    int oldIndex = 0, newIndex = 0;
    const EntityState *oldState = nullptr, *newState = nullptr;
    while (newIndex < to->numEntities || oldIndex < oldCount) {
        // Tested before each entity, so the last one may cross the limit: the reserve has to cover
        // it and the closing short.
        if (msg->cursize > net_maxPacketLength - FRAME_MESSAGE_RESERVE)
            break;  // the rest reads as removed on the client, and comes back next frame
        int newNum = ENTITY_NUMBER_END, oldNum = ENTITY_NUMBER_END;
        if (newIndex < to->numEntities) {
            newState = SV_RingState((int64_t)to->firstEntity + newIndex);
            newNum = newState->number;
        }
        if (oldIndex < oldCount) {
            oldState = SV_RingState((int64_t)from->firstEntity + oldIndex);
            oldNum = oldState->number;
        }
        if (newNum == oldNum) {
            SV_WriteDeltaEntity(oldState, newState, msg, false, false);
            oldIndex++;
            newIndex++;
        } else if (newNum < oldNum) {
            SV_WriteDeltaEntity(SV_Baseline(newNum), newState, msg, true, true);
            newIndex++;
        } else {
            SV_WriteEntityRemoval(msg, oldNum);
            oldIndex++;
        }
    }
    // Entity numbers start at 1, so a zero can close the list.
    MSG_WriteShort(msg, 0);
}

void SV_WriteFrameToClient(ServerClient *cl, SizeBuf *msg)
{
    const ServerFrame *frame = &cl->frames[sv.frameNum & (UPDATE_BACKUP - 1)];
    const ServerFrame *base = DeltaBase(cl);
    WriteFarSounds(cl, msg);
    MSG_WriteByte(msg, svc_frame);
    MSG_WriteLong(msg, sv.frameNum);
    // -1 tells the client that the frame stands alone, without a base.
    MSG_WriteLong(msg, base ? cl->lastFrame : -1);
    MSG_WriteFloat(msg, sv.gameTime);
    MSG_WriteByte(msg, frame->areaBytes);
    SZ_Write(msg, frame->areaBits, frame->areaBytes);
    SV_WritePlayerstateToClient(base, frame, msg);
    WritePacketEntities(base, frame, msg);
}

// ---------------------------------------------------------------- server demos and events

void SV_RecordDemoFrame(void)
{
    // Entities are written from a null base, so a demo frame needs neither the ring nor an earlier
    // frame.
    if (!svs.demoFile)
        return;
    static uint8_t buffer[SERVER_DEMO_FRAME];
    SizeBuf buf;
    SZ_Init(&buf, buffer, sizeof(buffer));
    buf.allowoverflow = 1;  // a frame that does not fit is skipped below, never the program's end
    MSG_WriteByte(&buf, svc_frame);
    MSG_WriteLong(&buf, sv.frameNum);
    MSG_WriteByte(&buf, svc_packetentities);
    GameExports *ge = SV_GameExports();
    int count = ge ? (ge->num_edicts < MAX_EDICTS ? ge->num_edicts : MAX_EDICTS) : 0;
    for (int e = 1; e < count && !buf.overflowed; e++) {
        GameEntity *ent = SV_EntityNum(e);
        // Number 0 is skipped because a zero marks the end of the list.
        if (!ent || !ent->inuse || !ent->s.number || (ent->svflags & SVF_NOCLIENT))
            continue;
        if (!ent->s.modelIndex && !ent->s.effects && !ent->s.sound && !ent->s.events[0])
            continue;
        SV_WriteDeltaEntity(nullptr, &ent->s, &buf, false, true);
    }
    MSG_WriteShort(&buf, 0);
    SZ_Write(&buf, svs.demoMulticast.data, svs.demoMulticast.cursize);
    // Cleared before the overflow test, so a skipped frame does not pass its multicast data on to
    // the next.
    SZ_Clear(&svs.demoMulticast);
    if (buf.overflowed) {
        Com_Printf("Server demo frame %i is larger than %i bytes: skipped\n", sv.frameNum, SERVER_DEMO_FRAME);
        return;
    }
    // The length goes first, low byte first on any processor: 1000 is written as e8 03 00 00.
    uint8_t length[4];
    for (int i = 0; i < 4; i++)
        length[i] = (uint8_t)((uint32_t)buf.cursize >> (8 * i));
    fwrite(length, 1, sizeof(length), svs.demoFile);
    fwrite(buf.data, 1, (size_t)buf.cursize, svs.demoFile);
}

void SV_ClearEntityEvents(void)
{
    GameExports *ge = SV_GameExports();
    if (!ge || sv.state != SS_GAME)
        return;
    for (int e = 0; e < ge->num_edicts; e++) {
        GameEntity *ent = SV_EntityNum(e);
        if (!ent)
            continue;
        // Only the game's entities are cleared. The ring holds copies, so frames already built
        // keep their events and can still serve as delta bases.
        memset(ent->s.events, 0, sizeof(ent->s.events));
        memset(ent->s.eventParams, 0, sizeof(ent->s.eventParams));
    }
}
