// TrueType files whose tables are sound but that draw no character: they count as missing, so the
// console keeps the bitmap font and the menus the stock fonts, each with one printed line; a
// damaged font goes the same way, its line naming the damage. Font files are read once per
// program, hence a program of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_harness.h"
#include "client/console.h"
#include "client/platform/vid.h"
#include "core/cvar.h"
#include "ui/menu.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_draw_local.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/process.h"

namespace {

const char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/";

void Put16(std::string &out, unsigned v)
{
    out += (char)(v >> 8 & 0xff);
    out += (char)(v & 0xff);
}

void Put32(std::string &out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xffff);
}

// A TrueType file with every table stb_truetype needs and a format-4 character map. No glyph has
// an outline; with mapped the map names a glyph for each of 32..126, else it names none.
std::string GlyphlessFont(bool mapped)
{
    const int glyphs = mapped ? 96 : 1;
    struct Segment {
        unsigned first, last, delta;
    };
    std::vector<Segment> segments;
    if (mapped)
        segments.push_back({32, 126, (1u - 32u) & 0xffff});  // 32 -> glyph 1
    segments.push_back({0xffff, 0xffff, 1});
    const unsigned n = (unsigned)segments.size(), range = n == 1 ? 2 : 4;
    std::string sub;
    Put16(sub, 4);
    Put16(sub, 16 + 8 * n);
    Put16(sub, 0);
    Put16(sub, 2 * n);
    Put16(sub, range);
    Put16(sub, n == 1 ? 0 : 1);
    Put16(sub, 2 * n - range);
    for (const Segment &s : segments)
        Put16(sub, s.last);
    Put16(sub, 0);
    for (const Segment &s : segments)
        Put16(sub, s.first);
    for (const Segment &s : segments)
        Put16(sub, s.delta);
    for (size_t i = 0; i < segments.size(); i++)
        Put16(sub, 0);
    std::string cmap;
    Put16(cmap, 0);
    Put16(cmap, 1);
    Put16(cmap, 3);  // Windows, Unicode BMP
    Put16(cmap, 1);
    Put32(cmap, 12);
    cmap += sub;

    std::string head(54, '\0');
    head[1] = 1;                                                      // version 1.0
    head[12] = 0x5f, head[13] = 0x0f, head[14] = 0x3c, head[15] = (char)0xf5;  // magic
    head[18] = 0x03, head[19] = (char)0xe8;                           // 1000 units per em
    std::string hhea;
    Put32(hhea, 0x00010000);
    Put16(hhea, 800);
    Put16(hhea, 0x10000 - 200);
    hhea.resize(34, '\0');
    Put16(hhea, glyphs);
    std::string hmtx, loca((size_t)(glyphs + 1) * 2, '\0'), glyf(4, '\0'), maxp;
    for (int i = 0; i < glyphs; i++) {
        Put16(hmtx, 500);
        Put16(hmtx, 0);
    }
    Put32(maxp, 0x00005000);
    Put16(maxp, glyphs);

    const std::pair<const char *, std::string *> tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                             {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                             {"maxp", &maxp}};
    const unsigned count = 7;
    std::string font, body;
    Put32(font, 0x00010000);
    Put16(font, count);
    Put16(font, 64);
    Put16(font, 2);
    Put16(font, count * 16 - 64);
    uint32_t at = 12 + 16 * count;
    for (auto &[tag, data] : tables) {
        font += tag;
        Put32(font, 0);  // checksums are not read
        Put32(font, at + (uint32_t)body.size());
        Put32(font, (uint32_t)data->size());
        body += *data;
        body.resize((body.size() + 3) & ~size_t(3), '\0');
    }
    return font + body;
}

