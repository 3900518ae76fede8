// Collision map: loading, hostile files, traces, contents, visibility rows and areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/collision/cm_local.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"

namespace {

// As the default mins and maxs this shrinks a box trace to a point trace. It also serves as the
// origin or the tested point in some calls.
const vec3_t zero = {0, 0, 0};
// Minus one has every content bit set, so a brush with at least one content bit can block the
// trace.
const int MASK_ALL = -1;

// Loads the bytes as maps/<name>; returns the drop message, or "" when it loaded.
std::string Load(const std::string &file, const char *name = "maps/test.bsp")
{
    // The loader needs somewhere to put the checksum; tests that care about its value call the
    // loader themselves.
    unsigned sum = 0;
    try {
        CM_LoadMapFromMemory(name, file.data(), (int)file.size(), &sum);
    } catch (const ComErrorJump &e) {
        // EXPECT is needed here because the ASSERT macros return without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(e.level, ERR_DROP);
        return Com_LastError();
    }
    return "";
}

// The loaded map is global to the process, so this replaces whatever an earlier test left behind.
// A failed ASSERT leaves only this helper: a test body that called it carries on with its next
// line.
void LoadOk(const bsp::Spec &spec)
{
    ASSERT_EQ(Load(bsp::Build(spec)), "");
}

// Node 0 is the default head, the tree index these tests use for the world. Pass the head of an
// inline model or of the box hull to trace against that instead.
Trace Sweep(const vec3_t a, const vec3_t b, const vec3_t mins = zero, const vec3_t maxs = zero, int head = 0)
{
    Trace t;
    CM_BoxTrace(&t, a, b, mins, maxs, head, MASK_ALL);
    return t;
}

// Compares two table views entry by entry (surfaces by content, references by index).
void ExpectSameTables(const CmTables &a, const CmTables &b)
{
    // The counts are asserted first because the loops and memcmp calls below use a's counts for
    // both views; a mismatch has to end the function before b is read past its end.
    ASSERT_EQ(a.numPlanes, b.numPlanes);
    ASSERT_EQ(a.numNodes, b.numNodes);
    ASSERT_EQ(a.numLeafs, b.numLeafs);
    ASSERT_EQ(a.numLeafBrushes, b.numLeafBrushes);
    ASSERT_EQ(a.numBrushes, b.numBrushes);
    ASSERT_EQ(a.numBrushSides, b.numBrushSides);
    ASSERT_EQ(a.numSurfaces, b.numSurfaces);
    ASSERT_EQ(a.numModels, b.numModels);
    ASSERT_EQ(a.numAreas, b.numAreas);
    ASSERT_EQ(a.numAreaPortals, b.numAreaPortals);
    ASSERT_EQ(a.numClusters, b.numClusters);
    // This compares bits, not values, so it is stricter than comparing floats: 0 and -0 would
    // differ.
    EXPECT_EQ(0, memcmp(a.planes, b.planes, sizeof(Plane) * a.numPlanes));
    EXPECT_EQ(0, memcmp(a.leafs, b.leafs, sizeof(MapLeaf) * (a.numLeafs + 1)));  // with the box leaf
    EXPECT_EQ(0, memcmp(a.leafbrushes, b.leafbrushes, 2 * a.numLeafBrushes));
    EXPECT_EQ(0, memcmp(a.models, b.models, sizeof(InlineModel) * a.numModels));
    for (int i = 0; i < a.numAreas; i++) {  // the flood stamps count loads, so they differ
        EXPECT_EQ(a.areas[i].numareaportals, b.areas[i].numareaportals);
        EXPECT_EQ(a.areas[i].firstareaportal, b.areas[i].firstareaportal);
        EXPECT_EQ(a.areas[i].floodnum, b.areas[i].floodnum);
    }
    EXPECT_EQ(0, memcmp(a.surfaces, b.surfaces, sizeof(Surface) * a.numSurfaces));
    // Plane and surface references are pointers into each view's own tables, so the raw addresses
    // differ. Subtracting the table's base gives an index, and two equal maps must agree on that.
    for (int i = 0; i < a.numNodes; i++) {
        EXPECT_EQ(a.nodes[i].plane - a.planes, b.nodes[i].plane - b.planes);
        EXPECT_EQ(a.nodes[i].children[0], b.nodes[i].children[0]);
        EXPECT_EQ(a.nodes[i].children[1], b.nodes[i].children[1]);
    }
    for (int i = 0; i < a.numBrushSides; i++) {
        EXPECT_EQ(a.brushsides[i].plane - a.planes, b.brushsides[i].plane - b.planes);
        EXPECT_EQ(a.brushsides[i].surface - a.surfaces, b.brushsides[i].surface - b.surfaces);
    }
    EXPECT_EQ(a.numVisibility, b.numVisibility);
    EXPECT_EQ(0, memcmp(a.visibility, b.visibility, a.numVisibility));
}

// A deep copy of the loader's tables, taken so that one load can be compared with the next. Don't
// copy an object of this type: the implicit copy gets new vectors, but its view would still point
// into those of the source.
struct TableCopy {
    std::vector<Plane> planes;
    std::vector<MapNode> nodes;
    std::vector<MapLeaf> leafs;
    std::vector<uint16_t> leafbrushes;
    std::vector<MapBrush> brushes;
    std::vector<MapBrushSide> sides;
    std::vector<Surface> surfaces;
    std::vector<InlineModel> models;
    std::vector<MapArea> areas;
    std::vector<MapAreaPortal> portals;
    std::vector<byte> vis;
    // Starts as a plain copy of the source view, which brings the counts along; the constructor
    // body then points its tables at the vectors above.
    CmTables view;

