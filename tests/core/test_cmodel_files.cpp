// Collision map loads through the file system, and entity override files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"

namespace {

class CollisionFiles : public FsFixture {
protected:
    CollisionFiles() : FsFixture("dvcm") {}
    std::string map = bsp::Build(bsp::Room(46));

    void SetUp() override
    {
        FsFixture::SetUp();
        tree.WriteFile("base/maps/room.bsp", map);
        StartFilesystem();
    }
    void TearDown() override
    {
        unsigned sum;
        CM_LoadMap("", 0, &sum);  // forget the name, so the next test reads its file again
        FsFixture::TearDown();
    }
    std::string CrcName() const
    {
        auto [ofs, len] = bsp::LumpRange(map, LUMP_ENTITIES);
        char name[64];
        snprintf(name, sizeof(name), "base/maps/room@%04x.ent",
                 Com_Crc16Block(reinterpret_cast<const byte *>(map.data()) + ofs, len - 1));
        return name;
    }
};

}  // namespace

TEST_F(CollisionFiles, LoadsFromTheGameFolderOrDrops)
{
    unsigned sum = 0;
    InlineModel *world = CM_LoadMap("maps/room.bsp", 0, &sum);
    EXPECT_EQ(world, &CM_Tables().models[0]);
    EXPECT_NE(sum, 0u);
    EXPECT_GT(CM_Tables().numBrushes, 0);
    PrintCapture quiet;
    EXPECT_EQ(ExpectDrop([&] { CM_LoadMap("maps/none.bsp", 0, &sum); }), ERR_DROP);
    EXPECT_STREQ(Com_LastError(), "Couldn't load maps/none.bsp");
}

TEST_F(CollisionFiles, EntityOverridesPreferTheContentHash)
{
    tree.WriteFile(CrcName(), "{ \"classname\" \"hashed\" }");
    tree.WriteFile("base/maps/room.ent", "{ \"classname\" \"plain\" }");
    unsigned sum;
    CM_LoadMap("maps/room.bsp", 0, &sum);
    EXPECT_NE(std::string(CM_EntityString()).find("worldspawn"), std::string::npos);  // sv_entfile 0

    Cvar_Set("sv_entfile", "1");
    Cvar_Set("flushmap", "1");
    {
        PrintCapture out;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_STREQ(CM_EntityString(), "{ \"classname\" \"hashed\" }");
        EXPECT_TRUE(out.contains(".ent file maps/room@"));
    }
    remove(tree.Path(CrcName()).c_str());
    {
        PrintCapture out;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_STREQ(CM_EntityString(), "{ \"classname\" \"plain\" }");
        EXPECT_TRUE(out.contains("No fixes found as 'maps/room@"));
        EXPECT_TRUE(out.contains("Have used 'maps/room.ent' file without content hash.\n"));
    }
    tree.WriteFile("base/maps/room.ent", "x");
    {
        PrintCapture out;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_TRUE(out.contains("CMod_LoadEntityString: .ent file maps/room.ent too small.\n"));
        EXPECT_NE(std::string(CM_EntityString()).find("worldspawn"), std::string::npos);
    }
}
