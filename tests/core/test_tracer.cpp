// The call tracer: the ring and its report, typed import wrappers and marrow method tables.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/tracer.h"
#include "marrow/interfaces.h"
#include "support/watchdog_trace.h"

namespace {

using watchdog::Trace;

class Tracer : public testing::Test {
protected:
    void SetUp() override { Sys_WatchdogTraceReset(); }
    void TearDown() override { Sys_WatchdogTraceReset(); }
};

TEST_F(Tracer, RunsFoldAndTheNewest1024AreKept)
{
    EXPECT_EQ(Trace(), "");
    for (uint32_t id : {12u, 12u, 12u, 1000u, 500u, 13u})  // 500 has no name: no line
        Sys_WatchdogTraceCall(id);
    EXPECT_EQ(Trace(), " last game imports (#) and Marrow calls (g), oldest first, 6 calls in all:\n"
                       "  #12 bprintf x3\n"
                       "  g1000 system.CreateObject\n"
                       "  #13 dprintf\n");

    Sys_WatchdogTraceReset();
    for (uint32_t i = 0; i < 1500; i++)
        Sys_WatchdogTraceCall(i < 476 ? 0 : (i < 500 ? 1 : 2 + i % 2));  // 0 falls out of the ring
    std::string text = Trace();
    EXPECT_EQ(text.find(" last game imports (#) and Marrow calls (g), oldest first, 1500 calls in all:\n"
                        "  #1 soundindex x24\n  #2 effectindex\n  #3 imageindex\n"),
              0u)
        << text.substr(0, 300);
    EXPECT_EQ(text.find("#0 "), std::string::npos);
    EXPECT_EQ(text.size() - text.find("  #2"), 1000u / 2 * (sizeof("  #2 effectindex\n") - 1 + sizeof("  #3 imageindex\n") - 1));
}

TEST_F(Tracer, CallNames)
{
    EXPECT_STREQ(Sys_WatchdogCallName(24), "unused24");
    EXPECT_STREQ(Sys_WatchdogCallName(67), "playercontext");
    EXPECT_STREQ(Sys_WatchdogCallName(98), "AddCommandString");
    EXPECT_EQ(Sys_WatchdogCallName(99), nullptr);
    EXPECT_STREQ(Sys_WatchdogCallName(1048), "system.ResetStats");
    EXPECT_EQ(Sys_WatchdogCallName(1049), nullptr);
    EXPECT_STREQ(Sys_WatchdogCallName(1254), "instance.GetPlayingSequence2");
    EXPECT_STREQ(Sys_WatchdogCallName(1318), "playermodel.Destroy");
    EXPECT_EQ(Sys_WatchdogCallName(1319), nullptr);
}

// A stand-in import table: typed slots, a variadic print with floats (the vector-register
// count of x86-64 must survive the stub), an empty slot and a data slot.
struct Imports {
    int (*add)(int, int);
    float (*scale)(float, double);
    int (*print)(char *out, const char *fmt, ...);
    void (*unused)(void);
    int *data;
};

int Add(int a, int b) { return a + b; }
float Scale(float a, double b) { return (float)(a * b); }
int Print(char *out, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(out, 128, fmt, args);
    va_end(args);
    return n;
}

void TraceImports(Imports &t)
{
    Sys_WatchdogTraceImport<9>(t.add);
    Sys_WatchdogTraceImport<92>(t.scale);
    Sys_WatchdogTraceImport<12>(t.print);
    Sys_WatchdogTraceImport<24>(t.unused);
}

TEST_F(Tracer, ImportSlotsKeepTheirSignatures)
{
    int word = 0;
    Imports t = {Add, Scale, Print, nullptr, &word};
    TraceImports(t);
    TraceImports(t);  // a second pass must not wrap a wrapper
    EXPECT_NE(t.add, &Add);
    EXPECT_NE(t.print, &Print);
    EXPECT_EQ(t.unused, nullptr);
    EXPECT_EQ(t.data, &word);

    EXPECT_EQ(t.add(2, 3), 5);
    EXPECT_FLOAT_EQ(t.scale(1.5f, 4.0), 6.0f);
    char out[128];
    EXPECT_EQ(t.print(out, "%d %s %.2f %.1f %d %d %d %d %.1f", 1, "two", 3.25, 4.5, 5, 6, 7, 8, 9.5), 26);
    EXPECT_STREQ(out, "1 two 3.25 4.5 5 6 7 8 9.5");
    EXPECT_EQ(t.add(1, 1), 2);
    EXPECT_EQ(Trace(), " last game imports (#) and Marrow calls (g), oldest first, 4 calls in all:\n"
                       "  #9 argc\n  #92 cvar_value\n  #12 bprintf\n  #9 argc\n");
}

// A player model whose every method answers something the test can see.
class FakeModel : public IMarrowPlayerModel {
public:
    void Load(const char *name) override { loaded = name; }
    intptr_t GetUserValue() override { return user; }
    void SetUserValue(intptr_t value) override { user = value; }
    int NumSkins() override { return 3; }
    int NumBoltons() override { return 0; }
    int NumPartSwitches() override { return 0; }
    const char *GetModelDir() override { return "dir"; }
    const char *GetMenuSequence() override { return ""; }
    const char *GetBaseModel() override { return ""; }
    const char *GetSequenceList() override { return ""; }
    const char *GetFacePrefix() override { return ""; }
    int GetTrailer(char *out, int capacity) override { return capacity; }
    int GetTeam(char *, int) override { return 0; }
    int GetSoundDir(char *, int) override { return 0; }
    int GetSkinEntry(int, marrow::PlayerModelSkin *) override { return 0; }
    int GetBoltonEntry(int, marrow::PlayerModelBolton *) override { return 0; }
    int GetPartEntry(int, marrow::PlayerModelPart *) override { return 0; }
    int IsLoaded() override { return !loaded.empty(); }
    void Destroy(int flags) override { destroyed = flags; }
    std::string loaded;
    intptr_t user = 0;
    int destroyed = 0;
};

// The pointer as a game module holds it: the compiler cannot see the object's type, so every call
// goes through the method table (a visible type lets the optimizer call the methods directly).
IMarrowPlayerModel *AsModuleHoldsIt(IMarrowPlayerModel *p)
{
    asm volatile("" : "+r"(p));
    return p;
}

TEST_F(Tracer, MarrowMethodTablesArePatchedInPlace)
{
    FakeModel model, other;
    IMarrowPlayerModel *m = AsModuleHoldsIt(&model);
    Sys_WatchdogTraceMarrow(3, m);  // nothing traced yet: not on
    m->NumSkins();
    EXPECT_EQ(Trace(), "");

    Sys_WatchdogTraceCall(61);
    Sys_WatchdogTraceMarrow(3, m);
    Sys_WatchdogTraceMarrow(3, m);  // once: the saved targets stay the real methods
    Sys_WatchdogTraceMarrow(7, m);
    IMarrowPlayerModel *o = AsModuleHoldsIt(&other);  // shares the table
    m->Load("kiera");
    m->SetUserValue(42);
    EXPECT_EQ(m->GetUserValue(), 42);
    EXPECT_EQ(o->NumSkins(), 3);
    EXPECT_EQ(o->GetTrailer(nullptr, 17), 17);
    o->Destroy(5);
    EXPECT_EQ(model.loaded, "kiera");
    EXPECT_EQ(other.destroyed, 5);
    EXPECT_EQ(Trace(), " last game imports (#) and Marrow calls (g), oldest first, 7 calls in all:\n"
                       "  #61 NewPlayerModelInfo\n  g1300 playermodel.Load\n  g1302 playermodel.SetUserValue\n"
                       "  g1301 playermodel.GetUserValue\n  g1303 playermodel.NumSkins\n"
                       "  g1311 playermodel.GetTrailer\n  g1318 playermodel.Destroy\n");
}

}  // namespace
