// The sound module's binding and the client's sound glue, against the recording module: loading
// and restarting, the records it reads every frame, the start-sound and sound-info messages,
// configstring changes and the level's registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/cl_conn.h"
#include "client/cl_parse.h"
#include "client/cl_sound.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/cmd.h"
#include "core/common.h"
#include "support/capture.h"

// Registered during static initialization, before any test runs. GoogleTest takes ownership of the
// object, so nothing here deletes it.
static testing::Environment *const client_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

static const vec3_t zero = {0, 0, 0};

// Reading clears the log by default, so each comparison covers just the module calls made since
// the last one. A bare call throws away what a test's preparation caused.
static std::string ModuleLog(bool clear = true) { return RecordedSoundLog(clear); }

// A message in net_message, ready to be read from its start.
static void Message(const std::function<void(SizeBuf *)> &write)
{
    // Clearing drops the previous message; the read position goes back to 0 so that the parser
    // starts at the first byte written.
    SZ_Clear(&net_message);
    write(&net_message);
    net_message.readcount = 0;
}

// The sound block, the handle slots and the client's state are global and outlive a test. Each
// test therefore starts disconnected, with a fresh module, no configstring texts, no handles and
// an empty log.
class SoundGlue : public testing::Test {
protected:
    void SetUp() override
    {
        Disconnected();
        CL_LoadSoundModule();  // a fresh load: the module's names start again at handle 1
        memset(CL_SoundBlock()->configstrings, 0, sizeof(CL_SoundBlock()->configstrings));
        // A handle kept from the previous load could name a different sound in the new one, whose
        // numbers begin at 1 again.
        for (int i = 0; i < SOUND_INDEXES; i++)
            *CL_SoundHandleSlot(i) = 0;
        // Dropped sounds are reported by a developer line, which some of the tests look for.
        Cvar_Set("developer", "1");
        ModuleLog();
    }
    void TearDown() override
    {
        Cvar_Set("developer", "0");
        Disconnected();
    }
};

TEST_F(SoundGlue, LoadsHandRecordsAndRestartShutsDownBetween)
{
    const SoundStruct *records = CL_SoundRecords();
    ASSERT_NE(records->client, nullptr);
    EXPECT_EQ(records->client, CL_SoundBlock());
    EXPECT_NE(records->parseEntities, nullptr);
    EXPECT_NE(records->entities, nullptr);
    EXPECT_NE(records->status, nullptr);
    EXPECT_NE(records->window, nullptr);

    // Emptied so that the statistics hold the two restarts alone, not the load made by the setup.
    Cvar_Set("snd_record_stats", "");
    PrintCapture capture;
    Cmd_ExecuteString("snd_restart");
    Cmd_ExecuteString("snd_restart");
    EXPECT_NE(capture.text().find("------- Loading DVsnd.so -------\n"), std::string::npos) << capture.text();
    EXPECT_TRUE(capture.contains("snd_record: CL_GetEntitySoundOrigin bound\n")) << capture.text();
    std::string stats = Cvar_VariableString("snd_record_stats");
    // The part before the bar is the order of calls: each restart shuts the old module down before
    // the new one gets the records, and the records are handed over before S_Init.
    EXPECT_EQ(stats.substr(0, stats.find(" | ")),
              "S_Shutdown S_SetSoundStruct S_Init S_Shutdown S_SetSoundStruct S_Init");
    EXPECT_EQ(CL_SoundRecords()->client, records->client);  // the records outlive every load
    EXPECT_TRUE(CL_SoundModuleLoaded());
}

TEST_F(SoundGlue, SndDllIsOnlyReported)
{
    // The comparison ignores case and takes the name with or without its extension. Another name
    // is reported, yet in each case the usual module is loaded.
    struct Case {
        const char *value;
        bool reported;
    } cases[] = {{"", false}, {"dvsnd.DLL", false}, {"DVsnd", false}, {"other.dll", true}};
    for (const Case &c : cases) {
        Cvar_Set("snd_dll", c.value);
        PrintCapture capture;
        CL_LoadSoundModule();
        std::string report = std::string("snd_dll \"") + c.value + "\" ignored: Dravik always uses DVsnd.so\n";
        EXPECT_EQ(capture.contains(report), c.reported) << capture.text();
        EXPECT_TRUE(CL_SoundModuleLoaded()) << c.value;
    }
    Cvar_Set("snd_dll", "");
}

