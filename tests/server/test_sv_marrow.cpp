// The server's model-system services: the text commands, the loaded-file set, the model name
// for the animation log, the reliable and unreliable blocks as the server carries them, and the
// choice of the server stub with its readers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "capture.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "fs_fixture.h"
#include "marrow/bit_buffer.h"
#include "marrow/file_bounds.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/model_data.h"
#include "marrow/object.h"
#include "marrow/stub.h"
#include "marrow/system.h"
#include "server/sv_local.h"
#include "server/sv_marrow.h"
#include "support/marrow_fake_base.h"
#include "support/peak_memory.h"

namespace {

// Both tests' helpers and the library behind them work on process-wide state, so the purge runs on
// both sides of each test. TextCommands relies on it at once: it expects zero objects and
// instances for every system.
class SvMarrow : public testing::Test {
protected:
    void SetUp() override
    {
        Marrow_EnsureHost();
        Marrow_PurgeAll();
    }
    void TearDown() override { Marrow_PurgeAll(); }

    // Puts "GSERVER" in front as word 0, so the handler sees the words as a typed command line
    // would give them. The vector is taken by value because the insert changes it, and the
    // pointers need to live only through the call.
    static void Command(std::vector<const char *> words)
    {
        words.insert(words.begin(), "GSERVER");
        Marrow_ServerCommand((int)words.size(), words.data());
    }
};

TEST_F(SvMarrow, TextCommands)
{
    PrintCapture capture;
    marrow::LibraryState &state = marrow::LibraryState::Get();
    Command({"summary"});
    EXPECT_TRUE(capture.contains("Server  0 obj   0 inst\n"));
    EXPECT_TRUE(capture.contains("Client  0 obj   0 inst\n"));
    EXPECT_TRUE(capture.contains("Menu  0 obj   0 inst\n"));

    // Values outside the range are pulled to its nearest end instead of being refused: 500 becomes
    // 100 and 0 becomes 0.01, while 2.5 lies inside and is kept.
    struct Case {
        const char *value;
        float scale;
    } scales[] = {{"500", 100.0f}, {"0", 0.01f}, {"2.5", 2.5f}};
    for (const Case &c : scales) {
        Command({"SIZEMATTERS", c.value});
        EXPECT_FLOAT_EQ(state.globalScale, c.scale) << c.value;
    }
    capture.clear();
    // Without a value this word changes nothing and prints nothing, so the scale stays at the 2.5
    // of the last case. LIGHT_AMBIENT below differs: without a value it prints its setting. The
    // mixed case also shows that words match in any case.
    Command({"SizeMatters"});
    EXPECT_FLOAT_EQ(state.globalScale, 2.5f);
    EXPECT_EQ(capture.text(), "");
    // The scale sits in the shared LibraryState, so it is put back by hand before anything later
    // reads it; the light smoothing below is restored for the same reason.
    state.globalScale = 1.0f;

    Command({"LIGHT_AMBIENT"});
    EXPECT_TRUE(capture.contains("LIGHT_AMBIENT = 0.60\n"));
    // The spelling without an underscore and in lower case reaches the same setting, and 9 is cut
    // to the upper limit of 6.
    Command({"lightsmooth", "9"});
    EXPECT_TRUE(capture.contains("LIGHT_SMOOTH = 6.00\n"));
    state.lightSmoothing = 1.0f;

    capture.clear();
    Command({"CACHEMRB", "0"});
    EXPECT_EQ(capture.text(), "CacheMRB is Off\n");
    // "!" flips the switch. From the 0 set above, two flips go to on and back to off, so a word
    // that ignored "!" would pass this check too; what it catches is a "!" that sets one fixed
    // value of 1.
    Command({"cache_mrb", "!"});
    Command({"cache_mrb", "!"});
    EXPECT_EQ(state.cacheModelFiles, 0);
    Command({"CACHEMRB", "1"});
    Command({"FLUSHMESHCACHE"});
    EXPECT_TRUE(capture.contains("Mesh Cache Flushed\n"));
    capture.clear();
    Command({"NOSUCHWORD", "1"});
    // A count of 1 means there is no word after the command itself, so the handler has to return
    // before it touches the null word list.
    Marrow_ServerCommand(1, nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(SvMarrow, LoadedFilesAreNotedInTheirCase)
{
    // Counted relative to what is already there, as the set may hold names from before. Of the
    // five calls only the skin and the hero model add an entry: the .msq list, the second spelling
    // of the skin and the empty name add none.
    int before = Marrow_LoadedFileCount();
    Marrow_NoteLoadedFile("MARROW\\npc\\skin.tga");
    Marrow_NoteLoadedFile("Marrow/npc/list.msq");
    Marrow_NoteLoadedFile("MARROW/PModels/Hero.mpm");
    Marrow_NoteLoadedFile("marrow/npc/SKIN.TGA");  // the same file again
    Marrow_NoteLoadedFile("");
    ASSERT_EQ(Marrow_LoadedFileCount(), before + 2);
    std::set<std::string> names;
    for (int i = 0; i < Marrow_LoadedFileCount(); i++)
        names.insert(Marrow_LoadedFileAt(i));
    // Backslashes become slashes and an ordinary file is stored in upper case, which is how both
    // spellings of the skin fall together. A player model instead gets a lower-case folder and
    // keeps the case of its own file name.
    EXPECT_TRUE(names.count("MARROW/NPC/SKIN.TGA"));
    EXPECT_TRUE(names.count("marrow/pmodels/Hero.mpm"));
    EXPECT_EQ(Marrow_LoadedFileAt(-1), nullptr);
}

TEST_F(SvMarrow, ReplicationBlocksAndModelName)
{
    IMarrowSystem *server = Marrow_ServerSystem();
    IMarrowObject *object = server->CreateObject();
    object->RegisterPart("BODY");
    IMarrowInst *inst = object->CreateInstance();
    // Starts as "x" so that the check for an empty name proves the call wrote to the buffer.
    char name[64] = "x";
    Marrow_ServerInstanceModelName(inst, name, sizeof(name));
    EXPECT_STREQ(name, "");

    // The object was made before this client connected, so connecting alone has to queue its
    // definition; nothing else marks the reliable block as pending.
    Marrow_ServerClientConnected(4);
    EXPECT_EQ(Marrow_ServerReliablePending(4), 1);
    uint8_t block[256];
    int done = 0;
    int used = Marrow_ServerWriteReliable(4, block, sizeof(block), &done);
    EXPECT_GT(used, 4);
    EXPECT_EQ(done, 1);
    // The client system lives in the same process, so the server's bytes are handed straight to
    // it. BitBuffer counts in bits, hence the byte count times 8.
    marrow::System *client = marrow::System::Instance(marrow::SYSTEM_CLIENT);
    marrow::BitBuffer in(block, used * 8);
    client->ClientReadReliable(0, &in, 0);
    // Comes after the reliable block, which carries the object definitions, and before the
    // unreliable block below, whose instances refer to them.
    client->ClientStartAccepting();
    EXPECT_EQ(client->TakeNetError(), "");
    EXPECT_NE(client->FindObject(object->GetObjectId()), nullptr);

    // A child instance replicates through its parent once the definition is delivered.
    IMarrowInst *child = object->CreateInstance();
    inst->AttachChild(1, child, 0);
    Marrow_ServerReliableDelivered(4);
    // One frame for client 4 runs in a fixed order: begin, offer the instances, write, commit, and
    // later acknowledge. The same client and frame number, 4 and 1, go to each step that takes
    // them.
    Marrow_ServerBeginFrame(4, 1);
    EXPECT_EQ(Marrow_ServerNetOffer(child, 1.0f), child->GetInstanceId());
    // Id 0 stands for "nothing offered", so a null instance is a valid argument.
    EXPECT_EQ(Marrow_ServerNetOffer(nullptr, 1.0f), 0);
    uint8_t frame[128];
    int bytes = Marrow_ServerWriteUnreliable(4, 1, 0.1f, frame, sizeof(frame));
    EXPECT_GT(bytes, 0);
    Marrow_ServerCommitFrame(4, 1);
    marrow::BitBuffer message(frame, bytes * 8);
    client->ClientReadUnreliable(1, &message, 0.1f);
    EXPECT_EQ(client->TakeNetError(), "");
    EXPECT_NE(client->FindInstance(child->GetInstanceId()), nullptr);
    Marrow_ServerAcknowledge(4, 1);
    // Dropping the client ends both streams: no reliable data is pending any more, and a write for
    // the next frame gives 0 bytes.
    Marrow_ServerClientDropped(4);
    EXPECT_EQ(Marrow_ServerReliablePending(4), 0);
    EXPECT_EQ(Marrow_ServerWriteUnreliable(4, 2, 0.2f, frame, sizeof(frame)), 0);
}

TEST_F(SvMarrow, SelectionPrintsTheServices)
{
    PrintCapture capture;
    Marrow_SelectServices();
    EXPECT_TRUE(capture.contains("Marrow services: Dravik Marrow library\n"));
    EXPECT_EQ(Marrow_GameGetMarrow(), Marrow_ServerSystem());
    // The length of "ab\ncd", line feed included. The reader hands back the line without its line
    // feed, and returns 0 when it has no counter to work with.
    int remaining = 5;
    const char *cursor = "ab\ncd";
    char line[16];
    EXPECT_EQ(Marrow_GameReadLine(&remaining, &cursor, line), 1);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(Marrow_GameReadLine(nullptr, &cursor, line), 0);
    EXPECT_EQ(Marrow_GameRegisterMSQSequences("", nullptr, nullptr), 0);
}

// ---------------------------------------------------------------- the stub and its readers

using NullObject = marrow_fake::ObjectBase;
using NullInst = marrow_fake::InstBase;

// Records what a list asks of an object and an instance, whichever mode reads it.
struct RecordingObject : NullObject {
    // Both methods add the name first and return the new size, so numbers start at 1 and 0 is not
    // handed out. Each part name counts as found: arm, leg and hat get 1, 2 and 3.
    std::vector<std::string> sequences, parts;
    int RegisterSequence(const char *path, int) override
    {
        sequences.push_back(path);
        return (int)sequences.size();
    }
    int FindPart(const char *name) override
    {
        parts.push_back(name);
        return (int)parts.size();
    }
};

// Keeps only the parts switched off, by the numbers RecordingObject gave out, so the two modes can
// be compared without a real model.
struct RecordingInst : NullInst {
    std::vector<int> off;
    void SetPartOnOff(int part, int on) override
    {
        if (!on)
            off.push_back(part);
    }
};

class SvMarrowStub : public FsFixture {
protected:
    SvMarrowStub() : FsFixture("dvsvstub") {}
    void SetUp() override
    {
        FsFixture::SetUp();
        Marrow_EnsureHost();
        Marrow_PurgeAll();
    }
    // Setting the cvar back is not enough, since the choice is made in Marrow_SelectServices. The
    // second selection returns the process to the full library, so that a later test does not
    // start on the stub.
    void TearDown() override
    {
        Marrow_PurgeFiles();
        marrow::StubSystem::Get().Reset();
        Cvar_Set("sv_marrow_stub", "0");
        Marrow_SelectServices();
        FsFixture::TearDown();
    }
    void Select(bool stub)
    {
        Cvar_Set("sv_marrow_stub", stub ? "1" : "0");
        Marrow_SelectServices();
    }
};

TEST_F(SvMarrowStub, BothModesReadOneListAlike)
{
    // Bare line feeds, CR LF, blanks, an include and a part list: every name arrives whole.
    tree.WriteFile("base/Marrow/npc/guard.msq", "walk\nrun\r\n  idle \n\n#extra\nlast");
    tree.WriteFile("base/Marrow/npc/extra.msq", "jump\n");
    tree.WriteFile("base/Marrow/npc/parts.msq", "arm\nleg\r\n#more\n");
    tree.WriteFile("base/Marrow/npc/more.msq", "hat\n");
    // Started after the files are written, because the file system lists its folders once.
    StartFilesystem();
    RecordingObject objects[2];
    RecordingInst insts[2];
    // Round 0 uses the full library and round 1 the stub, each with its own recorders, so the
    // results can be compared by index.
    for (int stub = 0; stub < 2; stub++) {
        Select(stub);
        EXPECT_EQ(Marrow_GameRegisterMSQSequences("npc", "guard", &objects[stub]), 1);
        Marrow_GameTurnOffPartsFromMSQ("npc", "parts", &objects[stub], &insts[stub]);
    }
    // The include is expanded where it stands, which puts jump between idle and last. Blanks
    // around a name and empty lines drop out, and the last name counts without a line feed after
    // it.
    const std::vector<std::string> expected = {"Marrow/npc/walk.MRL", "Marrow/npc/run.MRL", "Marrow/npc/idle.MRL",
                                               "Marrow/npc/jump.MRL", "Marrow/npc/last.MRL"};
    EXPECT_EQ(objects[0].sequences, expected);
    EXPECT_EQ(objects[1].sequences, expected);
    EXPECT_EQ(objects[1].parts, objects[0].parts);
    EXPECT_EQ(objects[1].parts, (std::vector<std::string>{"arm", "leg", "hat"}));
    // The numbers come from FindPart, so equal lists mean both modes looked up the parts and
    // switched them off in the same order.
    EXPECT_EQ(insts[1].off, insts[0].off);

    // A missing list registers its own name in both modes.
    for (int stub = 0; stub < 2; stub++) {
        Select(stub);
        RecordingObject object;
        Marrow_GameRegisterMSQSequences(nullptr, "nolist", &object);
        // With a null folder the path has no folder level at all: "Marrow/nolist.MRL".
        EXPECT_EQ(object.sequences, std::vector<std::string>{"Marrow/nolist.MRL"});
        EXPECT_EQ(Marrow_GameRegisterMSQSequences("npc", nullptr, &object), 0);
    }
}

TEST_F(SvMarrowStub, StubFollowsIncludesSixteenDeep)
{
    // List i names s<i> and then includes list i+1. Lists 17 to 19 exist on disk, so the chain
    // stops at s16 because of the depth limit and not because a file is missing.
    for (int i = 0; i < 20; i++)
        tree.WriteFile("base/Marrow/chain/l" + std::to_string(i) + ".msq",
                       "s" + std::to_string(i) + "\n#l" + std::to_string(i + 1) + "\n");
    tree.WriteFile("base/Marrow/self/loop.msq", "a\n#loop\n#loop\n#loop\n");
    StartFilesystem();
    Select(true);
    RecordingObject object;
    // Reaching the depth limit still counts as success and returns 1, whereas running out of the
    // include budget below returns 0.
    EXPECT_EQ(Marrow_GameRegisterMSQSequences("chain", "l0", &object), 1);
    ASSERT_EQ(object.sequences.size(), 17u);  // the lists at depths 0 to 16
    EXPECT_EQ(object.sequences.back(), "Marrow/chain/s16.MRL");

    // A list that includes itself three times is cut by the include budget, not left to
    // multiply its work at every level.
    RecordingObject loop;
    EXPECT_EQ(Marrow_GameRegisterMSQSequences("self", "loop", &loop), 0);
    // Each reading of the list adds one "a", so 1025 allows for the outer list and 1024 includes.
    // With the depth limit alone, three includes per level would give 3^16, about 43 million,
    // readings at the deepest level.
    EXPECT_LE(loop.sequences.size(), 1025u);
}

TEST_F(SvMarrowStub, StubFilesComeFromTheCacheOrTheCommonSkins)
{
    tree.WriteFile("base/Marrow/comskin/red.txt", "shared");
    StartFilesystem();
    Select(true);
    // Set to something other than null, so the call has to replace it. A failed load must also set
    // the pointer to null, which the missing file below checks.
    char *text = (char *)"junk";
    // The file exists only in comskin, so the lookup in npc has to fall back to it. The result is
    // the length of "shared" without a terminator, which is why the text is compared by length.
    EXPECT_EQ(Marrow_GameLoadMarrowFile("npc", "red.txt", &text), 6);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, 6), "shared");
    char *again = nullptr;
    EXPECT_EQ(Marrow_GameLoadMarrowFile("npc", "RED.TXT", &again), 6);
    EXPECT_EQ(Marrow_GameLoadMarrowFile("npc", "missing.txt", &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Marrow_GameLoadMarrowFile("npc", nullptr, &text), -1);
    Marrow_GamePreloadMSQ(nullptr, nullptr);  // "Marrow/.msq": missing, harmless

    // A missing file is looked for once, in its folder and the common skins, however often the game
    // asks for it over levels, and found once a file comes for it.
    static int lookups;
    // Static because the observer is a lambda without captures, which can reach a static local but
    // not an ordinary one. The separate assignment resets it when the test is repeated in one
    // process.
    lookups = 0;
    FS_SetLookupObserver([](const char *name) { lookups += strstr(name, "gone.txt") != nullptr; });
    for (int level = 1; level <= 2; level++) {
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(Marrow_GameLoadMarrowFile("npc", "gone.txt", &text), -1);
        // Not reset between levels: after 20 requests, and again after 40, the total is still 2,
        // one lookup in npc and one in comskin. A level start that forgot the miss would make it 4
        // in the second round.
        EXPECT_EQ(lookups, 2);
        Marrow_ServerLevelStart(0);
    }
    FS_SetLookupObserver(nullptr);
    FILE *f = Sys_FOpen(tree.Path("base/Marrow/comskin/gone.txt").c_str(), "wb");  // the engine writes it
    ASSERT_NE(f, nullptr);
    fputs("back", f);
    fclose(f);
    // Returns the 4 bytes of "back" without a restart of the file system, so the remembered miss
    // must give way once the file is written.
    EXPECT_EQ(Marrow_GameLoadMarrowFile("npc", "gone.txt", &text), 4);
}

TEST_F(SvMarrowStub, StubReadsDescriptions)
{
    // The leading words are read by position: folder, menu sequence, base model, sequence list,
    // team, one more word, then the face prefix. Skins follow in threes, and the later braced
    // groups hold the bolt-ons and the part switches.
    tree.WriteFile("base/Marrow/pmodels/hero.mpm",
                   "// a hero\nhero menu { a b } seqs red snd face\n"
                   "m1 s1.tga p1 m2 s2 p2 m3 s3 p3\n"
                   "{ hat.mpm HEAD TOP 1.5 extra }\n"
                   "{ arm 257 leg 256 tail }\n"
                   "\"the trailer\"\n");
    StartFilesystem();
    Select(true);
    IMarrowPlayerModel *model = Marrow_GameNewPlayerModelInfo("hero.mpm");
    ASSERT_TRUE(model->IsLoaded());
    EXPECT_STREQ(model->GetModelDir(), "hero");
    EXPECT_STREQ(model->GetBaseModel(), "");  // the braced group counts as an empty value
    EXPECT_STREQ(model->GetSequenceList(), "seqs");
    EXPECT_STREQ(model->GetFacePrefix(), "face");
    EXPECT_STREQ(model->GetMenuSequence(), "marrow/hero/menu.mrl");
    char text[8];
    EXPECT_TRUE(model->GetTeam(text, sizeof(text)));
    EXPECT_STREQ(text, "red");
    EXPECT_TRUE(model->GetTrailer(text, sizeof(text)));
    // The buffer of 8 holds seven characters and the terminator, so "the trailer" is cut to "the
    // tra" and the call still returns true.
    EXPECT_STREQ(text, "the tra");
    ASSERT_EQ(model->NumSkins(), 3);
    marrow::PlayerModelSkin skin;
    // Skins, bolt-ons and part switches are all numbered from 1. The first skin's part is expected
    // to be empty although the text has p1 there.
    model->GetSkinEntry(1, &skin);
    EXPECT_STREQ(skin.material, "m1");
    EXPECT_STREQ(skin.skin, "s1.tga");
    EXPECT_STREQ(skin.part, "");
    ASSERT_EQ(model->NumBoltons(), 1);
    marrow::PlayerModelBolton bolton;
    model->GetBoltonEntry(1, &bolton);
    EXPECT_STREQ(bolton.name, "hat.mpm");
    EXPECT_FLOAT_EQ(bolton.scale, 1.5f);
    // "tail" has no number after it and adds no switch. The value is not simply tested for being
    // nonzero: 257, which is 256 + 1, reads as on, and 256 reads as off.
    ASSERT_EQ(model->NumPartSwitches(), 2);
    marrow::PlayerModelPart part;
    model->GetPartEntry(1, &part);
    EXPECT_EQ(part.on, 1);
    model->GetPartEntry(2, &part);
    EXPECT_EQ(part.on, 0);
    EXPECT_FALSE(model->GetPartEntry(3, &part));
    model->Destroy(1);

    // A missing file still gives an object, one that reports itself as not loaded and returns
    // empty strings, so callers test IsLoaded rather than the pointer and must destroy it as well.
    IMarrowPlayerModel *missing = Marrow_GameNewPlayerModelInfo("nobody.mpm");
    EXPECT_FALSE(missing->IsLoaded());
    EXPECT_STREQ(missing->GetModelDir(), "");
    missing->Destroy(1);
}

TEST_F(SvMarrowStub, SelectionFollowsTheCvarAtEachLoad)
{
    StartFilesystem();
    PrintCapture capture;
    Select(true);
    EXPECT_TRUE(capture.contains("Marrow services: server stub (no replication)\n"));
    IMarrowSystem *system = Marrow_GameGetMarrow();
    EXPECT_EQ(system, static_cast<IMarrowSystem *>(&marrow::StubSystem::Get()));
    // This one object and its one instance are what the "stub: 1 objects, 1 instances" line
    // further down counts.
    IMarrowObject *object = system->CreateObject();
    object->CreateInstance();

    // Nothing is replicated: four empty sections in the reliable block, no unreliable block.
    Marrow_ServerClientConnected(2);
    EXPECT_EQ(Marrow_ServerReliablePending(2), 0);
    uint8_t block[32];
    int done = 0;
    // The block is written even though nothing is pending: the four empty sections take a single
    // byte, and done is set at once.
    EXPECT_EQ(Marrow_ServerWriteReliable(2, block, sizeof(block), &done), 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Marrow_ServerWriteUnreliable(2, 1, 0.1f, block, sizeof(block)), 0);

    capture.clear();
    SV_Gserver_f("STATS");
    EXPECT_TRUE(capture.contains("system: 0="));
    EXPECT_TRUE(capture.contains("object:"));
    EXPECT_TRUE(capture.contains("callback:\n"));
    EXPECT_TRUE(capture.contains("stub: 1 objects, 1 instances\n"));
    EXPECT_FALSE(capture.contains("Server  "));  // the text commands are the full library's

    // The loaded-file set becomes configstrings only in deathmatch with the full library.
    Marrow_NoteLoadedFile("Marrow/npc/guard.mrb");
    Cvar_Set("deathmatch", "1");
    // Set by hand because no level is loaded here; the strings are registered as they would be
    // during a load.
    sv.state = SS_LOADING;
    Marrow_GameRegisterAll();
    EXPECT_EQ(sv.configstrings[CS_MARROWFILES + 1][0], 0);

    // The file noted under the stub stays in the set across the switch, so the same call now lists
    // it. Slots are filled from 1, and the first empty one ends the list.
    Select(false);
    EXPECT_EQ(Marrow_GameGetMarrow(), Marrow_ServerSystem());
    EXPECT_NE(Marrow_GameGetMarrow(), static_cast<IMarrowSystem *>(&marrow::StubSystem::Get()));
    Marrow_GameRegisterAll();
    bool listed = false;
    for (int i = 1; i < MAX_MARROWFILES && sv.configstrings[CS_MARROWFILES + i][0]; i++)
        listed |= std::string(sv.configstrings[CS_MARROWFILES + i]) == "MARROW/NPC/GUARD.MRB";
    EXPECT_TRUE(listed);
    // sv is global, so the strings and the state set by hand are cleared for whatever runs next in
    // this process.
    for (int i = 0; i < MAX_MARROWFILES; i++)
        sv.configstrings[CS_MARROWFILES + i][0] = 0;
    sv.state = SS_DEAD;
    capture.clear();
    SV_Gserver_f("SUMMARY");
    EXPECT_TRUE(capture.contains("Server  "));
    EXPECT_FALSE(capture.contains("stub:"));
}

// The model system's files are bounded by their kinds before they are read: a model, a texture, a
// data text and the stub's data text one byte over their bounds are each refused with one line
// naming the file, its size and the bound, and the peak memory stays put.
TEST_F(SvMarrowStub, FilesPastTheirBoundsAreRefusedBeforeTheyAreRead)
{
    // Each row gives the file, how the loader's message starts, the bound and the mode that reads
    // it. The loads are lambdas without captures, so they fit a plain function pointer and return
    // true only for a refusal.
    const struct {
        const char *file, *prefix;
        long long bound;
        bool stub;
        bool (*refused)(void);
    } cases[] = {
        {"Marrow/huge.mrb", "Marrow :", marrow::kModelFileMax, false,
         [] { return !marrow::ModelData().Load("Marrow/huge.mrb"); }},
        {"Marrow/HUGE.TGA", "Marrow :", marrow::kTextureFileMax, false,
         [] {
             marrow::Texture texture;
             // The name goes in without its extension; the loader adds ".TGA", which is why the
             // file on disk and the message carry it.
             texture.name = "Marrow/HUGE";
             return !marrow::LoadTexture(texture);
         }},
        {"Marrow/npc/huge.msq", "Marrow :", marrow::kDataTextFileMax, false,
         [] {
             char *text = nullptr;
             return Marrow_LoadFile("npc", "huge.msq", &text) == -1 && !text;
         }},
        {"Marrow/npc/stub.txt", "", marrow::kDataTextFileMax, true,
         [] {
             char *text = nullptr;
             return Marrow_GameLoadMarrowFile("npc", "stub.txt", &text) == -1 && !text;
         }},
    };
    // One byte past the bound is the smallest size that must be refused. Sparse files have that
    // size without their content being written out.
    for (const auto &c : cases)
        ASSERT_TRUE(WriteSparseFile(tree.Path(std::string("base/") + c.file), c.bound + 1));
    StartFilesystem();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Select(c.stub);
        // Opened after Select, which prints a line of its own; the comparison below is with the
        // whole output and would fail on it.
        PrintCapture out;
        PeakMemory peak;
        EXPECT_TRUE(c.refused());
        // The limit is 32 MB of growth, measured from just before the load, so reading a large
        // file first and refusing it afterwards would show up here.
        EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
        EXPECT_EQ(out.text(), std::string(c.prefix) + c.file + ": " + std::to_string(c.bound + 1) +
                                  " bytes, more than the " + std::to_string(c.bound) + " it may have; not read\n");
    }
}

}  // namespace
