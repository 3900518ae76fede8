// marrow::System: ids, objects and instances, the model-file cache, lights, purge and helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "builders/mrb_builder.h"
#include "core/files/files.h"
#include "marrow/chunk_codec.h"
#include "marrow/helpers.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/model_cache.h"
#include "marrow/model_data.h"
#include "marrow/object.h"
#include "marrow/system.h"
#include "marrow/system_table.h"

namespace {

using marrow::System;

// The systems, the LibraryState and the chunk cache are shared by the whole process, so both ends
// of a test put them back. A field that a new test changes must be restored in TearDown too, or
// the next test starts with it.
class SystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        marrow::DestroyAllSystems();
        // Names that once failed to load are remembered across tests as well. Without this, a file
        // missing in an earlier test would still be refused here even after the host has been
        // given one.
        FS_ForgetAllRefused();
    }
    void TearDown() override
    {
        // The systems go first, so that no object is left pointing at a model record when
        // modelFiles is cleared below.
        marrow::DestroyAllSystems();
        marrow::LibraryState &state = marrow::LibraryState::Get();
        state.modelFiles.clear();
        state.cacheModelFiles = 1;
        state.globalScale = 1.0f;
        marrow::ChunkCache::Clear();
    }
    // Instance makes a system on first use, which is why these work right after SetUp has
    // destroyed them all. A reference taken here is dead after DestroyAllSystems.
    System &Server() { return *System::Instance(marrow::SYSTEM_SERVER); }
    System &Client() { return *System::Instance(marrow::SYSTEM_CLIENT); }
    System &Menu() { return *System::Instance(marrow::SYSTEM_MENU); }

    // A map of files held in memory, with the loads, frees and printed text counted for the
    // checks. As a member it is built before SetUp and still exists while TearDown destroys the
    // systems.
    mrb::HostFiles host;
};

TEST(IdAllocator, SmallestFreeIdIsReused)
{
    mrb::HostFiles host;
    marrow::IdAllocator ids;
    for (int id : {1, 2, 4})
        ids.Take(id);
    // Next also takes the id it returns. With 1, 2 and 4 taken the first call fills the gap at 3;
    // the second finds 1 to 4 in use and goes on to 5.
    EXPECT_EQ(ids.Next(), 3);
    EXPECT_EQ(ids.Next(), 5);
    ids.Free(2);
    EXPECT_EQ(ids.Next(), 2);

    marrow::IdAllocator full;
    // kMaxId itself is a valid id, so the loop includes it. With every id taken, Next must end in
    // a fatal error and not hand out a number twice or beyond the range.
    for (int id = 1; id <= marrow::kMaxId; id++)
        full.Take(id);
    try {
        full.Next();
        FAIL() << "no fatal error";
    } catch (const mrb::HostFatalError &e) {
        EXPECT_STREQ(e.what(), "Marrow :Out of uuids");
    }
}

TEST_F(SystemTest, TableMakesMarrowSystemsPerIndex)
{
    // An index that names no system yields null, while a valid one makes the system once: the
    // second request below returns the same pointer.
    EXPECT_EQ(Marrow_GetSystem(3), nullptr);
    IMarrowSystem *client = Marrow_GetSystem(1);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(static_cast<System *>(client)->Index(), 1);
    EXPECT_EQ(Marrow_GetSystem(1), client);
}

