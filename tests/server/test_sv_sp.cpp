// The game's prints by string id: the formatter, the packed arguments, the message forms and
// who receives them, the undefined-id warning and the release of the game's packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/msg.h"
#include "core/net/netchan.h"
#include "core/sp.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "server/sv_send.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The package number the fixture writes into the string file; SetUp asserts that registration
// returns this same number.
const int PKG = 7;
// The package sits above the low eight bits and the entry in them: entry 20 gives 7 << 8 | 20 =
// 0x0714.
unsigned Id(int entry) { return (unsigned)(PKG << 8 | entry); }

std::string Format(int size, unsigned id, ...)
{
    char buf[2048];
    // The fill lets a size of 0 be checked: if nothing is written, the first byte is still 'Z'.
    memset(buf, 'Z', sizeof(buf));
    va_list args;
    va_start(args, id);
    int n = SP_FormatText(buf, size, id, args);
    va_end(args);
    if (size <= 0)
        return buf[0] == 'Z' && n == 0 ? "<untouched>" : "<written>";
    // The count returned leaves out the terminator, so it must match the length of the text.
    EXPECT_EQ((int)strlen(buf), n);
    return buf;
}

Bytes Pack(int capacity, unsigned id, ...)
{
    // The capacity is passed on as given, so a test must not ask for more than these 1024 bytes.
    uint8_t buf[1024];
    va_list args;
    va_start(args, id);
    int n = SP_PackArguments(id, args, buf, capacity);
    va_end(args);
    return Bytes(buf, buf + n);
}

void Print(GameEntity *ent, bool obituary, unsigned id, ...)
{
    va_list args;
    va_start(args, id);
    SV_SP_Print(ent, id, args, obituary);
    va_end(args);
}

class SpPrint : public FsFixture {
protected:
    SpPrint() : FsFixture("dvsvsp") {}

    void SetUp() override
    {
        FsFixture::SetUp();
        SpBuilder b;
        b.Id(PKG).Reference("GAME");
        // A text's position is its entry number, which the tests pass to Id(). Add new texts at
        // the end, or the later ids shift.
        const char *texts[] = {"%d%%", "%hd", "%hu", "[%5s|%-3d|]", "%p says", "%qx%d", "abc%", "ab%5",
                               "%s%s", "plain", "abcdef"};
        for (int i = 0; i < (int)(sizeof(texts) / sizeof(texts[0])); i++)
            b.Entry(i).Text("ENGLISH", texts[i]);
        b.Entry(20);  // no text
        tree.WriteFile("base/strip/game.sp", b.Build());
        StartFilesystem();
        SP_Init();
        ASSERT_EQ(SP_Register("game", SP_OWNER_SERVER), PKG);
        Netchan_Init();
        // Edict 0 is the world and edict n belongs to client slot n - 1, so three clients need
        // four. The export table keeps a raw pointer into this vector, so it must not grow
        // afterwards.
        edicts.assign(4, GameEntity{});
        ge.edicts = edicts.data();
        ge.edict_size = sizeof(GameEntity);
        ge.num_edicts = ge.max_edicts = 4;
        SV_SetGameExportsForTest(&ge);
        svs.clientCount = 3;
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * 3);
        // Slot 1 is connected but not spawned, which separates a print to everyone, which skips
        // it, from one aimed at its entity, which arrives.
        const int states[] = {CS_SPAWNED, CS_CONNECTED, CS_SPAWNED};
        for (int i = 0; i < 3; i++) {
            Netchan_Setup(NS_SERVER, &svs.clients[i].netchan, NetAddress{}, i);
            svs.clients[i].state = states[i];
            snprintf(svs.clients[i].name, sizeof(svs.clients[i].name), "player%d", i);
        }
    }

    void TearDown() override
    {
        SV_SetGameExportsForTest(nullptr);
        Z_FreeInternal(svs.clients);
        svs.clients = nullptr;
        svs.clientCount = 0;
        SP_Shutdown();
        FsFixture::TearDown();
    }

    // What each slot's reliable message got, cleared afterwards.
    std::vector<Bytes> Received()
    {
        std::vector<Bytes> out;
        for (int i = 0; i < svs.clientCount; i++) {
            SizeBuf &m = svs.clients[i].netchan.message;
            out.emplace_back(m.data, m.data + m.cursize);
            // Clearing makes each call return only what was sent since the one before.
            SZ_Clear(&m);
        }
        return out;
    }

    std::vector<GameEntity> edicts;
    GameExports ge{};
};

