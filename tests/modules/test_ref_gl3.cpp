// The visible renderer drawn for real: a private Xvfb server, SDL's window with the renderer's GL
// context, the import table played by the test. Skipped where Xvfb, SDL, GL or the module are
// missing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "abi/fx_scene.h"
#include "abi/ref.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/lit_bsp_builder.h"
#include "tools/writers/tga_builder.h"
#include "ui/font5x7.h"

#if defined(DV_REF_GL3)
#include "marrow/draw_fixture.h"
#include "marrow/system.h"
#include "support/gl3_host.h"
#include "support/missing_tool.h"

namespace {

const int kWidth = 320, kHeight = 240;

class RefGl3Test : public DrawFixture {
protected:
    void SetUp() override
    {
        DrawFixture::SetUp();
        LIBRARY_ALLOCATIONS_BEGIN();
    }
    void TearDown() override
    {
        host_.Stop();
        LIBRARY_ALLOCATIONS_END();
        DrawFixture::TearDown();
    }

    // Loads the module and runs Init on a fresh X server; an empty text when it is ready,
    // else why the test cannot run here.
    std::string Start()
    {
        std::string why = host_.Start(DV_REF_GL3, "640x480x24", "ref_gl3 test");
        tal_ = host_.tal;
        module_ = host_.module;
        return why;
    }

    // A lit room with faces as the map of the given name, registered: the level is loaded.
    void LoadRoom(const std::string &name)
    {
        bsp::Spec room = bsp::Room(38);
        room.faces = true;
        host_.files["maps/" + name + ".bsp"] = bsp::Build(room);
        host_.re.BeginRegistration(name.c_str());
        host_.re.EndRegistration();
    }

    std::vector<uint8_t> ReadBack()
    {
        std::vector<uint8_t> pixels((size_t)kWidth * kHeight * 4);
        tal_->TalReadPixels(pixels.data(), kWidth, kHeight);
        return pixels;
    }
    // One frame of the scene alone; its pixels.
    std::vector<uint8_t> Render(RefDef &fd)
    {
        host_.re.BeginFrame(0);
        host_.re.RenderFrame(&fd);
        host_.re.EndFrame();
        return ReadBack();
    }
    static const uint8_t *At(const std::vector<uint8_t> &pixels, int x, int y)  // y from the bottom
    {
        return &pixels[((size_t)y * kWidth + (size_t)x) * 4];
    }

    RefDef View(float x, float y, float z)
    {
        RefDef fd{};
        fd.width = kWidth;
        fd.height = kHeight;
        fd.fov_x = 90;
        fd.fov_y = 73.74f;  // 90 across at 4:3
        fd.view_origin[0] = x;
        fd.view_origin[1] = y;
        fd.view_origin[2] = z;
        return fd;
    }

    Gl3Host host_{kWidth, kHeight};
    void *module_ = nullptr;
    TalRefExports *tal_ = nullptr;
};

// The client system attached through word 1 draws its instance where the box projects.
TEST_F(RefGl3Test, AttachedSystemDrawsTheBoxInstance)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    ASSERT_TRUE(tal_->TalAttachModelSystem);
    marrow::Inst *inst = Place(BoxModel());
    marrow::System *system = marrow::System::Instance(marrow::SYSTEM_CLIENT);
    ASSERT_EQ(tal_->TalAttachModelSystem(0, 0, system), 0);

    int handle = 0;
    SceneEntity box{};
    box.model = &handle;
    box.frame = -inst->GetInstanceId();  // the server's number; the client system keeps it negated
    ASSERT_EQ(system->FindInstance(box.frame), inst);
    box.render_flags = 0x400000;
    RefDef fd = View(-6, 0, 0);  // looking along +x at the 2-unit cube
    fd.entity_count = 1;
    fd.entities = &box;
    std::vector<uint8_t> pixels = Render(fd);

    const uint8_t *centre = At(pixels, kWidth / 2, kHeight / 2);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 0) << "the box projects onto the centre";
    for (auto corner : {std::pair{2, 2}, {kWidth - 3, 2}, {2, kHeight - 3}, {kWidth - 3, kHeight - 3}}) {
        const uint8_t *p = At(pixels, corner.first, corner.second);
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << "clear colour at " << corner.first << "," << corner.second;
    }
    EXPECT_EQ(tal_->TalAttachModelSystem(0, 0, nullptr), 0);
    EXPECT_EQ(marrow::LibraryState::Get().glTable, nullptr) << "detaching takes the table back";
}

// Inline models are drawn as boxes: one built around its own origin (the sample's player model)
// at its bounds, turning with the entity; one placed in the level as the plain 16-unit box.
TEST_F(RefGl3Test, InlineModelAroundItsOriginIsDrawnAtItsBounds)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    bsp::Spec s;
    s.version = 38;
    s.models.push_back({bsp::Box({-16, -16, -24}, {16, 16, 40}, 0x10000, "base/player")});
    s.models.push_back({bsp::Box({300, 300, 0}, {332, 332, 64}, 0x10000, "base/placed")});
    host_.files["maps/models.bsp"] = bsp::Build(s);
    host_.re.BeginRegistration("models");
    host_.re.EndRegistration();
    auto lit = [&](const char *model, float yaw) {
        SceneEntity e{};
        e.model = host_.re.RegisterModel(model);
        e.origin[0] = 96;
        e.angles[1] = yaw;
        RefDef fd = View(0, 0, 8);
        fd.entity_count = 1;
        fd.entities = &e;
        std::vector<uint8_t> pixels = Render(fd);
        int n = 0, top = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                if (const uint8_t *p = At(pixels, x, y); p[0] + p[1] + p[2] > 0) {
                    n++;
                    top = std::max(top, y);
                }
        return std::pair{n, top};
    };
    auto [player, playerTop] = lit("*1", 0);
    auto [placed, placedTop] = lit("*2", 0);
    auto [turned, turnedTop] = lit("*1", 45);
    EXPECT_GT(placed, 0);
    EXPECT_GT(player, placed * 4) << "a 32 by 64 face against a 16-unit one";
    EXPECT_GT(playerTop, placedTop) << "it stands 40 units up, not 8";
    EXPECT_GT(turned, player) << "turned, two faces show";
}

