// Entities and light sources: the entity text, the worldspawn sun, opaque brush models and the light lists.
#include "tools/dvlight/dvlight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

// Turns the entity text and the light lump into the sun, the brush models that block light, and
// the point and patch lists. ParseText reads the text once and hands finished records to one of
// two public parsers, which keep them all or only the useful ones. The other entry points read
// lt.entities, so it must be filled before they run. LT_BuildLights takes position, colour and
// intensity from the lump, then finds the entity at the same spot for fade, cone and direction.
static const int LIGHT_RECORD = 36;
static const int KIND_PATCH = 0, KIND_POINT = 1, KIND_SPOT = 2;
static const float DEFAULT_CONE = 10.0f;
static const float PI_F = 3.14159265358979f;

static void CopyText(char *dst, const char *src)
{
    // Longer text is cut to LT_ENT_TEXT - 1 characters, so the terminator fits; dst must have room
    // for LT_ENT_TEXT.
    size_t n = strnlen(src, LT_ENT_TEXT - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

static void StoreValue(lt_entity_t &e, const char *key, const char *value)
{
    if (!strcmp(key, "classname"))
        CopyText(e.classname, value);
    else if (!strcmp(key, "target"))
        CopyText(e.target, value);
    else if (!strcmp(key, "targetname"))
        CopyText(e.targetname, value);
    else if (!strcmp(key, "_sun_vector"))
        CopyText(e.sun_vector, value);
    else if (!strcmp(key, "_sun_angle"))
        CopyText(e.sun_angle, value);
    else if (!strcmp(key, "_sun_color"))
        CopyText(e.sun_color, value);
    else if (!strcmp(key, "origin")) {
        // Read into a temporary so that a value with fewer than three numbers leaves the entity's
        // origin untouched.
        float v[3];
        if (sscanf(value, "%f %f %f", &v[0], &v[1], &v[2]) == 3) {
            memcpy(e.origin, v, sizeof(v));
            e.has_origin = 1;
        }
    } else if (!strcmp(key, "_fade") || !strcmp(key, "_wait")) {
        e.fade = (float)atof(value);
        // Written as a negated test so that NaN, as well as zero, negative numbers and text
        // without a number, becomes 1.
        if (!(e.fade > 0))
            e.fade = 1.0f;
    } else if (!strcmp(key, "_cone"))
        e.cone = (float)atof(value);
    else if (!strcmp(key, "_focus"))
        e.focus = (float)atof(value);
    else if (!strcmp(key, "_mangle")) {
        // One number is enough; the second angle then keeps the zero it got when the record was
        // cleared.
        if (sscanf(value, "%f %f", &e.mangle[0], &e.mangle[1]) >= 1)
            e.has_mangle = 1;
    } else if (!strcmp(key, "angle")) {
        e.angle = (float)atof(value);
        e.has_angle = 1;
    } else if (!strcmp(key, "model")) {
        // Only references of the form "*12" count, giving 12. Other values leave the number at 0,
        // which LT_CollectBrushModels skips.
        if (value[0] == '*')
            e.model = atoi(value + 1);
    }
}

// One pass over the text; each record is handed to keep() once it can no longer change (at its closing
// brace, the next opening brace or the end of the text). Returns the number of records.
template <typename Keep>
static int ParseText(const char *text, Keep keep)
{
    bool instring = false, iskey = true, open = false;
    char token[LT_ENT_TOKEN], key[LT_ENT_TEXT] = "";
    int toklen = 0, count = 0;
    lt_entity_t cur;
    for (const char *p = text; *p; p++) {
        char c = *p;
        // Braces are acted on only outside quotes, so one inside a value does not end the record.
        if (!instring) {
            if (c == '"') {
                instring = true;
                toklen = 0;
            } else if (c == '{') {
                if (open)
                    keep(cur, count - 1);
                // cur is reused for every record; without the clearing, keys from the previous one
                // would carry over.
                memset(&cur, 0, sizeof(cur));
                cur.fade = 1.0f;
                open = true;
                count++;
                // Starts each record on a key, so an odd number of strings in one record cannot
                // swap keys and values in the next.
                iskey = true;
            } else if (c == '}' && open) {
                keep(cur, count - 1);
                open = false;
            }
            continue;
        }
        if (c != '"') {
            // Characters past the limit are dropped, but reading goes on to the closing quote so
            // that the pairing stays in step.
            if (toklen < LT_ENT_TOKEN - 1)
                token[toklen++] = c;
            continue;
        }
        instring = false;
        token[toklen] = 0;
        if (iskey) {
            size_t n = std::min<size_t>((size_t)toklen, sizeof(key) - 1);
            memcpy(key, token, n);
            key[n] = 0;
        } else if (open)
            StoreValue(cur, key, token);
        // Flips for strings outside a record too, though their values are not stored.
        iskey = !iskey;
    }
    if (open)
        keep(cur, count - 1);
    return count;
}

int LT_ParseEntities(const char *text, std::vector<lt_entity_t> &out)
{
    out.clear();
    out.reserve(256);
    return ParseText(text, [&](const lt_entity_t &e, int) { out.push_back(e); });
}

static bool IsLightEntity(const lt_entity_t &e) { return e.has_origin && strncmp(e.classname, "light", 5) == 0; }

int LT_ParseMapEntities(const char *text, std::vector<lt_entity_t> &out)
{
    // Only what the sun, the brush models and the lights consult: a text of empty braces costs nothing.
    out.clear();
    return ParseText(text, [&](const lt_entity_t &e, int n) {
        // Record 0 is kept whatever it holds, because LT_WorldspawnSun reads entities[0]. Named
        // entities with an origin stay as possible spot targets. The returned count still covers
        // the dropped records, so it can exceed out.size().
        if (n == 0 || e.model > 0 || IsLightEntity(e) || (e.has_origin && e.targetname[0]))
            out.push_back(e);
    });
}

static void Normalize(float v[3])
{
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is instead of being divided by zero.
    if (len > 0)
        for (int k = 0; k < 3; k++)
            v[k] /= len;
}

void LT_WorldspawnSun(void)
{
    if (lt.entities.empty())
        return;
    const lt_entity_t &w = lt.entities[0];
    float a, b, v[3];
    // A vector that is present but does not parse leaves the direction unchanged; the angle is not
    // tried in its place.
    if (w.sun_vector[0]) {
        if (sscanf(w.sun_vector, "%f %f %f", &v[0], &v[1], &v[2]) == 3) {
            // The key gives the way the light travels, while sun_dir points towards the sun.
            for (int k = 0; k < 3; k++)
                lt.sun_dir[k] = -v[k];
            Normalize(lt.sun_dir);
        }
    } else if (w.sun_angle[0] && sscanf(w.sun_angle, "%f %f", &a, &b) == 2) {
        // Yaw then pitch, in degrees: "0 -90" gives a sun_dir of z = 1, straight overhead.
        a *= PI_F / 180;
        b *= PI_F / 180;
        lt.sun_dir[0] = -std::cos(a) * std::cos(b);
        lt.sun_dir[1] = -std::sin(a) * std::cos(b);
        lt.sun_dir[2] = -std::sin(b);
    }
    if (w.sun_color[0])
        sscanf(w.sun_color, "%f %f %f", &lt.sun_color[0], &lt.sun_color[1], &lt.sun_color[2]);
}

void LT_CollectBrushModels(void)
{
    lt.opaque_bmodels.clear();
    // The list is emptied before this test, so switching the option off also removes models from
    // an earlier run.
    if (!lt.set.bmodels)
        return;
    const uint8_t *models = nullptr;
    size_t len = 0;
    models = LT_ModelsLump(&len);
    for (const lt_entity_t &e : lt.entities) {
        if (lt.opaque_bmodels.size() >= (size_t)LT_MAX_BMODELS)
            break;
        // Model 0 is the world itself, and classnames that begin with "trigger" are left out of
        // the blockers.
        if (e.model <= 0 || e.model >= lt.nummodels || !strncmp(e.classname, "trigger", 7))
            continue;
        const uint8_t *m = models + (size_t)e.model * 48;
        lt_bmodel_t b;
        b.headnode = lt.model_heads[(size_t)e.model];
        for (int k = 0; k < 3; k++) {
            float lo, hi;
            // Each 48-byte record starts with three floats of mins, then three of maxs. They are
            // copied out because the lump need not be aligned for floats.
            memcpy(&lo, m + 4 * k, 4);
            memcpy(&hi, m + 12 + 4 * k, 4);
            // The box grows by one unit on each side.
            b.mins[k] = lo - 1;
            b.maxs[k] = hi + 1;
        }
        lt.opaque_bmodels.push_back(b);
    }
}

static int ClusterAt(const float p[3])
{
    return lt.leafs[(size_t)LT_PointInLeaf(p)].cluster;
}

// A light-emitting face as the patch search scores it.
struct LampFace {
    float normal[3], dist, centroid[3];
};

static std::vector<LampFace> LampFaces(void)
{
    std::vector<LampFace> out;
    for (const lt_face_t &f : lt.faces) {
        int flags = lt.texinfo[(size_t)f.texinfo].flags;
        if (!(flags & LT_SURF_LIGHT) || (flags & LT_SURF_SKY))
            continue;
        LampFace l;
        memcpy(l.normal, f.plane.normal, sizeof(l.normal));
        l.dist = f.plane.dist;
        float *c = l.centroid;
        c[0] = c[1] = c[2] = 0;
        for (int v = 0; v < f.numverts; v++)
            for (int k = 0; k < 3; k++)
                c[k] += lt.verts[(size_t)(f.firstvert + v) * 3 + k];
        // The centroid is the plain mean of the corners; a face without any keeps 0 0 0.
        if (f.numverts)
            for (int k = 0; k < 3; k++)
                c[k] /= (float)f.numverts;
        out.push_back(l);
    }
    return out;
}

// The lamp face a surface patch sits on: the closest light-emitting face by plane distance, then centroid.
static void PatchNormal(lt_light_t &l, const std::vector<LampFace> &lamps)
{
    float best = 1e9f;
    for (const LampFace &f : lamps) {
        float d2 = 0;
        for (int k = 0; k < 3; k++)
            d2 += (l.origin[k] - f.centroid[k]) * (l.origin[k] - f.centroid[k]);
        const float *n = f.normal;
        // Plane distance dominates and the centroid mostly settles faces in the same plane. A face
        // in the patch's plane with its centroid 50 units away scores 0.5 and beats one a unit off
        // the plane and 10 units away, at 1.1.
        float score = std::fabs(l.origin[0] * n[0] + l.origin[1] * n[1] + l.origin[2] * n[2] - f.dist) +
                      0.01f * std::sqrt(d2);
        // On a tie the earlier face stays. With no lamp faces the normal keeps the value the
        // caller gave it.
        if (score < best) {
            best = score;
            memcpy(l.normal, n, sizeof(l.normal));
        }
    }
}

// The light entities by origin, in a k-d tree whose every node keeps its bounds and the lowest entity
// number below it: the first light entity within one unit of a lump light is found without a scan.
// The tree is laid out in place: the range [lo, hi) has its node at its middle.
struct LightIndex {
    // Positions in lt.entities, reordered by BuildIndex; the index holds only while that list is
    // unchanged.
    std::vector<int> ents;
    std::vector<float> lo, hi;  // 3 per node
    std::vector<int> first;
};

static const float *Origin(int e) { return lt.entities[(size_t)e].origin; }

static void BuildIndex(LightIndex &ix, int lo, int hi, int axis)
{
    if (lo >= hi)
        return;
    int mid = lo + (hi - lo) / 2;
    // Puts the median at mid with no larger coordinate before it and no smaller one after it. For
    // the range [0, 7) the node is 3 and its children are [0, 3) and [4, 7). A NaN would break the
    // ordering, so IndexLights filters those out.
    std::nth_element(ix.ents.begin() + lo, ix.ents.begin() + mid, ix.ents.begin() + hi,
                     [axis](int a, int b) { return Origin(a)[axis] < Origin(b)[axis]; });
    float *blo = &ix.lo[(size_t)mid * 3], *bhi = &ix.hi[(size_t)mid * 3];
    int first = INT32_MAX;
    for (int k = 0; k < 3; k++)
        blo[k] = bhi[k] = Origin(ix.ents[(size_t)mid])[k];
    // Covers the whole range, not just the node, so a search can reject a subtree from its root
    // alone.
    for (int i = lo; i < hi; i++) {
        int e = ix.ents[(size_t)i];
        first = std::min(first, e);
        for (int k = 0; k < 3; k++) {
            blo[k] = std::min(blo[k], Origin(e)[k]);
            bhi[k] = std::max(bhi[k], Origin(e)[k]);
        }
    }
    ix.first[(size_t)mid] = first;
    BuildIndex(ix, lo, mid, (axis + 1) % 3);
    BuildIndex(ix, mid + 1, hi, (axis + 1) % 3);
}

static LightIndex IndexLights(void)
{
    LightIndex ix;
    for (size_t i = 0; i < lt.entities.size(); i++) {
        const float *o = lt.entities[i].origin;
        // A coordinate that is not finite never matches a light.
        if (IsLightEntity(lt.entities[i]) && std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2]))
            ix.ents.push_back((int)i);
    }
    size_t n = ix.ents.size();
    // Sized up front because BuildIndex writes each node at its own position.
    ix.lo.resize(n * 3);
    ix.hi.resize(n * 3);
    ix.first.resize(n);
    BuildIndex(ix, 0, (int)n, 0);
    return ix;
}

