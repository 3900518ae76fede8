// Gyro aiming: sample averages and calibration, the smoothing window and its thresholds,
// tightening, acceleration between two speeds, and the three spaces.
#include <gtest/gtest.h>

#include <cmath>

#include "client/platform/in_local.h"

namespace {

const float DEG = 3.14159265358979f / 180;

class Gyro : public testing::Test {
protected:
    // Local space, yaw from y alone, gains 1, no smoothing, tightening or acceleration.
    void SetUp() override
    {
        IN_GyroSetSpace(0);
        IN_GyroSetAxis(0);
        IN_GyroSetSmoothTime(0);
        IN_GyroSetSmoothing(2.5f);
        IN_GyroSetTightening(0);
        IN_GyroSetAccel(0);
        IN_GyroSetSensitivity(2);
        IN_GyroSetAccelSpeeds(0, 75);
        IN_GyroSetGains(1, 1);
        IN_GyroSetCalibration(1, 0, 0, 0);
        IN_GyroReset();
    }

    // One frame with one gyro sample (rad/s) and a resting accelerometer; returns the yaw rate.
    float Frame(float yaw, float dt = 0.01f, float *pitch_out = nullptr, float pitch = 0)
    {
        IN_GyroAddAccel(0, 1, 0);
        IN_GyroAddRate(pitch, yaw, 0);
        float y, p;
        IN_GyroUpdate(dt, &y, &p);
        if (pitch_out)
            *pitch_out = p;
        return y;
    }
};

TEST_F(Gyro, SamplesAverageAndCalibrate)
{
    EXPECT_EQ(IN_GyroAccelMagnitude(), 1.0f);  // nothing yet
    float x, y, z;
    IN_GyroAverageRate(&x, &y, &z);
    EXPECT_EQ(x + y + z, 0.0f);
    IN_GyroAddAccel(0, 0, 0.9f);
    IN_GyroAddAccel(0, 0, 1.1f);
    IN_GyroAddAccel(0, 0, 1.3f);
    EXPECT_FLOAT_EQ(IN_GyroAccelMagnitude(), 1.1f);
    IN_GyroAddRate(0.1f, 0.2f, 0.3f);
    IN_GyroAddRate(0.3f, 0.2f, 0.1f);
    IN_GyroAverageRate(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 0.2f);
    EXPECT_FLOAT_EQ(z, 0.2f);

    // The rest bias is taken off every reading.
    IN_GyroClearSamples();
    EXPECT_EQ(IN_GyroAccelMagnitude(), 1.0f);
    IN_GyroSetCalibration(1, 0, 0.25f, 0);
    EXPECT_FLOAT_EQ(Frame(0.75f), 0.5f);
}

TEST_F(Gyro, NoSamplesGiveZeroWithoutTouchingTheRing)
{
    float y, p;
    IN_GyroUpdate(0.01f, &y, &p);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(p, 0);

    IN_GyroSetSmoothTime(0.125f);
    const float slow = 1 * DEG;
    for (int i = 0; i < 13; i++)
        Frame(slow);
    EXPECT_FLOAT_EQ(Frame(slow), slow);
    // A still pad reading exactly zero: no output and no zero entry pushed into the window.
    for (int i = 0; i < 5; i++) {
        IN_GyroAddAccel(0, 0, 0);
        IN_GyroAddRate(0, 0, 0);
        IN_GyroUpdate(0.01f, &y, &p);
        EXPECT_EQ(y, 0);
    }
    EXPECT_FLOAT_EQ(Frame(slow), slow);
}

TEST_F(Gyro, SmoothingWindowAndThresholds)
{
    IN_GyroSetSmoothTime(0.125f);  // at 100 frames a second: 13 entries
    const float slow = 1 * DEG;    // below half the 2.5 degree threshold
    EXPECT_FLOAT_EQ(Frame(slow), slow / 13);
    for (int i = 2; i < 13; i++)
        Frame(slow);
    EXPECT_FLOAT_EQ(Frame(slow), slow);

    IN_GyroReset();
    const float fast = 3 * DEG;  // above the threshold: passes unsmoothed
    EXPECT_FLOAT_EQ(Frame(fast), fast);

    IN_GyroReset();
    const float middle = 1.875f * DEG;  // halfway: half direct, half averaged
    EXPECT_NEAR(Frame(middle), middle * 0.5f + middle * 0.5f / 13, 1e-6f);

    // A frame as long as the window averages one entry; a window of 0 turns smoothing off.
    IN_GyroReset();
    EXPECT_FLOAT_EQ(Frame(slow, 0.2f), slow);
    IN_GyroSetSmoothTime(0);
    IN_GyroReset();
    EXPECT_FLOAT_EQ(Frame(slow), slow);
}

TEST_F(Gyro, TighteningScalesSmallMotions)
{
    IN_GyroSetTightening(3.5f);
    struct Case {
        float in, out;  // degrees per second
    } cases[] = {{1.75f, 0.875f}, {0.7f, 0.14f}, {3.5f, 3.5f}, {10, 10}, {-1.75f, -0.875f}};
    for (const Case &c : cases) {
        IN_GyroReset();
        EXPECT_NEAR(Frame(c.in * DEG), c.out * DEG, 1e-6f) << c.in;
    }
}

TEST_F(Gyro, AccelerationBetweenTwoSpeeds)
{
    IN_GyroSetAccel(1);
    IN_GyroSetAccelSpeeds(10, 30);
    struct Case {
        float speed, gain;
    } cases[] = {{5, 1}, {10, 1}, {20, 1.5f}, {30, 2}, {50, 2}};
    for (const Case &c : cases) {
        IN_GyroReset();
        EXPECT_NEAR(Frame(c.speed * DEG), c.speed * DEG * c.gain, 1e-5f) << c.speed;
    }
    // A multiplier of 1 leaves acceleration off.
    IN_GyroSetSensitivity(1);
    IN_GyroReset();
    EXPECT_NEAR(Frame(50 * DEG), 50 * DEG, 1e-5f);
    // Gains apply per axis.
    IN_GyroSetAccel(0);
    IN_GyroSetGains(3, 0.5f);
    IN_GyroReset();
    float pitch;
    EXPECT_NEAR(Frame(0.2f, 0.01f, &pitch, 0.1f), 0.1f, 1e-6f);
    EXPECT_NEAR(pitch, 0.3f, 1e-6f);
}

TEST_F(Gyro, AccelSpeedsKeepUpperAboveLower)
{
    IN_GyroSetAccel(1);
    IN_GyroSetAccelSpeeds(100, 50);  // upper becomes 100
    IN_GyroReset();
    EXPECT_NEAR(Frame(75 * DEG), 75 * DEG, 1e-5f);
    IN_GyroReset();
    EXPECT_NEAR(Frame(101 * DEG), 202 * DEG, 1e-4f);
}

TEST_F(Gyro, LocalRollAxis)
{
    struct Case {
        int axis;
        float yaw;
    } cases[] = {{0, 0.2f}, {1, 0.2f - 0.1f}, {2, 0.2f + 0.1f}};
    for (const Case &c : cases) {
        IN_GyroSetAxis(c.axis);
        IN_GyroReset();
        IN_GyroAddRate(0, 0.2f, 0.1f);
        float y, p;
        IN_GyroUpdate(0.01f, &y, &p);
        EXPECT_FLOAT_EQ(y, c.yaw) << c.axis;
    }
}

// Player and world space turn with motion about gravity, which the pad at rest settles on.
TEST_F(Gyro, PlayerAndWorldSpaceFollowGravity)
{
    for (int space : {1, 2}) {
        SCOPED_TRACE(space);
        IN_GyroSetSpace(space);
        IN_GyroReset();
        for (int i = 0; i < 2000; i++)  // gravity grows from nothing toward the accelerometer
            Frame(0);
        float pitch;
        EXPECT_NEAR(Frame(0.5f, 0.001f, &pitch), 0.5f, 1e-3f);  // about gravity: a full turn
        EXPECT_NEAR(pitch, 0, 1e-6f);
        IN_GyroAddAccel(0, 1, 0);
        IN_GyroAddRate(0, 0, 0.5f);  // rolling about the axis that points at the player: no turn
        float y, p;
        IN_GyroUpdate(0.001f, &y, &p);
        EXPECT_NEAR(y, 0, 1e-2f);
    }
    // World space keeps pitch about the pad's x axis while it lies level.
    float pitch;
    Frame(0, 0.001f, &pitch, 0.4f);
    EXPECT_NEAR(pitch, 0.4f, 1e-3f);
}

}  // namespace