TEST_F(SoundGlue, StartSoundReadsThePayloadAndRegistersOnDemand)
{
    // Changed before the level's registration: only the text is kept.
    CL_SoundConfigStringChanged(557, "weapons/fire.wav", 0);
    // Configstring 557 belongs to sound index 266, as the sounds start at 291. Before the
    // registration the module must not hear of it.
    EXPECT_STREQ(CL_SoundBlock()->configstrings[557], "weapons/fire.wav");
    EXPECT_EQ(ModuleLog(), "");

    // The flag 0x20 adds 256 to the index byte, so 10 means sound 266. Then follow volume 51/255 =
    // 0.2, attenuation 128/64 = 2 and offset 250/1000 = 0.25 s; the short holds entity 12 and
    // channel 3.
    Message([](SizeBuf *m) {
        MSG_WriteByte(m, 0x20 | 1 | 2 | 16 | 8);
        MSG_WriteByte(m, 10);
        MSG_WriteByte(m, 51);
        MSG_WriteByte(m, 128);
        MSG_WriteByte(m, 250);
        MSG_WriteShort(m, (12 << 3) | 3);
    });
    CL_ParseStartSoundPacket();
    // The slot was still empty, so the sound is registered from the kept text before it starts.
    // Without a position in the message it follows its entity.
    EXPECT_EQ(ModuleLog(), "S_RegisterSound weapons/fire.wav = 1\n"
                           "S_StartSound weapons/fire.wav ent 12 ch 3 vol 0.200 attn 2.000 ofs 0.250 following 0 0 0\n");
    EXPECT_EQ(*CL_SoundHandleSlot(266), 1u);

    // Index 400's handle word lies at byte 244336 + 1600 of the block.
    uint8_t *block = reinterpret_cast<uint8_t *>(CL_SoundBlock());
    // Each handle takes four bytes, and 400 * 4 = 1600. The position in the block is fixed, so a
    // changed structure fails here.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(CL_SoundHandleSlot(400)), block + 244336 + 1600);
    *CL_SoundHandleSlot(400) = CL_SoundRegister("amb/wind.wav");
    ModuleLog();
    vec3_t at = {8, -16, 64};
    Message([&](SizeBuf *m) {
        // Index 144 + 256 = 400 with a position and nothing else: volume and attenuation fall back
        // to 1, and entity, channel and offset to 0.
        MSG_WriteByte(m, 0x20 | 4);
        MSG_WriteByte(m, 144);
        MSG_WritePos(m, at);
    });
    CL_ParseStartSoundPacket();
    EXPECT_EQ(ModuleLog(), "S_StartSound amb/wind.wav ent 0 ch 0 vol 1.000 attn 1.000 ofs 0.000 at 8 -16 64\n");
}

// The module learns who named each sound where the name entered: a server's message, its text and
// a configstring are the server's, even a configstring's outside a message; the player's own
// (and the player's turn inside a server's message) are the player's. The end of the connection is
// told to the module.
TEST_F(SoundGlue, TheModuleIsToldWhoNamedASoundAndWhenTheConnectionEnds)
{
    auto serverNames = RecordedSoundEntry<const char *(*)(void)>("SndRecord_ServerNames");
    auto ends = RecordedSoundEntry<int (*)(void)>("SndRecord_ConnectionEnds");
    ASSERT_TRUE(serverNames && ends);
    CL_SoundRegister("menu/own.wav");
    {
        // The scopes nest: inside the message the name is the server's until the inner player
        // scope begins, and from there it is the player's.
        CmdServerMessageScope message;
        CL_SoundRegister("srv/message.wav");
        CmdPlayerScope player;
        CL_SoundRegister("menu/turn.wav");
    }
    {
        CmdServerScope text;
        CL_SoundRegister("srv/text.wav");
    }
    // With the level prepped the change registers the sound at once; otherwise only its text would
    // be stored and the module would learn nothing.
    cl.sound_prepped = 1;
    CL_SoundConfigStringChanged(300, "srv/configstring.wav", 0);
    // Both menu sounds are absent, the one registered outside any scope and the one from the
    // player's turn.
    EXPECT_STREQ(serverNames(), "srv/message.wav srv/text.wav srv/configstring.wav");

    // Compared with a count taken just before, so ends counted earlier do not matter.
    const int before = ends();
    CL_EndConnection();
    EXPECT_EQ(ends(), before + 1);
}

