// The server world: the area tree of linked entities, box queries, point contents, traces
// against the world and the entities, visibility between points, and the trace diagnostics.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "server/sv_local.h"

// The game module lays two pointers into each entity; the world threads them into its lists.
struct GameAreaLink {
    // The lists are circular and run through a head link inside an area node, so a linked entity
    // has two non-null pointers. A null prev in an entity therefore means that it is in no list.
    GameAreaLink *prev;
    GameAreaLink *next;
};
// EntLink reinterprets the address of areaPrev as a GameAreaLink, so areaNext has to sit directly
// behind it. If the entity layout changed, list writes would land in some other field; this stops
// the build instead.
static_assert(offsetof(GameEntity, areaNext) == offsetof(GameEntity, areaPrev) + sizeof(void *),
              "the entity's area link is two adjacent pointers");

static const int AREA_DEPTH = 4;
// A full tree of depth 4 has 1 + 2 + 4 + 8 + 16 = 31 nodes, which fits. Raising AREA_DEPTH by one
// needs 63, so the two constants must change together.
static const int AREA_NODES = 32;
static const int MAX_LINK_LEAFS = 128;
static const int MAX_ENT_CLUSTERS = 32;
static const int MAX_QUERY_ENTS = 1024;
static const int MAX_FILTER_HITS = 1024;
static const int FILTER_ROWS = 8;
static const int AREA_SOLID = 1;
static const int AREA_TRIGGERS = 2;
static const int SVF_TRACE_SKIP = 0x02;  // traces pass it unless the mask asks for MASK_TRACE_ALL
static const int SVF_ROTATE_X = 0x08;
static const int SVF_ROTATE_Y = 0x10;
static const int SVF_ROTATE_Z = 0x20;
static const int SVF_ROTATE_ANY = SVF_ROTATE_X | SVF_ROTATE_Y | SVF_ROTATE_Z;
static const int SVF_KEEP_LINKED = 0x80;  // in the tree and in queries while not solid
static const int MASK_TRACE_ALL = 0x4000000;
// It does not contain the MASK_TRACE_ALL bit, so the diagnostic traces pass over entities flagged
// SVF_TRACE_SKIP.
static const int TRACETEST_MASK = 0x2010003;
static const float ROTATED_RADIUS_SCALE = 1.75f;
static const float DEG_TO_RAD = 3.1415927f / 180.0f;
static const float FILTER_WORLD_FRACTION = 0.99f;
static const int HOSTDEBUG_ALLSOLID = 0x10;

namespace {
// An entity hangs on the deepest node whose half-space holds its whole box, so inner nodes carry
// entities too, namely those that straddle their plane. The two lists keep triggers apart from
// everything else, so a query walks only the kind it wants.
struct AreaNode {
    int axis;  // -1 leaf
    float dist;
    AreaNode *children[2];
    GameAreaLink triggerEdicts;
    GameAreaLink solidEdicts;
};

// The arguments and running result of one box query, kept outside the recursion. The pointers
// refer to the caller's arrays and are valid only while SV_BoxEdicts runs.
struct AreaQuery {
    const float *mins, *maxs;
    GameEntity **list;
    int count, maxCount;
    int kind;
};

struct FilterHit {
    Trace trace;  // its entity is the hit entity
    // The hit's fraction along the whole requested move. The fraction inside trace is relative to
    // the move already shortened by the world.
    float scaled;
};

// Plain values copied from the entity at the time of the hit, so printing a row later does not
// touch an entity that may have changed or been freed.
struct FilterRow {
    int32_t number, solid, svflags, model, owner, marrow, client, accepted;
    float fraction;
};

// A record that can be read at any moment, even in the middle of a trace. inside is 1 only around
// the call of the game's filter and returned becomes 1 only at the end, so the two show how far
// the trace got.
struct LastFilteredTrace {
    int32_t passent, mask;
    float worldFraction;
    int32_t hits, offered, inside, returned;
    FilterRow rows[FILTER_ROWS];
};
}  // namespace

static AreaNode area_nodes[AREA_NODES];
// Also tells whether there is a tree at all: at 0, linking and box queries stop before touching a
// node.
static int num_area_nodes;
static AreaQuery query;
static FilterHit filter_hits[MAX_FILTER_HITS];
static LastFilteredTrace last_filtered = {-1, 0, 0, 0, 0, 0, 0, {}};

static const vec3_t zero_vec = {0, 0, 0};

// ---------------------------------------------------------------- links and the area tree

static GameAreaLink *EntLink(GameEntity *ent) { return reinterpret_cast<GameAreaLink *>(&ent->areaPrev); }
// The inverse of EntLink: steps back from the embedded link to the start of its entity. It must
// not be given a node's own list head, which is not inside an entity; the walk in AreaEdicts stops
// before that.
static GameEntity *LinkEnt(GameAreaLink *link)
{
    return reinterpret_cast<GameEntity *>(reinterpret_cast<char *>(link) - offsetof(GameEntity, areaPrev));
}

