// The client's tables that a server's names fill: its string packages, the model system's caches
// and file notes, and the memory of refused files. Each is filled through the server's messages
// as the parser reads them; the player's own entries are served meanwhile, and what the server
// named goes when the connection ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builders/mrb_builder.h"
#include "client/cl_conn.h"
#include "client/cl_marrow.h"
#include "client/cl_parse.h"
#include "client/cl_strings.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/files/files.h"
#include "core/sp.h"
#include "marrow/bit_buffer.h"
#include "marrow/helpers.h"
#include "marrow/inst_state.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/object.h"
#include "marrow/state_code.h"
#include "server/sv_marrow.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"

namespace {

const int PLAYERS_ID = 40;  // the player's menu package, and the ID a server's file claims
const int CS_TAL_PACKAGES = 1464;
const int TCS_MODELS = 35;  // + model index
const int TCS_PLAYERSKINS = 1415;
const int TAL_PACKAGE_SLOTS = 29;

std::string Package(int id, const std::string &reference, const std::string &text)
{
    SpBuilder b;
    b.Id(id).Reference(reference);
    b.Entry(1).Text("ENGLISH", text);
    return b.Build();
}

// A model of one triangle whose material is drawn with the skin file beside it.
std::string SkinnedModel(const std::string &skin)
{
    mrb::File f = mrb::TriangleModel();
    f.materials[0].layers[0].textured = 1;
    f.materials[0].layers[0].texture = skin;
    return f.Build();
}

class PeerNamesEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("clpeernames");
        const char *defaults[] = {"items", "weapons", "general", "dm_generic"};
        for (int i = 0; i < 4; i++)
            game->WriteFile(std::string("base/strip/") + defaults[i] + ".sp", Package(i + 1, defaults[i], "x"));
        game->WriteFile("base/strip/menu_own.sp", Package(PLAYERS_ID, "MENU_OWN", "the player's words"));
        game->WriteFile("base/strip/srv_claim.sp", Package(PLAYERS_ID, "SRV_CLAIM", "the server's words"));
        for (int i = 0; i < 60; i++)
            game->WriteFile("base/strip/srv_" + std::to_string(i) + ".sp",
                            Package(100 + i, "SRV_" + std::to_string(i), "renamed"));
        game->WriteFile("base/Marrow/own/own.mrb", SkinnedModel("ownskin.tga"));
        game->WriteFile("base/Marrow/own/ownskin.tga", "a skin");
        for (int i = 0; i < 3; i++) {
            std::string n = std::to_string(i);
            game->WriteFile("base/Marrow/peer/p" + n + ".mrb", SkinnedModel("skin" + n + ".tga"));
            game->WriteFile("base/Marrow/peer/skin" + n + ".tga", "a skin");
        }
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
        SP_Init();
        Marrow_EnsureHost();  // the program's host, which notes the files its loads find
    }
    void TearDown() override { delete game; }
    TempTree *game = nullptr;
};
testing::Environment *const peer_env = testing::AddGlobalTestEnvironment(new PeerNamesEnvironment);

struct Msg {
    byte data[MAX_MSGLEN];
    SizeBuf buf;
    Msg() { SZ_Init(&buf, data, sizeof(data)); }
};

// The server's Tal configstring message.
void ConfigString(Msg &m, int index, const std::string &text)
{
    MSG_WriteByte(&m.buf, 15);
    MSG_WriteShort(&m.buf, index);
    MSG_WriteShort(&m.buf, -1);
    MSG_WriteString(&m.buf, text.c_str());
}

// A server's model objects as its reliable replication defines them: each with its sequences,
// the material "skin" and one skin of it. The client's string table mirrors what came before.
class PeerObjects {
public:
    struct Definition {
        int id;
        std::vector<std::string> sequences;
        bool skinned;
    };

