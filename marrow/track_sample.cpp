// Float and matrix track sampling for the drawing.
#include "marrow/track_sample.h"

#include "marrow/matrix.h"

namespace marrow {

// Reads a track at a pose by weighting the values of two frames; an empty track gives a neutral
// value and a constant one its first. Only the float version blends in the second frame pair.
float SampleFloatTrack(const FloatTrack &track, const BlendState &pose)
{
    if (track.values.empty())
        return 0.0f;
    if (track.constant || track.values.size() < 2)
        return track.values[0];
    float a = track.At(pose.frameA), b = track.At(pose.frameB);
    // Weight 1 gives frame A: with a = 10, b = 20 and weight 0.25 the result is 17.5.
    float v = b + (a - b) * pose.weightA;
    if (pose.blend > 0.0f) {
        float a2 = track.At(pose.frameA2), b2 = track.At(pose.frameB2);
        float o = b2 + (a2 - b2) * pose.weightA2;
        v += (o - v) * pose.blend;
    }
    return v;
}

Matrix SampleMatrixTrack(const NodeMatrixList &track, const BlendState &pose, bool adjacent)
{
    if (track.values.empty())
        return IdentityMatrix();
    if (track.constant || track.values.size() < 2)
        return track.values[0];
    if (!adjacent)
        return track.At(pose.frameA);
    const Matrix &a = track.At(pose.frameA), &b = track.At(pose.frameB);
    Matrix out;
    for (int i = 0; i < 16; i++)
        out.m[i] = b.m[i] + (a.m[i] - b.m[i]) * pose.weightA;
    // Elements were blended one by one, so the result must not be flagged as an identity.
    out.identity = 0;
    return out;
}

}  // namespace marrow