TEST_F(SystemTest, ObjectIdsAndLookups)
{
    IMarrowObject *a = Server().CreateObject();
    IMarrowObject *b = Server().CreateObject();
    EXPECT_EQ(a->GetObjectId(), 1);
    EXPECT_EQ(b->GetObjectId(), 2);
    EXPECT_EQ(Server().FindObject(2), b);
    EXPECT_EQ(Server().FindObject(0), nullptr);
    a->Destroy();
    EXPECT_EQ(Server().FindObject(1), nullptr);
    EXPECT_EQ(Server().CreateObject()->GetObjectId(), 1);  // the freed id comes back

    // The client keeps replicated objects under negated ids; lookups negate.
    marrow::Object *remote = Client().CreateObjectWithId(-5, true);
    EXPECT_EQ(Client().FindObject(5), remote);
    EXPECT_EQ(Client().FindObject(-5), nullptr);
    EXPECT_EQ(Client().FindObject(INT32_MIN), nullptr);  // a module's word: no overflow on negation
    EXPECT_EQ(Client().FindInstance(INT32_MIN), nullptr);
    EXPECT_EQ(remote->remote, 1);
    // A second object under the same id replaces the first.
    marrow::Object *again = Client().CreateObjectWithId(-5, true);
    EXPECT_EQ(Client().FindObject(5), again);
    EXPECT_EQ(Client().Objects().size(), 1u);
}

TEST_F(SystemTest, InstancesBelongToObjectAndSystem)
{
    auto *object = static_cast<marrow::Object *>(Server().CreateObject());
    IMarrowInst *first = object->CreateInstance();
    IMarrowInst *second = object->CreateInstance();
    EXPECT_EQ(first->GetInstanceId(), 1);
    EXPECT_EQ(second->GetInstanceId(), 2);
    EXPECT_EQ(Server().FindInstance(2), second);
    EXPECT_EQ(first->GetMarrowObject(), object);

    // An instance under a taken id replaces the old one in both maps.
    marrow::Inst *replacement = Server().CreateInstanceFor(object, 2);
    // The object and the system each keep a map of instances, and both must point to the new one.
    // The count stays at 2, for ids 1 and 2, since nothing was added beside the old entry.
    EXPECT_EQ(Server().FindInstance(2), replacement);
    EXPECT_EQ(object->instances.at(2), replacement);
    EXPECT_EQ(Server().Instances().size(), 2u);

    // Destroying one instance takes it out of its object's map and frees its id. Id 2 is still
    // taken, so the next CreateInstance gets 1 again.
    first->Destroy();
    EXPECT_EQ(object->instances.count(1), 0u);
    EXPECT_EQ(object->CreateInstance()->GetInstanceId(), 1);

    object->Destroy();  // takes its instances along
    EXPECT_TRUE(Server().Instances().empty());
    EXPECT_TRUE(Server().Objects().empty());
    // The ids have to come back along with the instances, or each destroyed object would use up
    // part of the id range for good.
    EXPECT_FALSE(Server().InstanceIds().InUse(1));
}

TEST_F(SystemTest, GlobalScaleReachesLaterEnemyInstancesOnly)
{
    marrow::LibraryState::Get().globalScale = 2.0f;
    auto *enemy = static_cast<marrow::Object *>(Server().CreateObject());
    enemy->enemy = 1;
    marrow::Matrix m;
    // Object and scale are the same for both instances, and only the id differs: 15 keeps the
    // plain matrix, 16 is the first id that gets the global scale.
    Server().CreateInstanceFor(enemy, 15)->GetTransform(&m);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.identity, 1);
    Server().CreateInstanceFor(enemy, 16)->GetTransform(&m);
    EXPECT_EQ(m.m[0], 2.0f);
    // The scale goes on the diagonal but leaves m[15] at 1. The identity flag must drop with it,
    // because the matrix is no longer the unit matrix.
    EXPECT_EQ(m.m[10], 2.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    EXPECT_EQ(m.identity, 0);
}

TEST_F(SystemTest, ResetClearsObjectsIdsStringsAndLightsButKeepsWorldLights)
{
    Server().CreateObject()->CreateInstance();
    Server().Strings().Intern("MARROW/ENEMY/GRUNT");
    marrow::Light light{{1, 2, 3}, 50, {1, 1, 1}};
    Server().AddModelLight(light);
    Server().AddDynamicLight(&light);
    Server().AddWorldLight(&light);
    Server().FinishWorldLights();
    Server().Reset();
    EXPECT_TRUE(Server().Objects().empty());
    // A cleared table counts 1 and not 0: index 0 stays reserved, which is why the first name
    // interned gets index 1. The name interned above is gone, so index 1 is past the end again.
    EXPECT_EQ(Server().Strings().Count(), 1);
    EXPECT_EQ(Server().Strings().At(1), "");
    EXPECT_EQ(Server().ModelLightCount(), 0);
    EXPECT_TRUE(Server().DynamicLights().empty());
    EXPECT_EQ(Server().World().Lights().size(), 1u);
    EXPECT_EQ(Server().CreateObject()->GetObjectId(), 1);
}

