// Gyro aiming: sensor sample accumulators, rest calibration, gravity from sensor fusion, the
// local, player and world spaces, smoothing of small motions, tightening and acceleration.
#include <cmath>

#include "client/platform/in_local.h"
#include "core/shared.h"

// Turns the motion sensors' samples into yaw and pitch rates for aiming. Samples are summed as
// they arrive; IN_GyroUpdate averages them, takes off the bias and sends the rate through
// ConvertSpace, Smooth, tightening and the gains, in that order. The gravity estimate, the
// shakiness and the smoothing ring carry over between updates until IN_GyroReset clears them. The
// setters limit their input and turn degrees into radians, so the update's thresholds are in the
// same unit as its rates.
static const int RING_SIZE = 256;              // smoothing entries; a power of two
static const double PI = 3.141592653589793;
static const float DEG_TO_RAD = (float)(PI / 180.0);
static const float PLAYER_YAW_LIMIT = 2.0943952f;  // how far the roll axis may add to the yaw

// A count of 0 means that the sum is stale. AddSample clears it with the next sample, so the
// update need only reset the count.
struct GyroSamples {
    vec3_t sum;
    int count;
};

static GyroSamples accel_samples, rate_samples;
static vec3_t accel, rate;  // averages of the last update; rate without the bias
static float gravity_length = 1;
static vec3_t bias;
static vec3_t gravity, smoothed_accel;
static float shakiness;

static int space = 1, local_axis = 1;
static bool smoothing_on = true;
static float smooth_time = 0.125f;
static float smooth_upper = 2.5f * DEG_TO_RAD, smooth_lower = 1.25f * DEG_TO_RAD;
static int ring_index;
static float ring_pitch[RING_SIZE], ring_yaw[RING_SIZE];
static bool tighten_on = true;
static float tighten_threshold = 3.5f * DEG_TO_RAD;
static float pitch_gain = 2.5f, yaw_gain = 2.5f;
static float multiplier = 2;
// Derived as gain times multiplier, here 2.5 * 2, so a change of either has to renew them.
static float pitch_fast_gain = 5, yaw_fast_gain = 5;
static bool accel_requested, accel_on;
static float accel_lower = 0, accel_upper = 75 * DEG_TO_RAD;