// An empty list is a head that points to itself, so inserting and removing need no special case
// for the first or last element.
static void ClearLink(GameAreaLink *l) { l->prev = l->next = l; }

// With a list head as "before", this appends at the tail. before->prev has to be read before the
// last line overwrites it.
static void InsertLinkBefore(GameAreaLink *l, GameAreaLink *before)
{
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

// Takes its node from the array before recursing, so the root is area_nodes[0], where linking and
// queries start.
static AreaNode *CreateAreaNode(int depth, vec3_t mins, vec3_t maxs)
{
    AreaNode *node = &area_nodes[num_area_nodes++];
    ClearLink(&node->triggerEdicts);
    ClearLink(&node->solidEdicts);
    if (depth == AREA_DEPTH) {
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    // Splits the longer horizontal side, with a tie going to y. Height is not considered, so a
    // tall, narrow level is still divided in x and y only.
    node->axis = (maxs[0] - mins[0] > maxs[1] - mins[1]) ? 0 : 1;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
    vec3_t mins1, maxs1, mins2, maxs2;
    for (int i = 0; i < 3; i++) {
        mins1[i] = mins2[i] = mins[i];
        maxs1[i] = maxs2[i] = maxs[i];
    }
    maxs1[node->axis] = mins2[node->axis] = node->dist;
    // Child 0 is the half above the plane and child 1 the half below. SV_LinkEdict and AreaEdicts
    // rely on this order. With x from -1024 to 3072 the plane is at 1024, and child 0 covers 1024
    // to 3072.
    node->children[0] = CreateAreaNode(depth + 1, mins2, maxs2);
    node->children[1] = CreateAreaNode(depth + 1, mins1, maxs1);
    return node;
}

void SV_ClearWorld(void)
{
    memset(area_nodes, 0, sizeof(area_nodes));
    num_area_nodes = 0;
    // Without a world model the node count stays 0. Entities can still be linked and get their
    // bounds, but they enter no list.
    if (!sv.inlineModels[1])
        return;
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = sv.inlineModels[1]->mins[i];
        maxs[i] = sv.inlineModels[1]->maxs[i];
    }
    CreateAreaNode(0, mins, maxs);
}

// Unlinking twice does no harm: the first call leaves areaPrev null, and the second returns on
// that.
void SV_UnlinkEdict(GameEntity *ent)
{
    if (!ent || !ent->areaPrev)
        return;
    GameAreaLink *l = EntLink(ent);
    l->next->prev = l->prev;
    l->prev->next = l->next;
    l->prev = l->next = nullptr;
}

// A byte of the packed box: truncated toward zero and held in 1..255 (NaN gives 1).
static int PackByte(float v)
{
    // Testing the range before the cast matters, because converting a float that does not fit an
    // int is undefined.
    if (!(v >= 1.0f))
        return 1;
    return v >= 255.0f ? 255 : (int)v;
}

// A brush model turning about one axis: the box covers the hinge and the swung farthest extent.
static void LinkRotatedBounds(GameEntity *ent)
{
    // u and v span the plane the model swings in, w is the hinge axis, and angle is the index of
    // the angle that turns it. With several rotate flags set the first match wins: x, then y, then
    // z.
    int angle, u, v, w;
    bool negateV = false;
    if (ent->svflags & SVF_ROTATE_X) {
        angle = 2, u = 1, v = 2, w = 0;
    } else if (ent->svflags & SVF_ROTATE_Y) {
        angle = 0, u = 0, v = 2, w = 1;
        negateV = true;
    } else {
        angle = 1, u = 0, v = 1, w = 2;
    }
    // The order alternates u and v, so an odd index means an extent along v. The 90 degrees added
    // to theta below depend on that.
    const float extents[4] = {ent->mins[u], ent->mins[v], ent->maxs[u], ent->maxs[v]};
    int best = 0;
    float bestAbs = -1;
    for (int i = 0; i < 4; i++) {
        float t = std::fabs(std::trunc(extents[i]));
        if (t > bestAbs) {
            bestAbs = t;
            best = i;
        }
    }
    // Example with u from 0 to 64 and v from -4 to 4: the farthest extent is 64 at index 2, so
    // nothing is added. At an angle of 90, du is about 0 and dv is 64, and the box runs from the
    // origin to 64 along v. The extent keeps its sign, so -64 swings to the opposite side.
    float theta = ent->s.angles[angle] + ((best & 1) ? 90.0f : 0.0f);
    float phi = theta * DEG_TO_RAD;
    float du = std::cos(phi) * extents[best], dv = std::sin(phi) * extents[best];
    if (negateV)
        dv = -dv;
    // Comparing with 0 keeps the origin, which is the hinge, inside the box whichever way the
    // model has swung.
    ent->absMin[u] = ent->s.origin[u] + std::min(du, 0.0f);
    ent->absMax[u] = ent->s.origin[u] + std::max(du, 0.0f);
    ent->absMin[v] = ent->s.origin[v] + std::min(dv, 0.0f);
    ent->absMax[v] = ent->s.origin[v] + std::max(dv, 0.0f);
    ent->absMin[w] = ent->s.origin[w] + ent->mins[w];
    ent->absMax[w] = ent->s.origin[w] + ent->maxs[w];
}

static bool IsBrush(const GameEntity *ent) { return ent->solid == SOLID_BSP || ent->solid == SOLID_BSP2; }

static void SetAbsBox(GameEntity *ent)
{
    // Angles matter for brush models only. A box entity stays axis-aligned however it is turned,
    // which matches HullForEntity switching its angles off.
    bool rotated = IsBrush(ent) && (ent->s.angles[0] || ent->s.angles[1] || ent->s.angles[2]);
    if (rotated && (ent->svflags & SVF_ROTATE_ANY)) {
        LinkRotatedBounds(ent);
    } else if (rotated) {
        float max = 0;
        for (int i = 0; i < 3; i++) {
            max = std::max(max, std::fabs(ent->mins[i]));
            max = std::max(max, std::fabs(ent->maxs[i]));
        }
        // Example: a largest extent of 64 gives r = 112, so the box is the origin plus or minus
        // 112, and 113 after the widening below. The cube is loose but does not depend on the
        // angles.
        float r = ROTATED_RADIUS_SCALE * max;
        for (int i = 0; i < 3; i++) {
            ent->absMin[i] = ent->s.origin[i] - r;
            ent->absMax[i] = ent->s.origin[i] + r;
        }
    } else {
        for (int i = 0; i < 3; i++) {
            ent->absMin[i] = ent->s.origin[i] + ent->mins[i];
            ent->absMax[i] = ent->s.origin[i] + ent->maxs[i];
        }
    }
    for (int i = 0; i < 3; i++) {  // a touching box counts as touching
        ent->absMin[i] -= 1;
        ent->absMax[i] += 1;
    }
}

// Records which clusters and areas the absolute box touches, so SetAbsBox must have run first. A
// clusterCount of -1 means that the list did not fit and headnode stands in for it.
static void SetClustersAndAreas(GameEntity *ent)
{
    ent->clusterCount = 0;
    ent->areaNum = ent->areaNum2 = 0;
    int leafs[MAX_LINK_LEAFS], clusters[MAX_LINK_LEAFS], topnode = 0;
    int count = CM_BoxLeafs(ent->absMin, ent->absMax, leafs, MAX_LINK_LEAFS, &topnode);
    for (int i = 0; i < count; i++) {
        clusters[i] = CM_LeafCluster(leafs[i]);
        int area = CM_LeafArea(leafs[i]);
        if (!area)
            continue;
        // Leaf areas 1, 2, 1 give areaNum 1 and areaNum2 2. Area 0 is skipped above and so is not
        // recorded.
        if (ent->areaNum && ent->areaNum != area)
            ent->areaNum2 = area;  // a later different area replaces an earlier one there
        else
            ent->areaNum = area;
    }
    // A completely full array cannot be told from one that was cut short, so it is treated as
    // overflow. The areas were gathered before this point and stay set.
    if (count >= MAX_LINK_LEAFS) {
        ent->clusterCount = -1;
        ent->headnode = topnode;
        return;
    }
    for (int i = 0; i < count; i++) {
        if (clusters[i] == -1)
            continue;
        bool seen = false;
        for (int j = 0; j < i && !seen; j++)
            seen = clusters[j] == clusters[i];
        if (seen)
            continue;
        // Tested only when a new, distinct cluster turns up, so exactly 32 clusters still fit and
        // the 33rd switches to the head node.
        if (ent->clusterCount == MAX_ENT_CLUSTERS) {
            ent->clusterCount = -1;
            ent->headnode = topnode;
            return;
        }
        ent->clusterNums[ent->clusterCount++] = clusters[i];
    }
}

void SV_LinkEdict(GameEntity *ent)
{
    if (!ent)
        return;
    // Taken out first on every link, so a moved entity cannot be in two lists, and one that has
    // become non-solid or unused drops out of the tree.
    if (ent->areaPrev)
        SV_UnlinkEdict(ent);
    // Entity 0 stands for the world, which traces test through the collision model instead of the
    // area lists.
    if (ent == SV_EntityNum(0) || !ent->inuse)
        return;
    for (int i = 0; i < 3; i++)
        ent->size[i] = ent->maxs[i] - ent->mins[i];
    // Example: maxs 16, 16, 40 and a mins z of -24 pack to 16, 16, 24 and 40 + 128 = 168, or
    // 0xA8181010. The offset of 128 leaves room for a top below the origin. The x and y mins are
    // not stored. Each byte is at least 1, so a packed box cannot equal the 0 or 31 used in the
    // other branch.
    if (ent->solid == SOLID_BBOX && !(ent->svflags & SVF_TRACE_SKIP)) {
        uint32_t packed = (uint32_t)PackByte(ent->maxs[0]) | (uint32_t)PackByte(ent->maxs[1]) << 8 |
                          (uint32_t)PackByte(-ent->mins[2]) << 16 | (uint32_t)PackByte(ent->maxs[2] + 128) << 24;
        ent->s.packedSolid = (int32_t)packed;
    } else {
        ent->s.packedSolid = IsBrush(ent) ? 31 : 0;
    }
    // The order is fixed: the cluster search reads absMin and absMax, which this call has just
    // set.
    SetAbsBox(ent);
    SetClustersAndAreas(ent);
    // Counted before the next test, so entities that get bounds and clusters but enter no list are
    // counted as well.
    ent->linkCount++;
    if ((ent->solid == SOLID_NOT && !(ent->svflags & SVF_KEEP_LINKED)) || !num_area_nodes)
        return;
    AreaNode *node = area_nodes;
    // Goes down while the box lies wholly on one side. With a plane at 0, a box from 10 to 50 goes
    // to child 0, while one from -1 to 20 stays here. A box that just touches the plane stays too.
    while (node->axis != -1) {
        if (ent->absMin[node->axis] > node->dist)
            node = node->children[0];
        else if (ent->absMax[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    // Everything that is not a trigger goes into the solid list, including non-solid entities kept
    // by SVF_KEEP_LINKED. Callers that want solids only must therefore test for SOLID_NOT
    // themselves.
    InsertLinkBefore(EntLink(ent), ent->solid == SOLID_TRIGGER ? &node->triggerEdicts : &node->solidEdicts);
}

// ---------------------------------------------------------------- area queries

static void AreaEdicts(AreaNode *node)
{
    GameAreaLink *start = query.kind == AREA_SOLID ? &node->solidEdicts : &node->triggerEdicts;
    for (GameAreaLink *l = start->next, *next; l != start; l = next) {
        next = l->next;
        GameEntity *check = LinkEnt(l);
        // Linking already refuses such entities, but solid or svflags can change while an entity
        // is linked, so they are tested again here.
        if (check->solid == SOLID_NOT && !(check->svflags & SVF_KEEP_LINKED))
            continue;
        // Only a real gap rejects an entity; boxes that share a face count as overlapping.
        if (check->absMin[0] > query.maxs[0] || check->absMin[1] > query.maxs[1] || check->absMin[2] > query.maxs[2] ||
            check->absMax[0] < query.mins[0] || check->absMax[1] < query.mins[1] || check->absMax[2] < query.mins[2])
            continue;
        // Ends the walk of this node only. The callers go on to their other child, where the same
        // test holds the count at maxCount, so the message can appear more than once per query.
        if (query.count == query.maxCount) {
            Com_Printf("SV_AreaEdicts: MAXCOUNT\n");
            return;
        }
        query.list[query.count++] = check;
    }
    if (node->axis == -1)
        return;
    // The strict comparisons mirror those in SV_LinkEdict. An entity in child 0 lies strictly
    // above the plane, so a query that ends exactly on the plane cannot touch it.
    if (query.maxs[node->axis] > node->dist)
        AreaEdicts(node->children[0]);
    if (query.mins[node->axis] < node->dist)
        AreaEdicts(node->children[1]);
}

int SV_BoxEdicts(const vec3_t mins, const vec3_t maxs, GameEntity **list, int maxcount, int kind)
{
    if (!mins || !maxs || !list || maxcount <= 0 || !num_area_nodes)
        return 0;
    query = AreaQuery{mins, maxs, list, 0, maxcount, kind};
    AreaEdicts(area_nodes);
    int count = query.count;
    // Drops the pointers to the caller's arrays as soon as the walk is over.
    query = AreaQuery{};
    return count;
}

// ---------------------------------------------------------------- contents and traces

static int WorldHeadnode(void) { return sv.inlineModels[1] ? sv.inlineModels[1]->headnode : 0; }

// The head node an entity is clipped against, and whether its angles apply.
static int HullForEntity(const GameEntity *ent, bool *useAngles)
{
    if (IsBrush(ent)) {
        *useAngles = true;
        // The index comes from the game's entity, so it is range-checked before use. With no such
        // model the result is head node 0, the same one the world traces pass.
        int index = ent->s.modelIndex;
        if (index >= 0 && index < MAX_INLINE_MODELS && sv.inlineModels[index])
            return sv.inlineModels[index]->headnode;
        return 0;
    }
    *useAngles = false;
    return CM_SetBoxHull(ent->mins, ent->maxs);
}

int SV_PointContents(const vec3_t point)
{
    int contents = CM_PointContents(point, WorldHeadnode());
    GameEntity *touch[MAX_QUERY_ENTS];
    // The point serves as both corners, giving a query box of zero size.
    int count = SV_BoxEdicts(point, point, touch, MAX_QUERY_ENTS, AREA_SOLID);
    for (int i = 0; i < count; i++) {
        GameEntity *hit = touch[i];
        if (hit->solid == SOLID_NOT)
            continue;
        bool angles;
        int headnode = HullForEntity(hit, &angles);
        contents |= CM_TransformedPointContents(point, headnode, hit->s.origin, hit->s.angles);
    }
    return contents;
}

// Leaves the entity field of the result to its callers; SV_TraceRaw and SV_TraceFilter each fill
// it in after the call.
Trace SV_ClipToEntity(GameEntity *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                      int mask)
{
    bool useAngles;
    int headnode = HullForEntity(ent, &useAngles);
    Trace t;
    CM_TransformedBoxTrace(&t, start, end, mins, maxs, headnode, mask, ent->s.origin,
                           useAngles ? ent->s.angles : zero_vec);
    return t;
}

// The box swept by the whole move, grown by one unit. From 0 to 100 with a half-width of 16 it
// runs from -17 to 117, and the reverse move gives the same box.
static void MoveBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, vec3_t boxmins,
                       vec3_t boxmaxs)
{
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            boxmins[i] = start[i] + mins[i] - 1;
            boxmaxs[i] = end[i] + maxs[i] + 1;
        } else {
            boxmins[i] = end[i] + mins[i] - 1;
            boxmaxs[i] = start[i] + maxs[i] + 1;
        }
    }
}

// The entities a move skips whatever its result: the mover, what it owns, its owner, and the
// trace-skip ones unless the mask asks for them.
static bool SkippedByMove(const GameEntity *check, const GameEntity *passent, int mask)
{
    if (check == passent)
        return true;
    // Without a mover the owners must not be compared, since every entity with no owner would then
    // match the null passent.
    if (passent && (check->owner == passent || passent->owner == check))
        return true;
    return (check->svflags & SVF_TRACE_SKIP) && !(mask & MASK_TRACE_ALL);
}

Trace SV_TraceRaw(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                  int mask)
{
    Trace result;
    CM_BoxTrace(&result, start, end, mins, maxs, 0, mask);
    // Set before anything else is tested, so a trace that hits nothing also names entity 0.
    // Callers must look at the fraction to tell a hit from a clear move.
    result.ent = SV_EntityNum(0);
    // No entity can be nearer than a fraction of 0, so the entity query is skipped.
    if (result.fraction == 0)
        return result;
    vec3_t boxmins, boxmaxs;
    MoveBounds(start, mins, maxs, end, boxmins, boxmaxs);
    GameEntity *touch[MAX_QUERY_ENTS];
    int count = SV_BoxEdicts(boxmins, boxmaxs, touch, MAX_QUERY_ENTS, AREA_SOLID);
    for (int i = 0; i < count; i++) {
        GameEntity *check = touch[i];
        if (check->solid == SOLID_NOT || SkippedByMove(check, passent, mask))
            continue;
        if (result.allsolid)
            break;
        Trace t = SV_ClipToEntity(check, start, mins, maxs, end, mask);
        // An entity that the move starts in replaces the result even if its fraction is not
        // smaller, because being stuck matters more than the nearer hit.
        if (!(t.allsolid || t.startsolid || t.fraction < result.fraction))
            continue;
        // Taking over the new trace would lose an earlier startsolid, so the flag is saved and put
        // back.
        bool startsolid = result.startsolid;
        result = t;
        result.ent = check;
        if (startsolid)
            result.startsolid = 1;
        if (t.allsolid && (Cvar_ToInt(Cvar_VariableValue("sv_hostdebug")) & HOSTDEBUG_ALLSOLID))
            Com_Printf("trace allsolid in entity %i: solid %i model %i svflags %x origin (%.1f %.1f %.1f) mins (%.1f "
                       "%.1f %.1f) maxs (%.1f %.1f %.1f)\n",
                       SV_EntityNumber(check), check->solid, check->s.modelIndex, check->svflags, check->s.origin[0],
                       check->s.origin[1], check->s.origin[2], check->mins[0], check->mins[1], check->mins[2],
                       check->maxs[0], check->maxs[1], check->maxs[2]);
    }
    return result;
}

void SV_ConvertTrace(const Trace *in, GameTrace *out)
{
    *out = GameTrace{};
    out->allsolid = in->allsolid ? 1 : 0;
    out->startsolid = in->startsolid ? 1 : 0;
    out->fraction = in->fraction;
    for (int i = 0; i < 3; i++)
        out->endpos[i] = in->endpos[i];
    out->plane = in->plane;
    // The default, replaced only when the collision surface is found in the table. The game's
    // surfaces and the collision surfaces run in parallel, so one index serves both and must be
    // below both counts.
    out->surface = SV_ZeroSurface();
    int count = 0;
    GameSurface *surfaces = SV_Surfaces(&count);
    const CmTables &cm = CM_Tables();
    if (in->surface && surfaces && cm.surfaces) {
        // Only an exact record of the collision surfaces maps; anything else is "no surface".
        uintptr_t base = (uintptr_t)cm.surfaces, at = (uintptr_t)in->surface;
        // The pointer must be a whole number of records from the base. One into the middle of a
        // record leaves a remainder and keeps the default.
        if (at >= base && (at - base) % sizeof(Surface) == 0) {
            uintptr_t index = (at - base) / sizeof(Surface);
            if (index < (uintptr_t)count && index < (uintptr_t)cm.numSurfaces)
                out->surface = &surfaces[index];
        }
    }
    out->contents = in->contents;
    out->ent = static_cast<GameEntity *>(in->ent);
    out->reserved = -1;
}

void SV_Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
              int mask, GameTrace *out)
{
    Trace t = SV_TraceRaw(start, mins ? mins : zero_vec, maxs ? maxs : zero_vec, end, passent, mask);
    SV_ConvertTrace(&t, out);
}