    // One svc 26 message carrying the new strings and the definitions.
    Msg Block(const std::vector<Definition> &defs)
    {
        std::vector<uint8_t> bits(MAX_MSGLEN - 8, 0);
        marrow::BitBuffer out(bits.data(), (int32_t)bits.size() * 8);
        std::vector<std::vector<int>> sequenceIndexes;
        std::vector<std::string> fresh;
        auto index = [&](const std::string &text) {
            for (size_t i = 0; i < strings_.size(); i++)
                if (strings_[i] == text)
                    return (int)i + 1;
            strings_.push_back(text);
            fresh.push_back(text);
            return (int)strings_.size();
        };
        for (const Definition &d : defs) {
            std::vector<int> list;
            for (const std::string &s : d.sequences)
                list.push_back(index(s));
            sequenceIndexes.push_back(list);
        }
        int material = index("skin"), skin = index("SKIN");
        int first = (int)strings_.size() - (int)fresh.size() + 1;
        for (size_t i = 0; i < fresh.size(); i++) {
            out.WriteShort((uint32_t)(first + i));
            out.WriteString(fresh[i]);
        }
        out.WriteShort(0);
        for (size_t k = 0; k < defs.size(); k++) {
            out.WriteShort((uint32_t)defs[k].id);
            List(out, sequenceIndexes[k]);
            List(out, {});  // parts
            List(out, {});  // notes
            List(out, defs[k].skinned ? std::vector<int>{material} : std::vector<int>{});
            out.WriteShort(defs[k].skinned ? 1 : 0);
            if (defs[k].skinned) {
                out.WriteBits(1, 1);
                out.WriteShort(1);  // the first material
                out.WriteShort((uint32_t)skin);  // its step from before the first index
            }
            marrow::NetBitWidths widths;
            widths.sequenceBits = marrow::BitLength((uint32_t)defs[k].sequences.size());
            widths.materialBits = marrow::BitLength(defs[k].skinned ? 1 : 0);
            widths.skinBits = marrow::BitLength(defs[k].skinned ? 1 : 0);
            marrow::InstState base = marrow::InstState::InitForParts(0);
            marrow::WriteInstState(out, base, base, 0, widths);
        }
        out.WriteShort(0);
        out.WriteShort(0);  // no object removals
        out.WriteShort(0);  // no instance removals
        EXPECT_FALSE(out.overflow);
        int bytes = (out.position + 7) / 8;
        Msg m;
        MSG_WriteByte(&m.buf, 26);
        MSG_WriteShort(&m.buf, bytes);
        SZ_Write(&m.buf, bits.data(), bytes);
        return m;
    }

private:
    // A list of string-table indexes, each written as its step from the one before.
    static void List(marrow::BitBuffer &out, const std::vector<int> &indexes)
    {
        out.WriteShort((uint32_t)indexes.size());
        int previous = -1;
        for (int i : indexes) {
            out.WriteShort((uint32_t)((i - previous - 1) & 0xffff));
            previous = i;
        }
    }
    std::vector<std::string> strings_;  // index 1 onwards
};

std::string Parse(const Msg &m)
{
    std::string printed;
    std::string error = ParseServerBytes(m.data, (size_t)m.buf.cursize, &printed);
    return error.empty() ? "" : error + " / " + printed;
}

bool Listed(const char *file)
{
    for (int i = 0; i < Marrow_LoadedFileCount(); i++)
        if (!strcmp(Marrow_LoadedFileAt(i), file))
            return true;
    return false;
}

bool ModelLoaded(const char *key) { return marrow::LibraryState::Get().modelFiles.count(key) != 0; }
bool SkinsLoaded(const char *key) { return marrow::LibraryState::Get().materialTextures.count(key) != 0; }

class PeerNames : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectLoopback(ca_active);
        cls.server_protocol = 33;
        CL_SetTalProtocol(1);
    }
    void TearDown() override
    {
        EndConnection();
        CL_SetTalProtocol(0);
    }
    // The player's disconnect: the client state cleared, then the end every road out takes.
    static void EndConnection() { CL_Disconnect(); }
};

// A server's package file that declares the ID of the player's package gives it up when the
// player's menus register theirs; the slots a server renames hold one package each; and every
// package the server named goes with the connection, the player's staying.
TEST_F(PeerNames, AServersStringPackagesGiveWayToThePlayersAndEndWithTheConnection)
{
    Msg claim;
    ConfigString(claim, CS_TAL_PACKAGES, "srv_claim");
    ASSERT_EQ(Parse(claim), "");
    EXPECT_STREQ(CL_StringPackageText(PLAYERS_ID << 8 | 1), "the server's words");

    EXPECT_EQ(SP_Register("menu_own", SP_OWNER_MENU), PLAYERS_ID);
    EXPECT_STREQ(SP_GetText(PLAYERS_ID << 8 | 1), "the player's words");
    EXPECT_STREQ(CL_StringPackageText(PLAYERS_ID << 8 | 1), "the player's words");

    for (int i = 0; i < 60; i++) {
        Msg rename;
        ConfigString(rename, CS_TAL_PACKAGES + 1, "srv_" + std::to_string(i));
        ASSERT_EQ(Parse(rename), "");
        ASSERT_STREQ(CL_StringPackageText((100 + i) << 8 | 1), "renamed") << i;
        ASSERT_LE(SP_CountPackages(SP_OWNER_CLIENT), TAL_PACKAGE_SLOTS) << "after " << i << " names";
    }
    EXPECT_EQ(SP_GetPackage(100), nullptr) << "a name no slot holds any more is let go";

    EndConnection();
    EXPECT_EQ(SP_CountPackages(SP_OWNER_CLIENT), 0);
    EXPECT_STREQ(SP_GetText(PLAYERS_ID << 8 | 1), "the player's words");
    SP_Unregister(SP_OWNER_MENU);
}