// The effects through the extra table: a burst of billboards with their colour and alpha and a
// chain of spark lines over the room; the base path draws palette particles as points. With
// DV_FX_SHOT_PPM set, the burst's frame is also written there as a picture for a person.
TEST_F(RefGl3Test, EffectsSceneDrawsTheBurstAndPalettePointsShow)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    ASSERT_TRUE(tal_->TalRenderFrame);
    LoadRoom("fx");

    static FxSceneQuad burst[240], sparks[24];
    static FxSceneQuad *quadList[240];
    static FxSceneChain chain;
    static FxSceneChain *chainList[1] = {&chain};
    unsigned seed = 7;
    auto random = [&seed](float scale) {
        seed = seed * 1103515245u + 12345u;
        return ((float)((seed >> 8) & 0xFFFF) / 65535.0f * 2 - 1) * scale;
    };
    for (int i = 0; i < 240; i++) {
        FxSceneQuad &q = burst[i];
        q = FxSceneQuad{};
        float r = 2 + 14 * (float)(i % 24) / 24;
        float dir[3] = {random(1), random(1), random(1)};
        float len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]) + 1e-6f;
        for (int k = 0; k < 3; k++)
            q.origin[k] = (k == 0 ? 128.0f : k == 1 ? 128.0f : 64.0f) + dir[k] / len * r;
        q.extent[0] = q.extent[1] = 1.5f + (float)(i % 3);
        q.cosOrWidth = 1;
        q.rgba[0] = 255;
        q.rgba[1] = (uint8_t)(120 + i % 120);
        q.rgba[2] = 40;
        q.rgba[3] = (uint8_t)(255 - i % 100);
        q.flags = FXQ_SPRITE | FXQ_ADDITIVE;
        quadList[i] = &q;
    }
    for (int i = 0; i < 24; i++) {
        FxSceneQuad &q = sparks[i];
        q = FxSceneQuad{};
        float a = (float)i / 24 * 6.2831853f;
        q.origin[0] = 128;
        q.origin[1] = 128 + 20 * cosf(a);
        q.origin[2] = 64 + 20 * sinf(a);
        q.extent[0] = 128;
        q.extent[1] = 128 + 36 * cosf(a);
        q.extent[2] = 64 + 36 * sinf(a);
        q.cosOrWidth = 2;
        q.rgba[0] = q.rgba[1] = 255;
        q.rgba[2] = 200;
        q.rgba[3] = 255;
        q.flags = FXQ_LINE;
        q.next = i + 1 < 24 ? &sparks[i + 1] : nullptr;
    }
    chain.first = sparks;
    chain.count = 24;

    FxSceneRecord scene = host_.EffectsView(40, 128, 64);
    auto frame = [&](bool effects) {
        scene.quad_count = effects ? 240 : 0;
        scene.quads = quadList;
        scene.chain_count = effects ? 1 : 0;
        scene.chains = chainList;
        host_.re.BeginFrame(0);
        tal_->TalRenderFrame(&scene);
        host_.re.EndFrame();
        return ReadBack();
    };
    std::vector<uint8_t> plain = frame(false), lit = frame(true);
    const uint8_t *before = At(plain, kWidth / 2, kHeight / 2), *after = At(lit, kWidth / 2, kHeight / 2);
    EXPECT_GT(after[0], before[0]) << "the additive burst brightens the view's centre";
    EXPECT_GT(after[0], 200);
    // A spark line's outer end, 36 units from the centre at 88 units: right of the burst.
    int sparkX = kWidth / 2 - (int)(36.0f / 88.0f * (kWidth / 2)), sparkY = kHeight / 2;
    const uint8_t *spark = At(lit, sparkX + 2, sparkY);
    EXPECT_GT(spark[2], At(plain, sparkX + 2, sparkY)[2]) << "the chain's lines show";
    if (const char *out = getenv("DV_FX_SHOT_PPM")) {
        host_.commands["screenshot"]();
        if (FILE *f = fopen(out, "wb")) {
            fprintf(f, "P6\n%d %d\n255\n", host_.shotWidth, host_.shotHeight);
            fwrite(host_.shot.data(), 1, host_.shot.size(), f);
            fclose(f);
        }
    }

    // The base path: one bright palette particle in front of the view.
    SceneParticle point{{100, 128, 64}, 250, 1};
    RefDef fd = View(40, 128, 64);
    fd.particle_count = 1;
    fd.particles = &point;
    std::vector<uint8_t> dot = Render(fd);
    EXPECT_GT(At(dot, kWidth / 2, kHeight / 2)[1], 200) << "the point is drawn";
}

