// Frame pacing rules shared by the client loop and its tests.
#include "core/com_pacing.h"

#include <cmath>

static float MinRate(float a, float b) { return a < b ? a : b; }

FrameRates Com_FrameRates(const FrameRateInputs &in)
{
    float R = in.vid_maxfps;
    if (R < 1) {
        R = in.refresh;
        if (!(R >= 1))
            R = 165;
    }
    float M = in.cl_maxfps;
    float P;
    // With an unknown refresh rate the vsync rules would shrink R below one frame per
    // second and stall rendering, so they only apply when the rate is known.
    if (in.vsync && in.refresh >= 1) {
        float F = in.refresh;
        if (F - 2 > R) {
            P = MinRate(R, M);
        } else {
            R = F * 1.2f;
            P = (F - 2 > M) ? M : F * 1.2f;
        }
    } else {
        P = MinRate(R, M);
    }
    if (M <= 0 && in.cl_async)
        P = R < 90 ? R : R / std::round(R / 60);
    return {R, MinRate(P, PACKET_RATE_MAX)};  // a fast display's vsync rule would go past it
}

FrameFlags Com_FrameFlags(const FrameRates &rates, bool timedemo, bool cl_async, bool server_running,
                          int packet_usec, int render_usec)
{
    if (timedemo)
        return {true, true};
    float render_due = 1000000.0f / rates.render;
    if (render_due > (float)render_usec)
        return {false, false};
    if (!cl_async || server_running)
        return {true, true};
    float packet_due = 1000000.0f / rates.packet;
    bool packet = packet_due <= (float)packet_usec + (float)(render_usec / 2);
    return {packet, true};
}
