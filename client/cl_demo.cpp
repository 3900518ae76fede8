// Client demos: recording received server messages into .dm2 block files and playing them back,
// plus the backlog (baselines and reliable marrow messages) a recording begun mid-level needs.
#include "client/cl_record.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_conn.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/shared.h"

static const int DEMO_PROTOCOL = 33;
static const int DEMO_NAME_LEN = 256;
static const int DEMO_LOCAL_BLOCK = 16384;
static const int DEMO_REMOTE_BLOCK = 1400;
static const int SVC_STUFFTEXT = 13;
static const int SVC_SERVERDATA = 14;
static const int SVC_CONFIGSTRING = 15;
static const int SVC_SPAWNBASELINE = 16;
static const int SVC_MARROWRELIABLE = 26;
static const int MARROW_LOG_START = 65536;

// ---------------------------------------------------------------- backlog

struct StoredBaseline {
    uint16_t length;  // 0 = none
    byte data[DEMO_BASELINE_MAX];
};

static StoredBaseline stored_baselines[DEMO_BASELINES];
static byte *marrow_log;
static size_t marrow_log_size;
static size_t marrow_log_capacity;

void CL_ClearDemoBacklog(void)
{
    for (StoredBaseline &b : stored_baselines)
        b.length = 0;
    marrow_log_size = 0;
}

void CL_StoreBaseline(int number, const byte *data, int length)
{
    if ((unsigned)number >= (unsigned)DEMO_BASELINES || !data || length < 1 || length > DEMO_BASELINE_MAX)
        return;
    memcpy(stored_baselines[number].data, data, length);
    stored_baselines[number].length = (uint16_t)length;
}

void CL_StoreMarrowReliable(const byte *data, int length)
{
    if (!data || length < 0)
        return;
    size_t need = marrow_log_size + 4 + (size_t)length;
    if (need > marrow_log_capacity) {
        size_t capacity = marrow_log_capacity ? marrow_log_capacity : MARROW_LOG_START;
        while (capacity < need)
            capacity *= 2;
        byte *grown = (byte *)realloc(marrow_log, capacity);
        if (!grown)
            return;  // the record is lost; the level still plays
        marrow_log = grown;
        marrow_log_capacity = capacity;
    }
    byte *p = marrow_log + marrow_log_size;
    p[0] = (byte)length;
    p[1] = (byte)(length >> 8);
    p[2] = (byte)(length >> 16);
    p[3] = (byte)(length >> 24);
    memcpy(p + 4, data, length);
    marrow_log_size = need;
}

// ---------------------------------------------------------------- recording

static bool demo_server_started;  // the running recording was started by server text
static int64_t demo_written;      // bytes written to it so far

static void CloseRecording(void)
{
    if (cls.demo_file)
        fclose(cls.demo_file);
    cls.demo_file = nullptr;
    cls.demo_recording = 0;
    cls.demo_waiting = 0;
}

static void WriteLength(int length)
{
    if (!cls.demo_file)
        return;
    byte header[4] = {(byte)length, (byte)(length >> 8), (byte)(length >> 16), (byte)(length >> 24)};
    fwrite(header, 1, 4, cls.demo_file);  // write errors are ignored: the game goes on
    demo_written += 4;
}

// A block that would take a server's recording past its bound ends the recording instead, with
// the end marker, so that the file stays a whole demo.
static void WriteBlock(const byte *data, int length)
{
    if (!cls.demo_file)
        return;
    if (demo_server_started && demo_written + 4 + length + 4 > DEMO_SERVER_MAX_BYTES) {
        WriteLength(-1);
        CloseRecording();
        Com_Printf("Stopped demo: a recording the server started may not pass %d MB.\n",
                   DEMO_SERVER_MAX_BYTES >> 20);
        return;
    }
    WriteLength(length);
    if (length > 0) {
        fwrite(data, 1, length, cls.demo_file);
        demo_written += length;
    }
}

void CL_FlushMarrowReliable(void)
{
    if (cls.demo_recording && cls.demo_waiting && cls.demo_file) {
        static byte block[3 + 65535];
        size_t pos = 0;
        while (pos + 4 <= marrow_log_size) {
            const byte *p = marrow_log + pos;
            int32_t length = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
            if (length < 0 || length > 65535 || (size_t)length > marrow_log_size - pos - 4)
                break;
            block[0] = SVC_MARROWRELIABLE;
            block[1] = (byte)length;
            block[2] = (byte)(length >> 8);
            memcpy(block + 3, p + 4, length);
            WriteBlock(block, length + 3);
            pos += 4 + (size_t)length;
        }
    }
    cls.demo_waiting = 0;
}

