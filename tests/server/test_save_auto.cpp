// The timed autosave on an in-process server with the stand-in game and one scripted player:
// when it becomes due, what makes it wait, the thumbnail hand-off and the two rotating files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "server/sv_harness.h"
#include "server/sv_save.h"

namespace {

const uint8_t SHOT_BYTE = 0xAB;

int Capture(uint8_t *buffer)
{
    memset(buffer, SHOT_BYTE, SG_THUMBNAIL_SIZE);
    return 1;
}

class Autosave : public ServerHarness {
protected:
    void SetUp() override
    {
        ServerHarness::SetUp();
        Cvar_ForceSet("coop", "0");
        Cvar_ForceSet("paused", "0");
        Cvar_Set("dv_autosave_debug", "1");
        StartGame(1, 0);
        ASSERT_TRUE(player.Open(port));
        player.Connect();
        player.SetMove(UserCmd{100});
        ASSERT_TRUE(StepUntil({&player}, [&] { return svs.clients[0].state == CS_SPAWNED; }));
        ASSERT_NE(SV_AutosavePlayer(), nullptr);
    }
    void TearDown() override
    {
        Cvar_Set("dv_autosave_interval", "3");
        Cvar_Set("dv_autosave_debug", "0");
        ServerHarness::TearDown();
    }
    // One server frame; the client then draws a frame with the game view, or without it.
    std::string Frames(int count, bool viewDrawn = true)
    {
        PrintCapture capture;
        for (int i = 0; i < count; i++) {
            Step({&player});
            SG_CaptureThumbnail(viewDrawn, Capture);
        }
        return capture.text();
    }
    bool SaveExists(const char *name)
    {
        char path[512];
        SG_SavePath(name, path, sizeof(path));
        struct stat st;
        return stat(path, &st) == 0;
    }
    // Frames until the save exists; how many it took, or -1.
    int FramesUntilSaved(const char *name, int limit, std::string *out = nullptr)
    {
        for (int n = 1; n <= limit; n++) {
            std::string text = Frames(1);
            if (out)
                *out += text;
            if (SaveExists(name))
                return n;
        }
        return -1;
    }

    ScriptedClient player{0x5151, "\\name\\solo"};
};

TEST_F(Autosave, IntervalIsKeptWithinZeroToFiveMinutes)
{
    Cvar_Set("dv_autosave_interval", "9");
    Frames(1);
    EXPECT_EQ(Cvar_VariableValue("dv_autosave_interval"), 5);
    Cvar_Set("dv_autosave_interval", "-1");
    Frames(1);
    EXPECT_EQ(Cvar_VariableValue("dv_autosave_interval"), 0);
    Frames(40);  // 0 turns it off
    EXPECT_FALSE(SaveExists("autotime1"));
}

TEST_F(Autosave, DueSaveWaitsForAQuietMomentAndRotatesTwoFiles)
{
    SV_AutosaveReset();
    Cvar_Set("dv_autosave_interval", "0.01");  // due after 6 tracked game frames
    // Without the game view (the dedicated server's case) it waits and says why.
    std::string waiting = Frames(20, false);
    EXPECT_NE(waiting.find("dv_autosave: due, waiting: menu, console or loading (health "), std::string::npos)
        << waiting;
    EXPECT_FALSE(SaveExists("autotime1"));

    // Fire held down keeps restarting the quiet frames: the 20 frames above already counted, so
    // without it the save would be written within these 40.
    UserCmd fire{100};
    fire.buttons = 1;
    player.SetMove(fire);
    Frames(40);
    EXPECT_FALSE(SaveExists("autotime1"));
    player.SetMove(UserCmd{100});

    // Quiet again: 30 frames to settle, one to request the picture, one to write.
    std::string out;
    int frames = FramesUntilSaved("autotime1", 60, &out);
    EXPECT_GE(frames, 30);
    ASSERT_GT(frames, 0) << out;
    EXPECT_NE(out.find("Autosave\n"), std::string::npos) << out;
    EXPECT_NE(out.find("dv_autosave: autotime1 on room at ("), std::string::npos) << out;
    uint8_t shot[SG_THUMBNAIL_SIZE];
    char comment[80];
    ASSERT_TRUE(SG_ReadHeader("autotime1", comment, sizeof(comment), shot));
    EXPECT_EQ(shot[0], SHOT_BYTE);
    EXPECT_EQ(shot[SG_THUMBNAIL_SIZE - 1], SHOT_BYTE);

    // The save restarted the tracker: the next one is again 6 + 30 frames away, into autotime2,
    // and the third replaces the older file.
    EXPECT_GE(FramesUntilSaved("autotime2", 60), 30);
    char path1[512];
    SG_SavePath("autotime1", path1, sizeof(path1));
    struct stat before;
    ASSERT_EQ(stat(path1, &before), 0);
    int saves = SG_SaveCount();
    for (int n = 0; n < 60 && SG_SaveCount() == saves; n++)
        Frames(1);
    struct stat after;
    ASSERT_EQ(stat(path1, &after), 0);
    EXPECT_EQ(SG_SaveCount(), saves + 1);
    EXPECT_TRUE(after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
}

TEST_F(Autosave, NoSinglePlayerNoTracking)
{
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_IDLE);
    Cvar_ForceSet("maxclients", "2");
    EXPECT_EQ(SV_AutosavePlayer(), nullptr);
    Cvar_ForceSet("maxclients", "1");
    Cvar_ForceSet("coop", "1");
    EXPECT_EQ(SV_AutosavePlayer(), nullptr);
    Cvar_ForceSet("coop", "0");
    sv.attractLoop = 1;
    EXPECT_EQ(SV_AutosavePlayer(), nullptr);
    sv.attractLoop = 0;
    EXPECT_NE(SV_AutosavePlayer(), nullptr);
}

TEST(Thumbnail, RequestCaptureAndRecentView)
{
    SG_ResetThumbnail();
    SG_CaptureThumbnail(1, Capture);  // nothing requested: nothing captured
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_IDLE);
    EXPECT_EQ(SG_RecentThumbnail(), 1);
    SG_RequestThumbnail();
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_REQUESTED);
    SG_CaptureThumbnail(1, nullptr);  // without a capture function it stays requested
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_REQUESTED);
    SG_CaptureThumbnail(1, [](uint8_t *) { return 0; });
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_FAILED);
    SG_RequestThumbnail();  // only idle moves to requested
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_FAILED);
    SG_CaptureThumbnail(0, Capture);
    EXPECT_EQ(SG_RecentThumbnail(), 0);
    SG_ResetThumbnail();
    EXPECT_EQ(SG_ThumbnailState(), SG_THUMB_IDLE);
}

}  // namespace