// Effects are drawn in batches by texture and blend (lines by blend and width): a frame of more
// kinds than are gathered at once still draws each quad with its own picture, and lines of two
// widths between them keep their own widths.
TEST_F(RefGl3Test, EffectsOfManyKindsEachShowWithTheirOwnPicture)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    const int kinds = 70, columns = 10;
    for (int i = 0; i < kinds; i++)  // red and green sprites by turns; the quads' colour is white
        host_.files["textures/sprites/k" + std::to_string(i) + ".tga"] =
            tga::Solid(8, 8, i % 2 ? 0xFF00FF00u : 0xFFFF0000u).Build();
    LoadRoom("fx");

    static std::string names[kinds];
    static FxSceneQuad quads[kinds + 2];
    static FxSceneQuad *list[kinds + 2];
    for (int i = 0; i < kinds + 2; i++) {
        FxSceneQuad &q = quads[i];
        q = FxSceneQuad{};
        memset(q.rgba, 255, sizeof(q.rgba));
        if (i < kinds) {
            names[i] = "textures/sprites/k" + std::to_string(i);
            q.sprite = names[i].c_str();
            q.origin[0] = 128;
            q.origin[1] = 128 + 45.0f - 10.0f * (float)(i % columns);  // left to right on screen
            q.origin[2] = 64 + 27.0f - 9.0f * (float)(i / columns);    // top row first
            q.extent[0] = q.extent[1] = 3;
            q.cosOrWidth = 1;
            q.flags = (uint16_t)(FXQ_SPRITE | (i % 3 ? FXQ_ADDITIVE : 0));
        } else {  // two lines across the view below the quads, one wide, one thin
            float z = 64 - 36.0f - 6.0f * (float)(i - kinds);
            q.origin[0] = q.extent[0] = 128;
            q.origin[1] = 128 + 60;
            q.extent[1] = 128 - 60;
            q.origin[2] = q.extent[2] = z;
            q.cosOrWidth = i == kinds ? 5 : 1;
            q.flags = FXQ_LINE;
        }
        list[i] = &q;
    }
    FxSceneRecord scene = host_.EffectsView(40, 128, 64);
    scene.quads = list;
    auto frame = [&](int count) {
        scene.quad_count = count;
        host_.re.BeginFrame(0);
        tal_->TalRenderFrame(&scene);
        host_.re.EndFrame();
        return ReadBack();
    };
    std::vector<uint8_t> plain = frame(0), pixels = frame(kinds + 2);

    // 88 units ahead: 160 / 88 pixels a unit across, 120 / (88 * 0.75) up.
    auto screen = [](float y, float z) {
        return std::pair{kWidth / 2 - (int)lrintf((y - 128) * 160 / 88),
                         kHeight / 2 + (int)lrintf((z - 64) * 120 / 66)};
    };
    for (int i = 0; i < kinds; i++) {
        auto [x, y] = screen(quads[i].origin[1], quads[i].origin[2]);
        const uint8_t *p = At(pixels, x, y), *q = At(plain, x, y);
        int own = i % 2 ? 1 : 0, other = 1 - own;  // additive quads add to the room behind them
        EXPECT_GT(p[own], 200) << "quad " << i << " at " << x << "," << y;
        EXPECT_LT(p[other], q[other] + 20) << "quad " << i << " drawn with another kind's picture";
    }
    auto thickness = [&](const FxSceneQuad &line) {
        auto [x, y] = screen(128, line.origin[2]);
        int n = 0;
        for (int dy = -6; dy <= 6; dy++)
            if (const uint8_t *p = At(pixels, x, y + dy); p[0] > 200 && p[1] > 200 && p[2] > 200)
                n++;
        return n;
    };
    EXPECT_GE(thickness(quads[kinds]), 4) << "the wide line";
    EXPECT_GE(thickness(quads[kinds + 1]), 1) << "the thin line";
    EXPECT_LE(thickness(quads[kinds + 1]), 2) << "the thin line";
}

// The lit room with a lightmap brightness of its own on each axis' faces.
bsp::LitSpec LitByAxis(void)
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.shade = [](const bsp::LitFace &f, int, int) {
        uint8_t v = (uint8_t)(60 + 40 * f.axis);
        return std::array<uint8_t, 3>{v, v, v};
    };
    return spec;
}

// Both map versions: the room's faces (edge loops, or brush sides when the faces hold none) fill
// the view with more than one shade; console characters show; the screenshot command reads the
// frame and goes away with Shutdown.
TEST_F(RefGl3Test, WorldCharactersAndScreenshot)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    bsp::Spec room38 = bsp::Room(38), room46 = bsp::Room(46);
    room38.faces = room46.faces = true;
    struct Case {
        const char *name;
        std::string map;
    } cases[] = {{"room38", bsp::Build(room38)}, {"room46", bsp::Build(room46)}, {"lit", bsp::BuildLit(LitByAxis())}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_.files["maps/" + std::string(c.name) + ".bsp"] = c.map;
        host_.re.BeginRegistration(c.name);
        host_.re.EndRegistration();
        RefDef fd = View(128, 128, 64);
        fd.view_angles[0] = 30;  // looking down: the far wall above the floor
        host_.re.BeginFrame(0);
        host_.re.RenderFrame(&fd);
        for (int i = 0; i < 10; i++)
            host_.re.CharScaled(8 + i * 8, 8, 'A' + i, 1);
        host_.re.EndFrame();
        std::vector<uint8_t> pixels = ReadBack();
        std::set<uint32_t> shades;
        for (int y = kHeight / 4; y < kHeight * 3 / 4; y += 4)
            for (int x = kWidth / 4; x < kWidth * 3 / 4; x += 4) {
                const uint8_t *p = At(pixels, x, y);
                shades.insert((uint32_t)(p[0] | p[1] << 8 | p[2] << 16));
            }
        EXPECT_GE(shades.size(), 2u) << "the centre is not one colour";
        EXPECT_EQ(shades.count(0), 0u) << "the room surrounds the view";
        // Without the game's conchars the characters are our own glyphs, pixel for pixel.
        const unsigned char *glyph = Font5x7_Glyph('A');
        int lit = 0, bits = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                const uint8_t *p = At(pixels, 8 + x, kHeight - 1 - (8 + y));
                bool want = x >= 1 && x <= 5 && y < 7 && (glyph[y] & (0x10 >> (x - 1)));
                bool white = p[0] == 0xE8 && p[1] == 0xE8 && p[2] == 0xE8;
                bits += want;
                lit += want && white;
                EXPECT_FALSE(white && !want) << x << "," << y;
            }
        EXPECT_EQ(lit, bits) << "the glyph 'A' is drawn";
    }

    // A face whose texture's image is found is drawn with it (shaded by the normal).
    bsp::Spec textured = bsp::Room(38);
    textured.faces = true;
    host_.files["maps/textured.bsp"] = bsp::Build(textured);
    host_.files["textures/base/floor.tga"] = tga::Solid(8, 8, 0xFFFF0000).Build();
    host_.re.BeginRegistration("textured");
    RefDef down = View(128, 128, 64);
    down.view_angles[0] = 90;
    std::vector<uint8_t> floor = Render(down);
    const uint8_t *middle = At(floor, kWidth / 2, kHeight / 2);
    EXPECT_GT(middle[0], 100);
    EXPECT_LT(middle[1], 30);

    ASSERT_TRUE(host_.commands.count("screenshot"));
    host_.commands["screenshot"]();
    EXPECT_EQ(host_.shotWidth, kWidth);
    EXPECT_EQ(host_.shotHeight, kHeight);
    EXPECT_EQ(host_.shotComponents, 3);
    host_.re.Shutdown();
    host_.initialised = false;
    EXPECT_EQ(host_.commands.count("screenshot"), 0u);
    EXPECT_EQ(host_.removed, std::vector<std::string>{"screenshot"});
}

