// Instance traces: a ray or a swept box against the posed, visible triangles of an instance
// tree at one time, with every hit collected and stably sorted by distance.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "abi/marrow_trace.h"
#include "marrow/chunk_codec.h"
#include "marrow/inst.h"
#include "marrow/matrix.h"
#include "marrow/model_data.h"
#include "marrow/object.h"
#include "marrow/trace_geometry.h"

namespace marrow {

// Finds where a ray or a moving box meets the triangles of an instance and its children. TraceRay
// and TraceBox pack their arguments into a query and start a recursive walk, which samples the
// pose, builds the model-to-world matrix l and takes the query into model space through its
// inverse. TriangleSource then feeds the visible triangles to the geometric test, and FillHit
// brings normals back out. Each child is walked with a matrix derived from its parent's l. The
// hits share one vector, which CopyHits sorts and cuts to the caller's capacity.
static constexpr float kRayParallel = 0.01f;     // |d.n| below: the ray runs along the triangle
static constexpr float kRayBehind = -0.001f;     // a start just past the triangle still hits
static constexpr float kRayFar = 1e30f;
static constexpr float kBoxMargin = 1.0f;        // instance rejection margin of the box walk
static constexpr float kBoxStandOff = 1.0f;      // a swept box stops this far short

static Vec3 Sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
static float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
static float Length(const Vec3 &a) { return std::sqrt(Dot(a, a)); }

static Vec3 PointBy(const Matrix &m, const float *p)
{
    float out[3];
    TransformPoint(m, p, out);
    return {out[0], out[1], out[2]};
}

// The row vector times the upper 3x3 part.
static Vec3 DirectionBy(const Matrix &m, const Vec3 &d)
{
    Vec3 out;
    for (int j = 0; j < 3; j++)
        out[j] = d[0] * m.m[j] + d[1] * m.m[4 + j] + d[2] * m.m[8 + j];
    return out;
}

struct CollectedHit {
    TraceHit hit;
    size_t order;
};

// The posed triangles of one instance whose parts are on and whose nodes are visible.
class TriangleSource {
public:
    // Keeps references only, so the instance and the sample must outlive this object.
    TriangleSource(Inst &instance, const PoseSample &sample) : inst_(instance), sample_(sample) {}

    // Calls visit(surface node, T0, T1, T2) for every triangle of the selected surfaces;
    // accept(node) may reject a surface by its node first.
    template <class Accept, class Visit>
    void Each(Accept accept, Visit visit)
    {
        const ModelData &model = *sample_.model;
        const MeshSection &mesh = model.mesh;
        for (const Surface &surface : mesh.surfaces) {
            // The index comes from model data and is checked before it is used on the nodes here
            // and in the accept callbacks.
            int node = surface.meshNode;
            if (node < 0 || (size_t)node >= model.nodes.size())
                continue;
            int part = inst_.object->PartOfNode(&model, node);
            // Part 0 has no switch, so such a surface passes whatever the part switches say.
            if (part != 0 && !inst_.IsPartOn(part))
                continue;
            const ModelNode &record = model.nodes[node];
            if (record.thirdFlag || !record.visibility.Visible(sample_.nearestFrame))
                continue;
            if (!accept(node))
                continue;
            // Takes three indices at a time and ignores a remainder: with 7 indices, k runs over 0
            // and 3 only.
            for (size_t k = 0; k + 2 < surface.triangles.size(); k += 3) {
                Vec3 t[3];
                bool valid = true;
                for (int c = 0; c < 3 && valid; c++)
                    valid = Corner(surface.triangles[k + c], t[c]);
                // The first argument passed is the part id, which FillHit stores in the hit. A
                // triangle with one unusable corner is left out whole.
                if (valid)
                    visit(part, t[0], t[1], t[2]);
            }
        }
    }

private:
    bool Corner(uint16_t index, Vec3 &out)
    {
        const MeshSection &mesh = sample_.model->mesh;
        if (index >= mesh.corners.size())
            return false;
        // The sign picks the array. A negative value is the complement of an index into the fixed
        // positions, so -1 means 0 and -5 means 4; zero or more is an index into the vertices of
        // the sampled frame.
        int r = mesh.corners[index].position;
        if (r < 0) {
            size_t at = (size_t)~r;
            if (at >= mesh.positions.size())
                return false;
            out = mesh.positions[at];
            return true;
        }
        uint32_t count = mesh.animatedCounts[MESH_POSITIONS];
        if ((uint32_t)r >= count)
            return false;
        // Empty doubles as "not fetched yet". That works because r < count holds here, so count is
        // at least 1 and the vector is not empty after the fetch.
        if (animated_.empty()) {  // fetched once per instance, only when a surface needs it
            animated_.assign((size_t)count * 3, 0.0f);
            sample_.model->VertexPositions(sample_.nearestFrame, animated_.data());
        }
        out = {animated_[(size_t)r * 3], animated_[(size_t)r * 3 + 1], animated_[(size_t)r * 3 + 2]};
        return true;
    }

