// The pump's first frames and the application's life cycle: joy_sensitivity from the
// configuration keeps the saved speeds while later changes load a preset, joy_status, and the
// lifecycle lines with the engine clock standing still in the background.
#include <gtest/gtest.h>

#include <SDL.h>

#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "client_harness.h"
#include "core/platform/sys.h"
#include "support/capture.h"

namespace {

int64_t fake_micros = 5000000;
int64_t FakeClock(void) { return fake_micros; }

class StartupEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        Sys_SetClockSource(FakeClock);
        ClientEnvironment::SetUp();
    }
};
testing::Environment *const startup_env = testing::AddGlobalTestEnvironment(new StartupEnvironment);

float Value(const char *name) { return Cvar_FindVar(name)->value; }

// Runs first in this program: no pump has run before it.
TEST(PumpStartup, ConfigurationKeepsTheSavedSpeeds)
{
    // What config.cfg saved: a preset number and speeds of the player's own.
    Cvar_Set("joy_sensitivity", "5");
    Cvar_Set("joy_yawspeed", "123");
    IN_PumpEvents();
    EXPECT_EQ(Value("joy_yawspeed"), 123);
    for (int i = 0; i < IN_STARTUP_PUMPS; i++)
        IN_PumpEvents();
    EXPECT_EQ(Value("joy_yawspeed"), 123);

    Cvar_Set("joy_sensitivity", "5");  // the same value again is no change
    IN_PumpEvents();
    EXPECT_EQ(Value("joy_yawspeed"), 123);
    Cvar_Set("joy_sensitivity", "2");
    IN_PumpEvents();
    EXPECT_EQ(Value("joy_yawspeed"), 80);
    EXPECT_EQ(Value("joy_pitchspeed"), 50);
    EXPECT_EQ(Value("joy_extra_yawspeed"), 150);
    EXPECT_EQ(Value("joy_extra_pitchspeed"), 120);
    EXPECT_FLOAT_EQ(Value("joy_ramp_time"), 0.3f);
    Cvar_Set("joy_pitchspeed", "-50");  // an inverted pitch stays inverted
    Cvar_Set("joy_sensitivity", "11");  // limited to the last preset
    IN_PumpEvents();
    EXPECT_EQ(Value("joy_yawspeed"), 720);
    EXPECT_EQ(Value("joy_pitchspeed"), -720);
    EXPECT_EQ(Value("joy_ramp_time"), 0);
}

TEST(PumpStartup, JoyStatusWithoutGamepad)
{
    IN_PumpEvents();
    EXPECT_STREQ(Cvar_VariableString("joy_status"), "not connected");
}

TEST(PumpStartup, LifecycleLines)
{
    PrintCapture capture;
    cls.state = ca_disconnected;
    int clock = Sys_TimeMillis();
    SDL_Event ev = {};
    ev.type = SDL_APP_WILLENTERBACKGROUND;
    SDL_PushEvent(&ev);  // the watch sees it as it is posted
    EXPECT_TRUE(capture.contains("lifecycle: will enter background (clock " + std::to_string(clock) + " ms)\n"));
    fake_micros += 7000000;  // seven seconds in the background do not pass for the engine
    EXPECT_EQ(Sys_TimeMillis(), clock);
    ev.type = SDL_APP_DIDENTERFOREGROUND;
    SDL_PushEvent(&ev);
    EXPECT_TRUE(capture.contains("lifecycle: did enter foreground (clock " + std::to_string(clock) + " ms)\n"));
    fake_micros += 10000;
    EXPECT_EQ(Sys_TimeMillis(), clock + 10);

    // Status lines once a second for 15 s.
    capture.clear();
    IN_PumpEvents();
    EXPECT_TRUE(capture.contains("lifecycle: state 1 server 0, out ")) << capture.text();
    EXPECT_TRUE(capture.contains("frame invalid 0, cl.time "));
    IN_PumpEvents();
    fake_micros += 500000;
    IN_PumpEvents();
    auto Lines = [&] {
        size_t n = 0;
        for (size_t at = 0; (at = capture.text().find("lifecycle: state", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(Lines(), 1u);
    for (int i = 0; i < 30; i++) {
        fake_micros += 1000000;
        IN_PumpEvents();
    }
    EXPECT_EQ(Lines(), 16u);  // from 0 to 15 s, and none after the deadline

    // Window events are named too.
    capture.clear();
    ev = {};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_MINIMIZED;
    SDL_PushEvent(&ev);
    EXPECT_TRUE(capture.contains("lifecycle: window minimised (clock "));
    IN_PumpEvents();
}

}  // namespace
