// The sound module linked into the test program, started on OpenAL's null output with a
// clock the test drives and the client records of the test host.
#pragma once
#include <gtest/gtest.h>

#include "core/cmd.h"
#include "core/cvar.h"
#include "sound/snd_local.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/snd_host.h"

// The module started on the test's file tree, clock and client records, and shut down after.
class SndModuleFixture : public FsFixture {
protected:
    SndModuleFixture() : FsFixture("snd") {}
    void StartModule(uint32_t (*now)(void), void (*sleep)(int ms))
    {
        setenv("ALSOFT_DRIVERS", "null", 0);
        FsFixture::SetUp();
        StartFilesystem();
        S_SetTimeHooks(now, sleep);
        S_SetSoundStruct(&host.records);
        PrintCapture quiet;
        S_Init();
        ASSERT_TRUE(snd.started);
    }
    void TearDown() override
    {
        S_Shutdown();
        S_SetSoundStruct(nullptr);
        S_SetTimeHooks(nullptr, nullptr);
        FsFixture::TearDown();
    }
    SndHost host;  // only its client records: the module's code is linked in here
};

class SndLevel : public SndModuleFixture {
protected:
    void SetUp() override
    {
        now_ms = 0;
        StartModule(Now, nullptr);
    }
    void Write(const std::string &path, const std::string &data) { tree.WriteFile("base/" + path, data); }
    // The client in a level at the given client time.
    void Active(int cl = 0)
    {
        host.status->state = SOUND_STATE_ACTIVE;
        host.block->soundActive = 1;
        host.block->time = cl;
    }
    // One update with the listener at the origin looking along +x.
    std::string Update(void)
    {
        PrintCapture out;
        float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        S_Update(origin, forward, right, up);
        return out.text();
    }
    std::string Run(const std::string &command)
    {
        PrintCapture out;
        Cmd_ExecuteString(command.c_str());
        return out.text();
    }
    static uint32_t Now(void) { return now_ms; }

    static inline uint32_t now_ms;
};