// A handle the module no longer keeps for its sound (its record went to another name, or a full
// table refused the name) is registered again before it plays: a start message's slot, an entity's
// loop sound, the effects' own sounds.
TEST_F(SoundGlue, AHandleThatNamesNothingIsRegisteredAgainBeforeItPlays)
{
    // These entries of the recording module bring about the two cases on demand: one takes a
    // handle's sound away, the other makes registration fail with handle 0 as a full table would.
    auto retire = RecordedSoundEntry<void (*)(SoundHandle)>("SndRecord_Retire");
    auto refuse = RecordedSoundEntry<void (*)(int)>("SndRecord_Refuse");
    ASSERT_TRUE(retire && refuse);
    CL_SoundConfigStringChanged(557, "weapons/fire.wav", 0);  // sound index 266
    auto start = [] {
        Message([](SizeBuf *m) {
            MSG_WriteByte(m, 0x20 | 8);
            MSG_WriteByte(m, 10);
            MSG_WriteShort(m, (12 << 3) | 3);
        });
        CL_ParseStartSoundPacket();
    };
    refuse(1);
    start();
    // Handle 0 names nothing, so no start follows. The slot stays empty, and the next message
    // tries again and gets handle 1.
    EXPECT_EQ(ModuleLog(), "S_RegisterSound weapons/fire.wav = 0\n");
    refuse(0);
    start();
    EXPECT_EQ(ModuleLog(), "S_RegisterSound weapons/fire.wav = 1\n"
                           "S_StartSound weapons/fire.wav ent 12 ch 3 vol 1.000 attn 1.000 ofs 0.000 following 0 0 0\n");
    // The slot still holds 1 although the module no longer keeps it. A check for a nonzero slot
    // alone would play a dead handle; instead the sound is registered anew as 2.
    retire(1);
    start();
    EXPECT_EQ(ModuleLog(), "S_RegisterSound weapons/fire.wav = 2\n"
                           "S_StartSound weapons/fire.wav ent 12 ch 3 vol 1.000 attn 1.000 ofs 0.000 following 0 0 0\n");
    EXPECT_EQ(*CL_SoundHandleSlot(266), 2u);
    start();
    EXPECT_EQ(ModuleLog().find("S_RegisterSound"), std::string::npos) << "a live handle is kept";

    // An entity's loop sound, as the frame hands it over.
    ConnectLoopback(ca_active);
    CL_SetTalProtocol(1);
    cl.sound_prepped = 1;
    cl.frame.valid = 1;
    cl.frame.num_entities = 1;
    cl.frame.first_entity = 0;
    cl_parse_entities[0] = {};
    cl_parse_entities[0].number = 5;
    cl_parse_entities[0].sound = 266;
    // The entity refers to the sound by its index 266. The update finds handle 2 dead and puts 3
    // into the slot, and the second update then has nothing to register.
    retire(2);
    CL_SoundUpdate(zero, zero, zero, zero);
    EXPECT_EQ(ModuleLog(), "S_RegisterSound weapons/fire.wav = 3\n");
    EXPECT_EQ(*CL_SoundHandleSlot(266), 3u);
    CL_SoundUpdate(zero, zero, zero, zero);
    EXPECT_EQ(ModuleLog(), "");
    // The protocol setting is global and would carry over into the next tests.
    CL_SetTalProtocol(0);
}