    // The leafs vector takes one entry more than numLeafs, because the box leaf sits behind the
    // map's own leaves and ExpectSameTables compares it too.
    explicit TableCopy(const CmTables &t)
        : planes(t.planes, t.planes + t.numPlanes), nodes(t.nodes, t.nodes + t.numNodes),
          leafs(t.leafs, t.leafs + t.numLeafs + 1), leafbrushes(t.leafbrushes, t.leafbrushes + t.numLeafBrushes),
          brushes(t.brushes, t.brushes + t.numBrushes), sides(t.brushsides, t.brushsides + t.numBrushSides),
          surfaces(t.surfaces, t.surfaces + t.numSurfaces), models(t.models, t.models + t.numModels),
          areas(t.areas, t.areas + t.numAreas), portals(t.areaportals, t.areaportals + t.numAreaPortals),
          vis(t.visibility, t.visibility + t.numVisibility), view(t)
    {
        // Keep the reference fields as indices relative to the copied tables.
        for (MapNode &n : nodes)
            n.plane = planes.data() + (n.plane - t.planes);
        // A side that used plane 5 of the source ends up on plane 5 of the copy. The vectors must
        // not grow after this, since a reallocation would leave these pointers and the view
        // dangling.
        for (MapBrushSide &s : sides) {
            s.plane = planes.data() + (s.plane - t.planes);
            s.surface = surfaces.data() + (s.surface - t.surfaces);
        }
        view.planes = planes.data();
        view.nodes = nodes.data();
        view.leafs = leafs.data();
        view.leafbrushes = leafbrushes.data();
        view.brushes = brushes.data();
        view.brushsides = sides.data();
        view.surfaces = surfaces.data();
        view.models = models.data();
        view.areas = areas.data();
        view.areaportals = portals.data();
        view.visibility = vis.data();
    }
};

}  // namespace

TEST(CollisionLoad, SameRoomInBothVersionsLoadsTheSameTables)
{
    bsp::Spec spec = bsp::Slope(38);
    // Adds an inline model next to the world, so the comparison covers a second entry in the model
    // table and the count below is 2.
    spec.models.push_back({bsp::Box({0, 0, 0}, {16, 16, 16}, 1, "base/door")});
    LoadOk(spec);
    // The snapshot has to be taken before the second LoadOk replaces the loaded map; otherwise the
    // new tables would be compared with themselves.
    TableCopy v38(CM_Tables());
    std::string v38ents = CM_EntityString();
    spec.version = 46;
    LoadOk(spec);
    ExpectSameTables(v38.view, CM_Tables());
    EXPECT_EQ(v38ents, CM_EntityString());
    // Equal tables prove little if both are nearly empty, so this demands a minimum of real
    // content.
    EXPECT_GT(CM_Tables().numBrushes, 6);
    EXPECT_EQ(CM_NumInlineModels(), 2);
}

TEST(CollisionLoad, EmptyNameGivesAnEmptyWorldThatBlocksNothing)
{
    // Starting from 1 shows that the load really writes the 0 expected below.
    unsigned sum = 1;
    InlineModel *world = CM_LoadMap("", 0, &sum);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(world->headnode, 0);
    EXPECT_EQ(CM_NumClusters(), 1);
    EXPECT_EQ(CM_Tables().numLeafs, 1);
    EXPECT_EQ(CM_Tables().numAreas, 1);
    // The move runs from -100 to 100, so an end point of 0 can be told apart from both the start
    // and the requested end.
    const vec3_t a = {-100, 0, 0}, b = {100, 0, 0}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
    Trace t = Sweep(a, b, mins, maxs);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.startsolid, 0);
    EXPECT_EQ(t.endpos[0], 0);  // an unloaded map leaves the end point alone
    EXPECT_EQ(CM_PointContents(a, 0), 0);
    vec3_t angles = {0, 90, 0};
    EXPECT_EQ(CM_TransformedPointContents(a, 0, zero, angles), 0);
    EXPECT_EQ(CM_PointLeaf(a), 0);
}

TEST(CollisionLoad, MapWithoutBrushesTracesUnblocked)
{
    bsp::Spec spec;
    spec.version = 46;
    LoadOk(spec);
    const vec3_t a = {-1000, 5, 5}, b = {1000, 5, 5}, mins = {-16, -16, -16}, maxs = {16, 16, 16};
    Trace t = Sweep(a, b, mins, maxs);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.endpos[0], 1000);
    // A trace that hits nothing reports this shared surface, which is why later tests take any
    // other surface as the sign of a real hit.
    EXPECT_EQ(t.surface, CM_Tables().nullSurface);
    // Equal start and end points make this a position test instead of a sweep.
    t = Sweep(a, a, mins, maxs);
    EXPECT_EQ(t.startsolid, 0);
}

namespace {

// Points the lump's directory entry at new bytes appended to the file.
void ReplaceLump(std::string &file, int lump, const std::string &bytes)
{
    // Pads the file so that the new lump starts on a 4-byte boundary: a file of 161 bytes grows to
    // 164 first.
    while (file.size() % 4)
        file += '\0';
    // The directory starts at byte 8 with 8 bytes per lump, offset first and length second, so
    // lump 5 has its offset at byte 48 and its length at byte 52. The offset must be written
    // before the append, while the file size is still the start of the new data. The old bytes
    // stay in place unused, so the other lumps keep their offsets.
    bsp::PutLong(file, 8 + 8 * lump, (int)file.size());
    bsp::PutLong(file, 12 + 8 * lump, (int)bytes.size());
    file += bytes;
}

// Returns a copy, which stays valid when the file string is changed or reallocated afterwards.
std::string LumpBytes(const std::string &file, int lump)
{
    auto [ofs, len] = bsp::LumpRange(file, lump);
    return file.substr((size_t)ofs, (size_t)len);
}

// One damaged map and the error it must cause. The mutation is a plain function pointer, so the
// lambdas in the tables cannot capture anything. An empty error means that the load must succeed,
// but only the loop in BadFilesGiveTheirDropErrors treats it that way; a substring search for ""
// would match any message.
struct BadFile {
    const char *what;
    int version;
    void (*mutate)(std::string &file);
    const char *error;  // the drop message must contain this
};

// Loads the case's mutation of the two-area map; returns the drop message, or "".
std::string LoadBad(const BadFile &c)
{
    // Built anew for each case, so that one mutation cannot leak into the next.
    std::string file = bsp::Build(bsp::TwoAreas(c.version));
    c.mutate(file);
    PrintCapture quiet;
    return Load(file);
}

// A node lump of a chain `depth` deep, each node with the open leaf 1 behind it.
std::string NodeChain(int depth)
{
    std::string nodes;
    for (int i = 0; i < depth; i++) {
        // A record is seven 32-bit values: the plane, the two children, and four more words left
        // at zero. A child of zero or more is a node, and a negative one is leaf -1 - child, so -2
        // means leaf 1. With a depth of 3, node 0 leads to node 1, node 1 to node 2, and node 2
        // ends in leaf 1 on both sides.
        int32_t rec[7] = {0, i + 1 < depth ? i + 1 : -2, -2, 0, 0, 0, 0};
        nodes.append(reinterpret_cast<const char *>(rec), 28);
    }
    return nodes;
}

}  // namespace