// A read smaller than the screen is a save's snapshot: the last 3D view scaled down, without
// the HUD drawn over it afterwards; a read of the screen's size stays the frame as shown.
TEST_F(RefGl3Test, SnapshotIsTheLastViewScaledDownWithoutTheHud)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    LoadRoom("snap");
    RefDef fd = View(128, 128, 64);
    fd.view_angles[0] = 30;
    fd.height = kHeight * 3 / 4;  // the top three quarters; the HUD's panel lies below
    std::vector<uint8_t> plain = Render(fd);

    const uint8_t green[4] = {0, 255, 0, 255};
    host_.re.BeginFrame(0);
    host_.re.RenderFrame(&fd);
    tal_->TalFillRect(0, fd.height - 20, 80, kHeight - fd.height + 20, green);  // over the view's corner too
    host_.re.EndFrame();
    const int side = 32;
    std::vector<uint8_t> snap((size_t)side * side * 4);
    tal_->TalReadPixels(snap.data(), side, side);

    // The view's rows of the plain frame (bottom row first), each snapshot pixel their mean.
    const int bottom = kHeight - fd.height;
    int worst = 0, greens = 0;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int x0 = x * kWidth / side, x1 = (x + 1) * kWidth / side;
            int y0 = y * fd.height / side, y1 = (y + 1) * fd.height / side;
            const uint8_t *got = &snap[((size_t)y * side + (size_t)x) * 4];
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int sy = y0; sy < y1; sy++)
                    for (int sx = x0; sx < x1; sx++)
                        sum += At(plain, sx, bottom + sy)[c];
                int want = sum / ((x1 - x0) * (y1 - y0));
                worst = std::max(worst, std::abs(want - got[c]));
            }
            greens += got[1] > 200 && got[0] < 50 && got[2] < 50;
            EXPECT_EQ(got[3], 255);
        }
    EXPECT_LE(worst, 1) << "the snapshot is the whole view, scaled down";
    EXPECT_EQ(greens, 0) << "no HUD in the snapshot";
    std::vector<uint8_t> frame = ReadBack();
    EXPECT_GT(At(frame, 5, 5)[1], 200) << "the screen-sized read still shows the HUD";
}

// The HUD's 2D slots: a folder picture name is a path, negative widths mirror, source rectangles
// cut, colours tint, the 2D scale enlarges, the clip cuts and lines keep their width.
TEST_F(RefGl3Test, HudSlotsMirrorCutTintScaleAndClip)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    tga::Image halves;  // left half red, right half blue
    halves.width = 4;
    halves.height = 2;
    halves.pixels = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
    host_.files["pics/hud/halves.tga"] = halves.Build();
    host_.files["pics/hud/white.tga"] = tga::Solid(2, 2, 0xFFFFFFFF).Build();
    auto scale = reinterpret_cast<void (*)(float)>(dlsym(module_, "DV_Set2DScale"));
    ASSERT_TRUE(scale);
    for (auto slot : {(void *)tal_->TalGetPicSize, (void *)tal_->TalDrawStretchPic, (void *)tal_->TalDrawImageRect,
                      (void *)tal_->TalDrawPicScaled, (void *)tal_->TalFillRect, (void *)tal_->TalDrawLine,
                      (void *)tal_->TalSetClip, (void *)tal_->TalResetClip, (void *)tal_->TalDrawFontString,
                      (void *)tal_->TalDrawSmallChar, (void *)tal_->TalFadeScreen})
        ASSERT_TRUE(slot);
    int w = 0, h = 0;
    tal_->TalGetPicSize(&w, &h, "pics/hud/halves");
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);

    const uint8_t white[4] = {255, 255, 255, 255}, green[4] = {0, 255, 0, 255}, red[4] = {255, 0, 0, 255};
    host_.re.BeginFrame(0);
    tal_->TalDrawStretchPic(0, 0, 40, 20, white, "pics/hud/halves", 0);
    tal_->TalDrawStretchPic(120, 0, -40, 20, white, "pics/hud/halves", 0);
    tal_->TalDrawImageRect(140, 0, 2, 0, 4, 2, white, "pics/hud/halves");
    tal_->TalDrawPicScaled(160, 0, 10, 10, green, "pics/hud/white");
    scale(2);
    tal_->TalFillRect(0, 50, 10, 10, green);  // window pixels 0..20 x 100..120
    scale(1);
    tal_->TalSetClip(200, 0, 10, 10);
    tal_->TalFillRect(190, 0, 30, 30, red);
    tal_->TalResetClip();
    tal_->TalDrawLine(250, 100, 300, 100, 4, red);
    host_.re.EndFrame();
    std::vector<uint8_t> px = ReadBack();
    auto top = [&](int x, int y) { return At(px, x, kHeight - 1 - y); };
    EXPECT_GT(top(5, 10)[0], 200);   // red on the left
    EXPECT_GT(top(35, 10)[2], 200);  // blue on the right
    EXPECT_GT(top(85, 10)[2], 200);  // mirrored: blue on the left
    EXPECT_GT(top(115, 10)[0], 200);
    EXPECT_GT(top(141, 1)[2], 200);  // the right half only
    EXPECT_EQ(top(143, 1)[0] + top(143, 1)[1] + top(143, 1)[2], 0);  // two pixels wide
    EXPECT_GT(top(170, 10)[1], 200);
    EXPECT_LT(top(170, 10)[0], 50);  // tinted green
    EXPECT_GT(top(15, 110)[1], 200);  // scaled by two
    EXPECT_EQ(top(195, 5)[0], 0);     // left of the clip
    EXPECT_GT(top(205, 5)[0], 200);
    EXPECT_EQ(top(205, 15)[0], 0);    // below it
    EXPECT_GT(top(275, 101)[0], 200);  // the line's width
    EXPECT_EQ(top(275, 104)[0], 0);
}

