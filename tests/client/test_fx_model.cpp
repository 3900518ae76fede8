// Effect models on a fake model system: the cache, what keeps its entries, part listings,
// instance set-up, scale and tint, bolt sentinels, the muzzle point and handles from the network.
#include <gtest/gtest.h>

#include <cstring>

#include "client/effects/fx_debris.h"
#include "client/effects/fx_model.h"
#include "client/effects/fx_particle.h"
#include "client/view.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "fx_marrow_fake.h"
#include "marrow/interfaces.h"
#include "support/builders/mrb_builder.h"

namespace {

testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

struct FxModel : FxFixture {
    FxFakeModels fake;
    FxFakeSystem &sys = fake.sys;

    // Entity number in the current frame as a marrow entity drawn by the handle.
    void MarrowEntityInFrame(int number, int handle, const vec3_t origin)
    {
        ParseEntity &s = cl_parse_entities[0];
        memset(&s, 0, sizeof(s));
        s.number = number;
        s.renderfx = 0x400000;
        s.frame = handle;
        VectorCopy(origin, s.origin);
        cl.frame.first_entity = 0;
        cl.frame.num_entities = 1;
        cl.frame.serverframe = 7;
        ClientEntity *cent = CL_GetClientEntity(number);
        cent->serverframe = 7;
        cent->current = cent->prev = s;
    }
    static std::array<float, 16> At(float x, float y, float z)
    {
        return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    }
};

// The client's own model system on files made by the builder.
struct FxRealModels : FxFixture {
    void WriteModel(const std::string &path, const std::string &sequence, std::vector<std::string> nodes)
    {
        mrb::File f = mrb::TriangleModel();
        f.sequences[0].name = sequence;
        f.meshes[0].node.name = nodes[0];
        for (size_t i = 1; i < nodes.size(); i++) {
            mrb::Node n;
            n.name = nodes[i];
            f.nodes.push_back(n);
        }
        // Written behind the engine's back: its folder watch may not have seen the file yet.
        std::string written = static_cast<FxEnvironment *>(fx_env)->game->WriteFile("base/" + path, f.Build());
        FS_DirCacheNoteWrite(written.c_str());
    }
};

}  // namespace

TEST_F(FxModel, CacheKeysByExactNameAndAFailedModelTakesNoEntry)
{
    FxEffectModel *upper = FX_ModelForName("objects/x", "Rock.mrl");
    FxEffectModel *lower = FX_ModelForName("objects/x", "rock");
    ASSERT_TRUE(upper && lower);
    EXPECT_NE(upper, lower);
    EXPECT_STREQ(upper->fileName, "marrow/objects/x/Rock.mrl");
    EXPECT_EQ(FX_ModelForName("objects/x", "rock"), lower);
    EXPECT_EQ(sys.registrations, 2);
    EXPECT_EQ(FX_ModelForName(nullptr, ""), nullptr);
    EXPECT_STREQ(FX_ModelForName(nullptr, "a.b/c")->fileName, "marrow/a.b/c.mrl");  // a dot before the "/" stays
    std::string longName = "marrow/" + std::string(100, 'x') + ".mrl";
    FxEffectModel *cut = FX_GetModel(longName.c_str());
    ASSERT_TRUE(cut);
    EXPECT_EQ(strlen(cut->fileName), 63u);
    EXPECT_EQ(sys.objects.back()->path, cut->fileName);
    EXPECT_EQ(FX_GetModel(longName.substr(0, 63).c_str()), cut);

    // A lost object (the system was reset) is loaded again on the next request.
    sys.lost.insert(sys.objects[0].get());
    EXPECT_EQ(FX_ModelForName("objects/x", "Rock"), upper);
    EXPECT_EQ(sys.registrations, 5);
    EXPECT_TRUE(FX_ModelLoaded(upper));

    // A model that does not load takes no entry: the model system's memory of refused files
    // answers the next request, and a file that came loads.
    sys.missing.insert("marrow/gone.mrl");
    const int entries = FX_ModelCount();
    EXPECT_EQ(FX_ModelForName(nullptr, "gone"), nullptr);
    EXPECT_TRUE(sys.objects.back()->destroyed);
    EXPECT_EQ(FX_ModelCount(), entries);
    sys.missing.clear();
    EXPECT_NE(FX_ModelForName(nullptr, "gone"), nullptr);
}