TEST(CollisionLoad, BadFilesGiveTheirDropErrors)
{
    // The first two files are one byte short of a full header: 8 bytes plus 19 directory entries
    // of 8 make 160 for version 38, and 22 entries make 184 for version 46. In the rows that
    // follow, 8 + 8 * n addresses the offset of lump n and 12 + 8 * n its length. Most of the size
    // cases set a length that is not a whole number of records, such as 30 for leaves of 28 bytes.
    static const BadFile cases[] = {
        {"v38 of 159 bytes", 38, [](std::string &f) { f.resize(159); }, "CM_LoadMap: maps/test.bsp is too short"},
        {"v46 of 183 bytes", 46, [](std::string &f) { f.resize(183); }, "CM_LoadMap: maps/test.bsp is too short"},
        {"other version", 38, [](std::string &f) { bsp::PutLong(f, 4, 45); },
         "CMod_LoadBrushModel: maps/test.bsp has wrong version number (45 should be 38 or 46)"},
        {"lump past the end", 38, [](std::string &f) { bsp::PutLong(f, 8 + 8 * 5, (int)f.size() + 1); },
         "CM_LoadMap: maps/test.bsp has a bad lump 5"},
        {"negative length", 46, [](std::string &f) { bsp::PutLong(f, 12 + 8 * 2, -4); },
         "CM_LoadMap: maps/test.bsp has a bad lump 2"},
        {"length past the end", 38, [](std::string &f) { bsp::PutLong(f, 12 + 8 * 18, (int)f.size()); },
         "has a bad lump 18"},
        {"v38 texinfo size", 38, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_TEXINFO, 75); },
         "CMod_LoadSurfaces: funny lump size"},
        {"v46 texinfo size", 46, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_TEXINFO, 75); },
         "CM_LoadLump: funny lump size for LUMP_TEXINFO"},
        {"v46 without surface edges", 46, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_SURFEDGES, 0); },
         "CM_LoadLump: lump LUMP_SURFEDGES too small"},
        {"v46 region size", 46, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_REGIONS, 4); },
         "CM_LoadLump: funny lump size for LUMP_REGIONS"},
        {"v46 regions past the end", 46, [](std::string &f) { bsp::PutLong(f, 8 + 8 * LUMP_REGIONS, 1 << 30); }, ""},
        {"v38 leaf size", 38, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_LEAFS, 30); },
         "CMod_LoadLeafs: funny lump size"},
        {"v38 node size", 38, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_NODES, 27); },
         "CMod_LoadNodes: Map maps/test.bsp funny lump size 28"},
        {"no models", 38, [](std::string &f) { bsp::PutLong(f, 12 + 8 * LUMP_MODELS, 0); },
         "CMod_LoadSubmodels: Map maps/test.bsp with no models"},
        {"leaf 0 not solid", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_LEAFS).first, 0); },
         "Map leaf 0 is not CONTENTS_SOLID"},
        {"no empty leaf", 46,
         [](std::string &f) {
             // Version 46 leaves are 32 bytes long with the contents first. Writing 1, the solid
             // bit, into each keeps leaf 0 solid, so the load gets past that check and fails on
             // the missing empty leaf instead.
             auto [ofs, len] = bsp::LumpRange(f, LUMP_LEAFS);
             for (int i = 0; i < len; i += 32)
                 bsp::PutLong(f, ofs + i, 1);
         },
         "Map does not have an empty leaf"},
        {"brush side texinfo", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_BRUSHSIDES).first, 0x7000000); },
         "Bad brushside texinfo"},
        {"visibility too large", 38, [](std::string &f) { ReplaceLump(f, LUMP_VISIBILITY, std::string(MAX_MAP_VISIBILITY + 1, 'x')); },
         "Map has too large visibility lump"},
        {"entity lump too large", 38, [](std::string &f) { ReplaceLump(f, LUMP_ENTITIES, std::string(MAX_MAP_ENTSTRING, 'x')); },
         "CMod_LoadEntityString: Map maps/test.bsp has too large entity lump"},
    };
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = LoadBad(c);
        if (!c.error[0]) {  // lumps 19 to 21 are never read, so where they lie does not matter
            EXPECT_EQ(error, "");
            continue;
        }
        // The expected text may be just a part of the message, so several cases leave out the
        // function or map name.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(CM_Tables().numNodes, 0);  // a failed load leaves no tree to trace
    }
}