    Inst &inst_;
    const PoseSample &sample_;
    std::vector<float> animated_;
};

static void FillHit(TraceHit &hit, Inst *instance, int part, const Vec3 &n, const Matrix &l)
{
    hit.instance = instance;
    hit.part = (int16_t)part;
    hit.zero = 0;
    // A triangle without area has no direction, so it gets a zero normal instead of a division by
    // a tiny length. Otherwise the unit normal goes through l, whose scale it keeps.
    float length = Length(n);
    Vec3 normal = length > 1e-10f ? DirectionBy(l, {n[0] / length, n[1] / length, n[2] / length}) : Vec3{};
    memcpy(hit.normal, normal.data(), sizeof(hit.normal));
}

struct RayQuery {
    Vec3 start, direction;  // world
};

static void TraceRayTree(Inst &instance, float time, const Matrix &w, const RayQuery &query,
                         std::vector<CollectedHit> &hits)
{
    PoseSample sample;
    // Without a pose there is no matrix to hang children on, so the whole branch ends here.
    if (!instance.SampleSequence(time, sample))
        return;
    Matrix l, linv;
    Matrix::Multiply(l, instance.RootMatrix(sample), w);
    Matrix::Invert(l, linv);
    Vec3 s = PointBy(linv, query.start.data());
    Vec3 d = Normalize(DirectionBy(linv, query.direction));
    // The length of the first row of l serves as the model-to-world scale. Since d is normalised
    // in model space, t counts model units, and t * sigma gives world units: t = 5 at scale 2 is a
    // distance of 10.
    float sigma = std::sqrt(l.m[0] * l.m[0] + l.m[1] * l.m[1] + l.m[2] * l.m[2]);
    const ModelData &model = *sample.model;
    if (model.hasMeshes && RayHitsBox(model.box, s, d)) {
        // Surfaces can share a node, so each node's box is tested at most once per walk.
        std::vector<int8_t> nodeBoxes(model.nodes.size(), -1);  // -1 untested, else the result
        TriangleSource source(instance, sample);
        source.Each(
            [&](int node) {
                if (nodeBoxes[node] < 0)
                    nodeBoxes[node] = RayHitsBox(model.nodes[node].box, s, d) ? 1 : 0;
                return nodeBoxes[node] == 1;
            },
            [&](int part, const Vec3 &t0, const Vec3 &t1, const Vec3 &t2) {
                // Left unnormalised, n is twice the triangle's area long. The parallel test below
                // therefore also drops triangles whose doubled area is under 0.01.
                Vec3 n = Cross(Sub(t2, t1), Sub(t0, t1));
                float den = Dot(d, n);
                if (std::fabs(den) < kRayParallel)
                    return;
                // The sign of den cancels out, so triangles are hit from either side.
                float t = Dot(Sub(t0, s), n) / den;
                if (t < kRayBehind || t > kRayFar)
                    return;
                Vec3 h = {s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2]};
                const Vec3 *corners[3] = {&t0, &t1, &t2};
                for (int e = 0; e < 3; e++) {
                    const Vec3 &a = *corners[e], &b = *corners[(e + 1) % 3];
                    // h is inside when it lies on the inner side of all three edges. A point
                    // exactly on an edge gives 0 and counts, so neighbouring triangles can both
                    // report it.
                    if (Dot(Cross(Sub(b, a), Sub(h, a)), n) < 0.0f)
                        return;
                }
                CollectedHit hit{};
                FillHit(hit.hit, &instance, part, n, l);
                hit.hit.distance = t * sigma;
                // Uses the caller's direction as given, so the point matches the distance only for
                // a direction of unit length.
                for (int k = 0; k < 3; k++)
                    hit.hit.point[k] = query.start[k] + hit.hit.distance * query.direction[k];
                hit.order = hits.size();
                hits.push_back(hit);
            });
    }
    // Outside the box test, because a child can be hit where the ray misses the parent's box.
    for (const Inst::Child &child : instance.children)
        TraceRayTree(*child.instance, time, instance.ChildMatrix(time, l, child.bolt), query, hits);
}