// Within one unit on every axis, in single precision as the scan over all entities would compare.
static bool Near(const float e[3], const float o[3])
{
    return std::fabs(e[0] - o[0]) < 1 && std::fabs(e[1] - o[1]) < 1 && std::fabs(e[2] - o[2]) < 1;
}

static void FindFirst(const LightIndex &ix, int lo, int hi, const float o[3], int *best)
{
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        // Nothing below this node can have a lower number than the match already found.
        if (ix.first[(size_t)mid] >= *best)
            return;
        // e - o rounds monotonically in e: a box whose bounds are a unit or more away holds no match.
        const float *blo = &ix.lo[(size_t)mid * 3], *bhi = &ix.hi[(size_t)mid * 3];
        for (int k = 0; k < 3; k++)
            if (bhi[k] - o[k] <= -1 || blo[k] - o[k] >= 1)
                return;
        int e = ix.ents[(size_t)mid];
        if (e < *best && Near(Origin(e), o))
            *best = e;
        // Recurses into the left half and loops on the right. A match found on the left lowers
        // best, which can rule out the right half at once.
        FindFirst(ix, lo, mid, o, best);
        lo = mid + 1;
    }
}

static const lt_entity_t *MatchEntity(const LightIndex &ix, const float origin[3])
{
    // With a NaN the box tests would reject nothing and the whole tree would be walked for no
    // match.
    if (!std::isfinite(origin[0]) || !std::isfinite(origin[1]) || !std::isfinite(origin[2]))
        return nullptr;
    int best = INT32_MAX;
    FindFirst(ix, 0, (int)ix.ents.size(), origin, &best);
    return best == INT32_MAX ? nullptr : &lt.entities[(size_t)best];
}

