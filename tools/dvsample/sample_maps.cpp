// The sample maps: rooms joined by corridors with stairs, a ramp, an open door (brush model *1) and
// area portals, visibility between neighbouring rooms only, deathmatch spots, the spinner in view
// of the start, point lights with lightmaps lit by them, and each map's ambient set.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sample.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/lit_bsp_builder.h"
#include "tools/writers/sndset_builder.h"

namespace sample {

const char *const MAP_NAMES[] = {"sample", "sample2"};
const int MAP_COUNT = 2;

namespace {

using bsp::Brush;
using bsp::Vec3;

const float WALL = 32;        // wall, floor and ceiling thickness
const float DOOR_HEIGHT = 128;
const float FAR = 8192;       // the compiler's world extent
const int SPINNER_CONTENTS = 0x10000;
const int NUM_LUMPS = 22;
const int LUMP_PLANES = 1, LUMP_VERTEXES = 2, LUMP_TEXINFO = 5, LUMP_FACES = 6, LUMP_EDGES = 11, LUMP_SURFEDGES = 12;
const float AMBIENT = 4;       // lightmap bytes every luxel gets besides its lights
const float LIGHT_SCALE = 0.4f;  // lightmap bytes per unit of a light's falloff
const bsp::Vec3 FILL = {0.12f, 0.12f, 0.12f};  // a room's wide dim light, in place of a flat ambient

// A doorway in one wall of a room: side 0 the -x wall, 1 +x, 2 -y, 3 +y; lo..hi along the wall,
// from the room's floor up to top.
struct Opening {
    int side;
    float lo, hi, top;
};

struct Box3 {
    Vec3 mins, maxs;
};

struct Map {
    bsp::Spec spec;
    std::vector<Box3> rooms;  // room interiors: the visibility zones
    std::vector<std::pair<int, int>> seen;  // pairs of rooms that see each other
    struct Poly {
        std::vector<Vec3> points;
        std::string texture;
    };
    std::vector<Poly> extraFaces;  // faces of sloped brushes, which the face writer leaves out
    std::vector<bsp::LitLight> lights;  // point lights, each with its light entity
    std::string entities;
};

// Floor, ceiling and four walls around an interior box; walls keep the given doorways open.
void AddRoom(Map &m, Vec3 lo, Vec3 hi, const std::vector<Opening> &openings, const std::string &style)
{
    const float t = WALL;
    m.rooms.push_back({lo, hi});
    m.spec.world.push_back(bsp::Box({lo[0] - t, lo[1] - t, lo[2] - t}, {hi[0] + t, hi[1] + t, lo[2]}, 1, style + "floor"));
    m.spec.world.push_back(bsp::Box({lo[0] - t, lo[1] - t, hi[2]}, {hi[0] + t, hi[1] + t, hi[2] + t}, 1, style + "ceil"));
    for (int side = 0; side < 4; side++) {
        int axis = side < 2 ? 0 : 1, along = 1 - axis;
        bool high = side & 1;
        float a0 = lo[along] - t, a1 = hi[along] + t;  // corners overlap: no gap where a neighbour's wall is open
        float w0 = high ? hi[axis] : lo[axis] - t, w1 = w0 + t;
        auto wall = [&](float from, float to, float z0, float z1) {
            if (to <= from || z1 <= z0)
                return;
            Vec3 bmin{}, bmax{};
            bmin[axis] = w0, bmax[axis] = w1;
            bmin[along] = from, bmax[along] = to;
            bmin[2] = z0, bmax[2] = z1;
            m.spec.world.push_back(bsp::Box(bmin, bmax, 1, style + "wall"));
        };
        float at = a0;
        for (const Opening &o : openings) {
            if (o.side != side)
                continue;
            wall(at, o.lo, lo[2], hi[2]);
            wall(o.lo, o.hi, lo[2] + o.top, hi[2]);
            at = o.hi;
        }
        wall(at, a1, lo[2], hi[2]);
    }
}

// Steps of the given rise and depth along +x (dir 1) or -x (dir -1) from x0 across y0..y1,
// each running on to x1 so that the stair is solid underneath.
void AddStairs(Map &m, float x0, float x1, float y0, float y1, float z0, int count, float rise, float depth)
{
    for (int i = 0; i < count; i++) {
        float from = x0 + depth * (float)i;
        m.spec.world.push_back(bsp::Box({from, y0, z0}, {x1, y1, z0 + rise * (float)(i + 1)}, 1, "sample/step"));
    }
}

// A ramp over x0..x1 rising along -y from y1 (height 0) to y0 (height rise), its top face and its open
// side at x1 added as extra faces.
void AddRampDownY(Map &m, float x0, float x1, float y0, float y1, float z0, float rise)
{
    Brush ramp = bsp::Box({x0, y0, z0}, {x1, y1, z0 + rise}, 1, "sample/ramp");
    float run = y1 - y0, len = std::sqrt(run * run + rise * rise);
    ramp.sloped = true;
    ramp.slopeNormal = {0, rise / len, run / len};  // surface z - z0 = rise * (y1 - y) / run
    ramp.slopeDist = (y1 * rise + z0 * run) / len;
    m.spec.world.push_back(ramp);
    m.extraFaces.push_back({{{x0, y0, z0 + rise}, {x1, y0, z0 + rise}, {x1, y1, z0}, {x0, y1, z0}}, "sample/ramp"});
    m.extraFaces.push_back({{{x1, y0, z0}, {x1, y1, z0}, {x1, y0, z0 + rise}}, "sample/ramp"});
}

std::string Entity(const std::string &classname, const std::vector<std::pair<std::string, std::string>> &keys)
{
    std::string e = "{\n\"classname\" \"" + classname + "\"\n";
    for (const auto &[k, v] : keys)
        e += "\"" + k + "\" \"" + v + "\"\n";
    return e + "}\n";
}

std::string Num(float v)
{
    char text[32];
    snprintf(text, sizeof(text), "%.0f", v);
    return text;
}

std::string Origin(float x, float y, float z)
{
    char text[64];
    snprintf(text, sizeof(text), "%.0f %.0f %.0f", x, y, z);
    return text;
}

// A point light: its record for the lightmaps and its entity for the mappers' tools. Its light
// falls off by one unit per unit of distance, as the relighting tool reads a light.
void AddLight(Map &m, Vec3 at, float intensity, Vec3 colour)
{
    m.lights.push_back({at, colour, intensity, 1});
    char text[64];
    snprintf(text, sizeof(text), "%g %g %g", colour[0], colour[1], colour[2]);
    m.entities += Entity("light", {{"origin", Origin(at[0], at[1], at[2])}, {"light", Num(intensity)}, {"_color", text}});
}

// The spinner: the stand-in game turns it; its brush model only names it to the client, which
// draws inline models as boxes, so its one brush has contents that make no faces (player clip).
void AddSpinner(Map &m, Vec3 at, const char *speed)
{
    const float half = 8;
    m.spec.models.push_back({bsp::Box({at[0] - half, at[1] - half, at[2] - half}, {at[0] + half, at[1] + half, at[2] + half},
                                      SPINNER_CONTENTS, "sample/spinner")});
    m.entities += Entity("dv_spinner", {{"origin", Origin(at[0], at[1], at[2])}, {"speed", speed},
                                        {"model", "*" + std::to_string(m.spec.models.size())},
                                        {"noise", "ambient/dv_hum.wav"}});
}

// The players' model: a brush model of a player's size around its own origin, which the
// stand-in game gives every player entity and the client draws where the player stands. Like
// the spinner's, its brush makes no faces.
void AddPlayerModel(Map &m)
{
    m.spec.models.push_back({bsp::Box({-16, -16, -24}, {16, 16, 40}, SPINNER_CONTENTS, "sample/player")});
    m.entities += Entity("dv_playermodel", {{"model", "*" + std::to_string(m.spec.models.size())}});
}

bool Inside(const Vec3 &p, const Box3 &b)
{
    for (int i = 0; i < 3; i++)
        if (p[i] < b.mins[i] || p[i] > b.maxs[i])
            return false;
    return true;
}

// The room a cluster's leaf lies in (by its centre), -1 outside every room.
int RoomOf(const Map &m, const bsp::Bounds &leaf)
{
    Vec3 c;
    for (int i = 0; i < 3; i++)
        c[i] = (leaf.mins[i] + leaf.maxs[i]) * 0.5f;
    for (size_t r = 0; r < m.rooms.size(); r++)
        if (Inside(c, m.rooms[r]))
            return (int)r;
    return -1;
}

// ---------------------------------------------------------------- the lightmaps

// Whether the segment from a to b passes through the box; a box holding a itself is ignored,
// so luxels that reach into a neighbouring wall are lit like their face.
bool Blocks(const Brush &box, const Vec3 &a, const Vec3 &b)
{
    bool inside = true;
    for (int i = 0; i < 3; i++)
        inside = inside && a[i] > box.mins[i] && a[i] < box.maxs[i];
    if (inside)
        return false;
    float t0 = 0, t1 = 1;
    for (int i = 0; i < 3; i++) {
        float d = b[i] - a[i];
        if (std::fabs(d) < 1e-6f) {
            if (a[i] <= box.mins[i] || a[i] >= box.maxs[i])
                return false;
            continue;
        }
        float e0 = (box.mins[i] - a[i]) / d, e1 = (box.maxs[i] - a[i]) / d;
        if (e0 > e1)
            std::swap(e0, e1);
        t0 = std::max(t0, e0);
        t1 = std::min(t1, e1);
        if (t0 >= t1)
            return false;
    }
    return true;
}

// The sample writer's own direct pass: each luxel gets the ambient bytes plus, from every light
// in front of it that no world brush hides, (intensity - distance) x cosine x colour.
std::array<uint8_t, 3> Shade(const Map &m, const bsp::LitFace &f, int col, int row)
{
    Vec3 p = f.Luxel(col, row), n{0, 0, 0};
    n[(size_t)f.axis] = (float)f.sign;
    Vec3 from{p[0] + n[0], p[1] + n[1], p[2] + n[2]};
    float sum[3] = {AMBIENT, AMBIENT, AMBIENT};
    for (const bsp::LitLight &l : m.lights) {
        Vec3 d{l.origin[0] - p[0], l.origin[1] - p[1], l.origin[2] - p[2]};
        float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        float cosine = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / std::max(dist, 0.001f);
        float v = l.intensity - dist;
        if (cosine <= 0 || v <= 0)
            continue;
        bool hidden = false;
        for (const Brush &b : m.spec.world)
            if ((hidden = Blocks(b, from, l.origin)))
                break;
        if (!hidden)
            for (int c = 0; c < 3; c++)
                sum[c] += LIGHT_SCALE * v * cosine * l.color[(size_t)c];
    }
    std::array<uint8_t, 3> out;
    for (int c = 0; c < 3; c++)
        out[(size_t)c] = (uint8_t)std::min(255.0f, sum[c] + 0.5f);
    return out;
}

// ---------------------------------------------------------------- extra faces

struct Lumps {
    std::vector<std::string> l;
    explicit Lumps(const std::string &file) : l(NUM_LUMPS)
    {
        for (int i = 0; i < NUM_LUMPS; i++) {
            auto [ofs, len] = bsp::LumpRange(file, i);
            l[(size_t)i] = file.substr((size_t)ofs, (size_t)len);
        }
    }
    std::string Write() const
    {
        std::string file(8 + 8 * NUM_LUMPS, '\0');
        memcpy(&file[0], "IBSP", 4);
        bsp::PutLong(file, 4, 46);
        for (int i = 0; i < NUM_LUMPS; i++) {
            while (file.size() % 4)
                file += '\0';
            bsp::PutLong(file, 8 + 8 * i, (int)file.size());
            bsp::PutLong(file, 12 + 8 * i, (int)l[(size_t)i].size());
            file += l[(size_t)i];
        }
        return file;
    }
};

template <typename T>
void Put(std::string &s, T v)
{
    s.append(reinterpret_cast<const char *>(&v), sizeof(v));
}

// Appends one convex polygon (points in order, facing where their winding's normal points) as an
// unlit world face with a texture projected along its major axis.
void AppendFace(Lumps &L, const Map::Poly &poly)
{
    const std::vector<Vec3> &p = poly.points;
    Vec3 u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    Vec3 v{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float &c : n)
        c /= len;
    int major = 0;
    for (int i = 1; i < 3; i++)
        if (std::fabs(n[i]) > std::fabs(n[major]))
            major = i;
    int plane = (int)L.l[LUMP_PLANES].size() / 20;
    for (float c : n)
        Put<float>(L.l[LUMP_PLANES], c);
    Put<float>(L.l[LUMP_PLANES], n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]);
    Put<int32_t>(L.l[LUMP_PLANES], 3 + major);

