// Collision map loads through the file system, and entity override files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/peak_memory.h"

namespace {

// Tests collision map loads end to end: a one-room map image is built in memory, written to a
// temporary game folder and loaded by name through the file system. The tests then check the
// tables, the entity string, the last error and the captured prints. The tree must be filled
// before StartFilesystem, and the map name is forgotten before the base teardown, because the
// loader's state outlives a fixture.
class CollisionFiles : public FsFixture {
protected:
    CollisionFiles() : FsFixture("dvcm") {}
    // Kept as a member so that CrcName hashes the very bytes SetUp wrote to disk.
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
    // The world is the first entry of the shared model table, not a separate copy.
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
    // Both overrides are already on disk here, yet the map's own entities win, and only those
    // contain worldspawn.
    EXPECT_NE(std::string(CM_EntityString()).find("worldspawn"), std::string::npos);  // sv_entfile 0

    Cvar_Set("sv_entfile", "1");
    // The same map name is loaded repeatedly below, and each load must read the files anew for a
    // changed override to show.
    Cvar_Set("flushmap", "1");
    {
        PrintCapture out;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_STREQ(CM_EntityString(), "{ \"classname\" \"hashed\" }");
        EXPECT_TRUE(out.contains(".ent file maps/room@"));
    }
    // With the hashed file gone, the lookup falls back to the plain name and reports both steps.
    remove(tree.Path(CrcName()).c_str());
    {
        PrintCapture out;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_STREQ(CM_EntityString(), "{ \"classname\" \"plain\" }");
        EXPECT_TRUE(out.contains("No fixes found as 'maps/room@"));
        EXPECT_TRUE(out.contains("Have used 'maps/room.ent' file without content hash.\n"));
    }
    // A one-byte override is rejected, and the load still succeeds with the entities inside the
    // map.
    tree.WriteFile("base/maps/room.ent", "x");
    {
        PrintCapture out;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_TRUE(out.contains("CMod_LoadEntityString: .ent file maps/room.ent too small.\n"));
        EXPECT_NE(std::string(CM_EntityString()).find("worldspawn"), std::string::npos);
    }
}

// A map or an entity override longer than its kind can be is refused from its length before any
// of it is read: one line names the file, its size and the bound, and the peak memory stays put.
// An override at its bound is still taken.
TEST_F(CollisionFiles, FilesPastTheirBoundAreRefusedBeforeTheyAreRead)
{
    // One byte past the bound is the smallest size that must be refused. ASSERT stops the test
    // here, since the checks below mean nothing without the file.
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/maps/huge.bsp"), CM_MAP_FILE_MAX + 1LL));
    FS_DirCacheSync();  // the file system sees each file before it is asked for
    unsigned sum = 0;
    {
        PrintCapture out;
        // Starts before the load, so growth counts only what the load adds; the allowance is 32 *
        // 1024 kB, or 32 MB.
        PeakMemory peak;
        EXPECT_EQ(ExpectDrop([&] { CM_LoadMap("maps/huge.bsp", 0, &sum); }), ERR_DROP);
        EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
        EXPECT_STREQ(Com_LastError(), "Couldn't load maps/huge.bsp");
        EXPECT_TRUE(out.contains("maps/huge.bsp: " + std::to_string(CM_MAP_FILE_MAX + 1LL) + " bytes, more than the " +
                                 std::to_string(CM_MAP_FILE_MAX) + " it may have; not read\n"))
            << out.text();
    }

    Cvar_Set("sv_entfile", "1");
    Cvar_Set("flushmap", "1");
    // Has no worldspawn, so finding that word later proves the map's own entities were used.
    const std::string entity = "{ \"classname\" \"plain\" }";
    const struct {
        long long size;
        bool taken;
    } cases[] = {{CM_ENT_FILE_MAX, true}, {CM_ENT_FILE_MAX + 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Trailing spaces bring the file to the exact size: the entity text is 23 characters, so
        // size - 23 spaces follow it.
        tree.WriteFile("base/maps/room.ent", entity + std::string((size_t)c.size - entity.size(), ' '));
        FS_DirCacheSync();
        PrintCapture out;
        PeakMemory peak;
        CM_LoadMap("maps/room.bsp", 0, &sum);
        EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
        // rfind with position 0 can match only at the start, so this is a prefix test. A refused
        // override leaves the map's own string, of which only the opening brace is checked.
        EXPECT_EQ(std::string(CM_EntityString()).rfind(c.taken ? entity : "{", 0), 0u);
        EXPECT_EQ(std::string(CM_EntityString()).find("worldspawn") != std::string::npos, !c.taken);
        std::string line = "maps/room.ent: " + std::to_string(c.size) + " bytes, more than the " +
                           std::to_string(CM_ENT_FILE_MAX) + " it may have; not read\n";
        // The refusal line must appear exactly when the file is refused, so the case at the bound
        // also proves its absence.
        EXPECT_EQ(out.contains(line), !c.taken) << out.text();
        EXPECT_EQ(out.contains("Have used 'maps/room.ent'"), c.taken) << out.text();
    }
    // EXPECT failures don't leave the function, so the cvars are put back even after a failed
    // case.
    Cvar_Set("sv_entfile", "0");
    Cvar_Set("flushmap", "0");
}