struct BoxQuery {
    Vec3 start, end, mins, maxs;  // world segment; box offsets in model space
};

// First contact of the box moving along delta with the triangle, as a fraction in [0, 1], or
// 1 when none; -1 when they overlap at the start.
static float SweptBoxTriangle(const Vec3 &s, const Vec3 &delta, const Vec3 &m, const Vec3 &mx, const Vec3 tri[3])
{
    // s is the box's reference point, and m and mx are offsets from it that need not be symmetric.
    Vec3 center, half;
    for (int k = 0; k < 3; k++) {
        center[k] = s[k] + (m[k] + mx[k]) * 0.5f;
        half[k] = (mx[k] - m[k]) * 0.5f;
    }
    if (BoxOverlapsTriangle(center, half, tri))
        return -1.0f;
    float f = 1.0f;
    Vec3 lo, hi;
    for (int k = 0; k < 3; k++) {
        lo[k] = s[k] + m[k];
        hi[k] = s[k] + mx[k];
    }
    // First kind of contact: a box corner running into the face. The bits of corner choose the
    // side per axis, so 5 (binary 101) is high x, low y, high z.
    for (int corner = 0; corner < 8; corner++) {
        Vec3 p;
        for (int k = 0; k < 3; k++)
            p[k] = (corner >> k) & 1 ? hi[k] : lo[k];
        float t = SegmentTriangle(p, delta, tri[0], tri[1], tri[2]);
        if (t >= 0.0f)
            f = std::min(f, t);
    }
    // Second kind: a triangle vertex entering the box. The box is held still and the vertex moves
    // by -delta through the three slabs. With x from -2 to 2, a vertex at x = 10 and delta x = 16,
    // it enters at 0.5 and leaves at 0.75.
    for (int v = 0; v < 3; v++) {
        float entry = 0.0f, exit = 1.0f;
        bool miss = false;
        for (int k = 0; k < 3 && !miss; k++) {
            float dir = -delta[k];
            // Without motion on this axis the vertex must already lie between the two planes;
            // dividing would be meaningless.
            if (std::fabs(dir) < 1e-12f) {
                miss = tri[v][k] < lo[k] || tri[v][k] > hi[k];
                continue;
            }
            float t1 = (lo[k] - tri[v][k]) / dir, t2 = (hi[k] - tri[v][k]) / dir;
            entry = std::max(entry, std::min(t1, t2));
            exit = std::min(exit, std::max(t1, t2));
        }
        if (!miss && entry <= exit && entry < 1.0f)
            f = std::min(f, entry);
    }
    // Third kind: one of the 12 box edges crossing one of the 3 triangle edges. An axis on which
    // the box has no extent gives a zero e and a zero det, and is skipped.
    for (int axis = 0; axis < 3; axis++) {
        Vec3 e{};
        e[axis] = hi[axis] - lo[axis];
        int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        for (int corner = 0; corner < 4; corner++) {
            Vec3 p = lo;
            if (corner & 1)
                p[a1] = hi[a1];
            if (corner & 2)
                p[a2] = hi[a2];
            for (int te = 0; te < 3; te++) {
                const Vec3 &q = tri[te];
                Vec3 g = Sub(tri[(te + 1) % 3], q);
                // p + a e + t delta = q + u g: columns e, -g, delta against q - p.
                Vec3 c0 = e, c1 = {-g[0], -g[1], -g[2]}, c2 = delta, r = Sub(q, p);
                // Cramer's rule: a and u are the places along the two edges, t the fraction of the
                // move, and the contact counts only if all are in range.
                float det = Dot(c0, Cross(c1, c2));
                if (std::fabs(det) < 1e-12f)
                    continue;
                float a = Dot(r, Cross(c1, c2)) / det;
                float u = Dot(c0, Cross(r, c2)) / det;
                float t = Dot(c0, Cross(c1, r)) / det;
                if (a >= 0.0f && a <= 1.0f && u >= 0.0f && u <= 1.0f && t >= 0.0f && t < 1.0f)
                    f = std::min(f, t);
            }
        }
    }
    return f;
}

