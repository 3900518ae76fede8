// The software 2D compositor: blending thresholds, orientations and mirroring, clipping, lines,
// quads and the bevelled box, the interpolating path, and whole-canvas goldens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/cvar.h"
#include "core/zone.h"
#include "menu_canvas.h"

namespace {

const MenuColour RED = 0xFF0000FFu, BLUE = 0xFFFF0000u, WHITE = 0xFFFFFFFFu;

class MenuSoft : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Z_Init();
        Cvar_Init();
    }
    void SetUp() override { M_SoftBeginFrame(32, 24); }
    void TearDown() override
    {
        M_FreePics();
        M_SoftFreeCanvas();
    }
    static const MenuCorners &Upright()
    {
        static MenuCorners c;
        M_OrientationCorners(0, c);
        return c;
    }
    void Fill(float x, float y, float w, float h, MenuColour c) { M_SoftDrawRect(x, y, w, h, Upright(), nullptr, c); }
    int Count(uint32_t colour)
    {
        int n = 0;
        for (int y = 0; y < m_canvas.height; y++)
            for (int x = 0; x < m_canvas.width; x++)
                n += CanvasPixel(x, y) == colour;
        return n;
    }
};

// A 2 x 2 picture: top-left 1, top-right 2, bottom-right 3, bottom-left 4 (in the red byte).
MenuPic *Quarters(void)
{
    const byte pixels[16] = {1, 0, 0, 255, 2, 0, 0, 255, 4, 0, 0, 255, 3, 0, 0, 255};
    M_StorePic("quarters", 2, 2, pixels);
    return M_LoadPic("quarters");
}

TEST_F(MenuSoft, AlphaTwelveIsSkippedAndThirteenBlends)
{
    Fill(0, 0, 1, 1, 0x0C0000FFu);
    EXPECT_EQ(CanvasPixel(0, 0), 0u);
    EXPECT_FALSE(m_canvas.drawn);
    Fill(0, 0, 1, 1, 0x0D0000FFu);
    EXPECT_TRUE(m_canvas.drawn);
    EXPECT_EQ(CanvasPixel(0, 0), 0x0D00000Du);  // (255 x 13 + 127) / 255 = 13, alpha 0 + 13
    // Over an opaque pixel: (255 x 127 + 127) / 255 = 127 red, (255 x 128 + 127) / 255 = 128 blue.
    Fill(1, 0, 1, 1, RED);
    Fill(1, 0, 1, 1, 0x80FF0000u);
    EXPECT_EQ(CanvasPixel(1, 0), 0xFF80007Fu);
}

