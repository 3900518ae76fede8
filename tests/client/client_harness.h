// The client started once per test executable, as the game program starts it, with helpers
// that put it into a connection state over the in-process loopback queues.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/client.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "support/process.h"

class ClientEnvironment : public testing::Environment {
public:
    // The folder renderers are loaded from, with its trailing separator.
    virtual std::string RendererFolder() { return BuildDir() + "/"; }
    // The sound module the client loads: the recording stand-in from the build folder.
    virtual std::string SoundModule() { return BuildDir() + "/snd_record.so"; }

    void SetUp() override
    {
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        for (const char *name : {"timescale", "fixedtime"})
            Cvar_GetInternal(name, "1", 0);
        Cvar_Set("fixedtime", "0");
        Cvar_GetInternal("timedemo", "0", 0);
        Cvar_GetInternal("maxclients", "1", 0);
        Cvar_GetInternal("dedicated", "0", CVAR_NOSET);
        // The player module's client side is loaded only by the tests that place it.
        Cvar_GetInternal("dv_clplayer", "0", 0);
        // The recording renderer from the build folder, in a window of SDL's dummy driver.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        Cvar_GetInternal("vid_renderer", "null", CVAR_ARCHIVE);
        VID_SetRendererFolder(RendererFolder().c_str());
        CL_SetSoundModulePath(SoundModule().c_str());
        // The home folder (the console history written at shutdown) stays in the build tree.
        setenv("XDG_DATA_HOME", (BuildDir() + "/test-home").c_str(), 0);
        CL_InstallHooks();
        CL_Init();
    }
};

// Drops whatever waits in a loopback queue.
inline void DrainQueue(int sock)
{
    static byte buffer[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buffer, sizeof(buffer));
    NetAddress from;
    while (NET_GetPacket(sock, &from, &msg))
        ;
}

// The next packet waiting in a loopback queue, "" when none.
inline std::string NextPacket(int sock)
{
    static byte buffer[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buffer, sizeof(buffer));
    NetAddress from;
    if (!NET_GetPacket(sock, &from, &msg))
        return "";
    return std::string((const char *)msg.data, (size_t)msg.cursize);
}

// A fresh connection in the given state, its channel to the server's loopback queue.
inline void ConnectLoopback(int state)
{
    CL_ClearState();
    DrainQueue(NS_CLIENT);
    DrainQueue(NS_SERVER);
    Cvar_ClearUserinfoModified();
    NetAddress loopback = {};
    Netchan_Setup(NS_CLIENT, &cls.netchan, loopback, 0);
    cls.state = state;
    cls.force_packet = 0;
}

inline void Disconnected(void)
{
    CL_ClearState();
    cls.state = ca_disconnected;
    memset(&cls.netchan, 0, sizeof(cls.netchan));
}