TEST_F(SystemTest, SetSpecularPreparesClientAndMenuObjects)
{
    auto *server = static_cast<marrow::Object *>(Server().CreateObject());
    auto *menu = static_cast<marrow::Object *>(Menu().CreateObject());
    // The stored value is 1 and not the raw 0x101. The call is made on the server system, yet the
    // server's own object keeps 0: only the client's and the menu's objects are prepared.
    Server().SetSpecular(0x101);
    EXPECT_EQ(marrow::LibraryState::Get().specular, 1);
    EXPECT_EQ(menu->specular, 1);
    EXPECT_EQ(server->specular, 0);
    // Existing only looks a system up. Client() would create it here and so prove nothing.
    EXPECT_NE(System::Existing(marrow::SYSTEM_CLIENT), nullptr);  // created on the way
}

TEST_F(SystemTest, ModelCacheSharesFilesByKeyAndKeepsThemWhileCaching)
{
    host.files["models/Grunt.mrb"] = mrb::TriangleModel().Build();
    // The same path in another case and with another slash. The host has a file under both
    // spellings, so a lookup by raw path would succeed too, but with a second load; one load shows
    // that both share a key.
    host.files["MODELS\\grunt.MRB"] = host.files["models/Grunt.mrb"];
    marrow::ModelData *a = marrow::ModelCache::Acquire("models/Grunt.mrb");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(marrow::ModelCache::Acquire("MODELS\\grunt.MRB"), a);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(host.loads, 1);
    marrow::ModelCache::Release(a);
    marrow::ModelCache::Release(a);
    EXPECT_EQ(marrow::ModelCache::Acquire("models/Grunt.mrb"), a);  // kept at count 0
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(host.loads, 1);

    // With caching off, the release that brings the count to 0 drops the record at once, so the
    // pointer must not be used after it. The failed Acquire below must not leave an empty record
    // either.
    marrow::LibraryState::Get().cacheModelFiles = 0;
    marrow::ModelCache::Release(a);
    EXPECT_TRUE(marrow::LibraryState::Get().modelFiles.empty());
    EXPECT_EQ(marrow::ModelCache::Acquire("models/missing.mrb"), nullptr);
    EXPECT_TRUE(marrow::LibraryState::Get().modelFiles.empty());
}

// A model file that does not load, damaged or missing, is read and told once however often it is
// asked for, across levels' purges, and found once a file comes for it (a download's end).
TEST_F(SystemTest, AModelThatDidNotLoadIsAskedForOnceUntilAFileComes)
{
    host.files["models/bad.mrb"] = "not a model";
    for (int level = 1; level <= 2; level++) {
        for (int i = 0; i < 50; i++) {
            EXPECT_EQ(marrow::ModelCache::Acquire("models/bad.mrb"), nullptr);
            EXPECT_EQ(marrow::ModelCache::Acquire("models/missing.mrb"), nullptr);
        }
        // The purge drops unused models but must keep the memory of refused names, or each level
        // would read the bad file again.
        Server().Purge();
    }
    // Two levels of 50 rounds with two names make 200 requests, which may cost one load per name
    // at most. The single printed line belongs to the damaged file; the missing one is not
    // reported.
    EXPECT_LE(host.loads, 2) << "one look each";
    EXPECT_EQ(std::count(host.printed.begin(), host.printed.end(), '\n'), 1) << host.printed;
    EXPECT_NE(host.printed.find("models/bad.mrb"), std::string::npos) << host.printed;
    host.files["models/bad.mrb"] = mrb::TriangleModel().Build();
    // A good file in place is not enough. The refusal holds until FS_ForgetRefused is called for
    // that name, so code that brings a new file in has to call it.
    EXPECT_EQ(marrow::ModelCache::Acquire("models/bad.mrb"), nullptr) << "nothing came for it yet";
    FS_ForgetRefused("models/bad.mrb");
    marrow::ModelData *model = marrow::ModelCache::Acquire("models/bad.mrb");
    ASSERT_NE(model, nullptr);
    marrow::ModelCache::Release(model);
}

