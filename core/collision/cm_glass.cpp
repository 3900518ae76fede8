// The glass-clip fix: clears the clip brushes that seal breakable glass, so that a
// broken pane can be walked through, where the pane has open floor on both sides.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/collision/cm_local.h"
#include "core/common.h"
#include "core/shared.h"

namespace {

// Finds window brushes with a glass texture in func_breakable models, then the world's clip or
// trigger-textured window brushes that overlap them, and removes the blocking contents of those.
// CM_FixGlassClips drives it in order: assign brushes to models, read the entity string, collect
// panes, match world brushes to panes, probe for floor, and only then edit contents. The static
// tables are refilled on each run, and the edits go straight into cm.brushes, so later traces see
// them.
const int NO_MODEL = -1;
const float BOUNDS_EMPTY = 99999;
const float FLOOR_PROBE_OUT = 24;   // how far beside the pane the floor is probed
const float FLOOR_PROBE_UP = 8;
const float FLOOR_PROBE_DOWN = 64;
const int FLOOR_MASK = 0x10003;     // solid, window and player clip

struct GlassPane {
    int brush;
    int model;
    vec3_t mins, maxs;
    int floor;  // -1 not checked yet, else 0 or 1
};

// Owning model of each brush, NO_MODEL until a leaf of some model claims it.
int16_t brush_model[MAX_MAP_BRUSHES];
bool breakable[MAX_MAP_MODELS];
GlassPane panes[MAX_GLASS_PANES];

void CM_MarkBrushModels_r(int num, int model)
{
    if (num >= 0) {
        CM_MarkBrushModels_r(cm.nodes[num].children[0], model);
        CM_MarkBrushModels_r(cm.nodes[num].children[1], model);
        return;
    }
    // A negative child is a leaf stored as -1 - leaf, so -1 is leaf 0 and -5 is leaf 4. A brush
    // can sit in several leafs; the first model to reach it keeps it.
    const MapLeaf &leaf = cm.leafs[-1 - num];
    for (int k = 0; k < leaf.numleafbrushes; k++) {
        int b = cm.leafbrushes[leaf.firstleafbrush + k];
        if (b < cm.numBrushes && brush_model[b] == NO_MODEL)
            brush_model[b] = (int16_t)model;
    }
}

// Substring search that folds ASCII case only. An empty text would match any non-empty name, which
// is why CM_BrushHasTexture turns it away first.
bool ContainsNoCase(const char *name, const char *text)
{
    size_t n = strlen(text);
    for (const char *p = name; *p; p++) {
        size_t i = 0;
        while (i < n && p[i]) {
            int a = (unsigned char)p[i], b = (unsigned char)text[i];
            if (a >= 'A' && a <= 'Z')
                a += 'a' - 'A';
            if (b >= 'A' && b <= 'Z')
                b += 'a' - 'A';
            if (a != b)
                break;
            i++;
        }
        if (i == n)
            return true;
    }
    return false;
}

bool CM_BrushHasTexture(const MapBrush *brush, const char *text)
{
    if (!text || !text[0])
        return false;
    for (int i = 0; i < brush->numsides; i++) {
        const Surface *s = cm.brushsides[brush->firstbrushside + i].surface;
        if (!s)
            continue;
        if (ContainsNoCase(s->fullname[0] ? s->fullname : s->name, text))
            return true;
    }
    return false;
}

// Bounds from the corners where three side planes meet inside all the others.
bool CM_BrushBounds(const MapBrush *brush, vec3_t mins, vec3_t maxs)
{
    // Inverted bounds, so that the first corner found replaces both ends on each axis.
    for (int j = 0; j < 3; j++) {
        mins[j] = BOUNDS_EMPTY;
        maxs[j] = -BOUNDS_EMPTY;
    }
    if (brush->numsides > MAX_GLASS_BRUSH_SIDES)
        return false;  // the corner search grows with the fourth power of the sides
    const MapBrushSide *sides = &cm.brushsides[brush->firstbrushside];
    int n = brush->numsides;
    bool found = false;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            for (int k = j + 1; k < n; k++) {
                const Plane *a = sides[i].plane, *b = sides[j].plane, *c = sides[k].plane;
                vec3_t bc, ca, ab;
                CrossProduct(b->normal, c->normal, bc);
                float d = DotProduct(a->normal, bc);
                // A determinant near zero means that the three planes share no single point, for
                // instance when two of them are parallel.
                if (fabsf(d) < 1e-6f)
                    continue;
                CrossProduct(c->normal, a->normal, ca);
                CrossProduct(a->normal, b->normal, ab);
                vec3_t p;
                // Cramer's rule for the point on all three planes. For x = 4, y = 2 and z = 1 with
                // axis normals, d is 1 and p is (4, 2, 1).
                for (int m = 0; m < 3; m++)
                    p[m] = (a->dist * bc[m] + b->dist * ca[m] + c->dist * ab[m]) / d;
                bool inside = true;
                // The corner is also tested against its own three planes, so the tolerance has to
                // absorb the rounding of the division above.
                for (int s = 0; s < n && inside; s++)
                    inside = DotProduct(sides[s].plane->normal, p) - sides[s].plane->dist <= 0.05f;
                if (!inside)
                    continue;
                found = true;
                for (int m = 0; m < 3; m++) {
                    mins[m] = p[m] < mins[m] ? p[m] : mins[m];
                    maxs[m] = p[m] > maxs[m] ? p[m] : maxs[m];
                }
            }
    return found;
}

void MarkBreakableModels(void)
{
    memset(breakable, 0, sizeof(breakable));
    const char *data = cm.entitystring;
    while (data) {
        const char *tok = Com_Parse(&data);
        if (!data || strcmp(tok, "{") != 0)
            break;
        char classname[64] = "", model[16] = "";
        while (data) {
            char key[MAX_TOKEN_CHARS];
            // Copied out before the next Com_Parse call fetches the value, so the key does not
            // rest on the parser's token storage.
            snprintf(key, sizeof(key), "%s", Com_Parse(&data));
            if (!data || !strcmp(key, "}"))
                break;
            const char *value = Com_Parse(&data);
            if (!Com_stricmp(key, "classname"))
                snprintf(classname, sizeof(classname), "%s", value);
            else if (!Com_stricmp(key, "model"))
                snprintf(model, sizeof(model), "%s", value);
        }
        // Only the first 14 characters, the length of func_breakable, are compared, so longer
        // class names that begin with it count too.
        if (model[0] == '*' && !Com_strnicmp(classname, "func_breakable", 14)) {
            int n = atoi(model + 1);
            if (n >= 1 && n < MAX_MAP_MODELS)
                breakable[n] = true;
        }
    }
}

int FindPanes(void)
{
    int count = 0;
    for (int b = 0; b < cm.numBrushes && count < MAX_GLASS_PANES; b++) {
        const MapBrush *brush = &cm.brushes[b];
        // The bounds are written into the next free slot before the brush is accepted. A rejected
        // brush leaves count alone, and the next candidate overwrites the slot.
        GlassPane &p = panes[count];
        // The <= 0 test drops world brushes and unclaimed ones, and has to come before
        // brush_model[b] is used as an index.
        if (!(brush->contents & CONTENTS_WINDOW) || brush_model[b] <= 0 || !breakable[brush_model[b]])
            continue;
        if (!CM_BrushHasTexture(brush, "glass") || !CM_BrushBounds(brush, p.mins, p.maxs))
            continue;
        p.brush = b;
        p.model = brush_model[b];
        p.floor = -1;
        count++;
    }
    return count;
}

bool SideHasFloor(const GlassPane &p, int along, int across, int side)
{
    static const vec3_t zero = {0, 0, 0};
    vec3_t probe, below;
    // Starts beside the middle of the pane, 24 units out and 8 above its bottom, and looks down to
    // 64 below it: for a bottom at z 100, from 108 to 36. Only the world model is traced, so a
    // floor made by another brush model does not count.
    probe[along] = (p.mins[along] + p.maxs[along]) * 0.5f;
    probe[across] = side ? p.maxs[across] + FLOOR_PROBE_OUT : p.mins[across] - FLOOR_PROBE_OUT;
    probe[2] = p.mins[2] + FLOOR_PROBE_UP;
    Trace tr;
    CM_BoxTrace(&tr, probe, probe, zero, zero, cm.models[0].headnode, FLOOR_MASK);
    if (tr.startsolid)
        return false;
    VectorCopy(probe, below);
    below[2] = p.mins[2] - FLOOR_PROBE_DOWN;
    CM_BoxTrace(&tr, probe, below, zero, zero, cm.models[0].headnode, FLOOR_MASK);
    return tr.fraction < 1;
}

bool PaneHasFloor(GlassPane &p)
{
    // Worked out on the first request and cached, since several brushes may match one pane. The
    // longer horizontal side is taken as the pane's width, and the probes go out along the other
    // axis.
    if (p.floor < 0) {
        int along = p.maxs[0] - p.mins[0] > p.maxs[1] - p.mins[1] ? 0 : 1;
        int across = 1 - along;
        p.floor = SideHasFloor(p, along, across, 0) && SideHasFloor(p, along, across, 1);
    }
    return p.floor != 0;
}

int MatchPane(const vec3_t mins, const vec3_t maxs, int numPanes)
{
    for (int i = 0; i < numPanes; i++) {
        float overlap = 1, volume = 1;
        bool ok = true;
        for (int j = 0; j < 3 && ok; j++) {
            float o = (maxs[j] < panes[i].maxs[j] ? maxs[j] : panes[i].maxs[j]) -
                      (mins[j] > panes[i].mins[j] ? mins[j] : panes[i].mins[j]);
            float extent = maxs[j] - mins[j];
            ok = o >= 1;
            overlap *= o;
            volume *= extent < 1 ? 1 : extent;
        }
        // The share is measured against the brush, not the pane. A 64 x 4 x 64 brush around a 64 x
        // 2 x 64 pane overlaps by half and just matches; a much larger clip that merely contains
        // the pane does not. The first pane that fits wins.
        if (ok && overlap / volume >= 0.5f)
            return i;
    }
    return -1;
}

}  // namespace

