// The sound module in a host that lacks the engine's print: it stays stopped and says why
// on the debugger output only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "core/cmd.h"
#include "core/cvar.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/snd_host.h"

// Loads the module, runs Init without Com_Printf, then calls further entry points, which must stay
// silent. Engine prints and stderr are captured separately, so text on the wrong channel fails the
// test.
class SndNoPrint : public FsFixture {
protected:
    SndNoPrint() : FsFixture("snd") {}
};

TEST_F(SndNoPrint, InitWritesTwoDebuggerLinesAndEveryExportStaysInert)
{
    // A null name makes dlopen return the program itself, so the search covers it and the
    // libraries loaded with it. Finding the symbol would void the checks below.
    ASSERT_EQ(dlsym(dlopen(nullptr, RTLD_NOW), "Com_Printf"), nullptr) << "this host must not export Com_Printf";
    StartFilesystem();
    SndHost host;
    ASSERT_EQ(host.Load(), "");
    host.HandRecords();

    PrintCapture out;
    testing::internal::CaptureStderr();
    host.api.Init();
    std::string debug = testing::internal::GetCapturedStderr();
    EXPECT_EQ(debug, "DVsnd: engine export Com_Printf missing\nDVsnd: engine exports missing, sound disabled\n");
    EXPECT_EQ(Cvar_FindVar("s_initsound"), nullptr);
    EXPECT_FALSE(Cmd_Exists("soundinfo"));

    // This second capture leaves out Init's two lines and ends after Unload, so unloading must be
    // silent too.
    testing::internal::CaptureStderr();
    float origin[3] = {1, 2, 3};
    host.api.Update(origin, origin, origin, origin);
    EXPECT_EQ(host.api.RegisterSound("misc/menu1.wav"), SOUND_HANDLE_NONE);
    host.api.StartSound(origin, 1, 0, 1, 1.0f, 1.0f, 0.0f);
    host.api.StartLocalSound("misc/menu1.wav");
    host.api.StopAllSounds();
    host.api.Activate(0);
    host.api.SetSoundProcType(9);
    host.api.Touch(0);
    host.Unload();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.text(), "");
}