// Compares instead of subtracting: fractions differ by less than 1, so a difference cast to int
// would become 0 and every hit would look equal.
int SV_CompareTraceHits(const void *a, const void *b)
{
    float fa = static_cast<const FilterHit *>(a)->scaled, fb = static_cast<const FilterHit *>(b)->scaled;
    return fa < fb ? -1 : (fb < fa ? 1 : 0);
}

static void FillFilterRow(int index, const FilterHit &hit)
{
    GameEntity *e = static_cast<GameEntity *>(hit.trace.ent);
    FilterRow &row = last_filtered.rows[index];
    row.number = SV_EntityNumber(e);
    row.solid = e->solid;
    row.svflags = e->svflags;
    row.model = e->s.modelIndex;
    row.owner = e->owner ? SV_EntityNumber(e->owner) : -1;
    row.marrow = e->marrowInstance ? 1 : 0;
    row.client = e->client ? 1 : 0;
    row.accepted = 0;
    row.fraction = hit.scaled;
}

// The game's filter takes the converted record alone when sv_tracefilterarg is 1, else with the
// start and the clipped end; both forms exist among game modules.
static int CallFilter(GameTraceFilterFn filter, const GameTrace *trace, const float *start, const float *end)
{
    // Looked up for each hit, so a change applies from the next one. The setting has to agree with
    // how the loaded game module declares its filter.
    Cvar *arg = Cvar_GetInternal("sv_tracefilterarg", "0", 0);
    if (arg->value == 1) {
        typedef int (*OneArgFilter)(const GameTrace *);
        return reinterpret_cast<OneArgFilter>(reinterpret_cast<void *>(filter))(trace);
    }
    return filter(trace, start, end);
}

