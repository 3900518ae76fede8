// Map side data: surfaces, materials and their damage chains, leaf regions, inline model flags and
// the checkstring, on both map versions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/checksum.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/files/files.h"
#include "server/sv_local.h"
#include "tools/writers/bsp_builder.h"
#include "support/fs_fixture.h"

namespace {

class MapData : public FsFixture, public testing::WithParamInterface<int> {
protected:
    MapData() : FsFixture("mapdata") {}

    void SetUp() override
    {
        FsFixture::SetUp();
        StartFilesystem();
        memset(&sv, 0, sizeof(sv));
        SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
    }

    void TearDown() override
    {
        SV_FreeMapSideData();
        unsigned sum = 0;
        CM_LoadMap("", 0, &sum);
        FsFixture::TearDown();
    }

    // A room whose floor is "tex/glass", with an inline model of "tex/door" brushes.
    bsp::Spec Spec()
    {
        bsp::Spec s = bsp::Room(GetParam());
        s.faces = true;
        s.world[0].texture = "tex/glass";
        s.world[0].surfFlags = 0x05000010;
        bsp::Brush door = bsp::Box({0, 0, 0}, {8, 64, 96}, 1, "tex/door");
        door.surfFlags = 0x800;
        s.models.push_back({door});
        s.world.push_back(bsp::Box({120, 0, 0}, {136, 16, 128}));  // splits the room's open leaf
        if (GetParam() == 46)
            s.regions = {{{{0, 0, 0}, {128, 256, 128}}, 2.0f, 300.0f}, {{{129, 0, 0}, {256, 256, 128}}, 0.5f, 10.0f}};
        return s;
    }

    void Load(const std::string &file, bool collision = true)
    {
        unsigned sum = 0;
        if (collision)
            CM_LoadMapFromMemory("maps/side.bsp", file.data(), (int)file.size(), &sum);
        tree.WriteFile("base/maps/side.bsp", file);
        Restart();
        SV_LoadMapSideData("maps/side.bsp");
    }

    // The file system lists its folders once; files written since need a fresh start.
    void Restart()
    {
        FS_Shutdown();
        for (const char *c : {"path", "link", "dir"})
            Cmd_RemoveCommand(c);
        StartFilesystem();
    }

    void Header(const std::string &texture, const std::string &damage, float threshold)
    {
        tree.WriteFile("base/textures/" + texture + ".m32", bsp::TextureHeader(damage, threshold));
    }

