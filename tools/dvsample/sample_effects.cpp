// The sample's effects: effect files (a spark burst, a puff of smoke, an impact with its decal, a
// muzzle flash with its light, the self-test's canthear), the sprite pictures they and the
// built-in effects draw, and the palette (pics/colormap.pcx) of the renderer's palette particles.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sample.h"
#include "tools/writers/eft_builder.h"
#include "tools/writers/tga_builder.h"

namespace sample {
namespace {

// Particle flags and emitter fields as the effects reader takes them.
const int32_t P_SQUARE = 0x1, P_ADDITIVE = 0x4, P_WORLD_ACCEL = 0x100;
const int32_t KIND_BILLBOARD = 0;
const int32_t STYLE_ORIGIN = 0, STYLE_BOX = 1;
const int32_t DECAL_AGAINST_FORWARD = 2;
const float GRAVITY = -300;
const int SPRITE_SIDE = 32;

struct Range {
    float lo, hi;
};

// One emitter with its particle record, in the newest record versions.
struct Emitter {
    Range interval{0, 0};  // below 0.01: one burst
    Range duration{0.1f, 0.1f};
    int32_t style = STYLE_ORIGIN;
    int32_t count = 1;
    float offsetMin[3] = {0, 0, 0}, offsetMax[3] = {0, 0, 0};
    Range speed[3] = {{0, 0}, {0, 0}, {0, 0}};  // forward, right, up
    Range accel[3] = {{0, 0}, {0, 0}, {0, 0}};  // world axes with P_WORLD_ACCEL
    Range width{4, 4}, endWidth{4, 4};
    std::string sprite;
    Range life{1, 1};
    Range red{255, 255}, green{255, 255}, blue{255, 255}, alpha{255, 255};
    float alphaEnd = 0;  // the fraction of the start alpha reached at the end of the life
    Range spin{0, 0};
    int32_t flags = P_SQUARE;
    int32_t colourStyle = 1;  // 1: drawn once from the pairs; 2: from min to max over the life
    Range delay{0, 0};
};

void Write(EftWriter &w, Range r) { w.Pair(r.lo, r.hi); }

void WriteEmitter(EftWriter &w, const Emitter &e)
{
    w.F(0);  // type: emitter
    w.F(3);
    Write(w, e.interval);
    Write(w, e.duration);
    w.I(e.style);
    w.I(e.count);
    w.I(0);  // emitter flags
    w.I(0);  // element scale flags
    for (float v : e.offsetMin)
        w.F(v);
    for (float v : e.offsetMax)
        w.F(v);
    w.F(128), w.F(0), w.F(20);  // reserved
    w.F(0);                     // ring radius
    for (int i = 0; i < 4; i++)
        w.F(1);  // element and firing scales
    w.F(7);      // particle record
    for (const Range &r : e.speed)
        Write(w, r);
    for (const Range &r : e.accel)
        Write(w, r);
    w.I(KIND_BILLBOARD);
    Write(w, e.width);
    Write(w, e.endWidth);
    Write(w, e.width);  // heights: square particles follow the width
    Write(w, e.endWidth);
    w.I(0);            // orientation
    w.Pair(0, 0);      // line length
    w.S(e.sprite);
    Write(w, e.life);
    Write(w, e.red);
    Write(w, e.green);
    Write(w, e.blue);
    Write(w, e.alpha);
    w.F(e.alphaEnd);
    w.F(0);            // copy life
    w.Pair(0, 6.2832f);  // rotation
    Write(w, e.spin);
    w.I(e.flags);
    for (int i = 0; i < 6; i++)
        w.F(0);        // collision box
    w.F(0.5f);         // bounce
    w.S("");           // hit effect
    w.F(0);            // trail rate
    w.S("");           // trail effect
    for (int i = 0; i < 6; i++)
        w.Pair(0, 0);  // model angles and spin
    w.I(0);            // alpha style: linear from the start alpha to alphaEnd of it
    w.I(e.colourStyle);
    Write(w, e.interval);  // second interval pair
    w.F(0);
    w.F(0);            // spacing
    w.F(0.5f);
    Write(w, e.delay);
}

void WriteLight(EftWriter &w, Range radius, int r, int g, int b, Range life)
{
    w.F(2);
    Write(w, radius);
    w.Pair((float)r, (float)r);
    w.Pair((float)g, (float)g);
    w.Pair((float)b, (float)b);
    Write(w, life);
    w.Pair(0, 0);  // start delay
}

void WriteDecal(EftWriter &w, const std::string &sprite, float size)
{
    w.F(3);
    w.I(1);
    w.S(sprite);
    w.F(size);
    w.F(-1);  // no growth
    w.F(0);
    w.F(0);
    w.I(DECAL_AGAINST_FORWARD);  // into the surface the effect faces away from
    w.Pair(0, 0);
}

std::string Header(int count)
{
    EftWriter w;
    EftHeader(w, 3, 0, 0, 0, (float)count);
    return w.bytes;
}

std::string Trailer(void)
{
    EftWriter w;
    w.Pair(0, 0);
    return w.bytes;
}

// Hot yellow sparks thrown out along the effect's forward axis and falling.
Emitter Sparks(int count, float speed)
{
    Emitter e;
    e.count = count;
    e.speed[0] = {speed * 0.1f, speed * 0.4f};
    e.speed[1] = {-speed * 0.5f, speed * 0.5f};
    e.speed[2] = {0, speed * 0.6f};
    e.accel[2] = {GRAVITY, GRAVITY};
    e.width = {1.5f, 2.5f};
    e.endWidth = {0.5f, 1};
    e.sprite = "textures/sprites/sparkpart";
    e.life = {0.4f, 0.8f};
    e.green = {200, 240};
    e.blue = {60, 120};
    e.flags = P_SQUARE | P_ADDITIVE | P_WORLD_ACCEL;
    return e;
}

// Grey smoke that swells, drifts up and fades.
Emitter Smoke(int count, float size)
{
    Emitter e;
    e.count = count;
    e.style = STYLE_BOX;
    for (int i = 0; i < 3; i++)
        e.offsetMin[i] = -size / 4, e.offsetMax[i] = size / 4;
    e.speed[0] = {5, 25};
    e.speed[1] = {-10, 10};
    e.speed[2] = {10, 30};
    e.accel[2] = {8, 16};
    e.width = {size * 0.5f, size * 0.7f};
    e.endWidth = {size * 1.5f, size * 2};
    e.sprite = "textures/sprites/smoke2";
    e.life = {1.2f, 1.8f};
    e.red = e.green = e.blue = {130, 160};
    e.alpha = {150, 190};
    e.spin = {-0.8f, 0.8f};
    e.flags = P_SQUARE | P_WORLD_ACCEL;
    return e;
}

// A bright white-yellow flare that shrinks within a few frames.
Emitter Flare(float size)
{
    Emitter e;
    e.width = {size, size * 1.2f};
    e.endWidth = {size * 0.3f, size * 0.4f};
    e.sprite = "textures/sprites/flare";
    e.life = {0.1f, 0.15f};
    e.blue = {180, 200};
    e.flags = P_SQUARE | P_ADDITIVE;
    return e;
}

std::string SparkBurst(void)
{
    EftWriter w;
    WriteEmitter(w, Sparks(32, 260));
    WriteEmitter(w, Flare(10));
    return Header(2) + w.bytes + Trailer();
}

std::string SmokePuff(void)
{
    EftWriter w;
    WriteEmitter(w, Smoke(6, 16));
    return Header(1) + w.bytes + Trailer();
}

// A bullet's hit: a few sparks, a small puff of dust and the hole left in the surface.
std::string Impact(void)
{
    EftWriter w;
    WriteEmitter(w, Sparks(10, 180));
    Emitter dust = Smoke(3, 8);
    dust.red = {150, 170}, dust.green = {135, 150}, dust.blue = {110, 125};
    dust.life = {0.6f, 1.0f};
    WriteEmitter(w, dust);
    WriteDecal(w, "textures/sprites/bhole2", 4);
    return Header(3) + w.bytes + Trailer();
}

// A muzzle flash: the flare, a warm light on the walls around and a wisp of smoke after it.
std::string MuzzleFlash(void)
{
    EftWriter w;
    Emitter flare = Flare(14);
    flare.sprite = "textures/sprites/mflash";
    WriteEmitter(w, flare);
    WriteLight(w, {180, 220}, 255, 210, 140, {0.1f, 0.15f});
    Emitter wisp = Smoke(3, 10);
    wisp.delay = {0.05f, 0.05f};
    wisp.alpha = {100, 130};
    wisp.life = {0.6f, 0.9f};
    WriteEmitter(w, wisp);
    return Header(3) + w.bytes + Trailer();
}

// ---- sprites: white shapes, tinted by the particles' colours

enum Shape { PUFF, SPARK, RING, MARK };

uint32_t Argb(int a, int r, int g, int b)
{
    auto c = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// A little noise so that smoke is not a plain disc; the same for every run.
float Noise(int x, int y, int seed)
{
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (float)((h >> 24) & 255) / 255.0f;
}

std::string Sprite(Shape shape, int seed)
{
    tga::Image image;
    image.width = image.height = SPRITE_SIDE;
    image.bits = 32;
    image.pixels.resize((size_t)SPRITE_SIDE * SPRITE_SIDE);
    float c = (SPRITE_SIDE - 1) / 2.0f;
    for (int y = 0; y < SPRITE_SIDE; y++)
        for (int x = 0; x < SPRITE_SIDE; x++) {
            float d = std::hypot(x - c, y - c) / c;  // 0 at the centre, 1 at the edge
            uint32_t p = 0;
            switch (shape) {
            case PUFF: {
                float a = std::exp(-d * d * 3.5f) * (0.75f + 0.25f * Noise(x / 3, y / 3, seed));
                p = Argb((int)(a * 255), 255, 255, 255);
                break;
            }
            case SPARK: {
                float a = std::exp(-d * d * 12);
                p = Argb((int)(a * 255), 255, 255, 255);
                break;
            }
            case RING: {
                float a = std::exp(-(d - 0.75f) * (d - 0.75f) * 60);
                p = Argb((int)(a * 255), 255, 255, 255);
                break;
            }
            case MARK: {  // a dark hole with a lighter rim
                int v = d < 0.45f ? 20 : 90;
                float a = d < 0.45f ? 1 : d < 0.8f ? (0.8f - d) / 0.35f * 0.7f : 0;
                p = Argb((int)(a * 255), v, v, v);
                break;
            }
            }
            image.pixels[(size_t)(SPRITE_SIDE - 1 - y) * SPRITE_SIDE + (size_t)x] = p;
        }
    return image.Build();
}

// The sprites the effects draw by name, the built-in effects' among them.
struct NamedSprite {
    const char *name;
    Shape shape;
};
const NamedSprite SPRITES[] = {
    {"smoke2", PUFF}, {"smoke3", PUFF}, {"smkgrn", PUFF}, {"smkgry", PUFF}, {"smkwht", PUFF}, {"dirt", PUFF},
    {"powder", PUFF}, {"water", PUFF}, {"waterdrop", SPARK}, {"snow", SPARK}, {"bubble", RING}, {"lit", SPARK},
    {"flare", SPARK}, {"flare2", SPARK}, {"mflash", PUFF}, {"mflash3", PUFF}, {"mflash4", PUFF},
    {"minimiflash1", PUFF}, {"minimiflash2", PUFF}, {"minimiflash3", PUFF}, {"flash1", SPARK},
    {"sparkpart", SPARK}, {"sparkpartblue", SPARK}, {"firestreak", SPARK}, {"whitestreak", SPARK},
    {"lightning", SPARK}, {"beam", SPARK}, {"slash", SPARK}, {"ring1", RING}, {"ring2", RING},
    {"shock2", RING}, {"shock3", RING}, {"shock4", RING}, {"boom3", PUFF}, {"boom5", PUFF}, {"explode1", PUFF},
    {"expfire1", PUFF}, {"expfire2", PUFF}, {"expfire3", PUFF}, {"expfire4", PUFF}, {"toxic_ooze", PUFF},
    {"bldglob4", PUFF}, {"bldglob5", PUFF}, {"bldglob6", PUFF}, {"blood_pool2", MARK}, {"puddle", MARK},
    {"bhole2", MARK}, {"bhole_glass3", MARK}, {"bhole_mtl", MARK}, {"bhole_wd", MARK}, {"dent", MARK},
    {"scorch", MARK}, {"scorchwht", MARK}, {"footstep", MARK}, {"footstp2", MARK}, {"pipeleft", PUFF},
};

// ---- the palette: 8 x 8 x 4 levels of red, green and blue

const int PCX_SIDE = 16;
const uint8_t PCX_PALETTE_MARK = 12;

std::string ColourMap(void)
{
    std::string out(128, '\0');
    out[0] = 10;  // manufacturer
    out[1] = 5;   // version: with a 256-colour palette
    out[2] = 1;   // run-length encoded
    out[3] = 8;   // bits per pixel
    auto word = [&](int at, int v) {
        out[(size_t)at] = (char)(v & 255);
        out[(size_t)at + 1] = (char)(v >> 8);
    };
    word(8, PCX_SIDE - 1);   // xmax
    word(10, PCX_SIDE - 1);  // ymax
    word(12, 72), word(14, 72);
    out[65] = 1;  // planes
    word(66, PCX_SIDE);  // bytes per line
    word(68, 1);         // a colour palette
    for (int y = 0; y < PCX_SIDE; y++)
        for (int x = 0; x < PCX_SIDE; x++) {
            uint8_t index = (uint8_t)(y * PCX_SIDE + x);
            if (index >= 0xC0)
                out += (char)0xC1;  // a run of one: such bytes cannot stand for themselves
            out += (char)index;
        }
    out += (char)PCX_PALETTE_MARK;
    for (int i = 0; i < 256; i++) {
        int r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
        out += (char)(r * 255 / 7);
        out += (char)(g * 255 / 7);
        out += (char)(b * 255 / 3);
    }
    return out;
}

}  // namespace

void AddEffects(Files &files)
{
    files.push_back({"effects/sample/sparks.eft", SparkBurst()});
    files.push_back({"effects/sample/smoke.eft", SmokePuff()});
    files.push_back({"effects/sample/impact.eft", Impact()});
    files.push_back({"effects/sample/muzzleflash.eft", MuzzleFlash()});
    files.push_back({"effects/environ/wallspark.eft", SparkBurst()});  // what metal surfaces start when hit
    files.push_back({"effects/canthear.eft", BuildCanthearEft()});
    int seed = 0;
    for (const NamedSprite &s : SPRITES)
        files.push_back({std::string("textures/sprites/") + s.name + ".tga", Sprite(s.shape, seed++)});
    files.push_back({"pics/colormap.pcx", ColourMap()});
}

}  // namespace sample