// The first entity with an origin for every targetname.
using TargetIndex = std::unordered_map<std::string, const lt_entity_t *>;

static TargetIndex IndexTargets(void)
{
    TargetIndex ix;
    // emplace leaves an existing key alone, so the first of several equal names wins. The stored
    // pointers are valid only until lt.entities is resized or reordered.
    for (const lt_entity_t &e : lt.entities)
        if (e.has_origin && e.targetname[0])
            ix.emplace(e.targetname, &e);
    return ix;
}

static void SpotDirection(lt_light_t &l, const lt_entity_t &e, const TargetIndex &targets)
{
    float *d = l.spotdir;
    // The default is +x. A target that can be found comes first, then the mangle, then the angle;
    // a target name without a match falls through to the other two.
    d[0] = 1, d[1] = 0, d[2] = 0;
    const lt_entity_t *target = nullptr;
    if (e.target[0]) {
        auto it = targets.find(e.target);
        target = it == targets.end() ? nullptr : it->second;
    }
    if (target) {
        for (int k = 0; k < 3; k++)
            d[k] = target->origin[k] - l.origin[k];
    } else if (e.has_mangle) {
        // Yaw then pitch, with positive pitch upwards: 90 0 points along +y.
        float m0 = e.mangle[0] * PI_F / 180, m1 = e.mangle[1] * PI_F / 180;
        d[0] = std::cos(m0) * std::cos(m1), d[1] = std::sin(m0) * std::cos(m1), d[2] = std::sin(m1);
    } else if (e.has_angle) {
        // -1 and -2 stand for straight up and straight down; other values are a yaw in the
        // horizontal plane.
        if (e.angle == -1)
            d[0] = 0, d[1] = 0, d[2] = 1;
        else if (e.angle == -2)
            d[0] = 0, d[1] = 0, d[2] = -1;
        else
            d[0] = std::cos(e.angle * PI_F / 180), d[1] = std::sin(e.angle * PI_F / 180), d[2] = 0;
    }
    Normalize(d);
}