TEST_F(SoundGlue, EntityAboveTheLimitDropsTheConnection)
{
    *CL_SoundHandleSlot(3) = CL_SoundRegister("misc/beep.wav");
    ModuleLog();
    // The short holds the entity above three bits of channel: 8199 is entity 1024 on channel 7,
    // the last one allowed; 8200 is entity 1025 and -8 is entity -1, and both drop the connection.
    for (int value : {8199, 8200, -8}) {
        Message([&](SizeBuf *m) {
            MSG_WriteByte(m, 8);
            MSG_WriteByte(m, 3);
            MSG_WriteShort(m, value);
        });
        PrintCapture capture;
        int level = ExpectDrop([] { CL_ParseStartSoundPacket(); });
        if (value == 8199) {
            // ExpectDrop gives -1 when the call returned without an error.
            EXPECT_EQ(level, -1);
            EXPECT_EQ(ModuleLog(), "S_StartSound misc/beep.wav ent 1024 ch 7 vol 1.000 attn 1.000 ofs 0.000 following 0 0 0\n");
        } else {
            EXPECT_EQ(level, ERR_DROP) << value;
            EXPECT_TRUE(capture.contains("CL_ParseStartSoundPacket: ent = " + std::to_string(value >> 3))) << capture.text();
            EXPECT_EQ(ModuleLog(), "");
        }
    }
}

TEST_F(SoundGlue, UnplayableSoundsAreDroppedWithADeveloperLine)
{
    PrintCapture capture;
    Message([](SizeBuf *m) {
        MSG_WriteByte(m, 8);
        MSG_WriteByte(m, 5);
        MSG_WriteShort(m, (9 << 3) | 2);
    });
    CL_ParseStartSoundPacket();
    // Slot 5 has neither a handle nor a text to register from, so the sound is dropped while the
    // connection stays. The short (9 << 3) | 2 supplies the entity and channel named in the line.
    EXPECT_EQ(capture.text(), "svc_sound 5 \"\" dropped: not registered (ent 9 ch 2)\n");
    EXPECT_EQ(ModuleLog(), "");

    // A message cut short is never played.
    Message([](SizeBuf *m) { MSG_WriteByte(m, 1); MSG_WriteByte(m, 5); });
    // The flag 1 announces a volume byte that the message does not have, so the read runs past the
    // end.
    EXPECT_EQ(ExpectDrop([] { CL_ParseStartSoundPacket(); }), ERR_DROP);

    capture.clear();
    // Without a module the message must still be read and answered with a line, and registering
    // must return 0 instead of calling into nothing.
    CL_UnloadSoundModule();
    Message([](SizeBuf *m) { MSG_WriteByte(m, 0); MSG_WriteByte(m, 5); });
    CL_ParseStartSoundPacket();
    EXPECT_EQ(capture.text(), "svc_sound 5 dropped (no module or index out of range)\n");
    CL_SoundStart(nullptr, 1, 0, 3, 1, 1, 0);  // every forwarder tolerates no module
    EXPECT_EQ(CL_SoundRegister("misc/beep.wav"), 0u);
    CL_SoundStopAll();
    CL_SoundUpdate(zero, zero, zero, zero);
    CL_LoadSoundModule();
}

TEST_F(SoundGlue, SoundInfoHandsEachByteOver)
{
    Message([](SizeBuf *m) {
        for (int b : {40, 0, 3, 1})
            MSG_WriteByte(m, b);
    });
    // All four bits of 15 are set, so four bytes are read and go to the four setters in order. The
    // 0 is handed over like any other value.
    CL_ParseSoundInfo(15);
    EXPECT_EQ(ModuleLog(), "S_SetMusicIntensity 40\nS_SetMusicDesignerInfo 0\nS_SetGeneralAmbientSet 3\nS_SetSoundProcType 1\n");
    Message([](SizeBuf *m) { MSG_WriteByte(m, 2); });
    // The highest of the four bits alone: the single byte goes to the last setter and the others
    // are not called.
    CL_ParseSoundInfo(8);
    EXPECT_EQ(ModuleLog(), "S_SetSoundProcType 2\n");

    PrintCapture capture;
    // 16 lies beyond the four known bits and drops the connection before any setter is called.
    EXPECT_EQ(ExpectDrop([] { CL_ParseSoundInfo(16); }), ERR_DROP);
    EXPECT_TRUE(capture.contains("Invalid soundinfo type...")) << capture.text();
    EXPECT_EQ(ModuleLog(), "");
}

