// Sending to clients: multicast and unicast, positioned sounds, prints and commands, each
// client's datagram under its rate, the sign-on flush, and the game's string-package prints.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "abi/game.h"
#include "core/common.h"

struct SizeBuf;
struct ServerClient;

enum MulticastKind {
    MULTICAST_ALL = 0,
    MULTICAST_PHS = 1,
    MULTICAST_PVS = 2,
    MULTICAST_ALL_R = 3,
    MULTICAST_PHS_R = 4,
    MULTICAST_PVS_R = 5,
};

// Sound message flags.
static const int SND_VOLUME = 0x01;
static const int SND_ATTENUATION = 0x02;
static const int SND_POS = 0x04;
static const int SND_ENT = 0x08;
static const int SND_OFFSET = 0x10;
static const int SND_INDEX_HIGH = 0x20;  // adds 256 to the sound index
// Channel bits the server looks at.
static const int CHAN_NO_PHS_ADD = 0x08;
static const int CHAN_RELIABLE = 0x10;

// Console redirect targets of a remote command.
enum RedirectKind { RD_NONE = 0, RD_CLIENT = 1, RD_PACKET = 2 };

// Appends to a client-bound buffer; what does not fit leaves the buffer cleared and marked
// overflowed (as a size buffer does), never the end of the program. False when it did not fit.
bool SV_AppendMessage(SizeBuf *dst, const void *data, int length);

void SV_Multicast(const vec3_t origin, int to, int excludeEntity);
void SV_Unicast(GameEntity *ent, bool reliable);
bool SV_ClientCanSee(ServerClient *cl, const uint8_t *clusterBits, int area);
bool SV_ClientInactive(const ServerClient *cl);
void SV_ClientPrintf(ServerClient *cl, int level, const char *fmt, ...) DV_PRINTF(3, 4);
void SV_BroadcastCommand(const char *fmt, ...) DV_PRINTF(1, 2);
void SV_FlushRedirect(int kind, char *text);

void SV_StartSoundSend(const vec3_t origin, GameEntity *entity, int channel, int soundIndex, float volume,
                       float attenuation, float timeOffset, bool toOneClient);
void SV_WriteSoundMessage(SizeBuf *buf, int flags, int index, float volume, float attenuation, float offset,
                          int entityNumber, int channel, const vec3_t position);

void SV_SendMarrowReliable(ServerClient *cl);
void SV_SendClientDatagram(ServerClient *cl);

// String-package prints. The argument words follow the text's conversions.
int SP_FormatText(char *buffer, int size, unsigned id, va_list args);
int SP_PackArguments(unsigned id, va_list args, uint8_t *buffer, int capacity);
void SV_SP_Print(GameEntity *ent, unsigned id, va_list args, bool obituary);
void SV_SP_WriteMessage(SizeBuf *msg, unsigned id, const uint8_t *bytes, int length, bool obituary);
