// Entities and light sources: the entity text, the worldspawn sun, opaque brush models and the light lists.
#include "tools/dvlight/dvlight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int LIGHT_RECORD = 36;
static const int KIND_PATCH = 0, KIND_POINT = 1, KIND_SPOT = 2;
static const float DEFAULT_CONE = 10.0f;
static const float PI_F = 3.14159265358979f;

static void CopyText(char *dst, const char *src)
{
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
        float v[3];
        if (sscanf(value, "%f %f %f", &v[0], &v[1], &v[2]) == 3) {
            memcpy(e.origin, v, sizeof(v));
            e.has_origin = 1;
        }
    } else if (!strcmp(key, "_fade") || !strcmp(key, "_wait")) {
        e.fade = (float)atof(value);
        if (!(e.fade > 0))
            e.fade = 1.0f;
    } else if (!strcmp(key, "_cone"))
        e.cone = (float)atof(value);
    else if (!strcmp(key, "_focus"))
        e.focus = (float)atof(value);
    else if (!strcmp(key, "_mangle")) {
        if (sscanf(value, "%f %f", &e.mangle[0], &e.mangle[1]) >= 1)
            e.has_mangle = 1;
    } else if (!strcmp(key, "angle")) {
        e.angle = (float)atof(value);
        e.has_angle = 1;
    } else if (!strcmp(key, "model")) {
        if (value[0] == '*')
            e.model = atoi(value + 1);
    }
}

int LT_ParseEntities(const char *text, std::vector<lt_entity_t> &out)
{
    out.clear();
    out.reserve(256);
    bool instring = false, iskey = true;
    char token[LT_ENT_TOKEN], key[LT_ENT_TEXT] = "";
    int toklen = 0;
    long current = -1;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (!instring) {
            if (c == '"') {
                instring = true;
                toklen = 0;
            } else if (c == '{') {
                lt_entity_t e;
                memset(&e, 0, sizeof(e));
                e.fade = 1.0f;
                out.push_back(e);
                current = (long)out.size() - 1;
                iskey = true;
            } else if (c == '}') {
                current = -1;
            }
            continue;
        }
        if (c != '"') {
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
        }
        else if (current >= 0)
            StoreValue(out[(size_t)current], key, token);
        iskey = !iskey;
    }
    return (int)out.size();
}