// Indices that point outside their tables, and node trees that loop, are refused at load.
TEST(CollisionLoad, HostileIndicesAreRefused)
{
    // Fixed offsets pick single fields. Nodes and version 38 leaves take 28 bytes, so first + 28
    // is record 1: the loop case points the first child of node 1 back at node 0. Areas take 8
    // bytes, so first + 8 is area 1. In the visibility lump a cluster count comes first and then
    // two offsets per cluster, so first + 8 is the second offset of cluster 0. A child of -99999
    // would be leaf 99998.
    static const BadFile cases[] = {
        {"node plane", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_NODES).first, 99999); }, "bad plane in node 0"},
        {"node child past the nodes", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_NODES).first + 4, 99999); },
         "bad child in node (0)"},
        {"node child past the leaves", 46, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_NODES).first + 8, -99999); },
         "bad child in node (0)"},
        {"shared node", 38,
         [](std::string &f) {
             int ofs = bsp::LumpRange(f, LUMP_NODES).first;
             bsp::PutLong(f, ofs + 8, bsp::GetLong(f, ofs + 4));  // both children of the root: one node
         },
         "two parents"},
        {"node loop", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_NODES).first + 28 + 4, 0); }, "loops"},
        {"model head node", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_MODELS).first + 36, 70000); },
         "bad head node in model (0)"},
        {"brush side range", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_BRUSHES).first + 4, 100000); },
         "bad brush side range in brush (0)"},
        {"negative first side", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_BRUSHES).first, -6); },
         "bad brush side range in brush (0)"},
        {"brush side plane", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_BRUSHSIDES).first, 0xfff0); },
         "Bad brushside plane"},
        {"leaf brush", 46,
         [](std::string &f) {
             // Entries are 16 bits wide with the low byte first. Setting the high byte to 0x70
             // turns each into 28672 or more, far past the brushes of this small map.
             auto [ofs, len] = bsp::LumpRange(f, LUMP_LEAFBRUSHES);
             for (int i = 0; i < len; i += 2)
                 f[(size_t)ofs + i + 1] = 0x70;
         },
         "bad leaf brush in leaf"},
        {"leaf brush range", 38, [](std::string &f) { f[(size_t)bsp::LumpRange(f, LUMP_LEAFS).first + 28 + 27] = 0x7f; },
         "bad leaf brush range in leaf (1)"},
        {"leaves sharing one long brush list", 38,
         [](std::string &f) {
             // Every leaf lists the same 65535 entries: a trace would loop over them at each leaf.
             std::string entries;
             // Entry 0 is a valid brush index, so no single entry is at fault and only the total
             // can be refused. The explicit length of 2 is needed because a plain literal would
             // end at its first zero byte.
             for (int i = 0; i < MAX_MAP_LEAFBRUSHES - 1; i++)
                 entries += std::string("\0\0", 2);
             ReplaceLump(f, LUMP_LEAFBRUSHES, entries);
             // The last four bytes of a 28-byte leaf hold the first entry in the low half and the
             // count in the high half. The shifted value therefore means 65535 entries starting at
             // 0.
             auto [ofs, len] = bsp::LumpRange(f, LUMP_LEAFS);
             for (int i = 0; i < len; i += 28)
                 bsp::PutLong(f, ofs + i + 24, (MAX_MAP_LEAFBRUSHES - 1) << 16);
         },
         "bad leaf brush lists: entries reached in all"},
        {"leaf cluster", 38, [](std::string &f) { f[(size_t)bsp::LumpRange(f, LUMP_LEAFS).first + 28 + 5] = (char)0x80; },
         "bad cluster in leaf (1)"},
        {"leaf area", 38, [](std::string &f) { f[(size_t)bsp::LumpRange(f, LUMP_LEAFS).first + 28 + 6] = 9; },
         "bad area in leaf (1)"},
        {"area portal range", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_AREAS).first + 8 + 4, 1000); },
         "bad portal range in area (1)"},
        {"portal number", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_AREAPORTALS).first, 1024); },
         "bad portal number in area portal (0)"},
        {"portal other area", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_AREAPORTALS).first + 4, 3); },
         "bad other area in area portal (0)"},
        {"visibility offset", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_VISIBILITY).first + 8, 1 << 20); },
         "bad visibility offset (0)"},
        {"visibility count", 38, [](std::string &f) { bsp::PutLong(f, bsp::LumpRange(f, LUMP_VISIBILITY).first, 1); },
         "bad visibility cluster count (1)"},
        {"tree too deep", 38, [](std::string &f) { ReplaceLump(f, LUMP_NODES, NodeChain(MAX_MAP_TREE_DEPTH + 1)); },
         "too deep"},  // deeper than a trace may recurse
    };
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = LoadBad(c);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Just within the depth bound still loads.
    std::string file = bsp::Build(bsp::Room(38));
    // Together with the "tree too deep" case this pins the limit: a chain of exactly
    // MAX_MAP_TREE_DEPTH nodes loads and one node more is refused.
    ReplaceLump(file, LUMP_NODES, NodeChain(MAX_MAP_TREE_DEPTH));
    EXPECT_EQ(Load(file), "");
}

TEST(CollisionLoad, BoxTreeNeedsRoomBehindTheMapsBrushes)
{
    std::string file = bsp::Build(bsp::Room(38));
    // One 12-byte brush record is enough, since the copies may share the same range of sides; that
    // way only the brush table grows.
    std::string brush = LumpBytes(file, LUMP_BRUSHES).substr(0, 12);
    std::string brushes;
    // Fills the table to the last slot, which leaves none for the brush that the box hull needs.
    for (int i = 0; i < MAX_MAP_BRUSHES; i++)
        brushes += brush;
    ReplaceLump(file, LUMP_BRUSHES, brushes);
    PrintCapture quiet;
    EXPECT_EQ(Load(file), "Not enough room for box tree");
    // Dropping 12 bytes removes a single brush, and the one free slot is enough for the map to
    // load.
    brushes.resize(brushes.size() - 12);
    ReplaceLump(file, LUMP_BRUSHES, brushes);
    EXPECT_EQ(Load(file), "");
}

TEST(CollisionLoad, InlineModelsAndLeafQueriesCheckTheirArguments)
{
    bsp::Spec spec = bsp::Room(38);
    spec.models.push_back({bsp::Box({0, 0, 0}, {8, 8, 8})});
    LoadOk(spec);
    EXPECT_EQ(CM_InlineModel("*1"), &CM_Tables().models[1]);
    // The box ends at 8 on this axis, and the extra unit makes 9.
    EXPECT_FLOAT_EQ(CM_InlineModel("*1")->maxs[0], 9);  // spread by one unit
    PrintCapture quiet;
    // Model 0 is the world and is not reachable by name, "*2" is one past the last model, and the
    // other two lack the leading asterisk.
    for (const char *name : {"*0", "*2", "1", ""}) {
        EXPECT_EQ(ExpectDrop([&] { CM_InlineModel(name); }), ERR_DROP) << name;
    }
    EXPECT_EQ(ExpectDrop([] { CM_InlineModel(nullptr); }), ERR_DROP);
    // The leaf count is the first index out of range, and -1 below covers the other end.
    EXPECT_EQ(ExpectDrop([] { CM_LeafCluster(CM_Tables().numLeafs); }), ERR_DROP);
    EXPECT_EQ(ExpectDrop([] { CM_LeafArea(-1); }), ERR_DROP);
    const vec3_t inside = {128, 128, 64};
    int leaf = CM_PointLeaf(inside);
    EXPECT_EQ(CM_Tables().leafs[leaf].contents, 0);
    EXPECT_GE(CM_LeafCluster(leaf), 0);
    EXPECT_EQ(CM_LeafArea(leaf), 1);
}

TEST(CollisionLoad, Crc16IsCcittFalse)
{
    // 0x29B1 is the published check value of this CRC variant for the nine digits. The empty block
    // returns the start value 0xFFFF, and its null pointer is acceptable because there is nothing
    // to read.
    EXPECT_EQ(Com_Crc16Block(reinterpret_cast<const byte *>("123456789"), 9), 0x29B1);
    EXPECT_EQ(Com_Crc16Block(nullptr, 0), 0xFFFF);
}

TEST(CollisionLoad, SameNameOnTheServerReusesTheMapAndClosesPortals)
{
    std::string file = bsp::Build(bsp::TwoAreas(38));
    unsigned first = 0, again = 0;
    CM_LoadMapFromMemory("maps/two.bsp", file.data(), (int)file.size(), &first);
    // The portal is opened before the reloads, so that a load which keeps the flags can be told
    // from one that resets them.
    CM_SetAreaPortalState(0, 1);
    ASSERT_TRUE(CM_AreasConnected(1, 2));
    CM_LoadMap("maps/two.bsp", 1, &again);  // the client keeps the portals as they are
    EXPECT_EQ(again, first);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    CM_LoadMap("maps/two.bsp", 0, &again);  // served again: nothing read, portals reset
    EXPECT_EQ(again, first);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    // The variable starts at 0, so this shows that the equal checksums above were really computed
    // and not just left unset.
    EXPECT_NE(first, 0u);
}

