// The save host's picture in the game program, on the recording renderer: the snapshot of the
// last 3D view, scaled from the whole view (not a corner of the frame, not the HUD).
#include <gtest/gtest.h>

#include <vector>

#include "client_harness.h"
#include "server/sv_save.h"

static testing::Environment *const client_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

TEST(SaveThumbnail, TheSaveHostTakesTheLastViewScaledDown)
{
    VID_CheckRestart();
    ASSERT_TRUE(VID_RendererLoaded());
    const SaveHostTable &host = SG_Callbacks();
    ASSERT_NE(host.CaptureThumbnail, nullptr) << "the client gives the save host its picture";
    std::vector<uint8_t> picture(SG_THUMBNAIL_SIZE);
    RefDef rd{};
    rd.width = vid_size.width;
    rd.height = vid_size.height;
    R_BeginFrame(0);
    R_RenderFrame(&rd);
    R_EndFrame();
    ASSERT_EQ(host.CaptureThumbnail(picture.data()), 1);
    const int side = 128, last = side - 1;
    auto at = [&](int x, int y) { return &picture[((size_t)y * side + (size_t)x) * 4]; };  // y from the bottom
    EXPECT_EQ(at(0, 0)[2], 64) << "the recording renderer's view, not its frame";
    EXPECT_EQ(at(last, 0)[0], last * 256 / side) << "the whole view across";
    EXPECT_EQ(at(0, last)[1], 0) << "the top row of the view, last";
    EXPECT_EQ(at(0, 0)[1], last * 256 / side);
}

}  // namespace