TEST_F(SoundGlue, ConfigstringChangesRegisterOnceTheLevelIsPrepped)
{
    cl.sound_prepped = 1;
    CL_SoundConfigStringChanged(300, "world/drip.wav", 0);      // sound index 9
    CL_SoundConfigStringChanged(3600, "world/hum.wav", 0);      // sound index 401: no text slot
    // 100 lies below the first sound configstring, 291, so the text is kept but nothing is
    // registered.
    CL_SoundConfigStringChanged(100, "not a sound", 0);
    EXPECT_EQ(ModuleLog(), "S_RegisterSound world/drip.wav = 1\nS_RegisterSound world/hum.wav = 2\n");
    EXPECT_EQ(*CL_SoundHandleSlot(9), 1u);
    EXPECT_EQ(*CL_SoundHandleSlot(401), 2u);
    EXPECT_STREQ(CL_SoundBlock()->configstrings[100], "not a sound");

    // The first removal frees the handle and clears slot and text. The second finds the slot at 0,
    // so the module is asked to free it only once.
    CL_SoundConfigStringChanged(300, "", 1);
    CL_SoundConfigStringChanged(300, "", 1);  // nothing left to free
    EXPECT_EQ(ModuleLog(), "S_FreeSound 1\n");
    EXPECT_EQ(*CL_SoundHandleSlot(9), 0u);
    EXPECT_STREQ(CL_SoundBlock()->configstrings[300], "");

    // Counting on from 3600 = 401, 3711 would be index 512, past the last sound. Both ends of the
    // range are refused without a call to the module.
    CL_SoundConfigStringChanged(3711, "too far", 0);
    CL_SoundConfigStringChanged(-1, "negative", 0);
    EXPECT_EQ(ModuleLog(), "");
}

TEST_F(SoundGlue, TalRegistrationWalksEverySoundIndex)
{
    *CL_SoundHandleSlot(7) = 5;
    *CL_SoundHandleSlot(500) = 6;
    CL_SetTalProtocol(1);  // a protocol-34 connection would add the classic effect sounds
    CL_Tal_RegisterSounds();
    CL_SetTalProtocol(0);
    // The parser's table holds no sound yet, so every index is cleared.
    EXPECT_EQ(ModuleLog(), "S_BeginRegistration\nS_RegisterAmbientSet \nS_RegisterMusicSet \nS_EndRegistration\n");
    // The old handles are cleared without an S_FreeSound, as the log above shows.
    EXPECT_EQ(*CL_SoundHandleSlot(7), 0u);
    EXPECT_EQ(*CL_SoundHandleSlot(500), 0u);
}

