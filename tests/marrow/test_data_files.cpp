// Marrow data texts: the cached fetch with its "comskin" fallback, list lines, sequence lists
// with includes (cycles skipped), part lists, and player-model descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/files.h"
#include "marrow/data_files.h"
#include "marrow/library_state.h"
#include "marrow/player_model.h"
#include "marrow_fixture.h"
#include "support/marrow_fake_base.h"

namespace {

using NullObject = marrow_fake::ObjectBase;
using NullInst = marrow_fake::InstBase;

// Stands in for an object that list walks register sequences on. Each path is recorded before the
// refusal check, so refused ones show up too. Results count from 1, and 0 means failure.
struct ListObject : NullObject {
    std::vector<std::string> registered;
    std::vector<std::string> refuse;  // paths that fail
    int RegisterSequence(const char *path, int flag) override
    {
        registered.push_back(path);
        for (const std::string &r : refuse)
            if (r == path)
                return 0;
        return (int)registered.size();
    }
    int FindPart(const char *name) override
    {
        std::string n = name;
        // 0 stands for an unknown part, so a list naming "wing" must switch nothing.
        return n == "arm" ? 3 : (n == "leg" ? 4 : 0);
    }
};

struct PartInst : NullInst {
    std::vector<std::pair<int, int>> switched;
    void SetPartOnOff(int part, int on) override { switched.emplace_back(part, on); }
};

class DataFileTest : public MarrowFixture {};

TEST_F(DataFileTest, LoadFileCachesTextsAndMisses)
{
    AddFile("Marrow/comskin/foo.txt", "shared");
    AddFile("Marrow/empty.txt", "");
    // A junk start value shows whether the call really sets the pointer; the miss further down
    // must turn it into null.
    char *text = (char *)"junk";
    // There is no npc/foo.txt, so the text comes from comskin. The result is its length, 6 for
    // "shared".
    EXPECT_EQ(Marrow_LoadFile("npc", "foo.txt", &text), 6);
    EXPECT_EQ(std::string(text, 6), "shared");
    int loads = host.loads;
    char *again = nullptr;
    EXPECT_EQ(Marrow_LoadFile("NPC", "FOO.TXT", &again), 6);  // the same key, cached
    EXPECT_EQ(again, text);
    EXPECT_EQ(host.loads, loads);

    text = (char *)"junk";
    EXPECT_EQ(Marrow_LoadFile(nullptr, "missing.txt", &text), -1);
    EXPECT_EQ(text, nullptr);
    host.files["Marrow/missing.txt"] = "late";
    // An empty directory and a null one lead to the same path, so this call meets the miss
    // recorded above, although the file now exists.
    EXPECT_EQ(Marrow_LoadFile("", "missing.txt", &text), -1);  // the miss is remembered, across purges
    Marrow_PurgeAll();
    EXPECT_EQ(Marrow_LoadFile("", "missing.txt", &text), -1);
    EXPECT_EQ(host.loads, loads);
    // Counted before the loop, so that a thousand names without a file can be shown to leave the
    // cache at the same size.
    const size_t texts = marrow::LibraryState::Get().dataTexts.size();
    for (int i = 0; i < 1000; i++)  // a peer's names with no file take no record
        ASSERT_EQ(Marrow_LoadFile("peer", ("n" + std::to_string(i) + ".msq").c_str(), &text), -1);
    EXPECT_EQ(marrow::LibraryState::Get().dataTexts.size(), texts);
    // Only this call lifts the remembered miss; the next load then finds "late" and returns 4.
    FS_ForgetRefused("Marrow/missing.txt");  // a download brought it
    EXPECT_EQ(Marrow_LoadFile("", "missing.txt", &text), 4);

    // An empty file differs from a missing one: length 0 with a pointer to a terminator, against
    // -1 with a null pointer.
    EXPECT_EQ(Marrow_LoadFile(nullptr, "empty.txt", &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(Marrow_LoadFile("npc", nullptr, &text), -1);
    // The text pointer is optional; the length is returned without it.
    EXPECT_EQ(Marrow_LoadFile("npc", "foo.txt", nullptr), 6);

    EXPECT_EQ(marrow::DataPath("", "x"), "Marrow/x");
    EXPECT_EQ(marrow::DataPath("npc", "x.msq"), "Marrow/npc/x.msq");
}

TEST(ListLines, CutAndTrim)
{
    struct Case {
        // A std::string carries its own length, so a case can hold a NUL. The one with "ab\0cd"
        // gives its 9 bytes explicitly, as a plain literal would stop after "ab".
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"walk\r\n\r\n  run \t\r\nlast", {"walk", "run", "last"}},
        {"walk\nrun\nlast", {"walk", "run", "last"}},  // a bare LF keeps the character before it
        {"", {}},
        {"\n\n", {}},
        {std::string("ab\0cd\r\nef", 9), {"ab", "ef"}},  // a NUL ends its line
        {"\v x \f", {"x"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        // Each line is copied inside the callback, so the test doesn't rely on the pointer staying
        // valid afterwards.
        marrow::ForEachListLine(c.text.data(), (int)c.text.size(), [&](const char *l) { got.push_back(l); });
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

TEST_F(DataFileTest, SequenceListsWithIncludes)
{
    AddFile("Marrow/npc/guard.msq", "walk\r\n\r\n  run  \r\n#common\r\n");
    AddFile("Marrow/npc/common.msq", "idle\r\n");
    ListObject o;
    // Each plain line becomes a path, so "walk" gives Marrow/npc/walk.MRL. "#common" reads
    // common.msq from the same directory, with the extension added.
    EXPECT_EQ(Marrow_RegisterSequences("npc", "guard", &o), 1);
    EXPECT_EQ(o.registered, (std::vector<std::string>{"Marrow/npc/walk.MRL", "Marrow/npc/run.MRL",
                                                      "Marrow/npc/idle.MRL"}));

    // A failing line or include makes the result false; the rest is still registered.
    ListObject refusing;
    refusing.refuse = {"Marrow/npc/run.MRL"};
    EXPECT_EQ(Marrow_RegisterSequences("npc", "guard", &refusing), 0);
    // The refused path counts as well, so three entries prove that the walk went on past run to
    // the included idle.
    EXPECT_EQ(refusing.registered.size(), 3u);

    // No such list: the name itself is the sequence.
    ListObject single;
    EXPECT_TRUE(marrow::RegisterSequenceList("npc", "jump", &single, 0));
    EXPECT_EQ(single.registered, std::vector<std::string>{"Marrow/npc/jump.MRL"});

    AddFile("Marrow/npc/empty.msq", "");
    ListObject none;
    // The file exists but has no lines, so the name is not tried as a sequence as "jump" was, and
    // the result is still true.
    EXPECT_TRUE(marrow::RegisterSequenceList("npc", "empty", &none, 0));
    EXPECT_TRUE(none.registered.empty());

    // Both refusals must come before any fetch. The text of guard is already cached, so it is the
    // call for "other" that would show a load.
    int loads = host.loads;
    EXPECT_FALSE(marrow::RegisterSequenceList("npc", "guard", nullptr, 0));
    EXPECT_FALSE(marrow::RegisterSequenceList("npc", "other", &none, 33));
    EXPECT_EQ(host.loads, loads);
    EXPECT_EQ(Marrow_RegisterSequences("npc", nullptr, &o), 0);
    EXPECT_EQ(Marrow_RegisterSequences("npc", "guard", nullptr), 0);
}

TEST_F(DataFileTest, IncludeCyclesAreSkipped)
{
    // The include of itself is skipped but b after it is still read. The result is false even
    // though a and b both register.
    AddFile("Marrow/npc/self.msq", "a\r\n#self\r\nb\r\n");
    AddFile("Marrow/npc/ping.msq", "p\r\n#pong\r\n");
    // "#PING" leads back to the list that included this one, and the match ignores case. Only that
    // line is skipped, so leaf is still reached.
    AddFile("Marrow/npc/pong.msq", "q\r\n#PING\r\n#leaf\r\n");
    AddFile("Marrow/npc/leaf.msq", "l\r\n");
    ListObject self;
    EXPECT_FALSE(marrow::RegisterSequenceList("npc", "self", &self, 0));
    EXPECT_EQ(self.registered, (std::vector<std::string>{"Marrow/npc/a.MRL", "Marrow/npc/b.MRL"}));
    ListObject mutual;
    EXPECT_FALSE(marrow::RegisterSequenceList("npc", "ping", &mutual, 0));
    EXPECT_EQ(mutual.registered,
              (std::vector<std::string>{"Marrow/npc/p.MRL", "Marrow/npc/q.MRL", "Marrow/npc/l.MRL"}));

    // A diamond is no cycle: both branches read the shared list.
    AddFile("Marrow/npc/top.msq", "#leaf\r\n#leaf\r\n");
    ListObject diamond;
    EXPECT_TRUE(marrow::RegisterSequenceList("npc", "top", &diamond, 0));
    // The same list may be read twice as long as it isn't inside itself, and its sequence is
    // registered once per reading.
    EXPECT_EQ(diamond.registered.size(), 2u);

    // Lists that each include the next twice would double the work per level: a walk reads
    // a bounded number of includes and reports the list as not whole.
    for (int level = 0; level < 20; level++) {
        std::string next = "#l" + std::to_string(level + 1) + "\r\n";
        // Levels 0 to 18 each include the next twice, so an unbounded walk would reach the last
        // list 2^19 = 524288 times.
        AddFile("Marrow/npc/l" + std::to_string(level) + ".msq", level < 19 ? next + next : "x\r\n");
    }
    ListObject doubling;
    EXPECT_FALSE(marrow::RegisterSequenceList("npc", "l0", &doubling, 0));
    EXPECT_LE(doubling.registered.size(), (size_t)marrow::kMaxListIncludes);
}

TEST_F(DataFileTest, PartListsSwitchOffKnownParts)
{
    AddFile("Marrow/npc/guard_poff.msq", "arm\r\nwing\r\n#more\r\n#guard_poff\r\n");
    AddFile("Marrow/npc/more.msq", "leg\r\n");
    ListObject o;
    PartInst inst;
    // "arm" is part 3 and "leg", from the included list, is part 4. "wing" is unknown and the
    // include of the list itself is skipped, so just two parts go off.
    Marrow_TurnOffParts("npc", "guard_poff", &o, &inst);
    EXPECT_EQ(inst.switched, (std::vector<std::pair<int, int>>{{3, 0}, {4, 0}}));
    // Emptied so that the check after the next four calls sees only what they switch, which must
    // be nothing.
    inst.switched.clear();
    Marrow_TurnOffParts("npc", "missing", &o, &inst);
    Marrow_TurnOffParts("npc", nullptr, &o, &inst);
    Marrow_TurnOffParts("npc", "guard_poff", nullptr, &inst);
    Marrow_TurnOffParts("npc", "guard_poff", &o, nullptr);
    EXPECT_TRUE(inst.switched.empty());

    AddFile("Marrow/npc/pre.msq", "x\r\n");
    Marrow_PreloadSequenceFile("npc", "pre");
    // The cache key is the whole path in upper case, which is why "NPC" and "npc" share one entry.
    EXPECT_EQ(marrow::LibraryState::Get().dataTexts.count("MARROW/NPC/PRE.MSQ"), 1u);
    Marrow_PreloadSequenceFile("npc", nullptr);
}

TEST_F(DataFileTest, SequenceListsReachRealObjects)
{
    // The model is stored as .mrb, while the list registers and finds it under the .MRL name.
    AddModel("Marrow/npc/walk.mrb", BoltModel("walk"));
    AddFile("Marrow/npc/guard.msq", "walk\r\nmissing\r\n");
    marrow::Object *o = NewObject();
    EXPECT_EQ(Marrow_RegisterSequences("npc", "guard", o), 0);  // "missing" has no model file
    // The failed line makes the overall result 0 but doesn't undo walk, which stays registered.
    EXPECT_EQ(o->NumSequences(), 1);
    EXPECT_EQ(o->FindSequence("Marrow/npc/walk.MRL"), 1);
}

// ---- player-model descriptions

class PlayerModelTest : public MarrowFixture {
protected:
    IMarrowPlayerModel *Load(const std::string &text, const char *name = "guard.mpm")
    {
        // The text has to be in place first, because Marrow_NewPlayerModel already loads the file.
        host.files[std::string("Marrow/pmodels/") + name] = text;
        IMarrowPlayerModel *model = Marrow_NewPlayerModel(name);
        models.push_back(model);
        return model;
    }
    void TearDown() override
    {
        for (IMarrowPlayerModel *m : models)
            m->Destroy(1);
        MarrowFixture::TearDown();
    }
    std::vector<IMarrowPlayerModel *> models;
};

TEST_F(PlayerModelTest, HeaderOnly)
{
    // The seven words are, in order, the directory, menu sequence, base model, sequence list,
    // team, sound directory and face prefix.
    IMarrowPlayerModel *m = Load("npc idle base seqs red snd face");
    EXPECT_TRUE(m->IsLoaded());
    EXPECT_STREQ(m->GetModelDir(), "npc");
    // This path is put together from the first two words, as marrow/, the directory, the sequence
    // name and .mrl.
    EXPECT_STREQ(m->GetMenuSequence(), "marrow/npc/idle.mrl");
    EXPECT_STREQ(m->GetBaseModel(), "base");
    EXPECT_STREQ(m->GetSequenceList(), "seqs");
    EXPECT_STREQ(m->GetFacePrefix(), "face");
    char team[50], sound[100], trailer[200];
    EXPECT_TRUE(m->GetTeam(team, sizeof(team)));
    EXPECT_STREQ(team, "red");
    m->GetSoundDir(sound, sizeof(sound));
    EXPECT_STREQ(sound, "snd");
    EXPECT_TRUE(m->GetTrailer(trailer, sizeof(trailer)));
    EXPECT_STREQ(trailer, "");
    EXPECT_TRUE(m->GetTrailer(nullptr, 0));
    EXPECT_EQ(m->NumSkins() + m->NumBoltons() + m->NumPartSwitches(), 0);
}

TEST_F(PlayerModelTest, ListsCommentsQuotesAndShortGroups)
{
    std::string part60(60, 'p');
    // After the header come three brace groups: skins in threes, boltons in fours and part
    // switches in pairs. One more word, quoted here because it has a space, is the trailer.
    IMarrowPlayerModel *m = Load(
        "// a guard\r\n"
        "npc idle base seqs \"blue team\" snd face\r\n"
        "{ skin red.tga 0head  cloth \"c/x y\" arm }\r\n"
        "{ helmet.mpm HEAD top 1.5  visor.mpm HEAD }\r\n"
        "{ arm 2 leg 0 tail word " + part60 + " 1 }\r\n"
        "\"the end\" ignored");
    ASSERT_TRUE(m->IsLoaded());
    char team[50];
    m->GetTeam(team, sizeof(team));
    EXPECT_STREQ(team, "blue team");

    ASSERT_EQ(m->NumSkins(), 2);
    marrow::PlayerModelSkin skin;
    // Entries count from 1, so 0 and 3 are both out of range for two skins.
    EXPECT_TRUE(m->GetSkinEntry(1, &skin));
    EXPECT_STREQ(skin.material, "skin");
    EXPECT_STREQ(skin.skin, "red.tga");
    EXPECT_STREQ(skin.part, "");  // a token beginning with "0"
    m->GetSkinEntry(2, &skin);
    EXPECT_STREQ(skin.skin, "c/x y");
    EXPECT_STREQ(skin.part, "arm");
    EXPECT_FALSE(m->GetSkinEntry(0, &skin));
    EXPECT_FALSE(m->GetSkinEntry(3, &skin));
    EXPECT_FALSE(m->GetSkinEntry(1, nullptr));

    ASSERT_EQ(m->NumBoltons(), 2);
    marrow::PlayerModelBolton bolton;
    m->GetBoltonEntry(1, &bolton);
    EXPECT_STREQ(bolton.name, "helmet.mpm");
    EXPECT_STREQ(bolton.parentBolt, "HEAD");
    EXPECT_STREQ(bolton.childBolt, "top");
    EXPECT_FLOAT_EQ(bolton.scale, 1.5f);
    m->GetBoltonEntry(2, &bolton);  // cut short by "}": kept, scale 0, and the list ends
    EXPECT_STREQ(bolton.name, "visor.mpm");
    EXPECT_STREQ(bolton.childBolt, "");
    EXPECT_EQ(bolton.scale, 0.0f);

    ASSERT_EQ(m->NumPartSwitches(), 4);
    marrow::PlayerModelPart part;
    struct Expect {
        const char *name;
        int on;
    } parts[] = {{"arm", 1}, {"leg", 0}, {"tail", 0}};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(m->GetPartEntry(i + 1, &part));
        EXPECT_STREQ(part.part, parts[i].name);
        EXPECT_EQ(part.on, parts[i].on) << parts[i].name;
        EXPECT_EQ(part.value, 0);
    }
    m->GetPartEntry(4, &part);
    // Part names keep 47 characters at most, but the "1" after the 60-character name is still read
    // as its switch.
    EXPECT_EQ(std::string(part.part), part60.substr(0, 47));
    EXPECT_EQ(part.on, 1);
    char trailer[200];
    m->GetTrailer(trailer, sizeof(trailer));
    EXPECT_STREQ(trailer, "the end");
}

TEST_F(PlayerModelTest, LongTokensAreCutAndBracesInTheHeaderAreSkipped)
{
    std::string dir(150, 'd');
    IMarrowPlayerModel *m = Load(dir + " } idle } base seqs red snd face");
    // Words are cut at 99 characters. The stray braces take no place in the header, so "base" is
    // still the third word.
    EXPECT_EQ(std::string(m->GetModelDir()), dir.substr(0, 99));
    EXPECT_STREQ(m->GetBaseModel(), "base");
    // The joined path has the same limit. Here it would be 7 + 99 + 1 + 4 + 4 = 115 characters, so
    // the sequence name and extension are cut off.
    EXPECT_EQ(strlen(m->GetMenuSequence()), 99u);
}

TEST_F(PlayerModelTest, CachingLoadingAndClearing)
{
    IMarrowPlayerModel *m = Load("npc idle base seqs red snd face");
    int loads = host.loads;
    m->SetUserValue(9);
    m->Load("guard.mpm");
    EXPECT_EQ(host.loads, loads);  // cached
    // A load from the cache still starts the model afresh, so the 9 set above is gone.
    EXPECT_EQ(m->GetUserValue(), 0);
    Marrow_PurgeAll();
    m->Load("guard.mpm");
    // The purge forgets descriptions that were found, so this load reads the file again. A
    // remembered miss, tested below, outlives the purge.
    EXPECT_EQ(host.loads, loads + 1);

    m->Load("guard");  // the library adds no extension: another file, missing
    EXPECT_FALSE(m->IsLoaded());
    EXPECT_STREQ(m->GetModelDir(), "");
    host.files["Marrow/pmodels/guard"] = "x y";
    loads = host.loads;
    m->Load("guard");  // a miss is remembered, across purges, until a file comes: not looked for again
    EXPECT_FALSE(m->IsLoaded());
    Marrow_PurgeAll();
    m->Load("guard");
    EXPECT_FALSE(m->IsLoaded());
    EXPECT_EQ(host.loads, loads);
    FS_ForgetRefused("Marrow/pmodels/guard");  // a download brought it
    m->Load("guard");
    // Two words are enough to count as loaded; the header need not be complete.
    EXPECT_TRUE(m->IsLoaded());

    // The object itself remains, so it can load again here and TearDown can still destroy it.
    m->Destroy(0);  // clears only
    EXPECT_FALSE(m->IsLoaded());
    EXPECT_STREQ(m->GetMenuSequence(), "");
    m->Load(nullptr);
    EXPECT_FALSE(m->IsLoaded());
}

}  // namespace