void SV_TraceFilter(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *passent,
                    int mask, GameTrace *out, GameTraceFilterFn filter)
{
    if (!mins)
        mins = zero_vec;
    if (!maxs)
        maxs = zero_vec;
    Trace world;
    CM_BoxTrace(&world, start, end, mins, maxs, 0, mask);
    world.ent = SV_EntityNum(0);
    // Clears the rows and flags of the previous trace, so a dump does not mix two of them.
    last_filtered = LastFilteredTrace{};
    last_filtered.passent = passent ? SV_EntityNumber(passent) : -1;
    last_filtered.mask = mask;
    last_filtered.worldFraction = world.fraction;
    if (world.fraction == 0) {
        SV_ConvertTrace(&world, out);
        last_filtered.returned = 1;
        return;
    }
    vec3_t clipped;
    float scale = 1;
    // Entities are tested only up to where the world stops the move. If the world is hit at 0.5 of
    // 100 units, an entity at 0.4 of the shortened move gets 0.4 * 0.5 = 0.2, which is 20 units of
    // the full one.
    for (int i = 0; i < 3; i++)
        clipped[i] = world.fraction < 1 ? world.endpos[i] : end[i];
    if (world.fraction < 1) {
        scale = world.fraction;
        // A world hit is reported with this fixed fraction, while endpos keeps the true stopping
        // point. The real fraction survives in scale and in the diagnostic record.
        world.fraction = FILTER_WORLD_FRACTION;
    }
    // The answer if no entity is accepted; the loop below overwrites it at the first accepted hit.
    SV_ConvertTrace(&world, out);

    vec3_t boxmins, boxmaxs;
    MoveBounds(start, mins, maxs, clipped, boxmins, boxmaxs);
    GameEntity *touch[MAX_QUERY_ENTS];
    int count = SV_BoxEdicts(boxmins, boxmaxs, touch, MAX_QUERY_ENTS, AREA_SOLID);
    int hits = 0;
    for (int i = 0; i < count && hits < MAX_FILTER_HITS; i++) {
        GameEntity *check = touch[i];
        // Unlike SV_TraceRaw, this lets non-solid entities with SVF_KEEP_LINKED through, so the
        // filter gets to decide on them.
        if (check->solid == SOLID_NOT && !(check->svflags & SVF_KEEP_LINKED))
            continue;
        if (SkippedByMove(check, passent, mask))
            continue;
        Trace t = SV_ClipToEntity(check, start, mins, maxs, clipped, mask);
        if (t.fraction >= 1)
            continue;
        t.ent = check;
        filter_hits[hits].trace = t;
        filter_hits[hits].scaled = t.fraction * scale;
        hits++;
    }
    // Nearest first, so the first hit the filter accepts is also the nearest acceptable one. Hits
    // at equal distance come in no particular order.
    std::sort(filter_hits, filter_hits + hits,
              [](const FilterHit &a, const FilterHit &b) { return SV_CompareTraceHits(&a, &b) < 0; });
    last_filtered.hits = hits;
    for (int i = 0; i < hits; i++) {
        GameTrace converted;
        SV_ConvertTrace(&filter_hits[i].trace, &converted);
        // The conversion copied the fraction of the shortened move; the game needs it relative to
        // the move it asked for.
        converted.fraction = filter_hits[i].scaled;
        if (i < FILTER_ROWS) {
            FillFilterRow(i, filter_hits[i]);
            last_filtered.offered = i + 1;
        }
        // Set before the call and cleared on both ways out of it, so a dump taken while the filter
        // is still running shows 1. With no filter the first hit is accepted.
        last_filtered.inside = 1;
        if (filter && !CallFilter(filter, &converted, start, clipped)) {
            last_filtered.inside = 0;
            continue;
        }
        last_filtered.inside = 0;
        if (i < FILTER_ROWS)
            last_filtered.rows[i].accepted = 1;
        *out = converted;
        break;
    }
    last_filtered.returned = 1;
}