// Bad map bytes leave an empty world and a message, never a crash.
TEST_F(RefGl3Test, CutMapsDrawNothing)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    std::string map = bsp::Build(bsp::Room(46));
    for (size_t keep : {size_t(0), size_t(7), size_t(100), map.size() / 2}) {
        host_.files["maps/cut.bsp"] = map.substr(0, keep);
        host_.re.BeginRegistration("cut");
        RefDef fd = View(128, 128, 64);
        host_.re.BeginFrame(0);
        host_.re.RenderFrame(&fd);
        host_.re.EndFrame();
        host_.re.BeginRegistration("other");  // a fresh load next round
    }
}

// Lightmaps that do not fit the lighting lump (more style blocks than it holds, an offset past
// its end or before its start) are left out: those faces are shaded by their normals, the others
// keep their light, and nothing is read outside the map.
TEST_F(RefGl3Test, LightmapsPastTheLumpAreLeftOut)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    bsp::LitSpec spec = bsp::LitRoom();
    spec.fill = {10, 10, 10};  // nearly black where the lightmaps hold
    std::vector<bsp::LitFace> faces;
    std::string map = bsp::BuildLit(spec, &faces);
    size_t records = (size_t)bsp::LumpRange(map, 6).first;
    int32_t lightLength = (int32_t)bsp::LumpRange(map, 7).second;
    ASSERT_GE(faces.size(), 6u);
    for (size_t i = 0; i < faces.size(); i++) {
        char *face = &map[records + 44 * (size_t)faces[i].index];
        if (i % 3 == 0)
            memset(face + 22, 1, 4);  // four blocks: the last faces' reach past the lump
        else if (i % 3 == 1) {
            int32_t offset = i % 2 ? lightLength : -5;
            memcpy(face + 28, &offset, 4);
        }
    }
    host_.files["maps/badlight.bsp"] = map;
    host_.re.BeginRegistration("badlight");
    host_.re.EndRegistration();
    RefDef fd = View(128, 128, 64);
    fd.view_angles[0] = 30;
    std::vector<uint8_t> pixels = Render(fd);
    int dark = 0, shaded = 0;
    for (int y = 0; y < kHeight; y += 4)
        for (int x = 0; x < kWidth; x += 4) {
            int v = At(pixels, x, y)[0];
            dark += v < 40;
            shaded += v > 60;
        }
    EXPECT_GT(dark, 0) << "faces whose lightmaps hold are lit by them";
    EXPECT_GT(shaded, 0) << "the others are shaded by their normals";
}

// The menus' slots: the 2D scale, an alpha atlas drawn by rectangles in a colour, an ".m32"
// picture turned by its orientation, lines, and the scissor clip. The frame is also written as a
// PNG for a person when DRAVIK_GOLDEN_PNG_DIR names a folder.
// A picture the HUD or a menu names every frame that is damaged or too long is read and told once
// a registration; the next registration asks again, as a download may have brought it since.
TEST_F(RefGl3Test, ARefusedPictureIsReadAndToldOnceARegistration)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    host_.files["pics/damaged.tga"] = "no picture in here";
    host_.files["pics/menus/long.m32"] = std::string(2000, '\0');  // a header claiming no sides
    const uint32_t white = 0xffffffffu;
    for (int registration = 1; registration <= 2; registration++) {
        host_.printed.clear();
        host_.re.BeginRegistration("none");
        host_.re.EndRegistration();
        for (int frame = 0; frame < 200; frame++) {
            host_.re.BeginFrame(0);
            tal_->TalDrawPicColor(0, 0, "damaged", white);
            tal_->TalDrawPicColor(0, 0, "pics/menus/long", white);
            int w = 0, h = 0;
            tal_->TalGetPicSize(&w, &h, "damaged");
            EXPECT_EQ(w, -1);
            host_.re.EndFrame();
        }
        SCOPED_TRACE(registration);
        EXPECT_EQ(host_.asked["pics/damaged.tga"], 2 * registration) << "its length, then its bytes";
        EXPECT_EQ(host_.asked["pics/menus/long.m32"], 2 * registration);
        size_t lines = std::count(host_.printed.begin(), host_.printed.end(), '\n');
        EXPECT_EQ(lines, 3u) << host_.printed;  // the map's, and one for each picture
        EXPECT_NE(host_.printed.find("ref_gl3: pics/damaged.tga: "), std::string::npos) << host_.printed;
        EXPECT_NE(host_.printed.find("ref_gl3: pics/menus/long.m32: "), std::string::npos) << host_.printed;
    }
}

