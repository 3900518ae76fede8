// The watchdog's tracing of the first model instance the server finds in a level: the calls
// into the instance and into its object are both traced.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/netchan.h"
#include "core/tracer.h"
#include "marrow/interfaces.h"
#include "server/sv_game.h"
#include "server/sv_local.h"
#include "support/marrow_fake_base.h"
#include "support/watchdog_trace.h"

namespace {

class FakeObject final : public marrow_fake::ObjectBase {
public:
    int NumParts() override { return 4; }
};

class FakeInst final : public marrow_fake::InstBase {
public:
    explicit FakeInst(IMarrowObject *o) : object(o) {}
    IMarrowObject *GetMarrowObject() override { return object; }
    int IsOn() override { return 1; }
    IMarrowObject *object;
};

// The pointer as a game module holds it: every call goes through the method table.
template <class T>
T *AsModuleHoldsIt(T *p)
{
    asm volatile("" : "+r"(p));
    return p;
}

using watchdog::Trace;

TEST(ServerModelTrace, FirstInstanceInALevelAndItsObjectAreTraced)
{
    Cmd_Init();
    Cvar_Init();
    Netchan_Init();
    SV_Init();
    Sys_WatchdogTraceReset();
    FakeObject object;
    FakeInst instance(&object);
    std::vector<GameEntity> edicts(4, GameEntity{});
    GameExports ge{};
    ge.apiversion = GAME_API_VERSION;
    ge.edicts = edicts.data();
    ge.edict_size = sizeof(GameEntity);
    ge.num_edicts = ge.max_edicts = (int)edicts.size();
    edicts[2].inuse = 1;
    edicts[2].marrowInstance = &instance;
    SV_SetGameExportsForTest(&ge);
    Cvar_Set("sv_watchdog", "1");  // after start-up: no watchdog thread, only the tracing
    Sys_WatchdogTraceCall(60);     // tracing is on once a call was traced

    SV_WatchdogTracePlayerModel();
    IMarrowInst *inst = AsModuleHoldsIt<IMarrowInst>(&instance);
    EXPECT_EQ(inst->IsOn(), 1);
    IMarrowObject *obj = AsModuleHoldsIt(inst->GetMarrowObject());
    EXPECT_EQ(obj->NumParts(), 4);
    std::string trace = Trace();
    EXPECT_NE(trace.find("instance.IsOn\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("instance.GetMarrowObject\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("object.NumParts\n"), std::string::npos) << trace;

    Cvar_Set("sv_watchdog", "0");
    SV_SetGameExportsForTest(nullptr);
    SV_Shutdown("", false);
    Sys_WatchdogTraceReset();
}

}  // namespace