int SV_PointsVisible(const vec3_t p1, const vec3_t p2, int phs)
{
    int leaf1 = CM_PointLeaf(p1);
    int cluster1 = CM_LeafCluster(leaf1), area1 = CM_LeafArea(leaf1);
    const byte *row = phs ? CM_ClusterPHS(cluster1) : CM_ClusterPVS(cluster1);
    int leaf2 = CM_PointLeaf(p2);
    int cluster2 = CM_LeafCluster(leaf2), area2 = CM_LeafArea(leaf2);
    // A leaf outside every cluster has a negative number, which must not index the row.
    if (cluster2 < 0 || cluster2 >= MAX_MAP_CLUSTERS || !row)
        return 0;
    // One bit per cluster: cluster 13 is byte 1, bit 5.
    if (!(row[cluster2 >> 3] & (1 << (cluster2 & 7))))
        return 0;
    // The cluster data does not reflect portals between areas, so points in visible clusters still
    // fail when their areas are not connected.
    return CM_AreasConnected(area1, area2) ? 1 : 0;
}

int SV_EntityHasContent(const EntityState *s)
{
    if (s->modelIndex || s->effects || s->sound)
        return 1;
    for (int group = 0; group < 12; group += 3)  // the first short of each marrow group
        if (s->effectShorts[group])
            return 1;
    return 0;
}

