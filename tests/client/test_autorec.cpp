// The session log's pieces: JSON strings from Windows-1251 text, the level's file name and the
// pruning of old recordings by count and by a total size beyond 32 bits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/cl_parse.h"
#include "client/cl_record.h"
#include "client/keys.h"
#include "client_harness.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "tools/writers/pak_builder.h"

namespace {

// Checks how a recording's log is written and how old recordings are cleared away, on a temporary
// game folder. The first tests call the string and name helpers directly; the pruning tests make
// sparse demo files, set the limits as cvars and see which pairs survive; the last one drives a
// recording through CL_AutoRecordFrame and reads its log from disk. The tests share the folder and
// the cvars, so what one leaves behind the next one meets.
TempTree *game;

class AutoRecordEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("autorec");
        ClientEnvironment::SetUp();
        Key_Init();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
};
testing::Environment *const autorec_env = testing::AddGlobalTestEnvironment(new AutoRecordEnvironment);

std::string Json(const char *text, int maximum = 400)
{
    char out[2048];
    CL_JsonString(out, sizeof(out), text, maximum);
    return out;
}

// A pair whose .dm2 claims size bytes without taking the disk space.
void SparsePair(const std::string &base, long long size)
{
    std::string dm2 = game->WriteFile("user/demos/auto/" + base + ".dm2", "");
    // truncate lengthens the empty file with a hole, so the size is seen without the blocks behind
    // it. A failed ASSERT leaves just this helper, and the test that called it goes on.
    ASSERT_EQ(truncate(dm2.c_str(), (off_t)size), 0);
    game->WriteFile("user/demos/auto/" + base + ".jsonl", "{}\n");
}

}  // namespace

TEST(AutoRecord, JsonStrings)
{
    struct {
        const char *in;
        // Counts bytes of the input, not of the result: "abcdef" with 3 gives abc, with the quotes
        // on top.
        int maximum;
        const char *out;
    } cases[] = {
        {"\xC0", 400, "\"\xD0\x90\""},
        {"\xFF\xA8\xB8\x80", 400, "\"\xD1\x8F\xD0\x81\xD1\x91\xC2\x80\""},
        {"say \"hi\" c:\\x", 400, "\"say \\\"hi\\\" c:\\\\x\""},
        {"two\nlines\n", 400, "\"two\\nlines\""},
        {"bell\a tab\t", 400, "\"bell tab\""},
        {"abcdef", 3, "\"abc\""},
        {"ab\ncd", 3, "\"ab\""},  // the newline that ends the allowed bytes is the last one
        {"", 400, "\"\""},
    };
    // Letters of Windows-1251 come out as UTF-8: 0xC0 is U+0410, bytes D0 90. 0x80 is expected as
    // U+0080, bytes C2 80. The bell and the tab vanish, while a newline inside the text is
    // escaped.
    for (const auto &c : cases)
        EXPECT_EQ(Json(c.in, c.maximum), c.out) << c.in;
    // Six bytes hold the opening quote, two letters of two bytes and the terminator, 1 + 4 + 1, so
    // the third letter and the closing quote are left out.
    char small[6];
    CL_JsonString(small, sizeof(small), "\xC0\xC0\xC0", 400);
    EXPECT_EQ(std::string(small), "\"\xD0\x90\xD0\x90");  // whole characters only, never past the buffer
}

TEST(AutoRecord, MapNames)
{
    struct {
        const char *configstring;
        const char *name;
    } cases[] = {
        {"maps/Town.Square-2.bsp", "town"},
        {"maps/My Map!", "my_map_"},
        {"MAPS/under_score-9", "under_score-9"},
        {"maps/", "level"},
        {"", "level"},
    };
    // The name starts after maps/ in either case, ends at the first dot and is lower-cased; a
    // space or an exclamation mark turns into an underscore, and an empty result becomes "level".
    for (const auto &c : cases) {
        memset(tal_configstrings, 0, sizeof(tal_configstrings));
        // The map's name sits in slot 40 here and in slot 1 below, so the search may not count on
        // one fixed slot.
        Com_strlcpy(tal_configstrings[40], c.configstring, CL_CONFIGSTRING_LEN);
        char name[64];
        CL_AutoRecordMapName(name, sizeof(name));
        EXPECT_STREQ(name, c.name) << c.configstring;
    }
    memset(tal_configstrings, 0, sizeof(tal_configstrings));
    std::string longName = "maps/" + std::string(100, 'a');
    Com_strlcpy(tal_configstrings[1], longName.c_str(), CL_CONFIGSTRING_LEN);
    char name[64];
    CL_AutoRecordMapName(name, sizeof(name));
    // The 64-byte buffer leaves 63 characters, and 5 is the length of maps/. Measuring the stored
    // string allows for a cut at CL_CONFIGSTRING_LEN; uncut, 105 characters give min(63, 100) =
    // 63.
    EXPECT_EQ(strlen(name), std::min<size_t>(63, strlen(tal_configstrings[1]) - 5));
}

TEST(AutoRecord, PruneKeepsRoomForTheNewRecording)
{
    for (int i = 1; i <= 5; i++)
        SparsePair("2020010" + std::to_string(i) + "_000000_old", 10);
    // The recording about to start counts towards the limit: keeping 1 leaves place for no old
    // one, so all five pairs go.
    Cvar_Set("dv_autorecord_keep", "1");
    CL_AutoRecordPrune();
    for (int i = 1; i <= 5; i++) {
        EXPECT_FALSE(game->Exists("user/demos/auto/2020010" + std::to_string(i) + "_000000_old.dm2"));
        EXPECT_FALSE(game->Exists("user/demos/auto/2020010" + std::to_string(i) + "_000000_old.jsonl"));
    }
    Cvar_Set("dv_autorecord_keep", "50");
}