// A sound font whose em square is made 0 units: every size it would draw at divides by it.
std::string ZeroEmFont(void)
{
    std::string font = ReadHostFile(std::string(DEJAVU) + "DejaVuSans.ttf");
    unsigned tables = (uint8_t)font[4] << 8 | (uint8_t)font[5];
    for (unsigned i = 0; i < tables && font.size() > 12; i++) {
        const char *rec = font.data() + 12 + 16 * i;
        if (!memcmp(rec, "head", 4)) {
            unsigned at = (uint8_t)rec[8] << 24 | (uint8_t)rec[9] << 16 | (uint8_t)rec[10] << 8 | (uint8_t)rec[11];
            font[at + 18] = font[at + 19] = 0;
        }
    }
    return font;
}

class GlyphlessEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("menuglyphless");
        game->WriteFile("base/fonts/dv/JetBrainsMono-Regular.ttf", GlyphlessFont(true));
        game->WriteFile("base/fonts/dv/Play-Regular.ttf", GlyphlessFont(false));
        game->WriteFile("base/fonts/dv/Play-Bold.ttf", ReadHostFile(std::string(DEJAVU) + "DejaVuSans-Bold.ttf"));
        game->WriteFile("base/fonts/dv/RussoOne-Regular.ttf", ZeroEmFont());
        ClientEnvironment::SetUp();
        Cvar_Set("ref_null_menu2d", "1");  // the renderer offers image rectangles and alpha images
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
    TempTree *game = nullptr;
};
testing::Environment *const glyphless_env = testing::AddGlobalTestEnvironment(new GlyphlessEnvironment);

std::string Log2D(void)
{
    static RefOptionalExport entry = {"RefNull_2DLog", 0, nullptr};
    auto read = reinterpret_cast<const char *(*)(int)>(VID_OptionalExport(&entry));
    return read ? read(1) : "";
}

int CharDraws(void)
{
    std::string stats = Cvar_VariableString("ref_null_stats");
    size_t at = stats.find("CharScaled=");
    return at == std::string::npos ? 0 : atoi(stats.c_str() + at + 11);
}

TEST(GlyphlessFont, FallsBackToTheStockFontsAndSaysWhy)
{
    ASSERT_TRUE(VID_RendererLoaded());
    vid_size = {1024, 480};
    Con_CheckResize();
    for (auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
             {"dv_menusoft", "0"}, {"menu_ttf", "1"}, {"con_ttf", "1"}, {"developer", "0"}})
        Cvar_Set(name, value);
    ASSERT_NE(M_GetRefExports(), nullptr);
    PrintCapture out;
    cls.key_dest = key_game;
    cls.realtime = 100000;
    Con_Print("\n");
    Con_ClearNotify();
    Con_Print("hello\n");
    Log2D();
    int before = CharDraws();
    Con_DrawNotify();
    EXPECT_EQ(CharDraws() - before, Con_View().linewidth) << "every cell of the line by the bitmap font";
    EXPECT_EQ(Log2D().find("TalDrawImageRect"), std::string::npos);
    EXPECT_EQ(M_TTFConsoleCharHeight(12), 12);
    EXPECT_EQ(M_TTFDrawConsoleChar(0, 0, 'a', 12), 0);
    Con_DrawNotify();
    EXPECT_EQ(Count(out.text(), "menu: font fonts/dv/JetBrainsMono-Regular.ttf has no glyphs for the menus, the stock menu "
                                "fonts are used\n"),
              1);

    // A menu font whose map names no glyph at all goes the same way; a sound one still loads.
    EXPECT_FALSE(M_TTFEnabled("small"));
    EXPECT_FALSE(M_TTFEnabled("medium"));
    EXPECT_TRUE(M_TTFEnabled("title"));
    EXPECT_EQ(Count(out.text(), "menu: font fonts/dv/Play-Regular.ttf has no glyphs for the menus"), 1);
    EXPECT_EQ(Count(out.text(), "not found"), 0) << "the fonts are there";
    EXPECT_EQ(Count(out.text(), "Play-Bold"), 0);

    // A damaged one names its damage.
    EXPECT_FALSE(M_TTFEnabled("logo"));
    EXPECT_EQ(Count(out.text(), "menu: font fonts/dv/RussoOne-Regular.ttf is damaged (its em square is 0 units), "
                                "the stock menu fonts are used\n"),
              1);
}

}  // namespace