// ---------------------------------------------------------------- diagnostics

static void ListProbeEntities(float x, float y, float z)
{
    static const char *const kinds[] = {"solid", "trigger"};
    // The probe box of ProbeTrace widened by one unit on each side, so the list includes entities
    // that just touch it.
    const vec3_t mins = {x - 17, y - 17, z - 25}, maxs = {x + 17, y + 17, z + 41};
    for (int kind = AREA_SOLID; kind <= AREA_TRIGGERS; kind++) {
        GameEntity *list[MAX_QUERY_ENTS];
        int count = SV_BoxEdicts(mins, maxs, list, MAX_QUERY_ENTS, kind);
        for (int i = 0; i < count; i++) {
            GameEntity *e = list[i];
            Com_Printf("  %s ent %i: solid %i svflags %x clipmask %x model %i owner %i origin (%.3f %.3f %.3f) abs "
                       "(%.3f %.3f %.3f)-(%.3f %.3f %.3f)\n",
                       kinds[kind - 1], SV_EntityNumber(e), e->solid, e->svflags, e->clipMask, e->s.modelIndex,
                       e->owner ? SV_EntityNumber(e->owner) : -1, e->s.origin[0], e->s.origin[1], e->s.origin[2],
                       e->absMin[0], e->absMin[1], e->absMin[2], e->absMax[0], e->absMax[1], e->absMax[2]);
        }
    }
}