// What keeps an effect model: a definition, a live particle or debris piece, or the current
// registration's asking for it. Whatever else is freed, its object destroyed, at a registration's
// end, at the connection's end and in the frame after a definition let its models go.
TEST_F(FxModel, ModelsNothingUsesGoAtTheRegistrationsAndTheConnectionsEnd)
{
    FX_ClearDefinitions();
    FX_FreeUnusedModels();
    FX_BeginRegistration();
    FxEffectModel *asked = FX_ModelForName(nullptr, "asked");
    FX_EndRegistration();
    FxEffectModel *byParticle = FX_ModelForName(nullptr, "byparticle");
    FxEffectModel *byDebris = FX_ModelForName(nullptr, "bydebris");
    FxEffectModel *unused = FX_ModelForName(nullptr, "unused");
    ASSERT_TRUE(asked && byParticle && byDebris && unused);
    auto object = [](FxEffectModel *m) { return static_cast<FxFakeObject *>(m->object); };
    FxFakeObject *askedObject = object(asked), *particleObject = object(byParticle), *unusedObject = object(unused);
    FxParticle *p = FX_AllocParticle();
    ASSERT_TRUE(p);
    p->kind = FXP_MODEL;
    p->model = byParticle;
    const vec3_t zero = {0, 0, 0};
    FX_AddEmitterDebris(byDebris, nullptr, zero, zero, zero, zero, zero, 1);
    const int before = FX_ModelCount();

    Cvar_Set("cl_freezequads", "1");  // the frame keeps the particle and the piece as they are
    FX_NoteModelsLetGo();
    FX_RunFrame();
    EXPECT_EQ(FX_ModelCount(), before - 1);
    EXPECT_TRUE(unusedObject->destroyed);
    EXPECT_FALSE(askedObject->destroyed) << "the registration's own stays while it lasts";
    EXPECT_FALSE(particleObject->destroyed);

    FX_EndConnection();
    EXPECT_TRUE(askedObject->destroyed) << "the connection's registration ended with it";
    EXPECT_EQ(FX_ModelCount(), before - 2);
    FX_FreeParticle(p);
    FX_ClearDebris();
    FX_BeginRegistration();
    FX_EndRegistration();
    EXPECT_TRUE(particleObject->destroyed);
    EXPECT_EQ(FX_ModelCount(), before - 4);
}

TEST_F(FxModel, PartNamesListCaseInsensitivelyAndInstancesSetPartsAndSkins)
{
    sys.partsByFile["marrow/m.mrl"] = {"b", "A", "", "a2"};
    FxEffectModel *model = FX_ModelForName(nullptr, "m");
    char name[8];
    std::vector<std::string> listed;
    for (int i = 0; FX_ModelPartName(model, i, name, sizeof(name)); i++)
        listed.push_back(name);
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "a2", "b"}));
    EXPECT_EQ(FX_ModelPartName(model, -1, name, sizeof(name)), 0);

    struct Case {
        const char *material, *skin, *part;
        std::vector<std::string> calls;
    } cases[] = {
        {"glass", "glass", "B", {"skin 1 7", "all 0", "part 1"}},  // names found without regard to case
        {"Glass", "nope", "", {"all 0"}},                         // unknown skin; empty part: all off
        {nullptr, "glass", nullptr, {}},                          // null part: the model's own parts
    };
    for (const Case &c : cases) {
        FxModelInstance *h = FX_NewModelInstance(model, 2.5f, c.material, c.skin, c.part);
        ASSERT_TRUE(h);
        auto *inst = static_cast<FxFakeInst *>(h->instance);
        EXPECT_EQ(inst->calls, c.calls) << (c.part ? c.part : "(null)");
        EXPECT_EQ(inst->playedSequence, 3);
        EXPECT_FLOAT_EQ(inst->startTime, 2.5f);
        FX_FreeModelInstance(h);
        EXPECT_TRUE(inst->destroyed);
    }
}

