// GameSpy queries: arbitrary query text answered by a running server with players, and arbitrary
// text through the reply splitter; replies go to the discard port on 127.0.0.1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_gamespy.h"
#include "server/sv_local.h"

// Input: one mode byte (even: a query, odd: reply text), then the bytes.
static const int SLOTS = 4;
static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    static bool started = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        Cvar_FullSet("gamespyport", "0", CVAR_NOSET);
        SV_Init();
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * SLOTS);
        svs.clientCount = SLOTS;
        svs.initialized = 1;
        sv.state = SS_GAME;
        for (int i = 0; i < SLOTS; i += 2) {
            svs.clients[i].state = CS_SPAWNED;
            snprintf(svs.clients[i].userinfo, sizeof(svs.clients[i].userinfo),
                     "\\name\\p%i\\skin\\s\\teamname\\t", i);
        }
        return true;
    }();
    (void)started;
    if (size < 1)
        return 0;
    NetAdrV4 to{{127, 0, 0, 1}, 9};
    if (in[0] % 2 == 0) {
        std::string query((const char *)in + 1, size - 1 < GS_QUERY_MAX ? size - 1 : GS_QUERY_MAX);
        GameSpy_AnswerQuery(query.c_str(), &to);
    } else {
        GameSpyReply reply;
        reply.to = to;
        reply.length = 0;
        reply.packets = 0;
        GameSpy_ReplyAppend(&reply, (const char *)in + 1, (int)(size - 1));
        if (reply.length < 0 || reply.length > GS_REPLY_KEYS_MAX + 1)
            __builtin_trap();
        GameSpy_ReplyFlush(&reply);
    }
    return 0;
}