// With the engine's memory of refused files handed in, a picture refused (damaged, or missing
// under every name) is read and told once across registrations, keeps no record in the renderer,
// and is found as soon as the engine forgets its path because a file came for it.
static std::map<std::string, int> engine_refused;
static int EngineRefused(const char *path) { return engine_refused.count(path) ? 1 : 0; }
static void EngineNoteRefused(const char *path, int length) { engine_refused[path] = length; }

TEST_F(RefGl3Test, WithTheEnginesMemoryARefusedPictureIsReadOnceUntilAFileComes)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    auto set_memory = reinterpret_cast<DV_SetRefusalMemoryFn>(dlsym(module_, "DV_SetRefusalMemory"));
    ASSERT_NE(set_memory, nullptr);
    engine_refused.clear();
    set_memory(EngineRefused, EngineNoteRefused);
    host_.files["pics/menus/bad.m32"] = std::string(2000, '\0');  // a header claiming no sides
    const uint32_t white = 0xffffffffu;
    for (int registration = 1; registration <= 3; registration++) {
        host_.re.BeginRegistration("none");
        host_.re.EndRegistration();
        for (int frame = 0; frame < 100; frame++) {
            host_.re.BeginFrame(0);
            tal_->TalDrawPicColor(0, 0, "pics/menus/bad", white);
            tal_->TalDrawPicColor(0, 0, "nothing", white);  // missing under each of its names
            host_.re.EndFrame();
        }
        EXPECT_EQ(host_.re.RegisterModel("models/none.mrb"), nullptr);
    }
    EXPECT_EQ(host_.asked["pics/menus/bad.m32"], 2) << "its length, then its bytes, once";
    EXPECT_EQ(host_.asked["models/none.mrb"], 1);
    EXPECT_EQ(engine_refused.count("pics/menus/bad.m32"), 1u);
    EXPECT_EQ(engine_refused["models/none.mrb"], -1);
    size_t told = 0;
    for (size_t at = host_.printed.find("pics/menus/bad.m32"); at != std::string::npos;
         at = host_.printed.find("pics/menus/bad.m32", at + 1))
        told++;
    EXPECT_EQ(told, 1u) << host_.printed;

    std::string m32(968, '\0');  // a 2 x 2 picture comes for it
    auto put = [&](size_t at, uint32_t v) { memcpy(&m32[at], &v, 4); };
    put(0, 4), put(516, 2), put(580, 2), put(644, 968);
    host_.files["pics/menus/bad.m32"] = m32 + std::string(16, '\xff');
    engine_refused.erase("pics/menus/bad.m32");
    int w = 0, h = 0;
    tal_->TalGetPicSize(&w, &h, "pics/menus/bad");
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    set_memory(nullptr, nullptr);
}

// What a registration did not name goes at its end: the last level's pictures, a player's skin,
// a model, a server's picture from the level; what it named again, the world's textures and the
// program's own pictures stay. A handle of a model freed draws a plain box, nothing else.
TEST_F(RefGl3Test, ARegistrationFreesWhatItDidNotNameAndKeepsTheProgramsOwn)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    auto set_source = reinterpret_cast<DV_SetNameSourceFn>(dlsym(module_, "DV_SetNameSource"));
    ASSERT_NE(set_source, nullptr);
    bsp::Spec room = bsp::Room(38);
    room.faces = true;
    host_.files["maps/room.bsp"] = bsp::Build(room);
    for (const char *name : {"textures/base/floor.tga", "pics/own.tga", "pics/shared.tga", "pics/levelone.tga",
                             "pics/fromserver.tga", "players/x/skin.tga"})
        host_.files[name] = tga::Solid(4, 4, 0xFF808080).Build();
    host_.files["models/one.md2"] = "a model";
    const uint32_t white = 0xffffffffu;

    host_.re.BeginRegistration("room");
    EXPECT_NE(host_.re.FindPic("levelone"), nullptr);
    EXPECT_NE(host_.re.FindPic("shared"), nullptr);
    EXPECT_NE(host_.re.RegisterSkin("players/x/skin.tga"), nullptr);
    void *model = host_.re.RegisterModel("models/one.md2");
    EXPECT_NE(model, nullptr);
    host_.re.EndRegistration();
    tal_->TalDrawPicColor(0, 0, "own", white);  // the menus' or the HUD's
    set_source(1);
    tal_->TalDrawPicColor(0, 0, "fromserver", white);
    set_source(0);

    std::map<std::string, int> before = host_.asked;
    host_.re.BeginRegistration("room");
    EXPECT_NE(host_.re.FindPic("shared"), nullptr);
    host_.re.EndRegistration();
    int w = 0, h = 0;
    for (const char *name : {"own", "shared", "levelone", "fromserver"})
        tal_->TalGetPicSize(&w, &h, name);
    EXPECT_NE(host_.re.RegisterSkin("players/x/skin.tga"), nullptr);
    void *again = host_.re.RegisterModel("models/one.md2");
    auto reads = [&](const std::string &path) { return host_.asked[path] - before[path]; };
    EXPECT_EQ(reads("pics/own.tga"), 0);
    EXPECT_EQ(reads("pics/shared.tga"), 0);
    EXPECT_EQ(reads("textures/base/floor.tga"), 0) << "the world's textures are named by its registration";
    EXPECT_EQ(reads("pics/levelone.tga"), 2) << "its length, then its bytes";
    EXPECT_EQ(reads("pics/fromserver.tga"), 2);
    EXPECT_EQ(reads("players/x/skin.tga"), 2);
    EXPECT_EQ(reads("models/one.md2"), 1);
    EXPECT_NE(again, model) << "a freed handle is never given again";

    // The entity that still holds the freed handle is drawn as a plain box where it stands.
    SceneEntity e{};
    e.model = model;
    e.origin[0] = 128;
    e.origin[1] = 128;
    e.origin[2] = 16;
    RefDef fd = View(128, 128, 64);
    fd.view_angles[0] = 90;  // down onto the box's top
    fd.entities = &e;
    fd.entity_count = 1;
    std::vector<uint8_t> pixels = Render(fd);
    fd.entity_count = 0;
    std::vector<uint8_t> empty = Render(fd);
    EXPECT_NE(memcmp(At(pixels, kWidth / 2, kHeight / 2), At(empty, kWidth / 2, kHeight / 2), 3), 0);
    EXPECT_EQ(memcmp(At(pixels, 2, 2), At(empty, 2, 2), 3), 0);
}