TEST_F(MenuSoft, OrientationsNegativeSizesAndTheFallback)
{
    MenuPic *pic = Quarters();
    ASSERT_NE(pic, nullptr);
    // Destination top-left, top-right, bottom-right, bottom-left as source quarters.
    const int expected[10][4] = {{1, 2, 3, 4}, {2, 3, 4, 1}, {3, 4, 1, 2}, {4, 1, 2, 3}, {1, 2, 3, 4},
                                 {2, 1, 4, 3}, {4, 3, 2, 1}, {3, 4, 1, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    for (int o = 0; o < 10; o++) {
        MenuCorners c;
        M_OrientationCorners(o, c);
        M_SoftDrawRect(4, 4, 2, 2, c, pic, WHITE);
        int got[4] = {(int)(CanvasPixel(4, 4) & 0xff), (int)(CanvasPixel(5, 4) & 0xff), (int)(CanvasPixel(5, 5) & 0xff),
                      (int)(CanvasPixel(4, 5) & 0xff)};
        EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(expected[o], expected[o] + 4)) << "orientation " << o;
    }
    // A negative width mirrors left-right around x + w, a negative height top-bottom.
    M_SoftDrawRect(12, 4, -2, 2, Upright(), pic, WHITE);
    EXPECT_EQ(CanvasPixel(10, 4) & 0xff, 2u);
    EXPECT_EQ(CanvasPixel(11, 4) & 0xff, 1u);
    M_SoftDrawRect(14, 6, 2, -2, Upright(), pic, WHITE);
    EXPECT_EQ(CanvasPixel(14, 4) & 0xff, 4u);
    EXPECT_EQ(CanvasPixel(14, 5) & 0xff, 1u);
}

TEST_F(MenuSoft, FractionalPositionsInterpolateInsteadOfCopyingRows)
{
    MenuPic *pic = Quarters();
    M_SoftDrawRect(1.6f, 2, 2, 2, Upright(), pic, WHITE);
    EXPECT_EQ(CanvasPixel(1, 2), 0u);  // a row copy at (int)1.6 would start here
    EXPECT_EQ(CanvasPixel(2, 2) & 0xff, 1u);
    EXPECT_EQ(CanvasPixel(3, 2) & 0xff, 2u);
    // Tinting scales every channel, alpha included: 255 x 128 gives alpha 128.
    M_SoftDrawRect(8, 8, 2, 2, Upright(), pic, 0x80FFFFFFu);
    EXPECT_EQ(CanvasPixel(8, 8) >> 24, 128u);
}

TEST_F(MenuSoft, ClipRectanglesAndTheirEdges)
{
    M_SoftSetClip(2, 3, 4, 5);
    M_SoftSetClip(0, 0, -1, 10);  // a negative size leaves the clip in force
    Fill(0, 0, 32, 24, RED);
    EXPECT_EQ(Count(0xFF0000FFu), 20);
    EXPECT_EQ(CanvasPixel(2, 3), 0xFF0000FFu);
    EXPECT_EQ(CanvasPixel(6, 3), 0u);
    M_SoftClipLeft(4);  // active: columns 4..5 of the saved rectangle
    Fill(0, 0, 32, 24, BLUE);
    EXPECT_EQ(Count(0xFFFF0000u), 10);
    EXPECT_EQ(CanvasPixel(3, 4), 0xFF0000FFu);
    M_SoftClipRight(3);  // active: columns 2..2
    M_SoftClipLeft(1);   // left of the saved x: ignored
    Fill(0, 0, 32, 24, WHITE);
    EXPECT_EQ(Count(0xFFFFFFFFu), 5);
    M_SoftRestoreClip();
    M_SoftResetClip();
    Fill(31, 23, 4, 4, WHITE);  // beyond the canvas is cut
    EXPECT_EQ(Count(0xFFFFFFFFu), 6);
}

TEST_F(MenuSoft, FortyFiveDegreeLineFillsItsRotatedRectangle)
{
    M_SoftDrawLine(10, 10, 20, 20, 2, WHITE);
    const double r = std::sqrt(0.5);
    int mismatches = 0, filled = 0;
    for (int y = 0; y < m_canvas.height; y++)
        for (int x = 0; x < m_canvas.width; x++) {
            double cx = x + 0.5 - 10, cy = y + 0.5 - 10;
            double along = (cx + cy) * r, across = (cx - cy) * r, length = 10 * std::sqrt(2.0);
            bool inside = along >= -1 && along <= length + 1 && std::fabs(across) <= 1;
            filled += inside;
            mismatches += inside != (CanvasPixel(x, y) == 0xFFFFFFFFu);
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(filled, 30);
    // A line of length 0 draws nothing; an axis-aligned one is a rectangle with square caps.
    M_SoftDrawLine(2, 2, 2, 2, 4, RED);
    EXPECT_EQ(Count(0xFF0000FFu), 0);
    M_SoftDrawLine(2, 2, 6, 2, 2, RED);
    EXPECT_EQ(Count(0xFF0000FFu), 12);  // x 1..6, y 1..2
    EXPECT_EQ(CanvasPixel(1, 1), 0xFF0000FFu);
}

TEST_F(MenuSoft, QuadsFillByWindingEitherWay)
{
    const float clockwise[4][2] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    const float anticlockwise[4][2] = {{10, 2}, {10, 6}, {14, 6}, {14, 2}};
    const float flat[4][2] = {{20, 2}, {24, 2}, {28, 2}, {22, 2}};
    M_SoftFillQuad(clockwise, RED);
    M_SoftFillQuad(anticlockwise, BLUE);
    M_SoftFillQuad(flat, WHITE);
    EXPECT_EQ(Count(0xFF0000FFu), 16);
    EXPECT_EQ(Count(0xFFFF0000u), 16);
    EXPECT_EQ(Count(0xFFFFFFFFu), 0);
}

// Coordinates that menu files could carry: nothing outside the canvas, no overflow.
TEST_F(MenuSoft, HostileCoordinatesStayInsideTheCanvas)
{
    const float nan = std::nanf(""), huge = 1e30f;
    Fill(nan, 0, 4, 4, RED);
    Fill(0, 0, nan, 4, RED);
    Fill(-huge, -huge, huge, huge, RED);
    EXPECT_EQ(Count(0xFF0000FFu), 0);
    Fill(-huge, -huge, 2 * huge, 2 * huge, RED);
    EXPECT_EQ(Count(0xFF0000FFu), 32 * 24);
    MenuCorners odd = {{nan, 0}, {huge, 0}, {-huge, 1}, {0, nan}};
    M_SoftDrawRect(0, 0, 5, 5, odd, Quarters(), WHITE);
    M_SoftDrawLine(0, 0, huge, huge, 3, BLUE);
    M_SoftDrawLine(nan, 0, 4, 4, 3, BLUE);
    const float quad[4][2] = {{-huge, -huge}, {huge, -huge}, {huge, huge}, {-huge, huge}};
    M_SoftFillQuad(quad, BLUE);
    M_SoftSetClip(2147483000, 0, 2147483000, 5);
    M_SoftClipRight(2147483600);
    Fill(0, 0, 32, 24, WHITE);
    EXPECT_EQ(Count(0xFFFFFFFFu), 0);
}

TEST_F(MenuSoft, BevelBoxGolden)
{
    M_SoftBeginFrame(12, 8);
    M_SoftBevelBox(2, 2, 7, 4, 0xFF806040u);
    // '#' the fill 40 60 80, 'd' the dark edge (x 0.7), 'l' the light edge (x 1.3), '.' empty.
    // Width-1 lines cover the pixel row above and the column left of their coordinate, so the
    // light edges lie outside the box and the dark ones on its last row and column.
    const char *golden[8] = {
        "............",
        ".llllllll...",
        ".l######d...",
        ".l######d...",
        ".l######d...",
        ".lddddddd...",
        "............",
        "............",
    };
    std::string got;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 12; x++) {
            uint32_t p = CanvasPixel(x, y);
            got += p == 0 ? '.' : p == 0xFF806040u ? '#' : p == 0xFF59432Cu ? 'd' : p == 0xFFA67C53u ? 'l' : '?';
        }
        got += '\n';
    }
    std::string want;
    for (const char *row : golden)
        want += std::string(row) + "\n";
    EXPECT_EQ(got, want);
}