TEST_F(FxModel, ScaleTintAndTheSceneEntityOfAValidHandleOnly)
{
    FxModelInstance *h = FX_NewModelInstance(FX_ModelForName(nullptr, "m3"), 0, nullptr, nullptr, nullptr);
    auto *inst = static_cast<FxFakeInst *>(h->instance);
    FX_SetModelScale(h, 2, -1);
    EXPECT_EQ(inst->scale, 2);
    EXPECT_EQ(inst->tint, -99);  // untouched
    FX_SetModelScale(h, 3, 0.5f);
    EXPECT_EQ(inst->tint, 0.5f);

    r_numentities = 0;
    const vec3_t origin = {1, 2, 3}, angles = {10, 20, 30};
    FX_AddModelEntity(h, origin, angles);
    ASSERT_EQ(r_numentities, 1);
    const SceneEntity &e = r_entities[0];
    EXPECT_EQ(e.frame, -inst->id);
    EXPECT_EQ(e.old_frame, -inst->id);
    EXPECT_EQ(e.render_flags, 0x10400000);
    EXPECT_EQ(e.model, nullptr);
    EXPECT_EQ(e.old_origin[2], 3);
    EXPECT_EQ(e.angles[1], 20);

    // A gone instance: nothing drawn, nothing set, and freeing does not touch it.
    inst->destroyed = true;
    EXPECT_EQ(FX_InstanceValid(h), 0);
    FX_AddModelEntity(h, origin, angles);
    FX_SetModelScale(h, 9, 1);
    EXPECT_EQ(r_numentities, 1);
    EXPECT_EQ(inst->scale, 3);
    FX_FreeModelInstance(h);
}

TEST_F(FxModel, ModelParticlesReplaceGoneInstancesAndStayInertWhileInactive)
{
    FxParticle p{};
    p.model = FX_ModelForName(nullptr, "m4");
    p.modelScale = 2;
    p.alpha = 51;
    p.alphaRate = 1;
    r_numentities = 0;
    FX_AddModelParticleEntity(&p);
    ASSERT_TRUE(p.modelInstance);
    auto *first = static_cast<FxFakeInst *>(static_cast<FxModelInstance *>(p.modelInstance)->instance);
    EXPECT_FLOAT_EQ(first->tint, 0.2f);
    first->destroyed = true;
    FX_AddModelParticleEntity(&p);
    EXPECT_NE(static_cast<FxModelInstance *>(p.modelInstance)->instance, first);
    EXPECT_EQ(r_numentities, 2);

    FX_SetModelSystemForTests(&sys, false);
    FX_AddModelParticleEntity(&p);
    EXPECT_EQ(r_numentities, 2);
    FX_DestroyModelInstance(p.modelInstance);
}