// A server's pictures named during a level hold at most their bound of texture memory: drawn
// every frame, 40 of 2048 x 2048 (16 MB each) come in one a frame until the bound is full, told
// once; those drawn lately keep their room, so nothing is read again frame after frame, and those
// no longer drawn give way to the others; the program's own picture is served from its first
// frame on. The end of the connection frees them all.
TEST_F(RefGl3Test, AServersPicturesDuringALevelStayWithinTheirBound)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    auto set_source = reinterpret_cast<DV_SetNameSourceFn>(dlsym(module_, "DV_SetNameSource"));
    ASSERT_NE(set_source, nullptr);
    const int pictures = 40, side = 2048;
    const int fit = (int)((128ull << 20) / ((uint64_t)side * side * 4));  // 8
    auto path = [](int i) { return "pics/srv" + std::to_string(i) + ".tga"; };
    for (int i = 0; i < pictures; i++) {
        tga::Image image = tga::Solid(side, side, 0xFF000000u | (uint32_t)(i * 0x050301));
        image.rle = true;
        host_.files[path(i)] = image.Build();
    }
    host_.files["pics/own.tga"] = tga::Solid(4, 4, 0xFF808080).Build();
    host_.re.BeginRegistration("none");
    host_.re.EndRegistration();
    host_.printed.clear();
    // Frames that draw the server's pictures from the first given on, then the player's own: the
    // pictures each read, and how many the server's frames served whole.
    int own_drawn = 0;
    auto frames = [&](int count, int first, std::vector<int> &read, int &served) {
        read.assign(pictures, 0);
        for (int frame = 0; frame < count; frame++) {
            std::map<std::string, int> before = host_.asked;
            host_.re.BeginFrame(0);
            set_source(1);
            served = 0;
            for (int i = first; i < pictures; i++) {
                int w = 0, h = 0;
                tal_->TalGetPicSize(&w, &h, ("srv" + std::to_string(i)).c_str());
                served += w == side;
            }
            set_source(0);
            int w = 0, h = 0;
            tal_->TalGetPicSize(&w, &h, "own");
            own_drawn += w == 4;
            host_.re.EndFrame();
            int read_now = 0;
            for (int i = 0; i < pictures; i++) {
                int n = host_.asked[path(i)] - before[path(i)];
                read[i] += n;
                read_now += n > 0;
            }
            EXPECT_LE(read_now, 1) << "one picture a frame";
        }
    };
    std::vector<int> read;
    int served = 0;
    frames(2 * pictures, 0, read, served);
    EXPECT_EQ(served, fit);
    for (int i = 0; i < pictures; i++)
        EXPECT_EQ(read[i], i < fit ? 2 : 0) << i << ": its length, then its bytes, once; the rest not at all";
    EXPECT_EQ(own_drawn, 2 * pictures);
    EXPECT_EQ(host_.asked["pics/own.tga"], 2) << "read once";

    // The first ones no longer drawn: the next come in, one a frame, in their place.
    frames(2 * fit + 2, fit, read, served);
    EXPECT_EQ(served, fit);
    for (int i = 0; i < pictures; i++)
        EXPECT_EQ(read[i], i >= fit && i < 2 * fit ? 2 : 0) << i;
    const std::string line = "the server's pictures fill the 128 MB they may take";
    EXPECT_NE(host_.printed.find(line), std::string::npos) << host_.printed;
    EXPECT_EQ(host_.printed.find(line), host_.printed.rfind(line)) << "told once";

    // The end of the connection lets them go.
    auto forget = reinterpret_cast<DV_ForgetServerNamesFn>(dlsym(module_, "DV_ForgetServerNames"));
    ASSERT_NE(forget, nullptr);
    forget();
    std::map<std::string, int> before = host_.asked;
    int w = 0, h = 0;
    tal_->TalGetPicSize(&w, &h, "srv8");
    tal_->TalGetPicSize(&w, &h, "own");
    EXPECT_EQ(host_.asked[path(8)] - before[path(8)], 2);
    EXPECT_EQ(host_.asked["pics/own.tga"], 2);
}

