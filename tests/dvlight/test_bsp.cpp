// dvlight's map loader: header, faces and their lightmaps, visibility, face lists, albedo and bad maps.
#include <atomic>
#include <cmath>
#include <cstring>

#include <unistd.h>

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
    // A run of length 0 adds nothing: the row goes on after it.
    std::string map = bsp::BuildLit(bsp::LitRoom());
    ASSERT_TRUE(LoadMap(map));
    std::vector<uint8_t> row0(lt.vis.begin(), lt.vis.begin() + lt.rowbytes);
    std::pair<int, int> range = bsp::LumpRange(map, 3);
    std::string vis = map.substr((size_t)range.first, (size_t)range.second);
    int32_t ofs0;
    memcpy(&ofs0, &vis[4], 4);
    int moved = (int)vis.size();
    vis += std::string("\0\0", 2) + vis.substr((size_t)ofs0);
    bsp::PutLong(vis, 4, moved);
    ASSERT_TRUE(LoadMap(ReplaceLump(map, 3, vis)));
    EXPECT_EQ(std::vector<uint8_t>(lt.vis.begin(), lt.vis.begin() + lt.rowbytes), row0);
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

// The largest block the heap handed out while the function ran (0 where the sanitizer's hooks are missing).
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));
std::atomic<size_t> largestBlock{0};
template <typename F>
size_t LargestAllocation(F run)
{
    if (!__sanitizer_install_malloc_and_free_hooks) {
        run();
        return 0;
    }
    largestBlock = 0;
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void *, size_t n) {
            size_t seen = largestBlock.load();
            while (n > seen && !largestBlock.compare_exchange_weak(seen, n)) {
            }
        },
        nullptr);
    run();
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    return largestBlock.load();
}

// A map file longer than any map the engine loads is refused from its length: a sparse file one
// byte past the bound costs no allocation of its size.
TEST(DvlightBsp, AMapPastItsBoundIsRefusedBeforeItIsRead)
{
    TempTree tree("dvl");
    std::string path = tree.WriteFile("maps/huge.bsp", "");
    ASSERT_EQ(truncate(path.c_str(), (off_t)LT_MAP_FILE_MAX + 1), 0);
    LT_Reset();
    testing::internal::CaptureStderr();
    int ok = 1;
    size_t largest = LargestAllocation([&] { ok = LT_LoadBsp(path.c_str(), ""); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, 0);
    EXPECT_NE(err.find(path + ": " + std::to_string(LT_MAP_FILE_MAX + 1) + " bytes, more than the " +
                       std::to_string(LT_MAP_FILE_MAX) + " a map may have; not read"),
              std::string::npos)
        << err;
    EXPECT_LT(largest, (size_t)1 << 20);
}

TEST(DvlightBsp, LightmapsBoundedByPolygonAndLump)
{
    std::vector<bsp::LitFace> faces;
    const std::string built = bsp::BuildLit(bsp::LitRoom(), &faces);
    const std::pair<int, int> lighting = bsp::LumpRange(built, 7);
    // Room in the lump for larger lightmaps, so that only the polygon decides.
    const std::string room = ReplaceLump(built, 7, built.substr((size_t)lighting.first, (size_t)lighting.second) +
                                                       std::string(4096, '\0'));
    const bsp::LitFace &first = faces[(size_t)FindFace(faces, [](const bsp::LitFace &lf) {
        return lf.model == 0 && lf.lightofs >= 0;
    })];
    const int f = first.index, rec = FaceRecord(room, f);
    auto face = [&](std::string m, int width, int height, int16_t extentS, int16_t extentT) {
        m[(size_t)rec + 32] = (char)width;
        m[(size_t)rec + 33] = (char)height;
        memcpy(&m[(size_t)rec + 40], &extentS, 2);
        memcpy(&m[(size_t)rec + 42], &extentT, 2);
        return m;
    };
    const int w = first.width, h = first.height, u = 16 * first.scale;
    // Every face of the room claims 255 x 255 luxels at the same place: the per-sample arrays would
    // take gigabytes, so the map must be refused while loading, with little memory.
    std::string greedy = room;
    for (const bsp::LitFace &lf : faces)
        if (lf.lightofs >= 0) {
            greedy[(size_t)FaceRecord(room, lf.index) + 32] = (char)255;
            greedy[(size_t)FaceRecord(room, lf.index) + 33] = (char)255;
        }
    std::string err;
    size_t largest = LargestAllocation([&] { err = LoadError(greedy); });
    EXPECT_EQ(err.rfind("bad map: face " + std::to_string(f) + " has a 255x255 lightmap for a polygon of at most ", 0), 0u)
        << err;
    EXPECT_LT(largest, (size_t)1 << 20);

    struct Case {
        const char *what;
        std::string map;
        const char *error;  // "" when the map loads
    } cases[] = {
        {"as built", room, ""},
        {"one luxel of slack on each side", face(room, w + 2, h + 2, (int16_t)((w + 1) * u), (int16_t)((h + 1) * u)), ""},
        {"a luxel more", face(room, w + 3, h, (int16_t)((w - 1) * u), (int16_t)((h - 1) * u)), " lightmap for a polygon of at most "},
        {"extent past the polygon", face(room, w, h, (int16_t)((w + 2) * u), (int16_t)((h - 1) * u)), " has lightmap extents "},
        {"negative extent", face(room, w, h, -5, (int16_t)((h - 1) * u)), ""},
        {"lump too small", ReplaceLump(built, 7, std::string(30, '\0')), " more than the 30-byte lighting lump holds"},
    };
    for (const Case &c : cases) {
        err = LoadError(c.map);
        if (!*c.error)
            EXPECT_EQ(err, "") << c.what;
        else
            EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