void CL_WriteDemoMessage(void)
{
    if (!cls.demo_recording || cls.demo_waiting || CL_DemoPlaying())
        return;
    if (net_message.cursize > 8)
        WriteBlock(net_message.data + 8, net_message.cursize - 8);
}

// A name under demos/ that stays there: "auto/x" is fine, "..", roots and drive letters are not.
bool CL_DemoNameSafe(const char *name)
{
    return name && *name && !strstr(name, "..") && name[0] != '/' && !strchr(name, '\\') && !strchr(name, ':');
}

// Writes the buffer as a block and empties it when fewer than need bytes remain.
static void MakeRoom(SizeBuf *buf, int need)
{
    if (buf->maxsize - buf->cursize < need) {
        WriteBlock(buf->data, buf->cursize);
        SZ_Clear(buf);
    }
}

void CL_Record_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("record <demoname>\n");
        return;
    }
    if (cls.demo_recording) {
        Com_Printf("Already recording.\n");
        return;
    }
    if (cls.state != ca_active || CL_DemoPlaying() || !CL_TalProtocol()) {
        Com_Printf("You must be in a level to record.\n");
        return;
    }
    char name[DEMO_NAME_LEN];
    Com_strlcpy(name, Cmd_Argv(1), sizeof(name));
    if (!CL_DemoNameSafe(name)) {
        Com_Printf("record: bad demo name \"%s\".\n", name);
        return;
    }
    for (char *p = name; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    if (!strstr(name, ".dm2")) {
        size_t len = strlen(name);
        if (len + 4 >= sizeof(name))
            len = sizeof(name) - 5;
        memcpy(name + len, ".dm2", 5);
    }
    char path[1024];
    snprintf(path, sizeof(path), "%s/demos/%s", FS_Userdir(), name);
    Com_Printf("Recording to %s.\n", path);
    FS_CreatePath(path);
    cls.demo_file = Sys_FOpen(path, "wb");
    if (!cls.demo_file) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    cls.demo_recording = 1;
    cls.demo_waiting = 1;
    demo_server_started = Cmd_ServerTextRunning();  // the player's own recordings are unbounded
    demo_written = 0;

    static byte data[DEMO_LOCAL_BLOCK];
    SizeBuf buf;
    bool local = Com_ServerState() != 0 && Cvar_VariableValue("maxclients") <= 1;
    SZ_Init(&buf, data, local ? DEMO_LOCAL_BLOCK : DEMO_REMOTE_BLOCK);
    buf.allowoverflow = 1;

    MSG_WriteByte(&buf, SVC_SERVERDATA);
    MSG_WriteLong(&buf, DEMO_PROTOCOL);
    MSG_WriteLong(&buf, cl.servercount);
    MSG_WriteByte(&buf, 1);
    MSG_WriteByte(&buf, Cvar_ToInt(Cvar_VariableValue("deathmatch")));
    MSG_WriteString(&buf, cl.gamedir);
    MSG_WriteShort(&buf, cl.playernum);
    MSG_WriteString(&buf, tal_configstrings[0]);

    for (int i = 0; i < TAL_MAX_CONFIGSTRINGS; i++) {
        const char *cs = tal_configstrings[i];
        if (!cs[0])
            continue;
        int len = (int)strnlen(cs, CL_CONFIGSTRING_LEN - 1);
        MakeRoom(&buf, len + 32);
        MSG_WriteByte(&buf, SVC_CONFIGSTRING);
        MSG_WriteShort(&buf, i);
        MSG_WriteShort(&buf, -1);
        SZ_Write(&buf, cs, len);
        MSG_WriteByte(&buf, 0);
    }
    for (int i = 0; i < DEMO_BASELINES; i++) {
        const StoredBaseline &b = stored_baselines[i];
        if (!b.length)
            continue;
        MakeRoom(&buf, b.length + 1 > 64 ? b.length + 1 : 64);  // an entry is up to 97 bytes
        MSG_WriteByte(&buf, SVC_SPAWNBASELINE);
        SZ_Write(&buf, b.data, b.length);
    }
    char text[64];
    snprintf(text, sizeof(text), "precache %i; reset_predn\n", cl.servercount);
    MakeRoom(&buf, (int)strlen(text) + 2);
    MSG_WriteByte(&buf, SVC_STUFFTEXT);
    MSG_WriteString(&buf, text);
    if (buf.overflowed) {
        // The buffer was emptied on the way: the file would start mid-sign-on and not play.
        CloseRecording();
        Com_Printf("ERROR: demo sign-on overflowed, recording stopped.\n");
        return;
    }
    WriteBlock(buf.data, buf.cursize);
}

