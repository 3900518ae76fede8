// dvlight's map loader: header, faces and their lightmaps, visibility, face lists, albedo and bad maps.
#include <cmath>
#include <cstring>

#include "lt_fixture.h"

namespace {

std::string LoadError(const std::string &bytes)
{
    LT_Reset();
    testing::internal::CaptureStderr();
    int ok = LT_LoadBspData((const uint8_t *)bytes.data(), bytes.size());
    std::string err = testing::internal::GetCapturedStderr();
    return ok ? "" : err;
}

TEST(DvlightBsp, HeaderChecks)
{
    std::string room = bsp::BuildLit(bsp::LitRoom());
    std::string shortFile = room.substr(0, 183);
    EXPECT_EQ(LoadError(shortFile), "not IBSP 46\n");
    std::string v38 = bsp::Build(bsp::Room(38));
    EXPECT_EQ(LoadError(v38), "not IBSP 46\n");
    std::string magic = room;
    magic[0] = 'X';
    EXPECT_EQ(LoadError(magic), "not IBSP 46\n");
    EXPECT_EQ(LoadError(room), "");
}

TEST(DvlightBsp, FacesPlanesAndLightmaps)
{
    std::vector<bsp::LitFace> faces;
    std::string room = bsp::BuildLit(bsp::LitRoom(), &faces);
    int ceil = FindFace(faces, [](const bsp::LitFace &f) { return f.axis == 2 && f.sign < 0 && f.dist == 128; });
    int floor = FindFace(faces, [](const bsp::LitFace &f) { return f.axis == 2 && f.sign > 0 && f.dist == 0; });
    ASSERT_GE(ceil, 0);
    ASSERT_GE(floor, 0);
    ASSERT_TRUE(LoadMap(room));
    const lt_face_t &c = lt.faces[(size_t)ceil];
    EXPECT_EQ(c.side, 1);
    EXPECT_EQ(c.plane.normal[2], -1.f);
    EXPECT_EQ(c.plane.dist, -128.f);
    EXPECT_EQ(c.numverts, 4);
    EXPECT_EQ(c.numstyles, 1);
    EXPECT_EQ(c.width, faces[(size_t)ceil].width);
    EXPECT_EQ(lt.faces[(size_t)floor].plane.dist, 0.f);

    // Styles 0 255 255 255 give one style; a width of 0 takes the lightmap away.
    std::string styled = room;
    int rec = FaceRecord(room, floor);
    const char two[4] = {0, 3, (char)255, (char)255};
    memcpy(&styled[(size_t)rec + 22], two, 4);
    ASSERT_TRUE(LoadMap(styled));
    EXPECT_EQ(lt.faces[(size_t)floor].numstyles, 2);
    styled[(size_t)rec + 32] = 0;
    ASSERT_TRUE(LoadMap(styled));
    EXPECT_EQ(lt.faces[(size_t)floor].numstyles, 0);
    for (const auto &list : lt.lit_lists)
        EXPECT_EQ(std::count(list.begin(), list.end(), floor), 0);
}

TEST(DvlightBsp, Visibility)
{
    bsp::LitSpec spec = bsp::LitRoom();
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    EXPECT_GT(lt.numclusters, 0);
    EXPECT_EQ(lt.rowbytes, (lt.numclusters + 7) / 8);
    EXPECT_EQ(lt.vis[0] & 1, 1);
    // Rows with zero runs decode bit for bit.
    spec.base.maxLeafBrushes = 0;
    spec.sees = [](int from, int to) { return to == from || to % 11 == 0; };
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    for (int i = 0; i < lt.numclusters; i++)
        for (int j = 0; j < lt.numclusters; j++)
            EXPECT_EQ((lt.vis[(size_t)i * lt.rowbytes + j / 8] >> (j % 8)) & 1, (j == i || j % 11 == 0) ? 1 : 0);
    spec.base.visibility = false;
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    EXPECT_EQ(lt.numclusters, 0);
    EXPECT_TRUE(lt.vis.empty());
}

TEST(DvlightBsp, SkyFacesOnlyInSkyLists)
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.base.world[1].surfFlags = 4;  // the ceiling
    spec.base.world[1].texture = "sky/blue";
    spec.skyLightmaps = true;
    std::vector<bsp::LitFace> faces;
    std::string map = bsp::BuildLit(spec, &faces);
    int sky = FindFace(faces, [](const bsp::LitFace &f) { return f.flags == 4 && f.sign < 0 && f.axis == 2; });
    ASSERT_GE(sky, 0);
    ASSERT_TRUE(LoadMap(map));
    EXPECT_GT(lt.faces[(size_t)sky].numstyles, 0);
    int inSky = 0, inLit = 0;
    for (size_t p = 0; p < lt.planes.size(); p++) {
        inSky += (int)std::count(lt.sky_lists[p].begin(), lt.sky_lists[p].end(), sky);
        inLit += (int)std::count(lt.lit_lists[p].begin(), lt.lit_lists[p].end(), sky);
    }
    EXPECT_EQ(inSky, 1);
    EXPECT_EQ(inLit, 0);
}