// The steps room: inside x, y in [0,256], z in [0,128]; steps from x = 64 up along +x.
class CollisionTrace : public testing::Test {
protected:
    // Runs before every test of the fixture, so each begins with a freshly loaded map. Unlike a
    // call from a test body, a fatal failure in here makes gtest skip the test.
    void SetUp() override { LoadOk(bsp::Steps(38)); }
};

TEST_F(CollisionTrace, HeadOnAndObliqueMovesStopTheEpsilonShortOfThePlane)
{
    struct Case {
        const char *what;
        vec3_t start, end, mins, maxs;
        int axis;
        float plane;  // where the stopping face lies on the axis
        float sign;   // +1 when the move goes toward larger values
    };
    // For a box the plane column holds where the box's origin stops, not where the wall is. The
    // wall at y = 256 less a half width of 16 gives 240, the floor at 0 plus 24 below the origin
    // gives 24, and the riser at x = 64 less 4 gives 60.
    const Case cases[] = {
        {"point into the +y wall", {128, 100, 64}, {128, 400, 64}, {0, 0, 0}, {0, 0, 0}, 1, 256, 1},
        {"box into the +y wall", {32, 100, 64}, {32, 400, 64}, {-16, -16, -24}, {16, 16, 32}, 1, 240, 1},
        {"box down onto the floor", {32, 128, 90}, {32, 128, -50}, {-16, -16, -24}, {16, 16, 32}, 2, 24, -1},
        {"point up into the ceiling", {32, 128, 64}, {32, 128, 300}, {0, 0, 0}, {0, 0, 0}, 2, 128, 1},
        {"box into the first riser", {20, 128, 8.5f}, {200, 128, 8.5f}, {-4, -4, -4}, {4, 4, 4}, 0, 60, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Trace t = Sweep(c.start, c.end, c.mins, c.maxs);
        ASSERT_LT(t.fraction, 1);
        EXPECT_EQ(t.startsolid, 0);
        // The sign puts the gap on the side the move came from: just below 240 for the box going
        // toward +y, just above 24 for the one going down.
        EXPECT_NEAR(t.endpos[c.axis], c.plane - c.sign * DIST_EPSILON, 1e-3);
        // The face that was hit looks back at the mover, so its normal has the opposite sign to
        // the move.
        EXPECT_EQ(t.plane.normal[c.axis], -c.sign);
        EXPECT_EQ(t.contents, CONTENTS_SOLID);
        EXPECT_NE(t.surface, CM_Tables().nullSurface);
    }
    // Oblique: the stop is the epsilon from the plane measured along its normal.
    const vec3_t a = {100, 100, 64}, b = {400, 250, 64};
    Trace t = Sweep(a, b);
    EXPECT_NEAR(t.endpos[0], 256 - DIST_EPSILON, 1e-3);
    // The move covers 300 in x and 150 in y, so y gains half of what x does, which puts the stop
    // near 178.
    EXPECT_NEAR(t.endpos[1], 100 + (t.endpos[0] - 100) * 0.5f, 1e-3);
    EXPECT_STREQ(t.surface->name, "base/wall");
}

TEST_F(CollisionTrace, StartsolidAndAllsolid)
{
    struct Case {
        const char *what;
        vec3_t start, end, mins, maxs;
        int startsolid, allsolid;
        float fraction;
    };
    // The room ends at 256, so a point at 264 starts inside the wall. A sweep that starts in a
    // brush sets startsolid but is not stopped by it, so its fraction stays 1 even when it never
    // gets out. A position test in a brush gives 0 instead. Touching counts as inside: at z = 24
    // the box bottom lies exactly on the floor and is solid, while at 24.5 it is free.
    const Case cases[] = {
        {"point from a wall out into the room", {264, 128, 64}, {128, 128, 64}, {0, 0, 0}, {0, 0, 0}, 1, 0, 1},
        {"point moving inside a wall", {260, 100, 64}, {268, 200, 64}, {0, 0, 0}, {0, 0, 0}, 1, 1, 1},
        {"box overlapping a wall, moving out", {250, 128, 64}, {128, 128, 64}, {-16, -16, -16}, {16, 16, 16}, 1, 0, 1},
        {"position inside a wall", {264, 128, 64}, {264, 128, 64}, {0, 0, 0}, {0, 0, 0}, 1, 1, 0},
        {"box position touching the floor", {32, 128, 24}, {32, 128, 24}, {-16, -16, -24}, {16, 16, 32}, 1, 1, 0},
        {"box position just above the floor", {32, 128, 24.5f}, {32, 128, 24.5f}, {-16, -16, -24}, {16, 16, 32}, 0, 0, 1},
        {"position in the open", {32, 128, 64}, {32, 128, 64}, {0, 0, 0}, {0, 0, 0}, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Trace t = Sweep(c.start, c.end, c.mins, c.maxs);
        EXPECT_EQ(t.startsolid, c.startsolid);
        EXPECT_EQ(t.allsolid, c.allsolid);
        EXPECT_EQ(t.fraction, c.fraction);
        // A position test must hand back the start point bit for bit, with no rounding and no
        // epsilon applied.
        if (!memcmp(c.start, c.end, sizeof(vec3_t))) {
            EXPECT_EQ(0, memcmp(t.endpos, c.start, sizeof(vec3_t)));
        }
    }
}

TEST_F(CollisionTrace, MasksContentsAndTheBoxHull)
{
    const vec3_t a = {128, 100, 64}, b = {128, 400, 64}, inWall = {128, 264, 64}, open = {128, 128, 64};
    Trace t;
    CM_BoxTrace(&t, a, b, zero, zero, 0, CONTENTS_WINDOW);
    EXPECT_EQ(t.fraction, 1);  // walls are solid only
    EXPECT_EQ(CM_PointContents(inWall, 0), CONTENTS_SOLID);
    EXPECT_EQ(CM_PointContents(open, 0), 0);

    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    // Returns the head of a small tree for the given box, which the trace and contents calls then
    // accept like the head of any other model.
    int head = CM_SetBoxHull(mins, maxs);
    const vec3_t from = {-100, 0, 0}, to = {100, 0, 0};
    CM_BoxTrace(&t, from, to, zero, zero, head, CONTENTS_SOLID | CONTENTS_BOXHULL);
    EXPECT_NEAR(t.endpos[0], -10 - DIST_EPSILON, 1e-3);
    EXPECT_EQ(t.contents, CONTENTS_BOXHULL);
    EXPECT_EQ(t.plane.normal[0], -1);
    // The same move with only the solid bit misses, because the hull carries CONTENTS_BOXHULL and
    // nothing that a solid mask would match.
    CM_BoxTrace(&t, from, to, zero, zero, head, CONTENTS_SOLID);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(CM_PointContents(zero, head), CONTENTS_BOXHULL);
    EXPECT_EQ(CM_PointContents(to, head), 0);
    // A rotation is never applied to the box hull.
    const vec3_t angles = {0, 45, 0}, origin = {5, 0, 0};
    // The offset moves the near face from -10 to -5. If the 45 degree yaw were applied, the trace
    // would meet a corner near 5 - 14.14 = -9.14 instead.
    CM_TransformedBoxTrace(&t, from, to, zero, zero, head, CONTENTS_BOXHULL, origin, angles);
    EXPECT_NEAR(t.endpos[0], -5 - DIST_EPSILON, 1e-3);
}

// The stamp runs for the life of the process: it wraps, and never to the stamp of untested brushes.
TEST_F(CollisionTrace, TraceStampWrapsWithoutSkippingBrushes)
{
    const vec3_t a = {128, 100, 64}, b = {128, 400, 64};
    // One step past INT32_MAX must wrap around, and one step past -1 would land on 0, the stamp of
    // freshly loaded brushes. A trace running with stamp 0 would take them as already tested and
    // pass through the wall.
    for (int32_t last : {INT32_MAX, -1}) {
        SCOPED_TRACE(last);
        LoadOk(bsp::Steps(38));  // every brush starts with stamp 0
        // Set after the load and directly before the sweep, so that this very trace makes the
        // critical step.
        cm.checkCount = last;
        Trace t = Sweep(a, b);
        EXPECT_NEAR(t.endpos[1], 256 - DIST_EPSILON, 1e-3);
        EXPECT_NE(cm.checkCount, 0);
    }
}

TEST_F(CollisionTrace, LeafListsAndPointLeafs)
{
    // No valid result is below -1, so starting from -2 shows that the call writes the top node.
    int list[256], top = -2;
    const vec3_t mins = {8, 8, 8}, maxs = {40, 40, 40};
    int n = CM_BoxLeafs(mins, maxs, list, 256, &top);
    ASSERT_GE(n, 1);
    EXPECT_GE(top, -1);
    const vec3_t p = {20, 20, 20};
    int leaf = CM_PointLeaf(p);
    // The point lies inside the box, so the leaf that holds it must be among those the box
    // touches.
    EXPECT_NE(std::find(list, list + n, leaf), list + n);
    const vec3_t bigMins = {-50, -50, -50}, bigMaxs = {300, 300, 200};
    int all = CM_BoxLeafs(bigMins, bigMaxs, list, 256, &top);
    // More than three leaves are needed, or the call below with room for three would have nothing
    // to cut off.
    ASSERT_GT(all, 3);
    // A box around the whole room straddles the first split, so the top node is the root of the
    // world.
    EXPECT_EQ(top, CM_Tables().models[0].headnode);
    // The return value is the number stored and not the number touched, and the top node may be
    // left out by passing null.
    EXPECT_EQ(CM_BoxLeafs(bigMins, bigMaxs, list, 3, nullptr), 3);  // the rest is dropped
}

TEST(CollisionTraceShapes, SlopeAndRotatedInlineModel)
{
    bsp::Spec spec = bsp::Slope(46);
    spec.models.push_back({bsp::Box({-8, -64, 0}, {8, 64, 64}, 1, "base/door")});
    LoadOk(spec);

    // The ramp's surface is z = x - 64 between x = 64 and 128.
    const vec3_t top = {96, 128, 100}, below = {96, 128, -8};
    // At x = 96 the ramp is at z = 32. The epsilon is measured along the normal, and on a slope of
    // 45 degrees that makes a vertical gap of the epsilon times the square root of 2.
    Trace t = Sweep(top, below);
    EXPECT_NEAR(t.endpos[2], 32 + DIST_EPSILON * std::sqrt(2.f), 1e-3);
    EXPECT_NEAR(t.plane.normal[0], -std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(t.plane.normal[2], std::sqrt(0.5f), 1e-5);
    // The ramp is 56 high at x = 120, so z = 20 is inside it; at x = 80 it is 16 high, so z = 40
    // is above it.
    const vec3_t underRamp = {120, 128, 20}, aboveRamp = {80, 128, 40};
    EXPECT_EQ(CM_PointContents(underRamp, 0), CONTENTS_SOLID);
    EXPECT_EQ(CM_PointContents(aboveRamp, 0), 0);

    // The door plate lies across x locally; turned by yaw 90 at (128,128,0) it lies across y.
    int head = CM_InlineModel("*1")->headnode;
    // Turned, the plate covers x from 64 to 192 and y from 120 to 136; straight, it covers x from
    // 120 to 136 and y from 64 to 192.
    const vec3_t origin = {128, 128, 0}, turned = {0, 90, 0}, straight = {0, 0, 0};
    const vec3_t south = {128, 20, 32}, north = {128, 236, 32}, west = {20, 100, 32}, east = {236, 100, 32};
    CM_TransformedBoxTrace(&t, south, north, zero, zero, head, MASK_ALL, origin, turned);
    ASSERT_LT(t.fraction, 1);
    EXPECT_NEAR(t.endpos[1], 120 - DIST_EPSILON, 1e-3);
    EXPECT_NEAR(t.endpos[0], 128, 1e-3);
    EXPECT_NEAR(t.plane.normal[0], 0, 1e-5);
    EXPECT_NEAR(t.plane.normal[1], -1, 1e-5);
    // This path runs at y = 100, short of the turned plate that starts at 120, so it gets through.
    // With the straight angles below, the same path stops at x = 120.
    CM_TransformedBoxTrace(&t, west, east, zero, zero, head, MASK_ALL, origin, turned);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.endpos[0], 236);

    CM_TransformedBoxTrace(&t, west, east, zero, zero, head, MASK_ALL, origin, straight);
    EXPECT_NEAR(t.endpos[0], 120 - DIST_EPSILON, 1e-3);
    EXPECT_EQ(t.plane.normal[0], -1);
    // The points are 52 units from the origin along one axis each, inside the plate's half length
    // of 64 but far outside its half thickness of 8. Exactly one is solid for each orientation,
    // and they swap when the angles change.
    const vec3_t alongX = {180, 128, 32}, alongY = {128, 180, 32};
    EXPECT_EQ(CM_TransformedPointContents(alongX, head, origin, turned), CONTENTS_SOLID);
    EXPECT_EQ(CM_TransformedPointContents(alongY, head, origin, turned), 0);
    EXPECT_EQ(CM_TransformedPointContents(alongX, head, origin, straight), 0);
    EXPECT_EQ(CM_TransformedPointContents(alongY, head, origin, straight), CONTENTS_SOLID);
}

TEST(CollisionStats, CountedUnlessTurnedOff)
{
    LoadOk(bsp::Room(38));
    const vec3_t a = {128, 100, 64}, b = {128, 400, 64};
    // The counters run on across tests, so they have to be cleared before exact numbers can be
    // expected.
    CM_ClearStats();
    Sweep(a, b);
    CM_PointContents(a, 0);
    EXPECT_EQ(CM_Stats().traces, 1);
    EXPECT_GE(CM_Stats().brushClips, 1);
    EXPECT_EQ(CM_Stats().pointLeafs, 1);
    CM_ClearStats();
    CM_SetStatsEnabled(false);  // the dedicated server
    Sweep(a, b);
    CM_PointContents(a, 0);
    // Switched back on before the check, since the setting outlives this test and others may count
    // on it.
    CM_SetStatsEnabled(true);
    EXPECT_EQ(CM_Stats().traces + CM_Stats().brushClips + CM_Stats().pointLeafs, 0);
}

TEST(CollisionAreas, ClosingThePortalSplitsTheFlood)
{
    LoadOk(bsp::TwoAreas(46));
    // Two rooms give three areas, because area 0 is counted as well.
    ASSERT_EQ(CM_Tables().numAreas, 3);
    const vec3_t west = {128, 128, 64}, east = {400, 128, 64};
    int a1 = CM_LeafArea(CM_PointLeaf(west)), a2 = CM_LeafArea(CM_PointLeaf(east));
    ASSERT_EQ(a1, 1);
    ASSERT_EQ(a2, 2);
    byte bits[MAX_MAP_AREAS / 8];
    EXPECT_FALSE(CM_AreasConnected(a1, a2));  // portals start closed
    CM_SetAreaPortalState(0, 1);
    EXPECT_TRUE(CM_AreasConnected(a1, a2));
    // The result is the number of bytes written: three areas need (3 + 7) / 8 = 1.
    EXPECT_EQ(CM_WriteAreaBits(bits, a1), 1);
    // Bit n stands for area n, so 0x6 is areas 1 and 2. With the portal closed, area 2 sees only
    // itself, which is 0x4.
    EXPECT_EQ(bits[0], 0x6);
    CM_SetAreaPortalState(0, 0);
    EXPECT_FALSE(CM_AreasConnected(a1, a2));
    CM_WriteAreaBits(bits, a2);
    EXPECT_EQ(bits[0], 0x4);
    CM_WriteAreaBits(bits, 0);
    EXPECT_EQ(bits[0], 0x7);  // area 0 sees every area

    // Savegames carry the flags through the array pair.
    int states[4] = {7, 0, 0, 0};
    CM_SetAreaPortalStates(states, 4);
    EXPECT_TRUE(CM_AreasConnected(a1, a2));
    // Longer than the 1024 portal numbers a map may use and deliberately not initialized, so the
    // zero at the end must have been written by the call.
    int out[1030];
    CM_GetAreaPortalStates(out, 1030);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1029], 0);

    // With the cvar set, areas count as connected even though the portal is closed on the next
    // line, and the whole byte is filled, including bits for areas that don't exist.
    Cvar_Set("map_noareas", "1");
    CM_SetAreaPortalState(0, 0);
    EXPECT_TRUE(CM_AreasConnected(a1, a2));
    CM_WriteAreaBits(bits, a1);
    EXPECT_EQ(bits[0], 0xff);
    // Cvars outlive the test, so the default must be put back before other tests ask about areas.
    Cvar_Set("map_noareas", "0");

    PrintCapture quiet;
    EXPECT_EQ(ExpectDrop([] { CM_SetAreaPortalState(CM_Tables().numAreaPortals, 1); }), ERR_DROP);
    // The map has three areas, so 3 is the first number out of range.
    EXPECT_EQ(ExpectDrop([] { CM_AreasConnected(1, 3); }), ERR_DROP);
    EXPECT_STREQ(Com_LastError(), "area > numareas");
}