    int tex = (int)L.l[LUMP_TEXINFO].size() / 76;
    int sAxis = major == 0 ? 1 : 0, tAxis = major == 2 ? 1 : 2;
    for (int axis : {sAxis, tAxis})
        for (int k = 0; k < 4; k++)
            Put<float>(L.l[LUMP_TEXINFO], k == axis ? 1.f : 0.f);
    Put<int32_t>(L.l[LUMP_TEXINFO], 0);
    Put<int32_t>(L.l[LUMP_TEXINFO], 0);
    char name[32] = {};
    strncpy(name, poly.texture.c_str(), sizeof(name) - 1);
    L.l[LUMP_TEXINFO].append(name, sizeof(name));
    Put<int32_t>(L.l[LUMP_TEXINFO], -1);

    int firstVert = (int)L.l[LUMP_VERTEXES].size() / 12;
    for (const Vec3 &q : p)
        for (float c : q)
            Put<float>(L.l[LUMP_VERTEXES], c);
    int firstEdge = (int)L.l[LUMP_SURFEDGES].size() / 4;
    for (size_t k = 0; k < p.size(); k++) {
        int e = (int)L.l[LUMP_EDGES].size() / 4;
        Put<uint16_t>(L.l[LUMP_EDGES], (uint16_t)(firstVert + (int)k));
        Put<uint16_t>(L.l[LUMP_EDGES], (uint16_t)(firstVert + (int)((k + 1) % p.size())));
        Put<int32_t>(L.l[LUMP_SURFEDGES], e);
    }
    std::string &f = L.l[LUMP_FACES];
    Put<uint16_t>(f, (uint16_t)plane);
    Put<uint16_t>(f, 0);
    Put<int32_t>(f, firstEdge);
    Put<int16_t>(f, (int16_t)p.size());
    Put<int16_t>(f, (int16_t)tex);
    f.append(10, '\0');
    const uint8_t styles[4] = {0, 255, 255, 255};
    f.append(reinterpret_cast<const char *>(styles), 4);
    f.append(2, '\0');
    Put<int32_t>(f, -1);  // no lightmap
    f.append(12, '\0');
}

std::string Compile(Map &m)
{
    m.spec.version = 46;
    m.spec.entities = m.entities;
    const Map *map = &m;
    // A cluster sees its own room and the rooms joined to it; clusters outside the rooms see nothing.
    m.spec.sees = [map](const bsp::Bounds &from, const bsp::Bounds &to, int) {
        int a = RoomOf(*map, from), b = RoomOf(*map, to);
        if (a < 0 || b < 0)
            return false;
        if (a == b)
            return true;
        for (const auto &[x, y] : map->seen)
            if ((x == a && y == b) || (x == b && y == a))
                return true;
        return false;
    };
    bsp::LitSpec lit;
    lit.base = m.spec;
    lit.lights = m.lights;
    lit.shade = [map](const bsp::LitFace &f, int col, int row) { return Shade(*map, f, col, row); };
    lit.maxFace = 256;
    std::string file = bsp::BuildLit(lit);
    m.spec.sees = nullptr;
    Lumps L(file);
    for (const Map::Poly &poly : m.extraFaces)
        AppendFace(L, poly);
    return L.Write();
}

// ---------------------------------------------------------------- the maps

// "sample": the hall (start, spinner, a ramp up to a ledge), a corridor with the open door and
// stairs, and the upper room; areas 1 to 3 with a portal in each doorway.
Map SampleMap()
{
    Map m;
    // The hall: x 64..576, y 64..576, z 0..256; its east doorway y 272..368 leads into the corridor.
    AddRoom(m, {64, 64, 0}, {576, 576, 256}, {{1, 272, 368, DOOR_HEIGHT}}, "sample/");
    // The corridor: x 608..864 (its ends open), y 272..368, z 0..192, stairs up to z 64.
    AddRoom(m, {608, 272, 0}, {864, 368, 192}, {{0, 272 - WALL, 368 + WALL, DOOR_HEIGHT}, {1, 272 - WALL, 368 + WALL, 192}},
            "sample/");
    AddStairs(m, 736, 896, 272, 368, 0, 4, 16, 32);
    // The upper room: x 896..1280, y 128..512, z 64..288, entered from the corridor on its west.
    AddRoom(m, {896, 128, 64}, {1280, 512, 288}, {{0, 272, 368, DOOR_HEIGHT}}, "sample/");
    m.spec.world.push_back(bsp::Box({1056, 400, 64}, {1120, 464, 288}, 1, "sample/pillar"));
    // The ledge in the hall's south-west corner and the ramp up to it.
    m.spec.world.push_back(bsp::Box({64, 64, 0}, {192, 160, 64}, 1, "sample/step"));
    AddRampDownY(m, 64, 192, 160, 288, 0, 64);
    // The door stands open against the corridor's north wall, hinged at the doorway.
    m.spec.models.push_back({bsp::Box({608, 360, 0}, {704, 368, DOOR_HEIGHT}, 1, "sample/door")});
    m.rooms[1].mins[0] -= WALL;  // the doorways belong to the corridor
    m.rooms[1].maxs[0] += WALL;
    m.seen = {{0, 1}, {1, 2}};
    m.spec.areas = {{{-FAR, -FAR, -FAR}, {592, FAR, FAR}}, {{592, -FAR, -FAR}, {880, FAR, FAR}}, {{880, -FAR, -FAR}, {FAR, FAR, FAR}}};
    m.spec.portals = {{1, 2}, {2, 3}};

    m.entities = Entity("worldspawn", {{"message", "Dravik sample: hall, corridor and upper room"},
                                       {"ambientset", "maps/sample.ams"},
                                       {"musicset", "sample"}});
    m.entities += Entity("info_player_start", {{"origin", Origin(128, 320, 24)}, {"angle", "0"}});
    const float spots[][4] = {{128, 320, 24, 0},   {512, 128, 24, 90},   {512, 512, 24, 270}, {256, 512, 24, 0},
                              {128, 112, 88, 0},   {672, 320, 24, 0},    {960, 192, 88, 45},  {1216, 448, 88, 225},
                              {960, 448, 88, 315}, {1216, 192, 88, 135}};
    for (const auto &s : spots)
        m.entities += Entity("info_player_deathmatch", {{"origin", Origin(s[0], s[1], s[2])}, {"angle", Num(s[3])}});
    AddSpinner(m, {320, 320, 96}, "10");
    AddPlayerModel(m);
    AddLight(m, {448, 160, 176}, 420, {1, 0.85f, 0.6f});   // the hall's warm lamp, ahead on the right
    AddLight(m, {224, 448, 192}, 320, {0.7f, 0.8f, 1});    // and a cool one near the start, on the left
    AddLight(m, {320, 320, 240}, 900, FILL);                // a dim wide fill under the ceiling
    AddLight(m, {752, 320, 160}, 260, {1, 0.95f, 0.85f});  // over the corridor's stairs
    AddLight(m, {1088, 240, 256}, 380, {1, 0.9f, 0.7f});   // the upper room
    AddLight(m, {960, 448, 240}, 260, {0.8f, 0.9f, 1});
    AddLight(m, {1088, 320, 272}, 800, FILL);
    m.entities += Entity("func_door", {{"model", "*1"}, {"angle", "90"}, {"targetname", "hall_door"}});
    m.entities += Entity("func_areaportal", {{"style", "0"}, {"targetname", "hall_door"}});
    m.entities += Entity("func_areaportal", {{"style", "1"}});
    return m;
}

// "sample2": two rooms side by side along y joined by a corridor with a ramp, a door and a portal.
Map Sample2Map()
{
    Map m;
    AddRoom(m, {64, 64, 0}, {448, 448, 224}, {{3, 192, 288, DOOR_HEIGHT}}, "sample/");
    AddRoom(m, {192, 480, 0}, {288, 736, 192}, {{2, 192 - WALL, 288 + WALL, DOOR_HEIGHT}, {3, 192 - WALL, 288 + WALL, 192}},
            "sample/");
    // The corridor's ramp rises 48 along +y; the far room's floor is at 48.
    {
        float x0 = 192, x1 = 288, y0 = 576, y1 = 704, rise = 48;
        Brush ramp = bsp::Box({x0, y0, 0}, {x1, y1, rise}, 1, "sample/ramp");
        float len = std::sqrt((y1 - y0) * (y1 - y0) + rise * rise);
        ramp.sloped = true;
        ramp.slopeNormal = {0, -rise / len, (y1 - y0) / len};  // surface z = rise * (y - y0) / (y1 - y0)
        ramp.slopeDist = -y0 * rise / len;
        m.spec.world.push_back(ramp);
        m.spec.world.push_back(bsp::Box({x0, y1, 0}, {x1, 768, rise}, 1, "sample/ramp"));
        m.extraFaces.push_back({{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, rise}, {x0, y1, rise}}, "sample/ramp"});
    }
    AddRoom(m, {64, 768, 48}, {576, 1152, 272}, {{2, 192, 288, DOOR_HEIGHT}}, "sample/");
    AddStairs(m, 352, 576, 960, 1152, 48, 3, 16, 64);
    m.spec.models.push_back({bsp::Box({280, 480, 0}, {288, 576, DOOR_HEIGHT}, 1, "sample/door")});
    m.rooms[1].mins[1] -= WALL;
    m.rooms[1].maxs[1] += WALL;
    m.seen = {{0, 1}, {1, 2}};
    m.spec.areas = {{{-FAR, -FAR, -FAR}, {FAR, 464, FAR}}, {{-FAR, 464, -FAR}, {FAR, 752, FAR}}, {{-FAR, 752, -FAR}, {FAR, FAR, FAR}}};
    m.spec.portals = {{1, 2}, {2, 3}};