TEST_F(SystemTest, MenuPurgeWithoutObjectsClearsOnlyTheChunkCache)
{
    mrb::File f = mrb::TriangleModel();
    f.mesh.mode = 1;
    f.mesh.animated[0] = 1;
    f.mesh.corners[0][0] = 0;
    // Frame 0 points to chunk 0, the only one, so that ChunkCache::Get below has something to put
    // into the cache.
    f.mesh.frameChunks = {0};
    f.mesh.chunks = {mrb::Chunk{}};
    host.files["m.mrb"] = f.Build();
    marrow::ModelData *model = marrow::ModelCache::Acquire("m.mrb");
    ASSERT_NE(model, nullptr);
    marrow::ModelCache::Release(model);  // count 0, kept while caching
    marrow::ChunkCache::Get(*model, 0);

    Menu().Purge();
    EXPECT_EQ(marrow::ChunkCache::EntryCount(), 0u);
    EXPECT_EQ(marrow::LibraryState::Get().modelFiles.size(), 1u);

    // The object belongs to the client while the menu does the purge, so an object in another
    // system is enough to make the menu's purge a full one.
    Client().CreateObject();
    Menu().Purge();  // now the unused model goes
    EXPECT_TRUE(marrow::LibraryState::Get().modelFiles.empty());
}