TEST(CollisionVis, RowsFromTheLumpAndWithoutOne)
{
    bsp::Spec spec = bsp::Steps(38);
    LoadOk(spec);
    int clusters = CM_NumClusters();
    // More than eight clusters make a row longer than one byte, so the byte and bit indexing below
    // is really exercised. Nine clusters, for example, take two bytes.
    ASSERT_GT(clusters, 8);
    int rowBytes = (clusters + 7) / 8;
    const byte *row = CM_ClusterPVS(0);
    for (int c = 0; c < clusters; c++)
        EXPECT_TRUE(row[c >> 3] & (1 << (c & 7))) << c;
    EXPECT_TRUE(CM_HeadnodeVisible(0, row));
    // Cluster -1 belongs to no visible place, so its row is all zero and not even the world's root
    // is visible through it.
    row = CM_ClusterPVS(-1);
    EXPECT_EQ(std::count(row, row + rowBytes, 0), rowBytes);
    EXPECT_FALSE(CM_HeadnodeVisible(0, row));
    row = CM_ClusterPHS(clusters);  // beyond every leaf's cluster: nothing
    EXPECT_EQ(std::count(row, row + rowBytes, 0), rowBytes);

    // Without the lump nothing is known to be hidden, so whole bytes of 0xff are expected, unused
    // bits at the end included.
    spec.visibility = false;
    LoadOk(spec);
    row = CM_ClusterPHS(1);
    EXPECT_EQ(std::count(row, row + rowBytes, 0xff), rowBytes);
}

