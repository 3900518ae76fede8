// Client frames, entity and player-state deltas, and server demo frames.
#pragma once
#include <cstdint>

#include "abi/game.h"

struct SizeBuf;
struct ServerClient;
struct ServerFrame;
class IMarrowInst;

static const int FAR_SOUND_EVENTS = 24;      // events below this may become far-sound hints
static const float FAR_SOUND_RANGE = 1000.0f;
static const float SOUND_CULL_RANGE = 1200.0f;  // beyond it unseen sounds with cull flags go unsent
static const int SOUND_CULL_FLAGS = 7;
static const int DELTA_FRAME_WINDOW = 13;     // an older acknowledged frame gives no delta base
static const int FRAME_MESSAGE_RESERVE = 150; // packet bytes kept free of entity deltas
static const int SERVER_DEMO_FRAME = 32768;   // a server demo frame's buffer
static const int RF_SOUND_ONLY = 0x80;        // renderFlags: sent only for its sound
static const int RF_ALWAYS_SEND = 0x400000;   // renderFlags: sent without model or sound

// Deltas. A null from state is the all-zero state; shortMask receives the effect-short mask.
uint32_t SV_EntityDeltaBits(const EntityState *from, const EntityState *to, int *shortMask);
void SV_WriteEntityHeader(SizeBuf *msg, uint32_t bits, int number);
// Writes nothing when nothing changed and force is false; newEntity does not change the bytes.
void SV_WriteDeltaEntity(const EntityState *from, const EntityState *to, SizeBuf *msg, bool force, bool newEntity);
void SV_WriteEntityRemoval(SizeBuf *msg, int number);
// svc_playerinfo and the delta of the player state and its instance id (null from: all zero).
void SV_WritePlayerstateDelta(const PlayerState *from, int fromInstance, const PlayerState *to, int toInstance,
                              SizeBuf *msg);
void SV_WritePlayerstateToClient(const ServerFrame *from, const ServerFrame *to, SizeBuf *msg);

// Frames.
void SV_FatPVS(const vec3_t org);
const uint8_t *SV_FatPVSBits(void);  // what the last SV_FatPVS built
void SV_BuildClientFrame(ServerClient *cl);
void SV_WriteFrameToClient(ServerClient *cl, SizeBuf *msg);
// The view point a frame is built from: the remote view when active, else the eye.
void SV_ClientViewPoint(const GameClient *client, vec3_t out);

// The baseline of an entity number 0..1023 (level spawning fills them), null outside.
EntityState *SV_Baseline(int number);

// The shared entity ring's state at a running index; null while no ring exists.
EntityState *SV_RingState(int64_t index);