TEST_F(SystemTest, WorldLightQueriesNearestFirstWithinRadius)
{
    // Lights 0 and 2 share one spot to force a tie in distance, and the colours tell them apart.
    marrow::Light lights[] = {
        {{0, 0, 0}, 50, {1, 0, 0}},
        {{10, 0, 0}, 50, {0, 1, 0}},
        {{0, 0, 0}, 50, {0, 0, 1}},
        {{20000, 0, 0}, 10, {1, 1, 1}},  // defines the far edge of the grid
    };
    System &s = Server();
    std::vector<const marrow::Light *> out;
    s.World().Query(lights[0].origin, out);
    EXPECT_TRUE(out.empty());  // no grid yet
    for (const marrow::Light &l : lights)
        s.AddWorldLight(&l);
    // A null light is skipped and takes no index, so the far light keeps index 3, which the cell
    // check below relies on.
    s.AddWorldLight(nullptr);
    s.FinishWorldLights();

    const float near[3] = {4, 0, 0};
    // The distances are 4, 6 and 4 for the first three lights, all within radius 50. The fourth is
    // 19996 away with a radius of 10 and stays out.
    s.World().Query(near, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->color[0], 1);  // distance 4, then its tie in cell order, then 6
    EXPECT_EQ(out[1]->color[2], 1);
    EXPECT_EQ(out[2]->color[1], 1);

    // The far light's upper cell is clamped into the border cell, where a point exactly
    // at its radius (on the grid's edge) still finds it.
    const std::vector<int> &border = s.World().Cell(31, 0, 0);
    EXPECT_NE(std::find(border.begin(), border.end(), 3), border.end());
    // 20000 plus the radius of 10 gives 20010, so a distance equal to the radius still counts as
    // inside. Query replaces what out held: the three lights found before are gone.
    const float edge[3] = {20010, 0, 0};
    s.World().Query(edge, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->radius, 10);
    // Clamping only picks the cell. The distance test still applies to its lights, and the far one
    // is more than 70000 away.
    const float beyond[3] = {90000, -90000, 0};  // outside: looked up in the nearest cell
    s.World().Query(beyond, out);
    EXPECT_TRUE(out.empty());

    s.BeginWorldLights();
    s.World().Query(near, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(SystemTest, LightListsAndStatistics)
{
    System &s = Client();
    marrow::Light light{{1, 2, 3}, 4, {5, 6, 7}}, out;
    s.AddModelLight(light);
    s.GetModelLight(0, &out);
    EXPECT_EQ(out.radius, 4);
    // Index 1 is past the end. The result is zeroed and does not keep the radius of 4 from the
    // call before, so a caller never sees an old light.
    s.GetModelLight(1, &out);
    EXPECT_EQ(out.radius, 0);
    EXPECT_EQ(out.origin[0], 0);
    s.GetModelLight(0, nullptr);
    s.ClearLights();
    EXPECT_EQ(s.ModelLightCount(), 0);

    marrow::LibraryState &state = marrow::LibraryState::Get();
    state.frameStats[marrow::STAT_TRIANGLES] = 9;
    state.trianglesTotal = 90;
    int counter = state.frameCounter;
    // Only the per-frame counters are zeroed; the running total of 90 stays. The returned pointer
    // is the shared array itself and not a copy.
    int *stats = s.ResetStats();
    EXPECT_EQ(stats, state.frameStats);
    EXPECT_EQ(s.StatTriangles(), 0);
    EXPECT_EQ(s.StatTrianglesTotal(), 90);
    EXPECT_EQ(state.frameCounter, counter + 1);
}

TEST_F(SystemTest, TouchFileReturnsTheBufferAtOnce)
{
    host.files["a.txt"] = "x";
    Server().TouchFile("a.txt");
    Server().TouchFile(nullptr);
    Server().TouchFile("missing.txt");
    // The null and the missing name cost no load, and the one buffer that was loaded is given
    // back.
    EXPECT_EQ(host.loads, 1);
    EXPECT_EQ(host.frees, 1);
}

TEST(MarrowHelpers, NamesBitsSpeedsAndToggles)
{
    EXPECT_EQ(marrow::BaseName("models\\enemy/Grunt.v2.mrb"), "Grunt.v2");
    EXPECT_EQ(marrow::BaseName("plain"), "plain");
    EXPECT_EQ(marrow::BaseName(nullptr), "");
    // Zero needs no bits and 255 needs 8, while a value with all 32 bits set gives 31, not 32.
    const std::pair<uint32_t, int> bits[] = {{0, 0}, {1, 1}, {2, 2}, {255, 8}, {0xFFFFFFFFu, 31}};
    for (auto [value, length] : bits)
        EXPECT_EQ(marrow::BitLength(value), length) << value;
    // A negative speed still gives a positive factor, and 4 is a speed that leaves the rate
    // unchanged.
    EXPECT_EQ(marrow::SpeedFactor(-3), 0.5f);
    EXPECT_EQ(marrow::SpeedFactor(4), 1.0f);
    EXPECT_EQ(marrow::SpeedFactor(40), 2.0f);

    uint8_t flag = 0;
    EXPECT_FALSE(Marrow_ParseToggle(nullptr, &flag));
    // The order of the rows matters, as each starts from the flag the row before left. The two "!"
    // rows flip it from 0 to 1 and back; the others set it whatever it was.
    const std::pair<const char *, uint8_t> toggles[] = {{"!", 1}, {"!", 0}, {"1", 1}, {"yes", 1}, {"0", 0}, {"10", 0}};
    for (auto [text, want] : toggles) {
        EXPECT_TRUE(Marrow_ParseToggle(text, &flag));
        EXPECT_EQ(flag, want) << text;
    }

    marrow::StringTable table;
    EXPECT_EQ(table.Intern("A"), 1);
    EXPECT_EQ(table.Intern(""), 0);
    // Interning a known string adds nothing and returns its old index, so indices can be compared
    // in place of strings. An index past the end, such as 7, is tolerated.
    EXPECT_EQ(table.Intern("A"), 1);
    EXPECT_EQ(table.At(7), "");
}

}  // namespace
