// The byte-coded direction table: six axes, then the points of a subdivided icosahedron.
// Model files and replicated rotations store indices into it, so its order is fixed.
#include "marrow/direction_table.h"

#include <cmath>

namespace marrow {

// Builds a fixed list of unit vectors once and hands out the same static array afterwards.
// BuildGeodesicDirections places the twelve corners of an icosahedron and passes its 20 faces to
// SubdivideFace, which interpolates with Slerp and asks Known whether a neighbouring face already
// gave the point. DirectionTable::Get puts six axes first and the rounded points behind them. A
// point's index is its order of first appearance, so the order of faces, rows and columns must not
// change.
static constexpr int kFrequency = 5;
static constexpr double kRingRadius = 0.8944271909999159;  // 2 / sqrt(5)
static constexpr double kRingHeight = 0.4472135954999579;  // 1 / sqrt(5)
static constexpr double kDegrees = 0.017453292519943295;
// Neighbouring faces reach a shared edge point from different corners, so rounding differs and
// exact equality would keep it twice.
static constexpr double kDuplicate = 0.000001;

// Moves along the great arc, so the result stays on the unit sphere. The dot product is clamped
// because rounding can push it past 1, where acos gives NaN; nearly equal ends return a, as
// sin(th) would be a zero divisor.
static GeodesicPoint Slerp(const GeodesicPoint &a, const GeodesicPoint &b, double s)
{
    double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    dot = dot < -1.0 ? -1.0 : (dot > 1.0 ? 1.0 : dot);
    double th = std::acos(dot);
    if (th < 1e-12)
        return a;
    double wb = std::sin(s * th), wa = std::sin((1.0 - s) * th), d = std::sin(th);
    return {(b.x * wb + a.x * wa) / d, (b.y * wb + a.y * wa) / d, (b.z * wb + a.z * wa) / d};
}

static bool Known(const std::vector<GeodesicPoint> &kept, const GeodesicPoint &p)
{
    for (const GeodesicPoint &q : kept)
        if (std::fabs(p.x - q.x) < kDuplicate && std::fabs(p.y - q.y) < kDuplicate &&
            std::fabs(p.z - q.z) < kDuplicate)
            return true;
    return false;
}

// Adds the points of one face, row by row from P0, skipping those already kept.
static void SubdivideFace(const GeodesicPoint &p0, const GeodesicPoint &p1,
                          const GeodesicPoint &p2, std::vector<GeodesicPoint> &kept)
{
    for (int r = 0; r <= kFrequency; r++) {
        double s = (double)r / kFrequency;
        GeodesicPoint a = Slerp(p0, p1, s), c = Slerp(p0, p2, s);
        for (int col = 0; col <= r; col++) {
            if ((int)kept.size() >= kGeodesicPoints)
                return;
            // Row 0 is the single point p0, and col / r would be 0 / 0 there.
            GeodesicPoint p = r == 0 ? p0 : Slerp(a, c, (double)col / r);
            if (!Known(kept, p))
                kept.push_back(p);
        }
    }
}

std::vector<GeodesicPoint> BuildGeodesicDirections()
{
    const GeodesicPoint top{0, 0, 1}, bottom{0, 0, -1};
    GeodesicPoint upper[5], lower[5];
    for (int i = 0; i < 5; i++) {
        double u = 72.0 * i * kDegrees, l = (72.0 * i + 36.0) * kDegrees;
        upper[i] = {std::cos(u) * kRingRadius, std::sin(u) * kRingRadius, kRingHeight};
        lower[i] = {std::cos(l) * kRingRadius, std::sin(l) * kRingRadius, -kRingHeight};
    }
    std::vector<GeodesicPoint> kept;
    for (int k = 0; k < 5; k++)
        SubdivideFace(top, upper[k], upper[(k + 1) % 5], kept);
    for (int k = 0; k < 5; k++) {
        int t = (k + 4) % 5;  // 4, 0, 1, 2, 3
        SubdivideFace(upper[(t + 1) % 5], lower[t], lower[(t + 1) % 5], kept);
    }
    for (int k = 0; k < 5; k++)
        SubdivideFace(lower[k], upper[(k + 1) % 5], upper[k], kept);
    for (int k = 0; k < 5; k++)
        SubdivideFace(bottom, lower[(k + 1) % 5], lower[k], kept);
    return kept;
}

// Rounds to six decimals: 0.8944271909999159 becomes 0.894427.
static float Rounded(double v) { return (float)(std::floor(v * 1000000.0 + 0.5) / 1000000.0); }

const Direction *DirectionTable::Get()
{
    static Direction table[kDirectionCount];
    static bool built;  // main thread only
    if (built)
        return table;
    static const Direction axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                      {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; i++)
        table[i] = axes[i];
    std::vector<GeodesicPoint> points = BuildGeodesicDirections();
    // The walk yields 10 x 5 x 5 + 2 = 252 points, but only 250 fit behind the axes, so the last
    // two are not stored.
    for (int i = 6; i < kDirectionCount && i - 6 < (int)points.size(); i++) {
        const GeodesicPoint &p = points[i - 6];
        table[i] = {Rounded(p.x), Rounded(p.y), Rounded(p.z)};
    }
    built = true;
    return table;
}

}  // namespace marrow
