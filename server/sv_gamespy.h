// GameSpy reporting: the query port's replies and the heartbeats to the master servers.
#pragma once
#include <cstdint>

#include "core/online/gamespy.h"
#include "core/common.h"

static const int GS_REPLY_BUFFER = 1414;   // keys, then the query id
static const int GS_REPLY_KEYS_MAX = 1349; // key text a packet holds before its query id
static const int GS_QUERY_MAX = 255;       // longest query read
static const int GS_MAX_MASTERS = 8;

// One reply under construction: where it goes and what is pending.
struct GameSpyReply {
    NetAdrV4 to;  // an IPv6 sender keeps only its port here
    char buffer[GS_REPLY_BUFFER];
    int length;   // pending bytes
    int packets;  // packets sent so far for this query
    bool ip6 = false;  // the sender came to the IPv6 query socket, from to6 (scope6)
    uint8_t to6[16] = {};
    uint32_t scope6 = 0;
};

// Registers the cvars and opens the query socket when none is open.
void GameSpy_InitQuery(void);
// Answers every pending query.
void GameSpy_ReadQueries(void);
void GameSpy_CheckHeartbeat(void);
void GameSpy_ForceHeartbeat(void);
void GameSpy_SendHeartbeat(void);
void SV_GameSpyShutdown(void);
// The IPv4 query socket, else the IPv6 one; -1 when none is open.
int GameSpy_QuerySocket(void);
// The IPv6 query socket when the IPv4 one is open too, else -1: both belong in the wait set.
int GameSpy_QuerySocketOther(void);
// Remembers the game's gametype function (null forgets it).
void GameSpy_SetGametypeCallback(const char *(*getGametype)(void));
int GameSpy_PlayerCount(void);

// Answers one query text (NUL-ended) from a sender: for the reader and the fuzz target.
void GameSpy_AnswerQuery(const char *query, const NetAdrV4 *from);

void GameSpy_ReplyAppend(GameSpyReply *reply, const char *text, int length);
void GameSpy_ReplyPrintf(GameSpyReply *reply, const char *fmt, ...) DV_PRINTF(2, 3);
void GameSpy_ReplyFlush(GameSpyReply *reply);
// 1 when "\word\" occurs in the query; out (size bytes, may be null) gets the value after it.
int GameSpy_HasQueryWord(const char *query, const char *word, char *out, int size);
void GameSpy_InfoKeys(GameSpyReply *reply);
void GameSpy_RulesKeys(GameSpyReply *reply);
void GameSpy_PlayerKeys(GameSpyReply *reply);