TEST_F(SoundGlue, FrameMirrorsFollowTheClient)
{
    SoundClientBlock *block = CL_SoundBlock();
    SoundEntityState *ring = CL_SoundRecords()->parseEntities;
    // Cleared so that the values found later were surely copied by this update.
    memset(ring, 0, sizeof(SoundEntityState) * SOUND_RING_ENTRIES);
    ConnectLoopback(ca_active);
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    cl.sound_prepped = 1;
    cl.time = 4321;
    cl.playernum = 3;
    cl.frame.valid = 1;
    cl.frame.num_entities = 2;
    // The ring has 1024 entries: 2047 & 1023 is 1023, and the second entity, 2048, wraps to 0. A
    // copy that did not wrap would run past the end.
    cl.frame.first_entity = 2047;  // wraps from ring entry 1023 to 0
    ParseEntity &a = cl_parse_entities[1023], &b = cl_parse_entities[0];
    a = {};
    b = {};
    a.number = 5;
    a.origin[0] = 32;
    a.effects = 0x100;
    a.sound = 400;
    a.modelindex4 = 0x1a5;
    b.number = 2000;
    CL_GetClientEntity(5)->current.number = 5;
    CL_SoundUpdate(zero, zero, zero, zero);

    EXPECT_EQ(CL_SoundRecords()->status->state, 8);
    EXPECT_EQ(block->soundActive, 1);
    EXPECT_EQ(block->frameEntityCount, 2);
    EXPECT_EQ(block->firstParseEntity, 1023);
    EXPECT_EQ(block->time, 4321);
    EXPECT_EQ(block->playernum, 3);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(block)[2473], 0);
    EXPECT_EQ(ring[1023].number, 5);
    EXPECT_EQ(ring[1023].origin[0], 32);
    EXPECT_EQ(ring[1023].effects, 0x100);
    EXPECT_EQ(ring[1023].sound, 400);
    // Only the low byte of modelindex4 is passed on: 0x1a5 becomes 0xa5.
    EXPECT_EQ(ring[1023].soundByte, 0xa5);
    EXPECT_EQ(ring[0].number, 2000);
    EXPECT_EQ(CL_SoundRecords()->entities[5].number, 5);

    // An invalid frame copies nothing; outside the Tal protocol the sound is not live.
    cl.frame.valid = 0;
    // Changed in the client but not to be copied: the ring must still hold 5 after the update, as
    // the invalid frame has no entities to offer.
    a.number = 77;
    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    CL_SoundUpdate(zero, zero, zero, zero);
    EXPECT_EQ(block->frameEntityCount, 0);
    EXPECT_EQ(block->soundActive, 0);
    EXPECT_EQ(ring[1023].number, 5);

    // The codes the module sees are not the client's own state numbers in a row: 2 is skipped and
    // active is 8.
    struct Case {
        int state, code;
    } cases[] = {{ca_uninitialized, 0}, {ca_disconnected, 1}, {ca_connecting, 3}, {ca_connected, 4}, {ca_active, 8}};
    for (const Case &c : cases) {
        cls.state = c.state;
        CL_SoundUpdate(zero, zero, zero, zero);
        EXPECT_EQ(CL_SoundRecords()->status->state, c.code) << c.state;
    }
    // Any nonzero value is stored as 1. It is set back at the end because the flag outlives the
    // test.
    CL_SetSoundQuitting(5);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(CL_SoundRecords()->status)[36], 1);
    CL_SetSoundQuitting(0);
}

TEST_F(SoundGlue, FocusAndBackgroundReachTheModule)
{
    CL_SoundActivate(7);
    CL_SoundActivate(0);
    CL_SoundBackground(1);
    CL_SoundBackground(0);
    std::string log = ModuleLog();
    uint32_t window = *CL_SoundRecords()->window;
    std::string id = std::to_string(window);
    // Activation is reduced to 1 or 0, so 7 arrives as 1. Going to the background is told as -1
    // and coming back as 1, each with the window taken from the records.
    EXPECT_EQ(log, "S_Activate 1 window " + id + "\nS_Activate 0 window " + id + "\nS_Activate -1 window " + id +
                       "\nS_Activate 1 window " + id + "\n");
}

TEST_F(SoundGlue, FollowingSoundsAskTheClientForTheOrigin)
{
    ClientEntity *ent = CL_GetClientEntity(6);
    ent->prev.origin[1] = 100;
    ent->current.origin[1] = 200;
    cl.lerpfrac = 0.5f;
    // Without a position the module asks the client where the entity is: halfway between 100 and
    // 200 at a lerpfrac of 0.5 is 150.
    CL_SoundStart(nullptr, 6, 1, CL_SoundRegister("misc/step.wav"), 1, 1, 0);
    // Entity 1024 passes the parser's limit, but its origin comes back as 0 0 0. Registering the
    // same name again gives the same handle 1.
    CL_SoundStart(nullptr, 1024, 1, CL_SoundRegister("misc/step.wav"), 1, 1, 0);
    CL_SoundStart(nullptr, 6, 1, 0, 1, 1, 0);  // no handle, no sound
    EXPECT_EQ(ModuleLog(), "S_RegisterSound misc/step.wav = 1\n"
                           "S_StartSound misc/step.wav ent 6 ch 1 vol 1.000 attn 1.000 ofs 0.000 following 0 150 0\n"
                           "S_RegisterSound misc/step.wav = 1\n"
                           "S_StartSound misc/step.wav ent 1024 ch 1 vol 1.000 attn 1.000 ofs 0.000 following 0 0 0\n");
}