// Not a number (a cvar set to "nan") counts as the low end.
static float Clamp(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

static void AddSample(GyroSamples *s, float x, float y, float z)
{
    if (s->count == 0)
        VectorClear(s->sum);
    s->sum[0] += x;
    s->sum[1] += y;
    s->sum[2] += z;
    s->count++;
}

void IN_GyroAddAccel(float x, float y, float z) { AddSample(&accel_samples, x, y, z); }
void IN_GyroAddRate(float x, float y, float z) { AddSample(&rate_samples, x, y, z); }

float IN_GyroAccelMagnitude(void)
{
    // 1 stands for a pad at rest when nothing was sampled. Otherwise this is the length of the
    // average vector, in which shaking to and fro cancels out.
    if (accel_samples.count == 0)
        return 1;
    vec3_t v;
    VectorScale(accel_samples.sum, 1.0f / (float)accel_samples.count, v);
    return VectorLength(v);
}

void IN_GyroAverageRate(float *x, float *y, float *z)
{
    *x = *y = *z = 0;
    if (rate_samples.count == 0)
        return;
    // The bias is not taken off here, unlike in IN_GyroUpdate.
    float k = 1.0f / (float)rate_samples.count;
    *x = rate_samples.sum[0] * k;
    *y = rate_samples.sum[1] * k;
    *z = rate_samples.sum[2] * k;
}

void IN_GyroClearSamples(void)
{
    accel_samples = {};
    rate_samples = {};
}

void IN_GyroReset(void)
{
    VectorClear(accel);
    VectorClear(rate);
    VectorClear(gravity);
    VectorClear(smoothed_accel);
    shakiness = 0;
    ring_index = 0;
    for (int i = 0; i < RING_SIZE; i++)
        ring_pitch[i] = ring_yaw[i] = 0;
    IN_GyroClearSamples();
}

// ---------------------------------------------------------------- setters

static void UpdateAccelOn(void) { accel_on = accel_requested && multiplier > 1.000001f; }

void IN_GyroSetSensitivity(float value)
{
    // A multiplier of 1 makes the slow and fast gains equal, and UpdateAccelOn then leaves
    // acceleration off.
    multiplier = Clamp(value, 1, 20);
    pitch_fast_gain = pitch_gain * multiplier;
    yaw_fast_gain = yaw_gain * multiplier;
    UpdateAccelOn();
}

void IN_GyroSetAccelSpeeds(float lower, float upper)
{
    lower = Clamp(lower, 0, 300);
    // The lower speed is the floor for the upper one, so their span cannot be negative.
    upper = Clamp(upper, lower, 300);
    accel_lower = (float)(lower * PI / 180.0);
    accel_upper = (float)(upper * PI / 180.0);
}

void IN_GyroSetAccel(int on)
{
    accel_requested = Clamp((float)on, 0, 1) >= 0.5f;
    UpdateAccelOn();
}

void IN_GyroSetCalibration(float a, float x, float y, float z)
{
    gravity_length = a;
    bias[0] = x;
    bias[1] = y;
    bias[2] = z;
}

void IN_GyroSetSpace(int value) { space = (int)lroundf(Clamp((float)value, 0, 2)); }
void IN_GyroSetAxis(int value) { local_axis = (int)lroundf(Clamp((float)value, 0, 2)); }

void IN_GyroSetGains(float pitch, float yaw)
{
    pitch_gain = Clamp(pitch, 0, 20);
    yaw_gain = Clamp(yaw, 0, 20);
    pitch_fast_gain = pitch_gain * multiplier;
    yaw_fast_gain = yaw_gain * multiplier;
}

void IN_GyroSetSmoothing(float value)
{
    smooth_upper = (float)(Clamp(value, 0, 50) * PI / 180.0);
    smooth_lower = smooth_upper * 0.5f;
}

void IN_GyroSetSmoothTime(float value)
{
    smooth_time = Clamp(value, 0, 0.5f);
    // A window of zero turns smoothing off, which also keeps Smooth from averaging over nothing.
    smoothing_on = smooth_time > 1e-6f;
}

void IN_GyroSetTightening(float value)
{
    float t = Clamp(value, 0, 50);
    tighten_threshold = (float)(t * PI / 180.0);
    tighten_on = t > 1e-6f;
}

// ---------------------------------------------------------------- update

// Sensor fusion: the gyro turns the gravity estimate, the accelerometer pulls it back, more
// gently while the pad shakes.
static void UpdateGravity(float dt)
{
    vec4_t turn;
    QuatFromAxisAngle(rate, VectorLength(rate) * dt, turn);
    QuatRotateVector(gravity, turn);
    // With no usable acceleration the estimate rests on the gyro's turn alone.
    if (VectorLength(accel) <= 1e-6f)
        return;

    QuatRotateVector(smoothed_accel, turn);
    // Halves in a quarter of a second, whatever the update rate. Shakiness jumps up at once to a
    // new peak and fades at this pace.
    float decay = exp2f(-4 * dt);
    vec3_t diff;
    VectorSubtract(accel, smoothed_accel, diff);
    shakiness = fmaxf(shakiness * decay, VectorLength(diff));
    VectorSubtract(smoothed_accel, accel, diff);
    VectorMA(accel, decay, diff, smoothed_accel);

    vec3_t target, correction;
    VectorNormalize2(accel, target);
    // At rest the accelerometer reads the push against gravity, hence the minus.
    VectorScale(target, -gravity_length, target);
    VectorSubtract(target, gravity, correction);

    // r is a slow pace that grows with the turning speed. q is the pace allowed by the shaking: 1
    // up to a shakiness of 0.01, falling to 0.1 at 0.4.
    float r = fmaxf(0.01f, 0.1f * VectorLength(rate));
    float q = 1 - 0.9f * Clamp((shakiness - 0.01f) / 0.39f, 0, 1);
    // Small errors are mended at the slow pace, where a correction would show as drift: r up to an
    // error of 0.05, q from 0.25, blended between.
    if (r < q)
        q = r + (q - r) * Clamp((VectorLength(correction) - 0.05f) / 0.2f, 0, 1);

    vec3_t step;
    VectorNormalize2(correction, step);
    VectorScale(step, q * dt, step);
    // A step longer than the error would overshoot, so the estimate then lands on the target.
    if (VectorLengthSquared(correction) > VectorLengthSquared(step))
        VectorAdd(gravity, step, gravity);
    else
        VectorCopy(target, gravity);
}

// The yaw and pitch rates of the pad's motion in the chosen space.
static void ConvertSpace(float dt, float *p, float *y)
{
    *p = rate[0];
    // Local space uses the pad's own axes and leaves the gravity estimate alone; local_axis
    // chooses whether roll is subtracted, added or ignored.
    if (space == 0) {
        *y = local_axis == 1 ? rate[1] - rate[2] : local_axis == 2 ? rate[1] + rate[2] : rate[1];
        return;
    }
    UpdateGravity(dt);
    vec3_t n;
    VectorNormalize2(gravity, n);
    if (space == 1) {
        // The sign of w gives the turn's direction, while its size is capped by the combined yaw
        // and roll speed. Upright, with n = (0, -1, 0) and a yaw of 1, w is -1 and the result is
        // min(2.09, 1) = 1.
        float w = n[2] * rate[2] + n[1] * rate[1];
        float yaw = fminf(PLAYER_YAW_LIMIT * fabsf(w), sqrtf(rate[1] * rate[1] + rate[2] * rate[2]));
        *y = w < 0 ? yaw : -yaw;
        return;
    }
    *y = -DotProduct(rate, n);
    // The pad's sideways axis with its part along gravity removed, that is, a level pitch axis. It
    // vanishes when the pad stands on its side, so pitch fades out before that, from 0.25 down to
    // 0.125.
    vec3_t a = {1 - n[0] * n[0], -n[1] * n[0], -n[2] * n[0]};
    if (VectorNormalize(a) > 0)
        *p = DotProduct(rate, a) * Clamp((fmaxf(fabsf(n[1]), fabsf(n[2])) - 0.125f) * 8, 0, 1);
    else
        *p = 0;
}

// Small motions are averaged over the window, large ones pass directly.
static void Smooth(float dt, float *p, float *y)
{
    float s = sqrtf(*p * *p + *y * *y);
    float span = smooth_upper - smooth_lower, m;
    // m is the share that passes directly. A zero span would divide by zero, so there the
    // threshold alone decides.
    if (span > 1e-6f)
        m = Clamp((s - smooth_lower) / span, 0, 1);
    else
        m = smooth_lower > s ? 0 : 1;
    // The index runs backwards, which puts the entry k updates old at ring_index + k. The mask
    // does the wrapping and needs the power of two.
    ring_index = (ring_index + RING_SIZE - 1) & (RING_SIZE - 1);
    ring_pitch[ring_index] = *p * (1 - m);
    ring_yaw[ring_index] = *y * (1 - m);
    float d = dt < 1e-6f ? 1e-6f : fminf(smooth_time, dt);
    // The window in updates: 0.125 s at 0.008 s each gives 16 entries, within 1 to 256.
    int n = (int)lroundf(Clamp(smooth_time / d, 1, RING_SIZE));
    float avg_p = 0, avg_y = 0;
    for (int k = 0; k < n; k++) {
        int i = (ring_index + k) & (RING_SIZE - 1);
        avg_p += ring_pitch[i] / (float)n;
        avg_y += ring_yaw[i] / (float)n;
    }
    *p = avg_p + *p * m;
    *y = avg_y + *y * m;
}

void IN_GyroUpdate(float dt, float *yaw_rate, float *pitch_rate)
{
    // Without new samples the last average stays in force, so an update between two sensor reports
    // does not drop to zero.
    if (accel_samples.count > 0) {
        VectorScale(accel_samples.sum, 1.0f / (float)accel_samples.count, accel);
        accel_samples.count = 0;
    }
    if (rate_samples.count > 0) {
        VectorScale(rate_samples.sum, 1.0f / (float)rate_samples.count, rate);
        VectorSubtract(rate, bias, rate);
        rate_samples.count = 0;
    }
    *yaw_rate = *pitch_rate = 0;
    static const vec3_t zero = {0, 0, 0};
    if (VectorCompare(accel, zero) && VectorCompare(rate, zero))
        return;  // no sensor has reported yet: the ring stays as it is

    float p, y;
    ConvertSpace(dt, &p, &y);
    if (smoothing_on)
        Smooth(dt, &p, &y);
    // Below the threshold the rate shrinks by its own ratio to it: at 3.5 degrees a rate of 1.75
    // becomes 0.875. At the threshold the factor reaches 1, so there is no jump.
    if (tighten_on) {
        float s = sqrtf(p * p + y * y);
        if (s < tighten_threshold) {
            p *= s / tighten_threshold;
            y *= s / tighten_threshold;
        }
    }
    if (accel_on) {
        // t blends from the slow to the fast gain. With the speeds 0 and 75, a rate of 37.5
        // degrees gives t = 0.5 and a gain of 3.75 between 2.5 and 5.
        float s = sqrtf(p * p + y * y), span = accel_upper - accel_lower, t;
        if (span > 1e-6f)
            t = Clamp((s - accel_lower) / span, 0, 1);
        else
            t = s > accel_lower ? 1 : 0;
        p *= pitch_gain * (1 - t) + pitch_fast_gain * t;
        y *= yaw_gain * (1 - t) + yaw_fast_gain * t;
    } else {
        p *= pitch_gain;
        y *= yaw_gain;
    }
    *yaw_rate = y;
    *pitch_rate = p;
}