// The models and skins a server's objects named are let go when the connection ends, and the
// files they loaded are not left in the list the player's own server gives its clients; the
// player's menu model keeps its model, skins and note.
TEST_F(PeerNames, AServersModelsSkinsAndFileNotesEndWithTheConnection)
{
    IMarrowSystem *menus = Marrow_GetSystem(2);
    auto *own = static_cast<marrow::Object *>(menus->CreateObject());
    ASSERT_NE(own->RegisterSequence("Marrow/own/own.MRL", 0), 0);
    own->RegisterMaterial("skin");
    own->RegisterSkin(1, "SKIN", 0);
    ASSERT_TRUE(ModelLoaded("MARROW/OWN/OWN"));
    ASSERT_TRUE(SkinsLoaded("MARROW/OWN/OWNSKIN"));
    ASSERT_TRUE(Listed("MARROW/OWN/OWN.MRB"));

    CL_MarrowBeginLevel();  // the precache: replication is read from now on
    PeerObjects peer;
    ASSERT_EQ(Parse(peer.Block({{1, {"Marrow/peer/p0.MRL"}, true},
                                {2, {"Marrow/peer/p1.MRL", "Marrow/peer/p2.MRL"}, true}})),
              "");
    for (const char *model : {"MARROW/PEER/P0", "MARROW/PEER/P1", "MARROW/PEER/P2"})
        ASSERT_TRUE(ModelLoaded(model)) << model;
    ASSERT_TRUE(SkinsLoaded("MARROW/PEER/SKIN0"));
    ASSERT_TRUE(SkinsLoaded("MARROW/PEER/SKIN1"));
    ASSERT_TRUE(Listed("MARROW/PEER/P1.MRB"));
    Msg named;  // the configstrings that name its models and a player's
    ConfigString(named, TCS_MODELS + 5, "Marrow/peer/p0");
    ConfigString(named, TCS_PLAYERSKINS + 3, "peer\\p1/skin1");
    ASSERT_EQ(Parse(named), "");

    EndConnection();
    EXPECT_EQ(CL_GetConfigString(TCS_MODELS + 5)[0], 0);
    EXPECT_EQ(CL_GetConfigString(TCS_PLAYERSKINS + 3)[0], 0);
    for (const char *model : {"MARROW/PEER/P0", "MARROW/PEER/P1", "MARROW/PEER/P2"})
        EXPECT_FALSE(ModelLoaded(model)) << model;
    EXPECT_FALSE(SkinsLoaded("MARROW/PEER/SKIN0"));
    EXPECT_FALSE(SkinsLoaded("MARROW/PEER/SKIN1"));
    for (const char *file : {"MARROW/PEER/P0.MRB", "MARROW/PEER/P1.MRB", "MARROW/PEER/SKIN0.TGA"})
        EXPECT_FALSE(Listed(file)) << file;
    EXPECT_TRUE(ModelLoaded("MARROW/OWN/OWN"));
    EXPECT_TRUE(SkinsLoaded("MARROW/OWN/OWNSKIN"));
    EXPECT_TRUE(Listed("MARROW/OWN/OWN.MRB"));
    EXPECT_NE(own->FindSequence("Marrow/own/own.MRL"), 0);
    own->Destroy();
}

// A server naming ever new missing files fills the memory of refused files past its bound: the
// notes it makes room from are those asked for least recently, so a refusal the player's own
// menus keep asking about is still known, and its file is read once.
TEST_F(PeerNames, AServersMissingFilesLeaveThePlayersRefusalRemembered)
{
    static int reads;
    reads = 0;
    FS_ForgetAllRefused();
    FS_SetLookupObserver([](const char *name) {
        if (strcasestr(name, "own/gone.mrb"))
            reads++;
    });
    IMarrowSystem *menus = Marrow_GetSystem(2);
    auto ask = [&] {  // the player's page opened again: its model asked for
        IMarrowObject *object = menus->CreateObject();
        EXPECT_EQ(object->RegisterSequence("Marrow/own/gone.MRL", 0), 0);
        object->Destroy();
    };
    ask();
    const int first = reads;
    ASSERT_GT(first, 0);
    ASSERT_TRUE(FS_Refused("Marrow/own/gone.mrb"));

    CL_MarrowBeginLevel();
    PeerObjects peer;
    const int batch = 250;
    int named = 0;
    for (int id = 1; named < FS_REFUSED_MAX + 2 * batch; id++) {
        PeerObjects::Definition d{id, {}, false};
        for (int i = 0; i < batch; i++)
            d.sequences.push_back("Marrow/peer/missing" + std::to_string(named++) + ".MRL");
        ASSERT_EQ(Parse(peer.Block({d})), "") << named;
        ask();
    }
    EXPECT_EQ(FS_RefusedCount(), FS_REFUSED_MAX);
    EXPECT_TRUE(FS_Refused("Marrow/own/gone.mrb"));
    EXPECT_EQ(reads, first) << "the player's missing model was read again";
    FS_SetLookupObserver(nullptr);
    FS_ForgetAllRefused();
}

}  // namespace