TEST_F(SpPrint, FormatsAndPacksConversions)
{
    EXPECT_EQ(Format(100, Id(0), 5), "5%");
    EXPECT_EQ(Pack(1024, Id(0), 5), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(Format(100, Id(1), -2), "-2");
    // A short is packed as two bytes, low byte first: -2 is 0xfffe.
    EXPECT_EQ(Pack(1024, Id(1), -2), (Bytes{0xfe, 0xff}));
    // Only the low 16 bits count: 70000 - 65536 = 4464, or 0x1170.
    EXPECT_EQ(Format(100, Id(2), 70000), "4464");
    EXPECT_EQ(Pack(1024, Id(2), 70000), (Bytes{0x70, 0x11}));
    EXPECT_EQ(Format(100, Id(3), "ab", 7), "[   ab|7  |]");
    // Width and alignment shape only the formatted text. The packed form holds the string with its
    // terminator, then the number in four bytes.
    EXPECT_EQ(Pack(1024, Id(3), "ab", 7), (Bytes{'a', 'b', 0, 7, 0, 0, 0}));
    // A null string is packed like an empty one, as a lone terminator.
    EXPECT_EQ(Pack(1024, Id(3), (const char *)nullptr, 7), (Bytes{0, 7, 0, 0, 0}));
    EXPECT_EQ(Format(100, Id(5), 3), "x3");  // an unknown letter takes no argument
    EXPECT_EQ(Format(100, Id(6)), "abc");    // the text ends inside a conversion
    EXPECT_EQ(Format(100, Id(7)), "ab");
    char buf[16];
    EXPECT_STREQ(SV_SP_SPrintImport(buf, sizeof(buf), (unsigned short)Id(0), 42), "42%");
}

TEST_F(SpPrint, ClientNamesByEntity)
{
    EXPECT_EQ(Format(100, Id(4), &edicts[1]), "player0 says");
    EXPECT_EQ(Pack(1024, Id(4), &edicts[1]), (Bytes{1}));
    // The world has no client, so a placeholder stands in for the name.
    EXPECT_EQ(Format(100, Id(4), &edicts[0]), "!@#$%^&*() says");
    EXPECT_EQ(Pack(1024, Id(4), &edicts[0]), (Bytes{0}));
    EXPECT_EQ(Format(100, Id(4), (void *)(intptr_t)3), "player2 says");  // a number passed as such
}

TEST_F(SpPrint, FormatterStaysInsideTheBuffer)
{
    EXPECT_EQ(Format(4, Id(10)), "abc");
    EXPECT_EQ(Format(1, Id(10)), "");
    EXPECT_EQ(Format(0, Id(10)), "<untouched>");
    // A width of 5 pads but never cuts; here the buffer does, leaving five characters and the
    // terminator.
    EXPECT_EQ(Format(6, Id(3), "abcdefgh", 1), "[abcd");
}

TEST_F(SpPrint, UndefinedIdWarnsOnceAndPrintsEmpty)
{
    PrintCapture capture;
    EXPECT_EQ(Format(100, Id(20)), "");
    EXPECT_EQ(Pack(1024, Id(20)), Bytes{});
    // Both calls meet the undefined id, yet the warning comes once.
    EXPECT_EQ(capture.text(), "WARNING: String ID 0714 not defined (printed as empty text)\n");
}

TEST_F(SpPrint, MessageFormsAndReceivers)
{
    SV_SP_PrintImport(nullptr, (unsigned short)Id(9));  // no arguments: every spawned client
    Bytes plain = {svc_sp_print, 9, PKG};
    EXPECT_EQ(Received(), (std::vector<Bytes>{plain, {}, plain}));

    Print(&edicts[2], false, Id(0), 5);  // a connected client by its entity
    // The id goes low byte first, then one byte for the length of the arguments, here 4.
    EXPECT_EQ(Received(), (std::vector<Bytes>{{}, {svc_sp_print_data_1, 0, PKG, 4, 5, 0, 0, 0}, {}}));

    std::string big(300, 'y');
    Print(&edicts[1], false, Id(8), big.c_str(), "");
    std::vector<Bytes> got = Received();
    // 300 characters and a terminator, plus the empty string's terminator, make 302 = 0x012e. That
    // is too long for one length byte, so this form has two and a header of five bytes.
    ASSERT_EQ(got[0].size(), 5u + 302);
    EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 5), (Bytes{svc_sp_print_data_2, 8, PKG, 0x2e, 0x01}));

    // The obituary form keeps to 255 bytes: the second string no longer fits and is left out.
    std::string a(200, 'a'), b(100, 'b');
    SV_SP_PrintObitImport(&edicts[3], (unsigned short)Id(8), a.c_str(), b.c_str());
    got = Received();
    // The first string takes 201 bytes with its terminator; the second would add 101 and reach
    // 302.
    ASSERT_EQ(got[2].size(), 4u + 201);
    EXPECT_EQ(Bytes(got[2].begin(), got[2].begin() + 4), (Bytes{svc_sp_print_obit, 8, PKG, 201}));

    Print(&edicts[0], false, Id(9));  // the world is nobody's client
    EXPECT_EQ(Received(), (std::vector<Bytes>{{}, {}, {}}));
}

TEST_F(SpPrint, ResetReleasesTheGamesPackages)
{
    EXPECT_EQ(SP_CountPackages(SP_OWNER_SERVER), 1);
    SV_SP_Reset();
    EXPECT_EQ(SP_CountPackages(SP_OWNER_SERVER), 0);
}

}  // namespace