void LT_BuildLights(void)
{
    lt.points.clear();
    lt.patches.clear();
    lt.num_points = lt.num_patches = lt.num_switchable = 0;
    size_t len = 0;
    const uint8_t *lump = LT_LightsLump(&len);
    // The division drops a partial record at the end of the lump.
    size_t count = len / LIGHT_RECORD;
    lt.points.reserve(count + 1);
    lt.patches.reserve(count + 1);
    // Built once ahead of the loop so that each lump light is matched without scanning all
    // entities.
    const LightIndex lights = IndexLights();
    const TargetIndex targets = IndexTargets();
    const std::vector<LampFace> lamps = LampFaces();
    for (size_t i = 0; i < count; i++) {
        const uint8_t *r = lump + i * LIGHT_RECORD;
        lt_light_t l;
        // Clears the spot flag too, so a spot record without a matching entity is stored as a
        // plain point light with fade 1.
        memset(&l, 0, sizeof(l));
        memcpy(l.origin, r, 12);
        memcpy(l.color, r + 12, 12);
        memcpy(&l.intensity, r + 24, 4);
        int kind;
        memcpy(&kind, r + 28, 4);
        l.fade = 1.0f;
        if (kind == KIND_PATCH) {
            // The normal has to be found first, because the cluster is looked up one unit along
            // it, off the emitting surface.
            PatchNormal(l, lamps);
            float above[3] = {l.origin[0] + l.normal[0], l.origin[1] + l.normal[1], l.origin[2] + l.normal[2]};
            l.cluster = ClusterAt(above);
            lt.patches.push_back(l);
            lt.num_patches++;
            continue;
        }
        if (kind != KIND_POINT && kind != KIND_SPOT)
            continue;
        if (const lt_entity_t *e = MatchEntity(lights, l.origin)) {
            l.fade = e->fade;
            // A light with a targetname is counted as switchable and kept out of the point list.
            if (e->targetname[0]) {
                lt.num_switchable++;
                continue;
            }
            if (kind == KIND_SPOT) {
                l.spot = 1;
                float cone = e->cone > 0 ? e->cone : DEFAULT_CONE;
                // The cone is measured from the axis, so 10 degrees at scale 1 accepts cosines
                // from about 0.985 up.
                l.conecos = std::cos(cone * lt.set.conescale * PI_F / 180);
                l.focus = (e->focus > 0 ? e->focus : 1.0f) * lt.set.focusscale;
                SpotDirection(l, *e, targets);
            }
        }
        l.cluster = ClusterAt(l.origin);
        lt.points.push_back(l);
        lt.num_points++;
    }
}