TEST(AutoRecord, SizeLimitBeyond32Bits)
{
    // The LL makes the products 64-bit. 2 GiB is one more than a signed 32-bit number holds, and 4
    // GiB is 0 in an unsigned one.
    const long long GiB = 1024LL * 1024 * 1024;
    SparsePair("20200101_000000_a", 2 * GiB);
    SparsePair("20200102_000000_b", 2 * GiB);
    SparsePair("20200103_000000_c", 1 * GiB);
    Cvar_Set("dv_autorecord_maxmb", "4096");  // 4 GiB: the newest two fit, the oldest does not
    // From the newest back, 1 + 2 = 3 GiB is within 4, and the oldest would bring it to 5.
    CL_AutoRecordPrune();
    EXPECT_FALSE(game->Exists("user/demos/auto/20200101_000000_a.dm2"));
    EXPECT_FALSE(game->Exists("user/demos/auto/20200101_000000_a.jsonl"));
    EXPECT_TRUE(game->Exists("user/demos/auto/20200102_000000_b.dm2"));
    EXPECT_TRUE(game->Exists("user/demos/auto/20200103_000000_c.dm2"));

    Cvar_Set("dv_autorecord_maxmb", "0");  // no limit
    CL_AutoRecordPrune();
    EXPECT_TRUE(game->Exists("user/demos/auto/20200102_000000_b.dm2"));
    Cvar_Set("dv_autorecord_maxmb", "2048");  // 2 GiB: the newest alone fits
    CL_AutoRecordPrune();
    EXPECT_FALSE(game->Exists("user/demos/auto/20200102_000000_b.dm2"));
    EXPECT_TRUE(game->Exists("user/demos/auto/20200103_000000_c.dm2"));
    remove(game->Path("user/demos/auto/20200103_000000_c.dm2").c_str());
    remove(game->Path("user/demos/auto/20200103_000000_c.jsonl").c_str());
}

// A level entered on a remote server: the log starts beside the demo, sorts prints into levels,
// hides a password typed on the console, logs selected commands and ends when the demo stops.
TEST(AutoRecord, LogFollowsTheRecording)
{
    ConnectLoopback(ca_active);
    CL_SetTalProtocol(1);
    cls.server_protocol = 33;
    cls.disable_screen = 0;
    cl.refresh_prepped = 1;
    cl.frame.valid = 1;
    cl.servercount = 4242;
    memset(tal_configstrings, 0, sizeof(tal_configstrings));
    Com_strlcpy(tal_configstrings[33], "maps/Log Test.bsp", CL_CONFIGSTRING_LEN);
    Cvar_Set("dv_autorecord", "1");
    CL_AutoRecordFrame();
    ASSERT_TRUE(CL_AutoRecordActive());
    ASSERT_TRUE(cls.demo_recording);

    Com_Printf("]set rcon_password secret\n");
    Com_Printf("WARNING: an error\n");
    Com_Printf("file couldn't load\n");
    Com_Printf("\n");
    EXPECT_TRUE(CL_AutoRecordPrintHook("DVsnd: voice [p=3]\n"));  // kept off the console
    EXPECT_FALSE(CL_AutoRecordPrintHook("DVsnd: loaded\n"));
    // Begins with vid_restart without being that command, to catch a match on the beginning of the
    // word alone.
    Cmd_ExecuteString("vid_restart_not_a_command");
    Cmd_ExecuteString("stop");
    CL_AutoRecordFrame();
    EXPECT_FALSE(CL_AutoRecordActive());
    Cvar_Set("dv_autorecord", "0");
    CL_AutoRecordFrame();  // no restart within the same level either way
    EXPECT_FALSE(cls.demo_recording);

    std::string log;
    for (const char *ext : {".jsonl"}) {
        StringList list;
        StringList_Init(&list);
        FS_ListDiskFiles(&list, game->Path(std::string("user/demos/auto/*_log_test") + ext).c_str());
        // Ends the test here when the log is missing, since items[0] is read next.
        ASSERT_EQ(list.count, 1);
        FILE *f = fopen(list.items[0], "rb");
        char buf[65536];
        size_t n = fread(buf, 1, sizeof(buf), f);
        fclose(f);
        log.assign(buf, n);
        StringList_Free(&list);
    }
    // rfind with position 0 looks at the start of the text alone, so this tests how the first line
    // begins.
    EXPECT_EQ(log.rfind("{\"t\":0,\"k\":\"start\",\"map\":\"log_test\"", 0), 0u) << log;
    EXPECT_NE(log.find("\"servercount\":4242,\"local_server\":0"), std::string::npos);
    EXPECT_NE(log.find("\"lvl\":\"info\",\"msg\":\"]set rcon_password ***\"}"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("\"lvl\":\"err\",\"msg\":\"WARNING: an error\"}"), std::string::npos);
    EXPECT_NE(log.find("\"lvl\":\"warn\",\"msg\":\"file couldn't load\"}"), std::string::npos);
    EXPECT_NE(log.find("\"lvl\":\"snd\",\"msg\":\"DVsnd: voice [p=3]\"}"), std::string::npos);
    EXPECT_EQ(log.find("\"msg\":\"\""), std::string::npos);  // a lone newline writes nothing
    EXPECT_EQ(log.find("\"text\":\"vid_restart_not"), std::string::npos);  // only whole command words
    EXPECT_NE(log.find("\"k\":\"cmd\",\"text\":\"stop\"}"), std::string::npos);
    size_t end = log.rfind("\"k\":\"end\",\"reason\":\"demo stopped\"}\n");
    EXPECT_NE(end, std::string::npos);
    EXPECT_EQ(log.find('\n', end), log.size() - 1);  // the last line
    Disconnected();
    CL_SetTalProtocol(0);
}
