// The stand-in player module: both sides' entry points, a prediction object and the marker.
#include <cstdint>
#include <new>

#include "abi/player.h"

#define P_EXPORT extern "C" __attribute__((visibility("default")))

static const int P_MAX_HEALTH = 100;
static const float P_STANDING_VIEW_HEIGHT = 35.0f;  // the engine movement's standing height

static PlayerCommonImport *common;

#ifndef DV_PLAYER_NO_MARKER
P_EXPORT const char Dravik_Module[] = "Dravik stand-in player module";
#endif

namespace {
// Counts what the client asks of it; our client side predicts nothing further yet.
class Prediction final : public IPlayerPrediction {
public:
    void RicOp68() override { ric++; }
    void RicOp69() override { ric++; }
    void RicOp70() override { ric++; }
    void RebuildInventory(ModuleSizeBuf *buf) override { rebuilds++; }
    ~Prediction() = default;

    int ric = 0;
    int rebuilds = 0;
};
}  // namespace

static void Print(const char *text)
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
    common = commonImports;
    Print("player: server side\n");
    return &server_exports;
}

// ---------------------------------------------------------------- client side

#ifndef DV_PLAYER_NO_CLIENT
static int32_t call_marker;
static int predictions;  // live prediction objects

static void ClientInit(void) { Print("player: client Init\n"); }
static void ClientShutdown(void) { Print("player: client Shutdown\n"); }
static void RemoteStart(void) { Print("player: RemoteStart\n"); }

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

P_EXPORT PlayerClientExport *GetPlayerClientAPI(PlayerCommonImport *commonImports, PlayerClientImport *client)
{
    common = commonImports;
    Print("player: client side\n");
    return &client_exports;
}
#endif