static void Normalize(float v[3])
{
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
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
    if (w.sun_vector[0]) {
        if (sscanf(w.sun_vector, "%f %f %f", &v[0], &v[1], &v[2]) == 3) {
            for (int k = 0; k < 3; k++)
                lt.sun_dir[k] = -v[k];
            Normalize(lt.sun_dir);
        }
    } else if (w.sun_angle[0] && sscanf(w.sun_angle, "%f %f", &a, &b) == 2) {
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
    if (!lt.set.bmodels)
        return;
    const uint8_t *models = nullptr;
    size_t len = 0;
    models = LT_ModelsLump(&len);
    for (const lt_entity_t &e : lt.entities) {
        if (lt.opaque_bmodels.size() >= (size_t)LT_MAX_BMODELS)
            break;
        if (e.model <= 0 || e.model >= lt.nummodels || !strncmp(e.classname, "trigger", 7))
            continue;
        const uint8_t *m = models + (size_t)e.model * 48;
        lt_bmodel_t b;
        b.headnode = lt.model_heads[(size_t)e.model];
        for (int k = 0; k < 3; k++) {
            float lo, hi;
            memcpy(&lo, m + 4 * k, 4);
            memcpy(&hi, m + 12 + 4 * k, 4);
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

// The lamp face a surface patch sits on: the closest light-emitting face by plane distance, then centroid.
static void PatchNormal(lt_light_t &l)
{
    float best = 1e9f;
    for (size_t i = 0; i < lt.faces.size(); i++) {
        const lt_face_t &f = lt.faces[i];
        int flags = lt.texinfo[f.texinfo].flags;
        if (!(flags & LT_SURF_LIGHT) || (flags & LT_SURF_SKY))
            continue;
        float c[3] = {0, 0, 0};
        for (int v = 0; v < f.numverts; v++)
            for (int k = 0; k < 3; k++)
                c[k] += lt.verts[(size_t)(f.firstvert + v) * 3 + k];
        float d2 = 0;
        for (int k = 0; k < 3; k++) {
            if (f.numverts)
                c[k] /= (float)f.numverts;
            d2 += (l.origin[k] - c[k]) * (l.origin[k] - c[k]);
        }
        const float *n = f.plane.normal;
        float score = std::fabs(l.origin[0] * n[0] + l.origin[1] * n[1] + l.origin[2] * n[2] - f.plane.dist) +
                      0.01f * std::sqrt(d2);
        if (score < best) {
            best = score;
            memcpy(l.normal, n, sizeof(l.normal));
        }
    }
}

static const lt_entity_t *MatchEntity(const float origin[3])
{
    for (const lt_entity_t &e : lt.entities) {
        if (!e.has_origin || strncmp(e.classname, "light", 5) != 0)
            continue;
        if (std::fabs(e.origin[0] - origin[0]) < 1 && std::fabs(e.origin[1] - origin[1]) < 1 &&
            std::fabs(e.origin[2] - origin[2]) < 1)
            return &e;
    }
    return nullptr;
}

static void SpotDirection(lt_light_t &l, const lt_entity_t &e)
{
    float *d = l.spotdir;
    d[0] = 1, d[1] = 0, d[2] = 0;
    const lt_entity_t *target = nullptr;
    if (e.target[0])
        for (const lt_entity_t &t : lt.entities)
            if (t.has_origin && !strcmp(t.targetname, e.target)) {
                target = &t;
                break;
            }
    if (target) {
        for (int k = 0; k < 3; k++)
            d[k] = target->origin[k] - l.origin[k];
    } else if (e.has_mangle) {
        float m0 = e.mangle[0] * PI_F / 180, m1 = e.mangle[1] * PI_F / 180;
        d[0] = std::cos(m0) * std::cos(m1), d[1] = std::sin(m0) * std::cos(m1), d[2] = std::sin(m1);
    } else if (e.has_angle) {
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
    size_t count = len / LIGHT_RECORD;
    lt.points.reserve(count + 1);
    lt.patches.reserve(count + 1);
    for (size_t i = 0; i < count; i++) {
        const uint8_t *r = lump + i * LIGHT_RECORD;
        lt_light_t l;
        memset(&l, 0, sizeof(l));
        memcpy(l.origin, r, 12);
        memcpy(l.color, r + 12, 12);
        memcpy(&l.intensity, r + 24, 4);
        int kind;
        memcpy(&kind, r + 28, 4);
        l.fade = 1.0f;
        if (kind == KIND_PATCH) {
            PatchNormal(l);
            float above[3] = {l.origin[0] + l.normal[0], l.origin[1] + l.normal[1], l.origin[2] + l.normal[2]};
            l.cluster = ClusterAt(above);
            lt.patches.push_back(l);
            lt.num_patches++;
            continue;
        }
        if (kind != KIND_POINT && kind != KIND_SPOT)
            continue;
        if (const lt_entity_t *e = MatchEntity(l.origin)) {
            l.fade = e->fade;
            if (e->targetname[0]) {
                lt.num_switchable++;
                continue;
            }
            if (kind == KIND_SPOT) {
                l.spot = 1;
                float cone = e->cone > 0 ? e->cone : DEFAULT_CONE;
                l.conecos = std::cos(cone * lt.set.conescale * PI_F / 180);
                l.focus = (e->focus > 0 ? e->focus : 1.0f) * lt.set.focusscale;
                SpotDirection(l, *e);
            }
        }
        l.cluster = ClusterAt(l.origin);
        lt.points.push_back(l);
        lt.num_points++;
    }
}
