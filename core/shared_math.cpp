// Vector, angle, plane and quaternion arithmetic.
#include "core/shared.h"

extern "C" vec_t VectorLength(const vec_t *v)
{
    return sqrtf(DotProduct(v, v));
}

extern "C" vec_t VectorNormalize(vec_t *v)
{
    vec_t length = sqrtf(DotProduct(v, v));
    // A zero vector has no direction; skipping it avoids dividing by zero. (3, 4, 0) becomes (0.6,
    // 0.8, 0) and 5 is returned.
    if (length != 0) {
        vec_t inv = 1.0f / length;
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
    return length;
}

// Like VectorNormalize but leaves v alone, unless out is the same vector, which also works.
vec_t VectorNormalize2(const vec_t *v, vec_t *out)
{
    vec_t length = sqrtf(DotProduct(v, v));
    if (length == 0) {
        VectorCopy(v, out);
        return 0;
    }
    vec_t inv = 1.0f / length;
    VectorScale(v, inv, out);
    return length;
}

void CrossProduct(const vec_t *a, const vec_t *b, vec_t *out)
{
    // With this sign order (1, 0, 0) x (0, 1, 0) gives (0, 0, 1); swapping a and b negates the
    // result.
    vec_t x = a[1] * b[2] - a[2] * b[1];
    vec_t y = a[2] * b[0] - a[0] * b[2];
    vec_t z = a[0] * b[1] - a[1] * b[0];
    VectorSet(out, x, y, z);  // out may alias a or b
}

// Skips the square root, which is enough for comparing lengths, provided the other side is squared
// too.
vec_t VectorLengthSquared(const vec_t *v) { return DotProduct(v, v); }
vec_t Vector2Length(vec_t x, vec_t y) { return sqrtf(x * x + y * y); }

void VectorScale(const vec_t *v, vec_t s, vec_t *out)
{
    // VectorSet takes its components by value, so the new ones are computed before the first is
    // stored and out may be v. VectorMA, VectorLerp and VectorNegate rely on the same thing.
    VectorSet(out, v[0] * s, v[1] * s, v[2] * s);
}

void VectorMA(const vec_t *a, vec_t s, const vec_t *b, vec_t *out)
{
    VectorSet(out, a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]);
}

void VectorLerp(const vec_t *a, const vec_t *b, vec_t f, vec_t *out)
{
    // f is not clamped: 0 gives a, and values outside 0 to 1 run past the ends.
    VectorSet(out, a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f);
}

void VectorNegate(const vec_t *v, vec_t *out)
{
    VectorSet(out, -v[0], -v[1], -v[2]);
}

int VectorCompare(const vec_t *a, const vec_t *b)
{
    // No tolerance: two results that differ by rounding count as different, while 0 and -0 are
    // equal.
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

int VectorIsZero(const vec_t *v)
{
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

void AddPointToBounds(const vec_t *point, vec_t *mins, vec_t *maxs)
{
    // The bounds only grow here, so the caller sets them up first. The two tests are independent
    // so that the first point can set both ends of bounds that start out inverted.
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i])
            mins[i] = point[i];
        if (point[i] > maxs[i])
            maxs[i] = point[i];
    }
}

