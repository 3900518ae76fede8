// marrow::Object: sequence, part, note, material and skin registration, lookups, note
// enumeration, model maps and teardown, on model files made by the builder.
#include <gtest/gtest.h>

#include <set>

#include "marrow_fixture.h"

namespace {

class ObjectTest : public MarrowFixture {
protected:
    std::string SequencePath(marrow::Object *o, int id)
    {
        // Left uninitialized, so GetSequencePath has to write a terminated string even for an
        // unknown id. The tests rely on that to read back an empty string.
        char buffer[128];
        o->GetSequencePath(id, buffer, sizeof(buffer));
        return buffer;
    }
};

// Records the payload text of each note in the order of the calls. It returns true every time, and
// the tests expect the notes after the first to arrive too.
struct NoteLog : IMarrowCallback {
    std::vector<std::string> texts;
    bool Notify(intptr_t kind, intptr_t user, float time, const void *payload) override
    {
        texts.push_back((const char *)payload);
        return true;
    }
};

TEST_F(ObjectTest, SequencesComeFromAttachedOrNewModelFiles)
{
    // One file with two sequences, walk and run, so that a second registration can be met without
    // loading another file.
    mrb::File walk = BoltModel("walk");
    walk.sequences.push_back(walk.sequences[0]);
    walk.sequences[1].name = "run";
    AddModel("Marrow/npc/walk.mrb", walk);
    AddModel("Marrow/npc/jump.mrb", BoltModel("jump"));
    marrow::Object *o = NewObject();

    // The last part of the path names the sequence. If no attached file has it, the .mrb file of
    // the same path is loaded, as the load counts here show.
    EXPECT_EQ(o->RegisterSequence("Marrow/npc/walk.MRL", 0), 1);
    EXPECT_EQ(host.loads, 1);
    EXPECT_EQ(o->RegisterSequence("Marrow/npc/run.MRL", 0), 2);  // found in walk.mrb
    EXPECT_EQ(host.loads, 1);
    EXPECT_EQ(o->RegisterSequence("Marrow/npc/jump.MRL", 0), 3);  // loads jump.mrb
    EXPECT_EQ(host.loads, 2);
    EXPECT_EQ(o->modelFiles.size(), 2u);
    // Ids start at 1 and records at 0, so this is the record of id 2. Its index is the position of
    // run inside walk.mrb.
    EXPECT_EQ(o->Sequences()[1].index, 1);
    EXPECT_EQ(SequencePath(o, 2), "MARROW/NPC/RUN.MRL");
    // Lookups ignore case and accept backslashes as separators.
    EXPECT_EQ(o->FindSequence("marrow\\npc\\run.mrl"), 2);
    EXPECT_EQ(o->enemy, 0);

    // Missing: no record on a local object; a remote one keeps a placeholder that lookups skip.
    EXPECT_EQ(o->RegisterSequence("Marrow/npc/none.MRL", 0), 0);
    EXPECT_EQ(o->NumSequences(), 3);
    marrow::Object *remote = Sys(marrow::SYSTEM_CLIENT).CreateObjectWithId(-4, true);
    EXPECT_EQ(remote->RegisterSequence("Marrow/npc/none.MRL", 0), 0);
    EXPECT_EQ(remote->NumSequences(), 1);
    EXPECT_EQ(remote->FindSequence("Marrow/npc/none.MRL"), 0);

    // Id 0, the id just past the last one, and one far out of range.
    for (int id : {0, 4, 70000 + 1})
        EXPECT_EQ(SequencePath(o, id), "") << id;
    EXPECT_EQ(o->RegisterSequence(nullptr, 0), 0);
}

TEST_F(ObjectTest, BundleFlagRegistersEverySequenceAndEnemyPathsAreMarked)
{
    mrb::File bundle = BoltModel("walk");
    bundle.sequences.push_back(bundle.sequences[0]);
    bundle.sequences[1].name = "run";
    AddModel("marrow/Enemy/grunt/all.mrb", bundle);
    marrow::Object *o = NewObject();
    // The bundle's own path takes id 1. Its sequences follow as 2 and 3, with paths made from the
    // bundle's directory and the sequence names.
    EXPECT_EQ(o->RegisterSequence("marrow/Enemy/grunt/all.MRL", 1), 1);
    ASSERT_EQ(o->NumSequences(), 3);
    EXPECT_EQ(SequencePath(o, 2), "MARROW/ENEMY/GRUNT/WALK.MRL");
    EXPECT_EQ(SequencePath(o, 3), "MARROW/ENEMY/GRUNT/RUN.MRL");
    EXPECT_EQ(o->enemy, 1);
    // A name registered twice gets two ids; lookups find the first.
    EXPECT_EQ(o->RegisterSequence("marrow/Enemy/grunt/run.MRL", 0), 4);
    EXPECT_EQ(o->FindSequence("MARROW/ENEMY/GRUNT/RUN.MRL"), 3);
}

TEST_F(ObjectTest, PartsNotesAndMaterials)
{
    AddModel("Marrow/npc/walk.mrb", BoltModel());
    marrow::Object *o = NewObject();
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    IMarrowInst *inst = o->CreateInstance();

    // The failed registration still uses up record 1, which is why Body gets id 2. Part 1 then has
    // no node in any model.
    EXPECT_EQ(o->RegisterPart("ghost"), 0);  // unknown: a record, but id 0
    EXPECT_EQ(o->RegisterPart("Body"), 2);
    EXPECT_EQ(o->RegisterPart("bolt"), 3);
    EXPECT_EQ(o->NumParts(), 3);
    EXPECT_EQ(o->PartType(2), marrow::NODE_MESH);
    EXPECT_EQ(o->PartType(3), marrow::NODE_PLAIN);
    EXPECT_EQ(o->PartType(9), 0);
    EXPECT_EQ(o->FindPart("BODY"), 2);
    // The instance was created before the parts, so registering a part must also extend the
    // instances that already exist.
    EXPECT_EQ(AsInst(inst)->partSwitches.size(), 3u);  // instances grow with the parts

    EXPECT_EQ(o->RegisterMaterial("nothing"), 0);
    EXPECT_EQ(o->RegisterMaterial("skin"), 2);
    EXPECT_EQ(o->NumMaterials(), 2);

    EXPECT_EQ(o->RegisterNote("step"), 1);
    EXPECT_EQ(o->RegisterNote("STEP"), 1);  // notes are never repeated
    EXPECT_EQ(o->FindNote("Step"), 1);
    EXPECT_EQ(o->FindNote("jump"), 0);

    const marrow::ModelData *model = o->modelFiles[0];
    // The map works per model: PartNode goes from part id to node and PartOfNode goes back. A
    // missing node is -1, but a missing part is 0, because 0 is a valid node index.
    EXPECT_EQ(o->PartNode(model, 2), model->FindNode("BODY"));
    EXPECT_EQ(o->PartNode(model, 1), -1);
    EXPECT_EQ(o->PartNode(model, 4), -1);
    EXPECT_EQ(o->PartNode(nullptr, 2), -1);
    EXPECT_EQ(o->PartOfNode(model, model->FindNode("BOLT")), 3);
    EXPECT_EQ(o->PartOfNode(model, 99), 0);
    EXPECT_EQ(o->MaterialOfModel(model, 0), 2);
    EXPECT_EQ(o->MaterialOfModel(model, -1), 0);
    o->RegisterPart("bolt");  // a later part reaches an existing map; the node keeps its first part
    EXPECT_EQ(o->PartNode(model, 4), model->FindNode("BOLT"));
    EXPECT_EQ(o->PartOfNode(model, model->FindNode("BOLT")), 3);
}

TEST_F(ObjectTest, PartTypeConflictIsReportedAndTheFirstKindStays)
{
    mrb::File other = BoltModel("jump");
    // Renamed from bolt, so both files now have a node BODY but of different kinds.
    other.nodes[0].name = "body";  // a plain node where walk.mrb has a mesh
    AddModel("Marrow/npc/walk.mrb", BoltModel());
    AddModel("Marrow/npc/jump.mrb", other);
    marrow::Object *o = NewObject();
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    o->RegisterSequence("Marrow/npc/jump.MRL", 0);
    EXPECT_EQ(o->RegisterPart("body"), 1);
    // The model attached first decides the kind; the second only causes the printed message.
    EXPECT_EQ(o->PartType(1), marrow::NODE_MESH);
    EXPECT_NE(host.printed.find("Marrow :BODY Collision between different object types"), std::string::npos);
}

TEST_F(ObjectTest, FinishRegistrationAddsNodesNotesMaterialsAndSkins)
{
    mrb::File f = BoltModel();
    f.sequences[0].events = {{50, 0, "step", "left"}, {10, 0, "fire", "gun"}};
    f.materials[0].layers[0].textured = 1;
    f.materials[0].layers[0].texture = "faces.tga";
    AddModel("Marrow/npc/walk.mrb", f);
    // The list lies next to the model and takes the texture's name with the extension IFL. Its
    // names are out of order and its lines end in CR LF, so both sorting and line trimming are
    // exercised.
    AddFile("MARROW/NPC/FACES.IFL", "b.tga\r\na.tga\r\n");
    marrow::Object *o = NewObject();
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    o->FinishRegistration(1);
    std::vector<std::string> notes = o->Notes();
    // BOS and EOS are added even when no model uses them, as the empty object below shows with its
    // two notes.
    EXPECT_EQ(notes, (std::vector<std::string>{"BOS", "EOS", "FIRE", "STEP"}));
    EXPECT_EQ(o->NumParts(), 2);  // BODY, BOLT in byte order
    EXPECT_EQ(o->FindPart("bolt"), 2);
    EXPECT_EQ(o->NumMaterials(), 1);
    ASSERT_EQ(o->NumSkins(), 2);  // the list's names sorted
    char name[32];
    o->GetSkinName(1, name, sizeof(name));
    EXPECT_STREQ(name, "A");
    // The slot is the position in the list as written, not the sorted one. A comes second after B
    // in the file, so skin 1 has slot 1.
    EXPECT_EQ(o->SkinSlot(1), 1);
    EXPECT_EQ(o->SkinMaterial(2), 1);

    marrow::Object *empty = NewObject();
    empty->FinishRegistration(0);
    EXPECT_EQ(empty->NumNotes(), 2);
}

TEST_F(ObjectTest, SkinsCustomNamesAndLookupsByMaterial)
{
    mrb::File f = BoltModel();
    f.materials[0].layers[0].textured = 1;
    f.materials[0].layers[0].texture = "skins/blue.tga";
    // Copies the texture too, so both materials lead to the same skin list.
    mrb::Material second = f.materials[0];
    second.name = "cloth";
    f.materials.push_back(second);
    AddModel("Marrow/npc/walk.mrb", f);
    AddFile("MARROW/NPC/SKINS/BLUE.TGA", "x");  // a single-image list named BLUE
    marrow::Object *o = NewObject();
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    int skin = o->RegisterMaterial("skin"), cloth = o->RegisterMaterial("cloth");
    ASSERT_EQ(skin, 1);

    // No file is added for this skin. A name under custom is accepted anyway and appended to the
    // material's list, which gives it slot 1 after SKINS/BLUE.
    int custom = o->RegisterSkin(skin, "custom/red.tga", 0);
    EXPECT_NE(custom, 0);
    EXPECT_EQ(o->SkinSlot(custom), 1);
    EXPECT_EQ(o->MaterialSkins(skin)->names,
              (std::vector<std::string>{"SKINS/BLUE", "CUSTOM/RED"}));
    EXPECT_EQ(o->RegisterSkin(skin, "green.tga", 0), 0);  // missing, not custom: a record only
    EXPECT_EQ(o->NumSkins(), 2);
    // The refused skin keeps record 2 with slot -1, so the next registration gets id 3.
    EXPECT_EQ(o->SkinSlot(2), -1);
    int blue = o->RegisterSkin(skin, "skins/blue.tga", 0);
    EXPECT_EQ(blue, 3);
    EXPECT_EQ(o->FindSkin(skin, "SKINS\\BLUE.TGA", 0), 3);
    // Skins are registered per material, so cloth does not find blue although it shares the list.
    EXPECT_EQ(o->FindSkin(cloth, "skins/blue.tga", 0), 0);
    EXPECT_EQ(o->FindSkin(skin, nullptr, 0), 0);
    EXPECT_EQ(o->SkinMaterial(0), 0);
    EXPECT_EQ(o->SkinSlot(99), -1);
    EXPECT_EQ(o->MaterialSkins(0), nullptr);
    // Both materials share the one list of the directory and texture.
    EXPECT_EQ(o->MaterialSkins(cloth), o->MaterialSkins(skin));
    EXPECT_EQ(o->MaterialSkins(skin)->users, 2);
    o->Destroy();
    // The list stays in the library after its last user is gone; only the count drops from 2 to 0.
    EXPECT_EQ(marrow::LibraryState::Get().materialTextures.begin()->second->users, 0);
}

TEST_F(ObjectTest, EnumerateNotesReportsEveryRegisteredSequence)
{
    mrb::File f = BoltModel();
    f.sequences[0].events = {{50, 0, "step", "left"}, {10, 0, "fire", "gun"}, {70, 0, "step", "right"}};
    AddModel("Marrow/npc/walk.mrb", f);
    marrow::Object *o = NewObject();
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    // A second record of the same sequence, so each of its notes is reported twice.
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    o->FinishRegistration(0);
    NoteLog all, steps, none;
    o->EnumerateNotes(&all, 0);
    // Notes come in file order, not by time: the one at time 10 stays second. With id 0 the text
    // is the note name and its argument, while a single chosen note gives the argument alone.
    EXPECT_EQ(all.texts, (std::vector<std::string>{"STEP left", "FIRE gun", "STEP right", "STEP left",
                                                   "FIRE gun", "STEP right"}));
    o->EnumerateNotes(&steps, o->FindNote("step"));
    EXPECT_EQ(steps.texts, (std::vector<std::string>{"left", "right", "left", "right"}));
    o->EnumerateNotes(&none, 99);
    EXPECT_TRUE(none.texts.empty());
    // A null callback must be accepted without a call through it.
    o->EnumerateNotes(nullptr, 0);
}

TEST_F(ObjectTest, TeardownReleasesModelsAndInstances)
{
    AddModel("Marrow/npc/walk.mrb", BoltModel());
    marrow::Object *o = NewObject();
    o->DestroyAllInstances();  // none: nothing happens
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    o->CreateInstance();
    o->CreateInstance();
    marrow::ModelData *model = o->modelFiles[0];
    // The object holds the one reference; its two instances add none.
    EXPECT_EQ(model->refCount, 1);
    o->Destroy();
    // The model is still readable through the pointer kept above, so destroying the object drops
    // the reference without deleting the model.
    EXPECT_EQ(model->refCount, 0);
    EXPECT_TRUE(Sys(0).Instances().empty());
    EXPECT_TRUE(Sys(0).Objects().empty());
}

}  // namespace