TEST_F(FxModel, BoltSentinelMuzzlePointAndNetworkHandles)
{
    FxFakeObject *body = static_cast<FxFakeObject *>(sys.CreateObject());
    body->parts = {"torso", "wbolt_hand_r"};
    FxFakeObject *gun = static_cast<FxFakeObject *>(sys.CreateObject());
    gun->parts = {"grip"};
    auto *player = static_cast<FxFakeInst *>(body->CreateInstance());
    auto *weapon = static_cast<FxFakeInst *>(gun->CreateInstance());
    player->children.push_back({2, weapon});
    float m[16];
    EXPECT_FALSE(FX_BoltMatrix(player, 1, 0, m));  // sentinel untouched
    player->bolts[1] = At(1, 2, 3);
    EXPECT_TRUE(FX_BoltMatrix(player, 1, 0, m));

    const vec3_t origin = {50, 60, 70};
    int handle = -player->id;
    MarrowEntityInFrame(3, handle, origin);
    vec3_t point = {9, 9, 9};
    EXPECT_EQ(FX_MuzzleFlashPoint(3, point), 0) << "a child without a flash bolt is no muzzle point";
    gun->parts.push_back("flash");
    EXPECT_EQ(FX_MuzzleFlashPoint(3, point), 0) << "a flash bolt without a matrix";
    weapon->bolts[2] = At(4, 5, 6);
    ASSERT_EQ(FX_MuzzleFlashPoint(3, point), 1);
    EXPECT_FLOAT_EQ(point[0], 54);
    EXPECT_FLOAT_EQ(point[1], 65);
    EXPECT_FLOAT_EQ(point[2], 76);

    vec3_t at, a0, a1, a2;
    ASSERT_EQ(FX_BoltPosition(3, handle, 1, 0, at, a0, a1, a2, 0), 1);
    EXPECT_FLOAT_EQ(at[2], 73);
    EXPECT_FLOAT_EQ(a0[2], 1);  // vector 2 first without the order flag
    ASSERT_EQ(FX_BoltPosition(3, 0, 1, 0, at, a0, a1, a2, 1), 1);  // handle from the frame state
    EXPECT_FLOAT_EQ(a0[0], 1);
    EXPECT_FLOAT_EQ(a1[2], 1);

    // Network values: an unknown handle, a bolt outside the object, the local player.
    EXPECT_EQ(FX_BoltPosition(3, 12345, 1, 0, at, a0, a1, a2, 0), 0);
    EXPECT_EQ(FX_BoltPosition(3, handle, 99, 0, at, a0, a1, a2, 0), 0);
    EXPECT_EQ(FX_BoltPosition(3, handle, -1, 0, at, a0, a1, a2, 0), 0);
    EXPECT_FALSE(FX_InstanceBoltMatrix(handle, 3, 0, m));
    EXPECT_EQ(FX_BoltPosition(1, handle, 1, 0, at, a0, a1, a2, 0), 0);
    EXPECT_EQ(FX_BoltPosition(40000, handle, 1, 0, at, a0, a1, a2, 0), 0);

    // A random bolt is one that is on; none on gives nothing.
    EXPECT_EQ(FX_RandomOnPart(handle, FX_RandIndex), 0);
    player->partsOn.insert(1);
    EXPECT_EQ(FX_RandomOnPart(handle, [](int) { return 1; }), 1);  // the tries miss, the scan finds it
    EXPECT_TRUE(FX_EntityHasBolt(handle, "torso"));
    EXPECT_FALSE(FX_EntityHasBolt(handle, "wbolt_hand_r"));

    FX_SetModelSystemForTests(&sys, false);
    EXPECT_EQ(FX_BoltPosition(3, handle, 1, 0, at, a0, a1, a2, 0), 0);
    EXPECT_EQ(FX_MuzzleFlashPoint(3, point), 0);
}

TEST_F(FxRealModels, ClientSystemLoadsListsAndReadsAFailedModelOnceUntilItsFileComes)
{
    WriteModel("marrow/fxreal/chunks/SHARD.mrb", "SHARD", {"b", "A", "a2"});
    FxEffectModel *model = FX_ModelForName("fxreal/chunks", "SHARD");
    ASSERT_TRUE(model);
    EXPECT_TRUE(FX_ModelLoaded(model));
    char name[8];
    std::vector<std::string> listed;
    for (int i = 0; FX_ModelPartName(model, i, name, sizeof(name)); i++)
        listed.push_back(name);
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "A2", "B"}));  // the system keeps names in capitals

    FxModelInstance *h = FX_NewModelInstance(model, 0, nullptr, nullptr, "a2");
    ASSERT_TRUE(h);
    int value = FX_InstanceValid(h);
    EXPECT_NE(value, 0);
    EXPECT_EQ(CL_MarrowSystem()->FindInstance(value), h->instance);
    EXPECT_EQ(h->instance->IsPartOn(model->object->FindPart("A2")), 1);
    EXPECT_EQ(h->instance->IsPartOn(model->object->FindPart("B")), 0);
    FX_FreeModelInstance(h);
    EXPECT_EQ(CL_MarrowSystem()->FindInstance(value), nullptr);

    // A model that did not load is read once while it stays refused, and loads once its file comes.
    EXPECT_EQ(FX_ModelForName("fxreal/chunks", "LATE"), nullptr);
    static int looked;
    looked = 0;
    FS_SetLookupObserver([](const char *name) { looked += strstr(name, "LATE") != nullptr; });
    FX_LevelStart();
    EXPECT_EQ(FX_ModelForName("fxreal/chunks", "LATE"), nullptr);
    FS_SetLookupObserver(nullptr);
    EXPECT_EQ(looked, 0);
    WriteModel("marrow/fxreal/chunks/LATE.mrb", "LATE", {"body"});
    EXPECT_TRUE(FX_ModelForName("fxreal/chunks", "LATE"));
}