    m.entities = Entity("worldspawn", {{"message", "Dravik sample 2: two rooms and a ramp"},
                                       {"ambientset", "maps/sample2.ams"},
                                       {"musicset", "sample"}});
    m.entities += Entity("info_player_start", {{"origin", Origin(240, 128, 24)}, {"angle", "90"}});
    const float spots[][4] = {{240, 128, 24, 90}, {128, 384, 24, 0},   {384, 384, 24, 180},  {240, 720, 72, 90},
                              {128, 832, 72, 0},  {512, 832, 72, 180}, {128, 1088, 72, 270}, {512, 1024, 120, 270}};
    for (const auto &s : spots)
        m.entities += Entity("info_player_deathmatch", {{"origin", Origin(s[0], s[1], s[2])}, {"angle", Num(s[3])}});
    AddSpinner(m, {240, 320, 96}, "-6");
    AddPlayerModel(m);
    AddLight(m, {352, 160, 192}, 380, {1, 0.85f, 0.6f});
    AddLight(m, {240, 640, 160}, 260, {0.8f, 0.9f, 1});
    AddLight(m, {320, 960, 240}, 420, {1, 0.9f, 0.75f});
    AddLight(m, {256, 256, 208}, 800, FILL);
    AddLight(m, {320, 960, 256}, 800, FILL);
    m.entities += Entity("func_door", {{"model", "*1"}, {"angle", "0"}});
    m.entities += Entity("func_areaportal", {{"style", "0"}});
    m.entities += Entity("func_areaportal", {{"style", "1"}});
    return m;
}

// One general set that hums in a loop with an occasional drip, the default every level starts with.
std::string AmbientSets()
{
    AmbientFileSpec spec;
    spec.waves = {"ambient/dv_room.wav", "ambient/dv_drip.wav"};
    AmbientSetSpec room;
    room.name = "room";
    room.loopWave = 0;
    room.shots = {1};
    room.minDelay = 4;
    room.maxDelay = 9;
    room.minVolume = 60;
    room.maxVolume = 120;
    spec.general = {room};
    return BuildAmbientFile(spec);
}

}  // namespace

void AddMaps(Files &files)
{
    Map maps[] = {SampleMap(), Sample2Map()};
    for (int i = 0; i < MAP_COUNT; i++) {
        files.push_back({std::string("maps/") + MAP_NAMES[i] + ".bsp", Compile(maps[i])});
        files.push_back({std::string("maps/") + MAP_NAMES[i] + ".ams", AmbientSets()});
    }
}

}  // namespace sample