static GameTrace ProbeTrace(const vec3_t start, const vec3_t end)
{
    static const vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 40};
    Trace t = SV_TraceRaw(start, mins, maxs, end, nullptr, TRACETEST_MASK);
    GameTrace out;
    SV_ConvertTrace(&t, &out);
    return out;
}

void SV_TraceTest_f(void)
{
    if (Cmd_Argc() < 4 || !sv.inlineModels[1]) {
        Com_Printf("usage: sv_tracetest <x> <y> <z>\n");
        return;
    }
    float x = (float)atof(Cmd_Argv(1)), y = (float)atof(Cmd_Argv(2)), z = (float)atof(Cmd_Argv(3));
    // Four extra words such as "ents" make Cmd_Argc 5, as the command name counts. Any other
    // fourth word falls through to the default probes, and a fifth selects the row scan.
    if (Cmd_Argc() == 5 && !strcmp(Cmd_Argv(4), "ents")) {
        ListProbeEntities(x, y, z);
        return;
    }
    if (Cmd_Argc() >= 6) {
        int count = atoi(Cmd_Argv(4));
        float step = (float)atof(Cmd_Argv(5));
        for (int i = 0; i < count; i++) {
            // Computed from the index instead of adding step each time, so rounding does not build
            // up along the row.
            float px = x + (float)i * step;
            vec3_t at = {px, y, z}, below = {px, y, z - 0.5f}, top = {px, y, z + 1}, bottom = {px, y, z - 64};
            GameTrace a = ProbeTrace(at, at), b = ProbeTrace(below, below), sweep = ProbeTrace(top, bottom);
            Com_Printf("  x %.3f: pos(z) %i pos(z-0.5) %i sweep end z %.3f\n", px, a.allsolid, b.allsolid,
                       sweep.endpos[2]);
        }
        return;
    }
    // Seven positions, from 0.25 below the given height to 0.5 above it, to show where the box
    // starts to be stuck.
    for (int i = -2; i <= 4; i++) {
        vec3_t at = {x, y, z + (float)i * 0.125f};
        GameTrace t = ProbeTrace(at, at);
        Com_Printf("  position z %.3f: allsolid %i startsolid %i\n", at[2], t.allsolid, t.startsolid);
    }
    static const float offsets[] = {0, 6, 0.25f, 40};
    for (float offset : offsets) {
        vec3_t from = {x, y, z + offset}, to = {x, y, z - 64};
        GameTrace t = ProbeTrace(from, to);
        Com_Printf("  box sweep down from z %.3f: fraction %.5f end z %.5f normal (%.2f %.2f %.2f) allsolid %i "
                   "startsolid %i\n",
                   from[2], t.fraction, t.endpos[2], t.plane.normal[0], t.plane.normal[1], t.plane.normal[2],
                   t.allsolid, t.startsolid);
        // This sweep goes straight to the collision model, so it sees the world only and has no
        // size. Comparing it with the box sweep above tells an entity or the box's width from the
        // floor itself.
        Trace p;
        CM_BoxTrace(&p, from, to, zero_vec, zero_vec, 0, TRACETEST_MASK);
        Com_Printf("  point sweep down from z %.3f: fraction %.5f end z %.5f startsolid %i\n", from[2], p.fraction,
                   p.endpos[2], p.startsolid ? 1 : 0);
    }
}

void SV_PrintLastFilteredTrace(FILE *stream)
{
    if (!stream)
        return;
    const LastFilteredTrace &l = last_filtered;
    fprintf(stream, " last filtered trace: passent %i, mask %08x, world fraction %.3f, %i hits, %i offered%s%s\n",
            l.passent, (unsigned)l.mask, l.worldFraction, l.hits, l.offered,
            l.inside ? ", INSIDE the game's callback" : "", l.returned ? ", returned to the game" : ", not returned");
    // Only the first FILTER_ROWS hits have rows, so the hit count on the line above can be larger
    // than the number of rows printed.
    for (int i = 0; i < l.offered && i < FILTER_ROWS; i++) {
        const FilterRow &r = l.rows[i];
        fprintf(stream, "  offered entity %i: solid %i svflags %x model %i owner %i marrow %i client %i fraction %.3f%s\n",
                r.number, r.solid, r.svflags, r.model, r.owner, r.marrow, r.client, r.fraction,
                r.accepted ? " accepted" : "");
    }
}