    GameSurface *Named(const char *name)
    {
        int count = 0;
        GameSurface *s = SV_Surfaces(&count);
        for (int i = 0; i < count; i++)
            if (!strcmp(s[i].name, name))
                return &s[i];
        return nullptr;
    }
};

INSTANTIATE_TEST_SUITE_P(Versions, MapData, testing::Values(38, 46));

TEST_P(MapData, SurfacesFlagsAndModels)
{
    Load(bsp::Build(Spec()));
    int count = 0;
    ASSERT_TRUE(SV_Surfaces(&count));
    EXPECT_EQ(count, CM_Tables().numSurfaces);
    GameSurface *glass = Named("tex/glass");
    ASSERT_TRUE(glass);
    EXPECT_EQ(glass->flags, 0x05000010);
    EXPECT_EQ(SV_InlineModelFlags(1), 0x800);
    EXPECT_EQ(SV_InlineModelFlags(0) & 0x05000010, 0x05000010);
    EXPECT_EQ(SV_InlineModelFlags(2), 0);
    EXPECT_EQ(SV_InlineModelFlags(-1), 0);
    uint8_t kinds[8];
    EXPECT_EQ(SV_MaterialKinds(kinds, 8), 2);  // 0x05 and the others' 0
    EXPECT_EQ(SV_MaterialKinds(kinds, 1), 1);
    EXPECT_EQ(kinds[0], 0x05);  // the floor's texture comes first
}

TEST_P(MapData, RegionsOnlyInVersion46)
{
    Load(bsp::Build(Spec()));
    const vec3_t left = {64, 128, 64}, right = {200, 128, 64};
    int leftLeaf = CM_PointLeaf(left), rightLeaf = CM_PointLeaf(right);
    if (GetParam() == 38) {
        EXPECT_EQ(SV_LeafRegion(leftLeaf), -1);
        EXPECT_EQ(SV_Region(0), nullptr);
        return;
    }
    ASSERT_EQ(SV_LeafRegion(leftLeaf), 0);
    ASSERT_EQ(SV_LeafRegion(rightLeaf), 1);
    ASSERT_TRUE(SV_Region(1));
    EXPECT_FLOAT_EQ(SV_Region(0)->a, 2.0f);
    EXPECT_FLOAT_EQ(SV_Region(0)->b, 300.0f);
    EXPECT_EQ(SV_Region(2), nullptr);
    // The game's region distance: b when a is at least 1, else b / a.
    GameImports gi;
    SV_BuildGameImports(&gi);
    EXPECT_FLOAT_EQ(gi.regiondistance(left), 300.0f);
    EXPECT_FLOAT_EQ(gi.regiondistance(right), 20.0f);
    const vec3_t inWall = {-8, 128, 64};
    EXPECT_EQ(gi.regiondistance(inWall), -1.0f);
}

TEST_P(MapData, Checkstring)
{
    std::string file = bsp::Build(Spec());
    Load(file);
    std::string cs = sv.configstrings[CS_MAPCHECKSUM];
    ASSERT_EQ(cs.size(), GetParam() == 46 ? 44u : 38u);  // the version's own lumps, no more
    char client[CM_CHECKSTRING_SIZE];
    ASSERT_TRUE(CM_MapCheckstring((const byte *)file.data(), (int)file.size(), client));
    EXPECT_EQ(cs, client);
    char digits[3];
    auto [ofs, len] = bsp::LumpRange(file, LUMP_PLANES);
    snprintf(digits, sizeof(digits), "%02X", Com_Md4Checksum(file.data() + ofs, (size_t)len) & 0xff);
    EXPECT_EQ(cs.substr(2, 2), digits);
    snprintf(digits, sizeof(digits), "%02X", Com_Md4Checksum(file.data(), 0) & 0xff);

    // A lump that runs past the end counts as an empty block.
    bsp::PutLong(file, 8 + 8 * LUMP_LIGHTING + 4, (int)file.size());
    Load(file, false);
    EXPECT_EQ(std::string(sv.configstrings[CS_MAPCHECKSUM]).substr(2 * LUMP_LIGHTING, 2), digits);
}

TEST_P(MapData, ShortFilesGiveNothing)
{
    std::string file = bsp::Build(Spec());
    int header = GetParam() == 46 ? BSP_HEADER_46 : BSP_HEADER_38;
    Load(file.substr(0, (size_t)header - 1), false);
    EXPECT_EQ(SV_Surfaces(nullptr), nullptr);
    EXPECT_STREQ(sv.configstrings[CS_MAPCHECKSUM], "");
    EXPECT_EQ(SV_InlineModelFlags(0), 0);
    SV_LoadMapSideData("maps/missing.bsp");
    EXPECT_EQ(SV_Surfaces(nullptr), nullptr);
}

// The map is read once: the side data come from the file the collision model read, with the
// file gone from the disk since; a dedicated server then lets the file go, a listen server keeps
// it for its renderer.
TEST_P(MapData, SideDataComeFromTheCollisionModelsRead)
{
    tree.WriteFile("base/maps/side.bsp", bsp::Build(Spec()));
    Restart();
    for (const char *dedicated : {"0", "1"}) {
        SCOPED_TRACE(dedicated);
        Cvar_ForceSet("dedicated", dedicated);
        Cvar_Set("flushmap", "1");
        unsigned sum = 0;
        CM_LoadMap("maps/side.bsp", 0, &sum);
        std::string moved = tree.Path("base/maps/side.bsp") + ".away";
        ASSERT_EQ(rename(tree.Path("base/maps/side.bsp").c_str(), moved.c_str()), 0);
        SV_LoadMapSideData("maps/side.bsp");
        ASSERT_EQ(rename(moved.c_str(), tree.Path("base/maps/side.bsp").c_str()), 0);
        FS_DirCacheSync();  // back for the next round's read
        ASSERT_NE(Named("tex/glass"), nullptr);
        EXPECT_EQ(SV_InlineModelFlags(1), 0x800);
        int length = 0;
        EXPECT_EQ(CM_KeptMapFile("maps/side.bsp", &length) != nullptr, dedicated[0] == '0');
    }
    Cvar_ForceSet("dedicated", "0");
    Cvar_Set("flushmap", "0");
}

TEST_P(MapData, DamageChains)
{
    Header("tex/glass", "tex/glass_cracked.tga", 100.0f);
    Header("tex/glass_cracked", "tex/glass_broken", 50.0f);
    Header("tex/glass_broken", "tex/glass_broken", 10.0f);  // its own name: the chain ends
    Header("tex/door", "tex/door_dented", 200.0f);           // -56: never damaged
    Header("tex/door_dented", "", 0);
    Load(bsp::Build(Spec()));
    GameSurface *glass = Named("tex/glass");
    GameSurface *door = Named("tex/door");
    GameSurface *wall = Named("base/wall");
    ASSERT_TRUE(glass && door);
    int index = (int)(glass - SV_Surfaces(nullptr));

    // The first hit of any damage switches: the accumulated damage starts at the threshold.
    EXPECT_EQ(SV_DamageTexture(glass, 0), 1);
    ASSERT_EQ(sv.multicastMsg.cursize, 4);
    EXPECT_EQ(sv.multicastMsg.data[0], svc_damagetexture);
    EXPECT_EQ(sv.multicastMsg.data[1] | sv.multicastMsg.data[2] << 8, index);
    EXPECT_EQ(sv.multicastMsg.data[3], 1);
    // The next one needs the cracked glass's full threshold.
    EXPECT_EQ(SV_DamageTexture(glass, 49), 0);
    EXPECT_EQ(SV_DamageTexture(glass, 1), 1);
    EXPECT_EQ(sv.multicastMsg.data[7], 2);
    EXPECT_EQ(SV_DamageTexture(glass, 1000), 0);  // broken glass has no next material

    EXPECT_EQ(SV_DamageTexture(door, 1000), 0);
    EXPECT_EQ(SV_DamageTexture(wall, 1000), 0);  // no header: no material
    EXPECT_EQ(SV_DamageTexture(nullptr, 5), 0);
    EXPECT_EQ(SV_DamageTexture(glass + 1000, 5), 0);
    EXPECT_EQ(SV_DamageTexture(SV_ZeroSurface(), 5), 0);
}

TEST_P(MapData, MaterialTableLimit)
{
    for (int i = 0; i < 520; i++)
        Header("gen/t" + std::to_string(i), "", 0);
    Load(bsp::Build(Spec()));
    int created = 0, last = 0;
    for (int i = 0; i < 520; i++) {
        last = SV_ReadMaterialFile(("gen/t" + std::to_string(i)).c_str(), 0);
        created += last != 0;
    }
    EXPECT_EQ(last, 0);
    EXPECT_EQ(created, 499);  // entry 0 stands for none
    EXPECT_EQ(SV_ReadMaterialFile("gen/t3", 0), SV_ReadMaterialFile("GEN/T3.m32", 0));  // found, case ignored
    EXPECT_NE(SV_ReadMaterialFile("gen/t3", 0), 0);
    EXPECT_EQ(SV_ReadMaterialFile("gen/t3", 9), 0);
    EXPECT_EQ(SV_ReadMaterialFile("", 0), 0);
}

}  // namespace
