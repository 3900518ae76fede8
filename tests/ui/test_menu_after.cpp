// Delayed commands: by menu frames, by the local server's level time, and the slot limit.
// Without the client: the frame's delayed-command step runs on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "support/capture.h"
#include "ui/menu/m_menu.h"

namespace {

std::vector<std::string> lines_run;
void RecordLine(const char *line) { lines_run.push_back(line); }

class MenuAfter : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        M_InitTestTools();
    }
    void SetUp() override
    {
        lines_run.clear();
        Cmd_SetHook(RecordLine);
        sv.state = SS_DEAD;
    }
    void TearDown() override
    {
        Cmd_SetHook(nullptr);
        for (int i = 0; i < 200; i++)  // empties every slot
            M_AfterFrame();
        Cbuf_Execute();
        sv.state = SS_DEAD;
    }
    // One menu frame's delayed commands; the lines they ran, the "dv_after" lines not counted.
    static std::vector<std::string> Frame()
    {
        lines_run.clear();
        M_AfterFrame();
        Cbuf_Execute();
        return lines_run;
    }
};

using Lines = std::vector<std::string>;

TEST_F(MenuAfter, FramesCountDownToTheThirdFrame)
{
    Cmd_ExecuteString("dv_after 3 \"echo three\"");
    Cmd_ExecuteString("dv_after 1 echo one two");  // the rest of the line
    EXPECT_EQ(Frame(), (Lines{"echo one two"}));
    EXPECT_EQ(Frame(), Lines{});
    EXPECT_EQ(Frame(), (Lines{"echo three"}));
    EXPECT_EQ(Frame(), Lines{});
}

TEST_F(MenuAfter, TimedCommandsWaitForTheLevelTime)
{
    Cmd_ExecuteString("dv_after t5 \"echo five\"");
    EXPECT_EQ(Frame(), Lines{});  // no level runs
    sv.state = SS_GAME;
    sv.time = SV_LEVEL_START_MSEC + 4998;
    EXPECT_EQ(Frame(), Lines{});
    sv.time = SV_LEVEL_START_MSEC + 5000;  // due 5001: fires at due - 1
    EXPECT_EQ(Frame(), (Lines{"echo five"}));
}

TEST_F(MenuAfter, The129thPendingCommandIsRefused)
{
    PrintCapture out;
    for (int i = 0; i < 128; i++)
        Cmd_ExecuteString("dv_after 1000 \"echo x\"");
    EXPECT_FALSE(out.contains("too many pending"));
    Cmd_ExecuteString("dv_after 1000 \"echo x\"");
    EXPECT_TRUE(out.contains("dv_after: too many pending\n"));
    Cmd_ExecuteString("dv_after 5");
    EXPECT_TRUE(out.contains("usage: dv_after <frames> <text>\n"));
    for (int i = 0; i < 1000; i++)
        M_AfterFrame();
    Cbuf_Execute();
}

TEST_F(MenuAfter, ShotAndTourNamesMustStayInTheirFolder)
{
    for (const char *bad : {"..", "a/b", "a\\b", "c:x", "", "x..y", "a\x01" "b", "tab\tname", "del\x7f"})
        EXPECT_FALSE(M_SafeShotName(bad)) << bad;
    EXPECT_TRUE(M_SafeShotName("main"));
    PrintCapture out;
    Cmd_ExecuteString("dv_menushot ../evil");
    EXPECT_TRUE(out.contains("dv_menushot: refusing name ../evil"));
    Cmd_ExecuteString("dv_menutour 3 stay main ../evil");
    EXPECT_TRUE(out.contains("dv_menutour: refusing menu name ../evil"));
}

}  // namespace