TEST_F(MenuSoft, SceneGolden)
{
    M_SoftBeginFrame(96, 64);
    // 4 x 4: red, green / yellow, blue quarters with a white top-left texel to show the turn.
    byte pixels[64];
    for (int i = 0; i < 16; i++) {
        int x = i % 4, y = i / 4;
        uint32_t c = i == 0 ? 0xFFFFFFFFu : y < 2 ? (x < 2 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 2 ? 0xFF00FFFFu : 0xFFFF0000u);
        memcpy(pixels + i * 4, &c, 4);
    }
    M_StorePic("scene", 4, 4, pixels);
    MenuPic *pic = M_LoadPic("scene");
    Fill(0, 0, 96, 64, 0xFF302010u);
    Fill(8, 8, 40, 24, 0x80FFC040u);
    M_SoftSetClip(4, 36, 60, 24);
    M_SoftDrawLine(0, 40, 90, 62, 3, 0xFF40FF40u);
    M_SoftResetClip();
    for (int o = 0; o < M_ORIENTATIONS; o++) {
        MenuCorners c;
        M_OrientationCorners(o, c);
        M_SoftDrawRect(54 + (o % 4) * 10, 4 + (o / 4) * 10, 8, 8, c, pic, 0xFFFFFFFFu);
    }
    M_SoftBevelBox(56, 30, 30, 10, 0xFF7080A0u);
    const float quad[4][2] = {{60, 46}, {90, 44}, {84, 60}, {66, 58}};
    M_SoftFillQuad(quad, 0xC00000FFu);
    SaveGoldenPng("menu_soft_scene", 6);
    EXPECT_EQ(CanvasHash(), 11805391618137393564ull) << "look at the PNG before taking a new value";
}

}  // namespace
