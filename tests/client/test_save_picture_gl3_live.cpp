// A save made with the GL renderer holds a picture of the view, scaled down and without the HUD
// drawn over it, and the load page's tile shows that picture upright: the client's save host
// entry, the savegame writer and header reader, and the menus' upload and tile drawing, on a
// private Xvfb. With DV_FX_SHOT_DIR set the frames are kept there for a person.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx_gl3_live.h"
#include "server/sv_save.h"
#include "support/missing_tool.h"
#include "ui/menu/m_draw.h"

namespace {

const int GRID = 4;                // blocks per side compared between pictures
const int LOADBOX_ORIENTATION = 6;  // the load page draws its tiles flipped upright

// The mean of one channel over block (bx, by) of a GRID x GRID split; rows from the top.
double BlockMean(const Picture &p, int bx, int by, int c)
{
    double sum = 0;
    int n = 0;
    for (int y = by * p.height / GRID; y < (by + 1) * p.height / GRID; y++)
        for (int x = bx * p.width / GRID; x < (bx + 1) * p.width / GRID; x++, n++)
            sum += p.At(x, y)[c];
    return n ? sum / n : 0;
}

// The thumbnail as a picture, top row first (it is stored bottom row first).
Picture Thumbnail(const std::vector<uint8_t> &rgba)
{
    Picture p;
    p.width = p.height = M_SNAPSHOT_SIDE;
    for (int y = M_SNAPSHOT_SIDE - 1; y >= 0; y--)
        for (int x = 0; x < M_SNAPSHOT_SIDE; x++)
            p.rgb.insert(p.rgb.end(), &rgba[((size_t)y * M_SNAPSHOT_SIDE + (size_t)x) * 4],
                         &rgba[((size_t)y * M_SNAPSHOT_SIDE + (size_t)x) * 4 + 3]);
    return p;
}

double WorstBlock(const Picture &a, const Picture &b)
{
    double worst = 0;
    for (int by = 0; by < GRID; by++)
        for (int bx = 0; bx < GRID; bx++)
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(BlockMean(a, bx, by, c) - BlockMean(b, bx, by, c)));
    return worst;
}

TEST_F(FxGl3Live, ASaveHoldsThePictureOfTheViewAndTheLoadPageShowsIt)
{
    if (gl3_env->display.empty() || !VID_RendererLoaded())
        MISSING_TOOL() << "no GL renderer under Xvfb here";
    R_BeginRegistration("fxroom");
    R_EndRegistration();
    RefDef rd = View({40, 128, 64}, {30, 0, 0});  // the far wall above the floor: rows differ
    Picture view = Show(rd, "save_view.png");
    ASSERT_GT(view.width, 0);
    // A red HUD panel over the lower left quarter of the view.
    Picture shown = Show(rd, "save_view_hud.png", [] { Draw_Fill(0, vid_size.height / 2, vid_size.width / 2, vid_size.height / 2, 79); });
    ASSERT_GT(shown.At(4, shown.height - 4)[0], 200);

    const SaveHostTable &host = SG_Callbacks();
    ASSERT_NE(host.CaptureThumbnail, nullptr) << "the client gives the save host its picture";
    ASSERT_EQ(SG_SaveGame("viewpic", 0), 1);
    std::vector<uint8_t> stored(SG_THUMBNAIL_SIZE);
    char comment[128];
    ASSERT_EQ(SG_ReadHeader("viewpic", comment, sizeof(comment), stored.data()), 1);
    Picture thumb = Thumbnail(stored);
    int reds = 0;
    for (int i = 0; i < M_SNAPSHOT_SIDE * M_SNAPSHOT_SIDE; i++)
        reds += thumb.rgb[i * 3] > 200 && thumb.rgb[i * 3 + 1] < 50;
    EXPECT_EQ(reds, 0) << "no HUD in the save's picture";
    EXPECT_LT(WorstBlock(thumb, view), 12) << "the save's picture is the whole view, scaled down";

    // The load page's tile: the stored picture uploaded and drawn flipped, here over the screen.
    M_UploadImage("save/viewpic", M_SNAPSHOT_SIDE, M_SNAPSHOT_SIDE, stored.data());
    Picture tile = Show(rd, "load_tile.png", [] {
        M_Begin2D();
        M_DrawStretchPic(0, 0, M_VirtualWidth(), M_VirtualHeight(), M_UNTINTED, "save/viewpic", LOADBOX_ORIENTATION);
        M_End2D();
    });
    EXPECT_LT(WorstBlock(tile, view), 16) << "the load page shows the view upright";
    remove((std::string(FS_Userdir()) + "/save/viewpic.tal").c_str());
}

}  // namespace
