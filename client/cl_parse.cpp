// Server messages of both protocols reach their parser here, and the precache's sounds.
#include "client/cl_parse.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_conn.h"
#include "client/cl_record.h"
#include "client/cl_tal_glue.h"
#include "client/client.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"

void CL_ParseServerMessage(void)
{
    CmdServerMessageScope server;  // what it prints and queues for the server is the server's doing
    if (CL_TalProtocol()) {
        CL_Tal_ParseServerMessage();
        CL_WriteDemoMessage();
        return;
    }
    CL_Parse34_ServerMessage();
}

void CL_RegisterSounds(void)
{
    if (CL_TalProtocol())
        CL_Tal_RegisterSounds();
    else
        CL_Parse34_RegisterSounds();
}

static const int PARSE_ENTITIES_KEEP = CL_MAX_PARSE_ENTITIES - 128;  // older delta bases are gone

ClientFrame *CL_FrameDeltaBase(void)
{
    ClientFrame *old = nullptr;
    if (cl.frame.deltaframe <= 0) {
        cl.frame.valid = 1;
    } else {
        old = &cl.frames[cl.frame.deltaframe & CL_UPDATE_MASK];
        if (!old->valid)
            Com_Printf("Delta from invalid frame (not supposed to happen!).\n");
        if (old->serverframe != cl.frame.deltaframe)
            Com_Printf("Delta frame too old.\n");
        else if (cl.parse_entities - old->first_entity > PARSE_ENTITIES_KEEP)
            Com_Printf("Delta parse_entities too old.\n");
        else
            cl.frame.valid = 1;
    }
    // In 64 bits: a hostile frame number can put the server time at INT_MIN.
    int64_t earliest = (int64_t)cl.frame.servertime - 100;
    if (cl.time > cl.frame.servertime)
        cl.time = cl.frame.servertime;
    else if (cl.time < earliest)
        cl.time = (int32_t)earliest;
    return old;
}

ParseEntity *CL_NextFrameEntity(ClientFrame *frame, int number, ClientEntity **cent)
{
    static ClientEntity scratch;
    *cent = CL_GetClientEntity(number);
    if (!*cent) {
        memset(&scratch, 0, sizeof(scratch));
        *cent = &scratch;
    }
    ParseEntity *state = &cl_parse_entities[cl.parse_entities & (CL_MAX_PARSE_ENTITIES - 1)];
    cl.parse_entities++;
    frame->num_entities++;
    return state;
}

bool CL_StoreFrame(void)
{
    cl.frames[cl.frame.serverframe & CL_UPDATE_MASK] = cl.frame;
    if (!cl.frame.valid)
        return false;
    SCR_LevelFrame();
    if (cls.state != ca_active) {
        cls.state = ca_active;
        cl.force_refdef = 1;
        for (int k = 0; k < 3; k++) {
            cl.predicted_origin[k] = cl.frame.playerstate.pmove.origin[k] * 0.125f;
            cl.predicted_angles[k] = cl.frame.playerstate.viewangles[k];
        }
        if (cls.disable_servercount != cl.servercount && cl.refresh_prepped)
            SCR_EndLoadingPlaque();
        cl.sound_prepped = 1;
        CL_EndLoadPause();
    }
    return true;
}

void CL_ServerReconnect(void)
{
    Com_Printf("Server disconnected, reconnecting\n");
    // The server restarted on a level (its operator's "map"): a change of level as any other, under
    // the loading page over the last view, the player's menus kept beneath it. A demo has no server
    // to come back to.
    if (!CL_DemoPlaying())
        SCR_BeginAnnouncedLoad();
    CL_ResetChallengeTime();
    cls.state = ca_connecting;
    cls.connect_time = -99999;
    CL_EndConnection();  // the next connection may be refused, or be to another server
    // The rest of the packet belongs to the connection that ended: it is read as any packet in
    // this state is, not at all (its text would run as the server's during the reconnect).
    net_message.readcount = net_message.cursize;
}

// The requests of the server's sign-on chain the client forwards with "cmd" (server/sv_signon.cpp),
// each with at most two numbers: the spawn count and where to go on from.
static const char *const SIGN_ON_REQUESTS[] = {"new",         "configstrings", "marrowstrings", "baselines",
                                               "sv_precache", "begin",         "nextserver"};
// The client's own commands a server stuffs to carry the connection on (client/cl_main.cpp):
// "precache" with its spawn count or none (old demos), "changing" and "reconnect" alone.
static const char *const CONNECTION_COMMANDS[] = {"precache", "changing", "reconnect"};
static const size_t CONNECTION_STEP_MAX = 64;  // the longest a step is: a word or two and two numbers

static bool IsNumber(const std::string &word)
{
    size_t i = word[0] == '-' ? 1 : 0;
    return i < word.size() && word.find_first_not_of("0123456789", i) == std::string::npos;
}

bool CL_IsConnectionStep(const char *text)
{
    size_t len = strlen(text);
    if (len > CONNECTION_STEP_MAX)
        return false;
    if (len && text[len - 1] == '\n')
        len--;
    // One line of words and blanks: no second line, no ';', no quotes, no comment.
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= len; i++) {
        const char c = i < len ? text[i] : ' ';
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else if (isalnum((unsigned char)c) || c == '_' || c == '-') {
            word += c;
        } else {
            return false;
        }
    }
    if (words.empty())
        return false;
    auto numbers = [&](size_t first, size_t most) {
        if (words.size() - first > most)
            return false;
        for (size_t i = first; i < words.size(); i++)
            if (!IsNumber(words[i]))
                return false;
        return true;
    };
    if (words[0] == "cmd" && words.size() >= 2) {
        for (const char *request : SIGN_ON_REQUESTS)
            if (words[1] == request)
                return numbers(2, 2);
        return false;
    }
    for (const char *command : CONNECTION_COMMANDS)
        if (words[0] == command)
            return numbers(1, words[0] == "precache" ? 1 : 0);
    return false;
}

void CL_StuffText(const char *text)
{
    if (CL_IsConnectionStep(text))
        Cbuf_AddServerStep(text);
    else
        Cbuf_AddServerText(text);
}

void CL_PrintLevelSeparator(const char *levelname)
{
    char separator[2 + 1 + 35 + 1 + 2 + 1];
    char *p = separator;
    *p++ = '\n';
    *p++ = '\n';
    *p++ = '\x1d';  // the console's line-drawing characters: left end, 35 middles, right end
    memset(p, 0x1e, 35);
    p += 35;
    *p++ = '\x1f';
    *p++ = '\n';
    *p++ = '\n';
    *p = 0;
    Com_Printf("%s", separator);
    Com_Printf("%c%s\n", 2, levelname);
}