void CM_FixGlassClips(void)
{
    for (int b = 0; b < cm.numBrushes; b++)
        brush_model[b] = NO_MODEL;
    // Model 0, the world, goes first, so a brush reachable from both the world and a submodel
    // counts as the world's.
    for (int m = 0; m < cm.numModels; m++)
        CM_MarkBrushModels_r(cm.models[m].headnode, m);
    MarkBreakableModels();
    int numPanes = FindPanes();
    if (!numPanes)
        return;

    // Brushes are listed first and changed afterwards, because the floor probes collide with
    // window and player clip: clearing during the loop would let one pane's result alter the
    // probes of a later one.
    static int clear[MAX_MAP_BRUSHES];
    static int kinds[MAX_MAP_BRUSHES];
    int numClear = 0;
    for (int b = 0; b < cm.numBrushes; b++) {
        const MapBrush *brush = &cm.brushes[b];
        if (brush_model[b] != 0 || (brush->contents & CONTENTS_SOLID))
            continue;
        int kind = 0;
        if ((brush->contents & CONTENTS_WINDOW) && !CM_BrushHasTexture(brush, "glass") &&
            CM_BrushHasTexture(brush, "trigger"))
            kind = 1;
        else if (brush->contents & CONTENTS_PLAYERCLIP)
            kind = 2;
        vec3_t mins, maxs;
        if (!kind || !CM_BrushBounds(brush, mins, maxs))
            continue;
        int pane = MatchPane(mins, maxs, numPanes);
        if (pane < 0)
            continue;
        if (PaneHasFloor(panes[pane])) {
            clear[numClear] = b;
            kinds[numClear++] = kind;
            Com_DPrintf("CM: glass-clip fix: brush %d (%s) inside pane %d of *%d\n", b,
                        kind == 1 ? "trigger WINDOW" : "PLAYERCLIP", panes[pane].brush, panes[pane].model);
        } else {
            Com_DPrintf("CM: glass-clip fix: brush %d kept, pane %d of *%d has no open floor on both sides\n", b,
                        panes[pane].brush, panes[pane].model);
        }
    }
    int windows = 0, clips = 0;
    for (int i = 0; i < numClear; i++) {
        // A trigger brush loses only WINDOW and keeps any player clip it also has, while a clip
        // brush loses monster clip along with player clip.
        if (kinds[i] == 1) {
            cm.brushes[clear[i]].contents &= ~CONTENTS_WINDOW;
            windows++;
        } else {
            cm.brushes[clear[i]].contents &= ~(CONTENTS_PLAYERCLIP | CONTENTS_MONSTERCLIP);
            clips++;
        }
    }
    if (numClear)
        Com_Printf("CM: glass-clip fix - cleared WINDOW on %d trigger brushes, PLAYERCLIP on %d glass-seal clips "
                   "(%d breakable glass brushes)\n",
                   windows, clips, numPanes);
}
