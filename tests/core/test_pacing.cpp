// Render and packet rates and the frame decision.
#include <gtest/gtest.h>

#include "core/com_pacing.h"

// Checks the rates Com_FrameRates derives from caps, mode and display, then the per-pass choice
// Com_FrameFlags makes from such rates and the elapsed times. With vsync the expected render rate
// is 1.2 times the refresh rate (60 Hz gives 72) unless a lower fixed cap applies, and a cl_maxfps
// of 100 is then cut to that 72.
TEST(Pacing, Rates)
{
    struct Case {
        const char *what;
        // In order: fixed render cap, cl_maxfps, async, vsync, refresh rate; a refresh rate of 0
        // or -1 counts as unknown.
        FrameRateInputs in;
        float render, packet;
    } cases[] = {
        {"no cap, no refresh rate", {0, 30, true, false, 0}, 165, 30},
        {"async, 144 Hz, no vsync", {0, 0, true, false, 144}, 144, 72},
        {"async, 60 Hz", {0, 0, true, false, 60}, 60, 60},
        {"vsync 60 Hz, cl_maxfps 30", {0, 30, true, true, 60}, 72, 30},
        {"vsync, display well above cap", {100, 30, true, true, 144}, 100, 30},
        {"vsync, cap above display", {0, 100, true, true, 60}, 72, 72},
        {"vsync with unknown refresh rate", {0, 30, true, true, 0}, 165, 30},
        {"vsync, unknown rate, fixed cap", {120, 60, true, true, -1}, 120, 60},
        {"sync mode keeps cl_maxfps", {0, 0, false, false, 60}, 60, 0},
        {"vsync 240 Hz, the fastest cl_maxfps: the ceiling", {0, PACKET_RATE_MAX, true, true, 240}, 288,
         PACKET_RATE_MAX},
    };
    for (const Case &c : cases) {
        FrameRates r = Com_FrameRates(c.in);
        // Compared with a few units of rounding allowed, since a factor like 1.2 has no exact
        // binary form.
        EXPECT_FLOAT_EQ(r.render, c.render) << c.what;
        EXPECT_FLOAT_EQ(r.packet, c.packet) << c.what;
    }
}

TEST(Pacing, Flags)
{
    FrameRates r{100, 25};  // 10000 us per render, 40000 us per packet
    struct Case {
        bool timedemo, async, server;
        // Microseconds elapsed since the last packet and render. At 36000 the packet is 4000 short
        // of its 40000, within half a render interval (5000), so it goes now; at 20000 it waits.
        int packet_usec, render_usec;
        bool packet, render;
    } cases[] = {
        {true, true, false, 0, 0, true, true},           // timedemo: every pass
        {false, true, false, 5000, 5000, false, false},  // not due
        {false, true, false, 20000, 10000, false, true}, // render only: async, no server
        {false, true, false, 36000, 10000, true, true},  // packet due with half the render time
        {false, true, true, 0, 10000, true, true},       // local server: packet with every render
        {false, false, false, 0, 10000, true, true},     // sync: both together
        {false, false, false, 0, 9999, false, false},
    };
    for (const Case &c : cases) {
        FrameFlags f = Com_FrameFlags(r, c.timedemo, c.async, c.server, c.packet_usec, c.render_usec);
        // Rows carry no name, so the two times point to the failing one.
        EXPECT_EQ(f.packet, c.packet) << c.packet_usec << " " << c.render_usec;
        EXPECT_EQ(f.render, c.render) << c.packet_usec << " " << c.render_usec;
    }
}