// A server's models named during a level fill at most their table: past it the least recently
// drawn give way, told once, and the program's own model keeps its handle.
TEST_F(RefGl3Test, AServersModelsDuringALevelStayWithinTheirTable)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    auto set_source = reinterpret_cast<DV_SetNameSourceFn>(dlsym(module_, "DV_SetNameSource"));
    ASSERT_NE(set_source, nullptr);
    const int table = 1024, named = table + 100;
    for (int i = 0; i < named; i++)
        host_.files["models/m" + std::to_string(i) + ".md2"] = "a model";
    host_.files["models/view.md2"] = "the player's";
    host_.re.BeginRegistration("none");
    host_.re.EndRegistration();
    void *own = host_.re.RegisterModel("models/view.md2");
    ASSERT_NE(own, nullptr);
    host_.printed.clear();
    std::vector<void *> handles;
    for (int i = 0; i < named; i++) {
        host_.re.BeginFrame(0);  // a frame each: the earliest are the least recently drawn
        host_.re.EndFrame();
        set_source(1);
        handles.push_back(host_.re.RegisterModel(("models/m" + std::to_string(i) + ".md2").c_str()));
        set_source(0);
        EXPECT_NE(handles.back(), nullptr) << i;
    }
    EXPECT_EQ(host_.re.RegisterModel("models/view.md2"), own);
    EXPECT_EQ(host_.asked["models/view.md2"], 1);
    const std::string line = "the server's models fill the 1024 entries they may take";
    EXPECT_NE(host_.printed.find(line), std::string::npos) << host_.printed;
    EXPECT_EQ(host_.printed.find(line), host_.printed.rfind(line)) << "told once";
    set_source(1);
    EXPECT_NE(host_.re.RegisterModel("models/m0.md2"), handles[0]) << "the first gave way";
    EXPECT_EQ(host_.re.RegisterModel(("models/m" + std::to_string(named - 1) + ".md2").c_str()), handles.back());
    set_source(0);
}

TEST_F(RefGl3Test, MenuSlotsScaleClipAndImages)
{
    std::string why = Start();
    if (!why.empty())
        MISSING_TOOL() << why;
    auto set_scale = reinterpret_cast<void (*)(float)>(dlsym(module_, "DV_Set2DScale"));
    auto set_alpha = reinterpret_cast<int (*)(const char *, int, int, const byte *)>(dlsym(module_, "DV_SetAlphaImage"));
    ASSERT_TRUE(set_scale && set_alpha && tal_->TalFillRect && tal_->TalDrawImageRect && tal_->TalSetClip);
    // A 2 x 2 picture: red, green over blue, white.
    std::string m32(968, '\0');
    auto put = [&](size_t at, uint32_t v) { memcpy(&m32[at], &v, 4); };
    put(0, 4), put(516, 2), put(580, 2), put(644, 968);
    m32 += std::string("\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff\xff\xff\xff\xff", 16);
    host_.files["pics/menus/quad.m32"] = m32;
    std::vector<byte> atlas(16 * 8 * 4, 255);
    for (int i = 0; i < 16 * 8; i++)
        atlas[i * 4 + 3] = (i % 16) < 8 ? 255 : 0;  // left half covered, right half empty
    EXPECT_EQ(set_alpha("*atlas", 0, 0, nullptr), 0);
    EXPECT_EQ(set_alpha("*atlas", 16, 8, atlas.data()), 1);
    EXPECT_EQ(set_alpha("*atlas", 0, 0, nullptr), 1);
    int w = 0, h = 0;
    tal_->TalGetPicSize(&w, &h, "pics/menus/quad");
    EXPECT_EQ(w, 2);

    const byte grey[4] = {64, 64, 64, 255}, yellow[4] = {255, 255, 0, 255}, white[4] = {255, 255, 255, 255};
    host_.re.BeginFrame(0);
    set_scale(2);
    tal_->TalFillRect(10, 10, 50, 30, grey);                       // pixels 20..120 x 20..80
    tal_->TalDrawImageRect(70, 10, 0, 0, 16, 8, yellow, "*atlas");  // pixels 140..172 x 20..36
    tal_->TalDrawStretchPic(10, 50, 40, 40, white, "pics/menus/quad", 2);  // turned: white top-left
    tal_->TalSetClip(70, 50, 20, 20);                               // pixels 140..180 x 100..140
    tal_->TalDrawLine(60, 60, 120, 60, 4, yellow);
    tal_->TalResetClip();
    set_scale(1);
    host_.re.EndFrame();
    std::vector<uint8_t> pixels = ReadBack();
    auto top = [&](int x, int y) { return At(pixels, x, kHeight - 1 - y); };
    EXPECT_EQ(top(70, 50)[0], 64);
    EXPECT_EQ(top(150, 28)[0], 255);
    EXPECT_EQ(top(150, 28)[2], 0) << "the atlas is tinted yellow";
    EXPECT_EQ(top(166, 28)[0], 0) << "uncovered atlas texels leave the clear colour";
    EXPECT_EQ(top(30, 110)[1], 255) << "orientation 2 puts the white texel top-left";
    EXPECT_EQ(top(30, 110)[2], 255);
    EXPECT_EQ(top(90, 170)[0], 255) << "blue bottom-right turned to red";
    EXPECT_EQ(top(90, 170)[1], 0);
    EXPECT_EQ(top(150, 120)[0], 255) << "the line inside the clip";
    EXPECT_EQ(top(130, 120)[0], 0) << "the line is cut left of the clip";
    EXPECT_EQ(top(200, 120)[0], 0) << "and right of it";
    const char *dir = getenv("DRAVIK_GOLDEN_PNG_DIR");
    void *stb = dir ? dlopen("libstb.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (auto write = stb ? reinterpret_cast<int (*)(const char *, int, int, int, const void *, int)>(dlsym(stb, "stbi_write_png")) : nullptr) {
        std::vector<uint8_t> rows(pixels.size());  // read-back rows come bottom first
        for (int y = 0; y < kHeight; y++)
            memcpy(&rows[(size_t)y * kWidth * 4], &pixels[(size_t)(kHeight - 1 - y) * kWidth * 4], (size_t)kWidth * 4);
        write((std::string(dir) + "/ref_gl3_menu_slots.png").c_str(), kWidth, kHeight, 4, rows.data(), kWidth * 4);
    }
}

}  // namespace

#else

TEST(RefGl3Test, NotBuilt) { GTEST_SKIP() << "ref_gl3 is not built in this tree"; }

#endif