void CL_Stop_f(void)
{
    if (!cls.demo_recording) {
        Com_Printf("Not recording a demo.\n");
        return;
    }
    WriteLength(-1);
    CloseRecording();
    Com_Printf("Stopped demo.\n");
}

void CL_StopServerRecording(void)
{
    if (cls.demo_recording && demo_server_started)
        CL_Stop_f();
}

// ---------------------------------------------------------------- playback

static bool demo_playing;
static int demo_handle;
static int demo_remaining;
static char demo_name[DEMO_NAME_LEN];
static int demo_next;
static byte demo_buffer[DEMO_MAX_BLOCK];
static SizeBuf saved_message;
static bool message_swapped;

bool CL_DemoPlaying(void) { return demo_playing; }

static void RestoreNetMessage(void)
{
    if (!message_swapped)
        return;
    net_message = saved_message;
    net_message.cursize = 0;
    net_message.readcount = 0;
    message_swapped = false;
}

int CL_StopDemoPlayback(void)
{
    RestoreNetMessage();
    if (!demo_playing)
        return 0;
    demo_playing = false;
    if (demo_handle)
        FS_FCloseFile(demo_handle);
    demo_handle = 0;
    demo_remaining = 0;
    CL_SetTalProtocol(0);
    return 1;
}

void CL_CloseDemo(void) { CL_StopDemoPlayback(); }

void CL_DemoMap_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: demomap <demoname.dm2>\n");
        return;
    }
    char name[DEMO_NAME_LEN];
    Com_strlcpy(name, Cmd_Argv(1), sizeof(name));
    for (char *p = name; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    size_t len = strlen(name);
    if (len < 4 || strcmp(name + len - 4, ".dm2")) {
        if (len + 4 >= sizeof(name))
            len = sizeof(name) - 5;
        memcpy(name + len, ".dm2", 5);
    }
    // The loading page goes up while the level still shows, so that it lies over the last view.
    SCR_BeginLoadingPlaque();
    cls.disable_servercount = -1;  // the demo's first frame ends it, whatever server count it carries
    if (cls.state != ca_disconnected)
        CL_DisconnectHandingOn();
    // The local server ends now, not from the command buffer once the demo has begun: a game
    // still running would pause under the loading page and hold the demo at its first block.
    if (Com_ServerState())
        Cmd_ExecuteString("killserver");
    // A pause the ended game left (a load's, kept while a page was up) is not the demo's.
    Cvar_Set("paused", "0");
    Cvar_Set("menu_nostats", "1");
    Com_Printf("Demo %s\n", name);

    char path[DEMO_NAME_LEN + 8];
    snprintf(path, sizeof(path), "demos/%s", name);
    int handle = 0;
    int length = FS_FOpenFile(path, &handle);
    if (!handle || length < 0) {
        if (handle)
            FS_FCloseFile(handle);
        SCR_EndLoadingPlaque();
        Com_Error(ERR_DROP, "Couldn't open %s", path);
    }
    Com_strlcpy(demo_name, name, sizeof(demo_name));
    demo_handle = handle;
    demo_remaining = length;
    CL_ClearState();
    Cmd_NewConnection();  // the demo's text is counted as a server's, from none asked
    NetAddress zero;
    memset(&zero, 0, sizeof(zero));
    Netchan_Setup(NS_CLIENT, &cls.netchan, zero, 0);
    Com_strlcpy(cls.servername, "demo", sizeof(cls.servername));
    cls.state = ca_connected;
    cls.key_dest = key_game;
    CL_SetTalProtocol(1);
    demo_playing = true;
    demo_next = cls.realtime;
    cl.timedemo_frames = 0;
    cl.timedemo_start = 0;
}

// A demo that stops before its end mark says which demo and why: the file is damaged.
static void DemoEndedEarly(const char *fmt, ...) DV_PRINTF(1, 2);
static void DemoEndedEarly(const char *fmt, ...)
{
    char why[128];
    va_list args;
    va_start(args, fmt);
    vsnprintf(why, sizeof(why), fmt, args);
    va_end(args);
    Com_Printf("Demo demos/%s ended early: %s\n", demo_name, why);
}

void CL_DemoDropped(void)
{
    if (demo_playing)
        Com_Printf("Demo demos/%s ended by the error above\n", demo_name);
}