TEST(CollisionVis, DecompressionStopsAtTheEndOfItsInput)
{
    LoadOk(bsp::Steps(38));
    int rowBytes = (CM_NumClusters() + 7) / 8;
    // Each case compares three bytes, and they must all lie within the row.
    ASSERT_GE(rowBytes, 3);
    byte out[CM_VIS_ROW_BYTES];
    struct Case {
        std::vector<byte> in;  // exactly this long, so a read past it is caught
        std::vector<byte> head;
    };
    // A nonzero byte is copied as it is, and a zero byte is followed by the number of zero bytes
    // to write. So 00 01 42 gives one zero and then 42, and when the input ends the rest of the
    // row is zero. In the last case 255 zeros already fill the row, so 42 is not written.
    const Case cases[] = {
        {{0x81}, {0x81, 0, 0}},              // cut short: the rest is not visible
        {{0x81, 0x00}, {0x81, 0, 0}},        // a run without its count
        {{0x00, 0x01, 0x42}, {0, 0x42, 0}},  // a run of one
        {{0x00, 0xff, 0x42}, {0, 0, 0}},     // a run past the row is cut to it
    };
    for (const Case &c : cases) {
        // The filler 0xee does not occur in any expected row, so it shows both bytes left
        // unwritten and, behind the row, bytes written too far.
        memset(out, 0xee, sizeof(out));
        std::vector<byte> in = c.in;
        CM_DecompressVis(in.data(), (int)in.size(), out);
        EXPECT_EQ(0, memcmp(out, c.head.data(), 3));
        // In a row of just three bytes the last byte is the third one already compared; in a
        // longer row it must have been zeroed.
        EXPECT_EQ(out[rowBytes - 1], rowBytes > 3 ? 0 : out[2]);
        EXPECT_EQ(out[rowBytes], 0xee);  // nothing written past the row
    }
    // No input at all means everything is visible, the opposite of input that is cut short.
    CM_DecompressVis(nullptr, 0, out);
    EXPECT_EQ(out[0], 0xff);
}