static void TraceBoxTree(Inst &instance, float time, const Matrix &w, const BoxQuery &query,
                         std::vector<CollectedHit> &hits)
{
    PoseSample sample;
    if (!instance.SampleSequence(time, sample))
        return;
    Matrix l, linv;
    Matrix::Multiply(l, instance.RootMatrix(sample), w);
    Matrix::Invert(l, linv);
    Vec3 s = PointBy(linv, query.start.data()), e = PointBy(linv, query.end.data());
    Vec3 delta = Sub(e, s);
    float lambda = Length(delta);
    const ModelData &model = *sample.model;
    // Compares the model's box with the bounds of the whole sweep, widened by the margin. An empty
    // box rejects the meshes and an infinite one skips the comparison, but the children are walked
    // in either case.
    bool reach = model.hasMeshes && !model.box.empty;
    if (reach && !model.box.infinite)
        for (int k = 0; k < 3; k++)
            reach = reach && model.box.mins[k] <= std::max(s[k], e[k]) + query.maxs[k] + kBoxMargin &&
                    model.box.maxs[k] >= std::min(s[k], e[k]) + query.mins[k] - kBoxMargin;
    if (reach) {
        TriangleSource source(instance, sample);
        source.Each([](int) { return true; },
                    [&](int part, const Vec3 &t0, const Vec3 &t1, const Vec3 &t2) {
                        Vec3 tri[3] = {t0, t1, t2};
                        float f = SweptBoxTriangle(s, delta, query.mins, query.maxs, tri);
                        if (f >= 1.0f)
                            return;
                        // Pulls the contact back towards the start. For a move of 100 units, f =
                        // 0.5 becomes 0.5 * 99 / 100 = 0.495, and f = 0.005 is only 0.5 units
                        // along and becomes 0. A move of zero length always takes the first
                        // branch, so lambda is never a zero divisor.
                        if (f > 0.0f)
                            f = f * lambda < kBoxStandOff ? 0.0f : f * (lambda - kBoxStandOff) / lambda;
                        CollectedHit hit{};
                        FillHit(hit.hit, &instance, part, Cross(Sub(t2, t1), Sub(t0, t1)), l);
                        // For a box the distance is a fraction of the move, not world units as for
                        // a ray. It stays -1 for an overlap at the start, which sorts those hits
                        // first, while the point is held at the start.
                        hit.hit.distance = f;
                        float along = std::max(0.0f, f);
                        for (int k = 0; k < 3; k++)
                            hit.hit.point[k] = query.start[k] + along * (query.end[k] - query.start[k]);
                        hit.order = hits.size();
                        hits.push_back(hit);
                    });
    }
    for (const Inst::Child &child : instance.children)
        TraceBoxTree(*child.instance, time, instance.ChildMatrix(time, l, child.bolt), query, hits);
}

// Stable order by distance; copies as many as fit.
static int CopyHits(std::vector<CollectedHit> &hits, TraceHit *out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    // Sorting before the cut means the nearest hits survive when capacity is small. Ties keep the
    // order of the walk, in which an instance's own hits precede its children's.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const CollectedHit &a, const CollectedHit &b) { return a.hit.distance < b.hit.distance; });
    int count = std::min(capacity, (int)std::min<size_t>(hits.size(), INT32_MAX));
    for (int i = 0; i < count; i++)
        out[i] = hits[i].hit;
    return count;
}

// Starts from the identity matrix, so start and direction are in the space in which the root
// instance's own matrix places it. Returns the number of hits written.
int Inst::TraceRay(float time, const float *start, const float *direction, TraceHit *hits, int capacity)
{
    if (!start || !direction)
        return 0;
    RayQuery query{{start[0], start[1], start[2]}, {direction[0], direction[1], direction[2]}};
    std::vector<CollectedHit> found;
    TraceRayTree(*this, time, IdentityMatrix(), query, found);
    return CopyHits(found, hits, capacity);
}

// Missing mins or maxs count as zero, and with both missing the box shrinks to a point. A null
// world matrix means identity.
int Inst::TraceBox(float time, const Matrix *world, const float *start, const float *end, const float *mins,
                   const float *maxs, TraceHit *hits, int capacity)
{
    if (!start || !end)
        return 0;
    BoxQuery query{};
    for (int k = 0; k < 3; k++) {
        query.start[k] = start[k];
        query.end[k] = end[k];
        query.mins[k] = mins ? mins[k] : 0.0f;
        query.maxs[k] = maxs ? maxs[k] : 0.0f;
    }
    std::vector<CollectedHit> found;
    TraceBoxTree(*this, time, world ? *world : IdentityMatrix(), query, found);
    return CopyHits(found, hits, capacity);
}

}  // namespace marrow