TEST(DvlightBsp, AlbedoFromTextures)
{
    TempTree tree("dvl");
    bsp::LitSpec spec = bsp::LitRoom();
    spec.base.models.push_back({bsp::Box({100, 100, 0}, {120, 120, 20}, 1, "base/floor")});
    spec.base.entities += "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n}\n";
    std::vector<bsp::LitFace> faces;
    std::string map = bsp::BuildLit(spec, &faces);
    std::vector<uint8_t> red(2 * 2 * 4, 0);
    for (int i = 0; i < 4; i++)
        red[(size_t)i * 4] = 255;
    std::vector<uint8_t> grey = {51, 102, 153, 7};
    tree.WritePak("base/pak0.pak", PakBuilder()
                                       .Add("maps/room.bsp", map)
                                       .Add("textures/base/floor.m32", bsp::M32(2, 2, red))
                                       .Add("textures/base/wall.m32", bsp::M32(1, 1, grey))
                                       .Add("textures/base/ceil.m32", bsp::M32(4, 4, grey)));  // too short
    static char list[LT_BASE_LIST_SIZE];
    LT_AddBaseDir(tree.Path("base").c_str(), list, sizeof(list));
    LT_Reset();
    ASSERT_TRUE(LT_LoadBsp("maps/room.bsp", list));
    for (const bsp::LitFace &f : faces) {
        const float *a = lt.faces[(size_t)f.index].albedo;
        if (f.model != 0) {
            EXPECT_EQ(a[0], 0.f);
        } else if (f.texture == "base/floor") {
            EXPECT_FLOAT_EQ(a[0], 1.f);
            EXPECT_FLOAT_EQ(a[1], 0.f);
        } else if (f.texture == "base/wall") {
            EXPECT_NEAR(a[0], 0.2f, 1e-6);
            EXPECT_NEAR(a[2], 0.6f, 1e-6);
        } else {
            EXPECT_FLOAT_EQ(a[0], 0.5f);
        }
    }
}

TEST(DvlightBsp, BadMapsAreRefused)
{
    std::vector<bsp::LitFace> faces;
    const std::string room = bsp::BuildLit(bsp::LitRoom(), &faces);
    auto lump = [&](int n) { return bsp::LumpRange(room, n); };
    auto patched = [&](int offset, int value) {
        std::string m = room;
        bsp::PutLong(m, offset, value);
        return m;
    };
    std::string deep;  // a chain of nodes deeper than the trace may recurse
    for (int i = 0; i < LT_MAX_TREE_DEPTH + 10; i++) {
        int32_t rec[7] = {0, i + 1 < LT_MAX_TREE_DEPTH + 10 ? i + 1 : -1, -1, 0, 0, 0, 0};
        deep.append((const char *)rec, sizeof(rec));
    }
    std::string vis = room.substr((size_t)lump(3).first, (size_t)lump(3).second);
    std::string runPast = vis;
    runPast += std::string("\0\xff", 2);
    bsp::PutLong(runPast, 4, (int)vis.size());
    struct Case {
        const char *what;
        std::string map;
    } cases[] = {
        {"lump past the end", patched(12 + 8 * 6, 1 << 30)},
        {"node loop", patched(lump(4).first + 4, 0)},
        {"node child past the leafs", patched(lump(4).first + 8, -100000)},
        {"node plane", patched(lump(4).first, 99999)},
        {"deep tree", ReplaceLump(room, 4, deep)},
        {"face plane", patched(FaceRecord(room, 0), 0xffff)},
        {"face texinfo", patched(FaceRecord(room, 0) + 8, 0x7fff0004)},
        {"face edges", patched(FaceRecord(room, 0) + 4, 1 << 20)},
        {"surfedge", patched(lump(12).first, 1 << 20)},
        {"surfedge minimum", patched(lump(12).first, INT32_MIN)},
        {"edge vertex", patched(lump(11).first + 4, 0xffff)},
        {"model head", patched(lump(13).first + 36, 1 << 20)},
        {"world faces", patched(lump(13).first + 44, 1 << 20)},
        {"no models", ReplaceLump(room, 13, "")},
        {"cluster count", patched(lump(3).first, 1 << 20)},
        {"vis offset", patched(lump(3).first + 4, 1 << 20)},
        {"vis run", ReplaceLump(room, 3, runPast)},
        {"leaf cluster", patched(lump(8).first + 32 + 4, 30000)},
    };
    for (const Case &c : cases) {
        std::string err = LoadError(c.map);
        EXPECT_EQ(err.rfind("bad map: ", 0), 0u) << c.what << ": " << err;
    }
}

}  // namespace