// Zero angles give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1). Positive pitch looks
// down, hence the -sp: a pitch of 90 gives a forward z of -1.
void AngleVectors(const vec_t *angles, vec_t *forward, vec_t *right, vec_t *up)
{
    float a = DEG2RAD(angles[YAW]);
    float sy = sinf(a), cy = cosf(a);
    a = DEG2RAD(angles[PITCH]);
    float sp = sinf(a), cp = cosf(a);
    a = DEG2RAD(angles[ROLL]);
    float sr = sinf(a), cr = cosf(a);

    if (forward)
        VectorSet(forward, cp * cy, cp * sy, -sp);
    if (right)
        VectorSet(right, -sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
    if (up)
        VectorSet(up, cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
}

void VectorToAngles(const vec_t *dir, vec_t *angles)
{
    float yaw, pitch;
    // Straight up or down has no yaw and gets 0. A zero vector takes the same path as straight
    // down.
    if (dir[0] == 0 && dir[1] == 0) {
        yaw = 0;
        pitch = dir[2] > 0 ? 90.0f : 270.0f;
    } else {
        if (dir[0] != 0)
            yaw = RAD2DEG(atan2f(dir[1], dir[0]));
        else
            yaw = dir[1] > 0 ? 90.0f : 270.0f;
        // atan2f returns -180 to 180; the shift makes it 0 to 360, so (1, -1) gives 315 rather
        // than -45.
        if (yaw < 0)
            yaw += 360;
        float forward = sqrtf(dir[0] * dir[0] + dir[1] * dir[1]);
        pitch = RAD2DEG(atan2f(dir[2], forward));
        if (pitch < 0)
            pitch += 360;
    }
    // The sign flip matches AngleVectors, where looking up is negative pitch: (0, 0, 1) gives -90,
    // which leads back to a forward z of 1.
    VectorSet(angles, -pitch, yaw, 0);
}

void PerpendicularVector(const vec_t *v, vec_t *out)
{
    // the axis least aligned with v gives the best-conditioned projection
    int pos = 0;
    float minelem = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (fabsf(v[i]) < minelem) {
            pos = i;
            minelem = fabsf(v[i]);
        }
    }
    vec3_t axis = {0, 0, 0};
    axis[pos] = 1;

    float vv = DotProduct(v, v);
    if (vv == 0) {  // a zero vector has no projection: any axis is perpendicular
        VectorCopy(axis, out);
        return;
    }
    // Dividing by the squared length lets v be of any non-zero length. Subtracting the axis's
    // share along v leaves the perpendicular part; for (0, 0, 1) the x axis is picked, d is 0 and
    // the result is (1, 0, 0).
    float d = DotProduct(axis, v) / vv;
    VectorMA(axis, -d, v, out);
    if (VectorLength(out) != 0)
        VectorNormalize(out);
}

float LerpAngle(float a, float b, float f)
{
    // Shifts b by one turn at most, so the inputs should lie within about a turn of each other.
    // From 350 to 10, b becomes 370 and halfway is 360: the result is not wrapped back.
    if (b - a > 180)
        b -= 360;
    if (b - a < -180)
        b += 360;
    return a + f * (b - a);
}

float AngleQuantize(float angle)
{
    // The cast cuts toward zero, and the mask below wraps negatives: -90 becomes -16384, then
    // 49152, which is 270.
    int64_t q = (int64_t)(angle * (65536.0f / 360.0f));
    return (float)(q & 65535) * (360.0f / 65536.0f);
}

int BoxOnPlaneSide(const vec_t *mins, const vec_t *maxs, const CPlane *plane)
{
    // Types 0 to 2 index the axis the plane is perpendicular to, so one coordinate decides. A box
    // that just touches the plane counts as being on one side.
    if (plane->type < 3) {
        if (plane->dist <= mins[plane->type])
            return 1;
        if (plane->dist >= maxs[plane->type])
            return 2;
        return 3;
    }

    float d1 = 0, d2 = 0;
    if (plane->signbits < 8) {
        // near corner d1 takes maxs on axes with a non-negative normal, the far corner the opposite
        for (int i = 0; i < 3; i++) {
            bool neg = plane->signbits & (1 << i);
            d1 += plane->normal[i] * (neg ? mins[i] : maxs[i]);
            d2 += plane->normal[i] * (neg ? maxs[i] : mins[i]);
        }
    }
    // d1 is the largest distance among the corners and d2 the smallest. For normal (0.6, 0.8, 0),
    // dist 5 and a box from 0 to 10, they are 14 and 0, so both bits are set.
    int sides = 0;
    if (d1 >= plane->dist)
        sides = 1;
    if (d2 < plane->dist)
        sides |= 2;
    return sides;
}

void QuatFromAxisAngle(const vec_t *axis, float radians, vec_t *out)
{
    vec3_t n;
    VectorCopy(axis, n);
    VectorNormalize(n);  // leaves a zero axis as it is
    // Half the angle, because QuatRotateVector applies the quaternion twice, once on each side.
    float s = sinf(radians * 0.5f);
    out[0] = n[0] * s;
    out[1] = n[1] * s;
    out[2] = n[2] * s;
    out[3] = cosf(radians * 0.5f);
}

// Hamilton product of (x, y, z, w) quaternions.
static void QuatMultiply(const vec_t *a, const vec_t *b, vec_t *out)
{
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

void QuatRotateVector(vec_t *v, const vec_t *q)
{
    vec4_t p = {v[0], v[1], v[2], 0};
    // The conjugate is the inverse only for a unit quaternion; another length would scale v by its
    // square.
    vec4_t conj = {-q[0], -q[1], -q[2], q[3]};
    // Separate results are needed, as QuatMultiply writes out while still reading its inputs. A
    // quarter turn about z takes (1, 0, 0) to (0, 1, 0).
    vec4_t t, r;
    QuatMultiply(q, p, t);
    QuatMultiply(t, conj, r);
    VectorCopy(r, v);
}
