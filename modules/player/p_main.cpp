// The stand-in player module: both sides' entry points, a prediction object and the marker.
#include <cstdint>
#include <cstdio>
#include <new>

#include "abi/player.h"

#define P_EXPORT extern "C" __attribute__((visibility("default")))

static const int P_MAX_HEALTH = 100;
static const float P_STANDING_VIEW_HEIGHT = 35.0f;  // the engine movement's standing height

// Each side keeps the table it was handed: the server side's belongs to the game module and
// goes with it, while the client side may still print.
static PlayerCommonImport *server_common, *client_common;

#ifndef DV_PLAYER_NO_MARKER
P_EXPORT const char Dravik_Module[] = "Dravik stand-in player module";
#endif

static PlayerClientImport *client_imports;

static void Print(PlayerCommonImport *common, const char *text);
static void ClientPrint(const char *text) { Print(client_common, text); }

namespace {
// Reads what the server sends it and logs it; our client side predicts nothing further yet.
class Prediction final : public IPlayerPrediction {
public:
    // svc_ric: a count, then entries of a descriptor byte (kind in the low four bits, width in
    // bits 4-5); kinds 0-4 carry a value of that width.
    void RicOp69() override
    {
        static const int value_bytes[4] = {1, 2, 3, 4};
        if (!client_imports || !client_imports->ReadByte || !client_imports->ReadShort || !client_imports->ReadLong)
            return;
        int count = client_imports->ReadByte();
        int read = 0;
        for (int i = 0; i < count; i++, read++) {
            int code = client_imports->ReadByte();
            if (code < 0)
                break;
            if ((code & 15) > 4)
                continue;
            switch (value_bytes[(code >> 4) & 3]) {
            case 1: client_imports->ReadByte(); break;
            case 2: client_imports->ReadShort(); break;
            case 3: client_imports->ReadShort(); client_imports->ReadByte(); break;
            default: client_imports->ReadLong(); break;
            }
        }
        ric++;
        char line[64];
        snprintf(line, sizeof(line), "player: ric %d entries\n", read);
        ClientPrint(line);
    }
    void RicOp70() override {}
    void RicOp68() override {}
    // svc_rebuild_pred_inv: the 640 inventory bytes.
    void RebuildInventory(ModuleSizeBuf *buf) override
    {
        uint8_t inventory[640] = {};
        if (!client_imports || !client_imports->BufReadData || !buf)
            return;
        client_imports->BufReadData(buf, inventory, sizeof(inventory));
        unsigned sum = 0;
        for (uint8_t b : inventory)
            sum += b;
        rebuilds++;
        char line[64];
        snprintf(line, sizeof(line), "player: rebuild inventory sum %u\n", sum);
        ClientPrint(line);
    }
    ~Prediction() = default;

    int ric = 0;
    int rebuilds = 0;
};
}  // namespace

static void Print(PlayerCommonImport *common, const char *text)
{
    if (common && common->dprintf)
        common->dprintf("%s", text);
}

// ---------------------------------------------------------------- server side

static int MaxHealth(void) { return P_MAX_HEALTH; }
static float StandingViewHeight(void) { return P_STANDING_VIEW_HEIGHT; }

static PlayerServerExport server_exports = {PLAYER_API_VERSION, MaxHealth, StandingViewHeight};

P_EXPORT PlayerServerExport *GetPlayerServerAPI(PlayerCommonImport *commonImports, PlayerServerImport *server)
{
    server_common = commonImports;
    Print(server_common, "player: server side\n");
    return &server_exports;
}

// ---------------------------------------------------------------- client side

#ifndef DV_PLAYER_NO_CLIENT
static int32_t call_marker;
static int predictions;  // live prediction objects

static void ClientInit(void) { ClientPrint("player: client Init\n"); }
static void ClientShutdown(void) { ClientPrint("player: client Shutdown\n"); }
static void RemoteStart(void) { ClientPrint("player: RemoteStart\n"); }

static IPlayerPrediction *NewPrediction(void)
{
    Prediction *p = new (std::nothrow) Prediction();
    if (p)
        predictions++;
    return p;
}

static void FreePrediction(IPlayerPrediction *prediction)
{
    if (!prediction)
        return;
    delete static_cast<Prediction *>(prediction);
    predictions--;
}

static PlayerClientExport client_exports = {
    PLAYER_API_VERSION, &call_marker, ClientInit, ClientShutdown, nullptr, nullptr, nullptr, nullptr,
    RemoteStart,        NewPrediction, FreePrediction,
};

// dv_player_version (default "1") sets the version the client side reports, so the client's
// refusal of a wrong version can be tried.
P_EXPORT PlayerClientExport *GetPlayerClientAPI(PlayerCommonImport *commonImports, PlayerClientImport *client)
{
    client_common = commonImports;
    client_imports = client;
    ClientPrint("player: client side\n");
    client_exports.version = PLAYER_API_VERSION;
    if (client_common && client_common->cvar)
        if (Cvar *v = client_common->cvar("dv_player_version", "1", 0))
            client_exports.version = Cvar_SaturatedInt(v->value);
    return &client_exports;
}
#endif