// A demo that ends before its first frame (damaged, or only an end mark) takes the loading page
// down with it, so that its line shows and the commands waiting for the screen run.
static void FinishDemo(void)
{
    CL_Disconnect();
    if (cls.disable_screen != 0)
        SCR_EndLoadingPlaque();
    if (Cvar_VariableValue("cl_dvdemoquit"))
        Cbuf_AddText("quit\n");
}

DemoFrame CL_DemoFrame(const byte *header, int remaining, int *length, char *why, int whySize)
{
    *length = 0;
    if (remaining < 4 || !header) {  // a file that ends between blocks ends as a stopped recording does
        if (remaining != 0)
            snprintf(why, (size_t)whySize, "the file is cut short");
        return remaining != 0 ? DEMO_DAMAGED : DEMO_END;
    }
    remaining -= 4;
    int32_t n = (int32_t)((uint32_t)header[0] | (uint32_t)header[1] << 8 | (uint32_t)header[2] << 16 |
                          (uint32_t)header[3] << 24);
    if (n == -1)
        return DEMO_END;
    if (n < 0) {  // any other negative ends the demo too
        snprintf(why, (size_t)whySize, "block length %d", n);
        return DEMO_DAMAGED;
    }
    if (n > remaining) {
        snprintf(why, (size_t)whySize, "a block of %d bytes runs past the file's end: %d bytes are left", n, remaining);
        return DEMO_DAMAGED;
    }
    if (n > DEMO_MAX_BLOCK) {
        snprintf(why, (size_t)whySize, "a block of %d bytes is longer than %d bytes", n, DEMO_MAX_BLOCK);
        return DEMO_TOO_LONG;
    }
    *length = n;
    return DEMO_BLOCK;
}

void CL_PlayDemoBlock(const byte *data, int length)
{
    if (data != demo_buffer)
        memmove(demo_buffer, data, (size_t)length);
    saved_message = net_message;
    message_swapped = true;  // a drop error out of the parser restores it when playback stops
    net_message.data = demo_buffer;
    net_message.maxsize = DEMO_MAX_BLOCK;
    net_message.cursize = length;
    net_message.readcount = 0;
    net_message.overflowed = 0;
    CL_ParseServerMessage();
    RestoreNetMessage();
    SZ_Clear(&cls.netchan.message);
}

void CL_ReadDemoMessage(void)
{
    if (!demo_playing)
        return;
    int now = cls.realtime;
    cls.netchan.last_received = now;  // no time-out while a demo plays
    if (Cvar_VariableValue("paused")) {
        demo_next = now;
        return;
    }
    if (!Cvar_VariableValue("timedemo")) {
        if (now < demo_next)
            return;
        demo_next += 100;
        if (demo_next < now - 100)
            demo_next = now;  // after a stall the schedule restarts instead of catching up
    }

    byte header[4];
    bool read = demo_remaining >= 4 && FS_Read(header, 4, demo_handle) == 4;
    int length = 0;
    char why[96];
    DemoFrame frame = CL_DemoFrame(read ? header : nullptr, demo_remaining, &length, why, sizeof(why));
    if (frame != DEMO_BLOCK) {
        if (frame != DEMO_END)
            DemoEndedEarly("%s", why);
        else if (cls.state != ca_active)  // an empty file, or one whose blocks hold no frame
            Com_Printf("Demo demos/%s holds no frames: nothing to play\n", demo_name);
        if (frame == DEMO_TOO_LONG) {
            CL_StopDemoPlayback();
            Com_Error(ERR_DROP, "SV_SendClientMessages: msglen > MaxMsgLen");
        }
        FinishDemo();
        return;
    }
    demo_remaining -= 4;
    if (FS_Read(demo_buffer, length, demo_handle) != length) {
        DemoEndedEarly("the file is cut short");
        FinishDemo();
        return;
    }
    demo_remaining -= length;
    CL_PlayDemoBlock(demo_buffer, length);
}

// ---------------------------------------------------------------- start

// Recorded demos end their precache line with it; playing them needs only the name to exist.
static void ResetPrediction_f(void) {}

void CL_InitDemoCommands(void)
{
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
    if (Cmd_Exists("demomap"))
        Cmd_RemoveCommand("demomap");
    Cmd_AddCommand("demomap", CL_DemoMap_f);
    if (!Cmd_Exists("reset_predn"))
        Cmd_AddCommand("reset_predn", ResetPrediction_f);
    Cvar_GetInternal("menu_nostats", "0", 0);
}