namespace {

int BrushContentsAt(const vec3_t p)
{
    // The clip brush's leaf lists it; its contents show what the fix left.
    int leaf = CM_PointLeaf(p);
    // Combines the contents of the brushes listed in the leaf, whether or not the point lies
    // inside them, and leaves out the leaf's own contents field.
    const MapLeaf &l = CM_Tables().leafs[leaf];
    int contents = 0;
    for (int i = 0; i < l.numleafbrushes; i++)
        contents |= CM_Tables().brushes[CM_Tables().leafbrushes[l.firstleafbrush + i]].contents;
    return contents;
}

}  // namespace

TEST(CollisionGlass, ClipInsideABreakablePaneIsClearedOnlyWithFloorOnBothSides)
{
    const vec3_t inGap = {125.5f, 128, 64};
    {
        // The capture must exist before the load, which prints the report. Every block has its own
        // scope, so no message from one load can satisfy another.
        PrintCapture out;
        LoadOk(bsp::GlassPane(38, true));
        EXPECT_TRUE(out.contains("CM: glass-clip fix - cleared WINDOW on 0 trigger brushes, PLAYERCLIP on 1 "
                                 "glass-seal clips (1 breakable glass brushes)\n"));
        EXPECT_EQ(BrushContentsAt(inGap) & CONTENTS_PLAYERCLIP, 0);
    }
    {
        PrintCapture out;
        LoadOk(bsp::GlassPane(46, false));
        EXPECT_FALSE(out.contains("glass-clip fix"));
        EXPECT_EQ(BrushContentsAt(inGap), CONTENTS_PLAYERCLIP);
    }
    {
        // A window that is not breakable leaves the clip alone.
        bsp::Spec spec = bsp::GlassPane(38, true);
        // The replaced entity text gives model 1 to a func_wall, so the same window brush no
        // longer belongs to a breakable entity.
        spec.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n}\n";
        LoadOk(spec);
        EXPECT_EQ(BrushContentsAt(inGap), CONTENTS_PLAYERCLIP);
    }
    {
        // A trigger window in the gap loses its window bit; the class name is matched by its start.
        bsp::Spec spec = bsp::GlassPane(38, true);
        // The mixed case here and in the entity text below checks that the texture name, the key
        // and the class name match regardless of case, and the suffix on the class name that its
        // start is enough.
        spec.world.push_back(bsp::Box({124, 100, 0}, {132, 156, 100}, CONTENTS_WINDOW, "common/TRIGGER"));
        spec.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"CLASSNAME\" \"Func_Breakable_glass\"\n\"model\" \"*1\"\n}\n";
        PrintCapture out;
        LoadOk(spec);
        EXPECT_TRUE(out.contains("cleared WINDOW on 1 trigger brushes, PLAYERCLIP on 1 glass-seal clips"));
        // This point is inside the trigger's box, which starts at x = 124. The expected 0 means
        // that its window bit, the only one it had, is gone.
        const vec3_t inTriggerOnly = {124.5f, 128, 50};
        EXPECT_EQ(BrushContentsAt(inTriggerOnly), 0);
    }
}

TEST(CollisionGlass, PanesWithTooManySidesAreSkipped)
{
    // The pane's brush gets extra copies of its sides: still the same solid, but past the bound.
    std::string file = bsp::Build(bsp::GlassPane(38, true));
    // Brush records are 12 bytes: first side, side count, contents. The lump length divided by 12
    // is the brush count, and one less is the last index.
    auto [bofs, blen] = bsp::LumpRange(file, LUMP_BRUSHES);
    int pane = blen / 12 - 1;  // the model's brush comes last
    int first = bsp::GetLong(file, bofs + pane * 12), count = bsp::GetLong(file, bofs + pane * 12 + 4);
    std::string sides = LumpBytes(file, LUMP_BRUSHSIDES);
    std::string paneSides = sides.substr((size_t)first * 4, (size_t)count * 4);
    // A brush names one contiguous run of sides, so the larger set goes to the end of the table
    // and begins at the old side count of 4-byte records.
    int newFirst = (int)sides.size() / 4;
    // Whole copies are added until the count exceeds the limit. Repeating a plane does not change
    // the solid, so the side count is the only reason left to skip the pane.
    while ((int)(sides.size() / 4) - newFirst <= MAX_GLASS_BRUSH_SIDES)
        sides += paneSides;
    int newCount = (int)sides.size() / 4 - newFirst;
    ReplaceLump(file, LUMP_BRUSHSIDES, sides);
    bofs = bsp::LumpRange(file, LUMP_BRUSHES).first;
    bsp::PutLong(file, bofs + pane * 12, newFirst);
    bsp::PutLong(file, bofs + pane * 12 + 4, newCount);
    PrintCapture out;
    ASSERT_EQ(Load(file), "");
    // With its only pane skipped the fix has nothing to work on, so it prints no report and the
    // clip in the gap keeps its bit.
    EXPECT_FALSE(out.contains("glass-clip fix"));
    const vec3_t inGap = {125.5f, 128, 64};
    EXPECT_EQ(BrushContentsAt(inGap), CONTENTS_PLAYERCLIP);
}
