// The Tal temporary-entity message: one handler per type, each reading exactly its type's payload,
// and the types built only from sparks, flashes, lines and plain particles.
#include <cmath>

#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "client/effects/fx_tent.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Turns one temporary-entity message into particles, lights and sounds on the client.
// CL_ParseTempEntity checks the type and calls its entry in HANDLERS; the handler reads the
// payload from the shared net_message and then builds the effect, here or in another effects
// family. Reads must follow the payload's order and take exactly its bytes, since whatever follows
// in the message is parsed from where the handler stops. Handlers also draw from shared random
// generators, so the order of draws decides the look of later effects. Rates are per second while
// most lifetimes are in milliseconds.
static const int TENT_TYPES = 65;
static const int SPRITE_BLOOD = 1, SPRITE_SPARK = 10, SPRITE_LIGHTNING = 14, SPRITE_SPARKBLUE = 15;
static const int SPRITE_DROP = 17, SPRITE_SHOCK2 = 21, SPRITE_SHOCK3 = 22, SPRITE_BUBBLE = 31;
static const int SOUND_SPARK = 0, SOUND_KNIFE = 69;
static const float PI_F = 3.14159265f;

static int ReadByte(void) { return MSG_ReadByte(&net_message); }
static int ReadShort(void) { return MSG_ReadShort(&net_message); }
static int ReadLong(void) { return MSG_ReadLong(&net_message); }

static void Light(const vec3_t origin, int red, int green, int blue)
{
    CL_NewDLight(0, origin, red, green, blue, 128, 500, 128);
}

// A bluish colour, its channels drawn in the order the type asks for.
static void BlueColour(int rgb[3], bool blueFirst)
{
    // Each FX_irand call advances the same generator, so the two branches share their ranges but
    // give different colours from the same state. Swapping lines here also changes which draw each
    // channel gets.
    if (blueFirst) {
        rgb[2] = FX_irand(220, 250);
        rgb[1] = FX_irand(150, 200);
        rgb[0] = FX_irand(120, 170);
    } else {
        rgb[0] = FX_irand(120, 170);
        rgb[1] = FX_irand(150, 200);
        rgb[2] = FX_irand(220, 250);
    }
}

static void ShrinkFlash(FxParticle *flash, float rate)
{
    // FX_Flash can return null, so callers pass its result straight in and the test is made here.
    // A flash of size 20 with a rate of -40 shrinks to nothing in half a second.
    if (flash)
        flash->widthRate = flash->heightRate = rate;
}

// ---- types that read their payload and build nothing

static void Nothing(int type)
{
    vec3_t v;
    FxImpact impact;
    // Walks the type's format string, one letter per field, and discards what it reads. The bytes
    // must still be consumed to keep the next message in step. A letter outside the cases below
    // consumes nothing.
    for (const char *f = CL_Tal_TempEntityFormat(type); *f; f++) {
        switch (*f) {
        case 'p': FX_ReadPos(v); break;
        case 'd': MSF_ReadDir(v); break;
        case 'b': ReadByte(); break;
        case 's': ReadShort(); break;
        case 'l': ReadLong(); break;
        // An impact block's length depends on its kind, so only its own parser can skip it
        // correctly.
        case 'I': FX_ParseImpact(&impact); break;
        case 'N':
            // A counted list: one byte for the count, then a short and a byte per item. A count of
            // 3 therefore takes 1 + 3 * 3 = 10 bytes, and a zero or negative count takes no items.
            for (int n = ReadByte(); n > 0; n--) {
                ReadShort();
                ReadByte();
            }
            break;
        default: break;
        }
    }
}

// ---- sparks, arcs and lightning

static void Sparks(int type)
{
    vec3_t p, d, at;
    FX_ReadPos(p);
    MSF_ReadDir(d);
    // Types 0, 10 and 14 share this handler; only 10 gets the blue colour, the blue light and the
    // blue spark sprite.
    bool blue = type == 10;
    // The remainder picks id 0 or 1, the two electric spark sounds at the head of the sound table.
    FX_StartSound(SOUND_SPARK + FX_Rand() % 2, p, 0.6f, 3, 0, 0, 0);
    int rgb[3];
    // The plain flash uses one draw for all three channels, which keeps it a neutral grey of 200
    // to 249. Three separate draws would tint it.
    if (blue)
        BlueColour(rgb, true);
    else
        rgb[0] = rgb[1] = rgb[2] = (int)FX_flrand(200, 250);
    // The flash sits one step along the direction, away from the point itself.
    VectorAdd(p, d, at);
    FxParticle *flash = FX_Flash(at, 20, rgb[0], rgb[1], rgb[2], 250);
    if (flash)
        flash->spin = FX_flrand(-18.84f, 18.84f);
    ShrinkFlash(flash, -40);
    if (blue)
        Light(p, 128, 128, 160);
    else
        Light(p, 160, 160, 128);
    // The size is drawn afresh for each of the 14 calls, so the sparks of one burst differ in
    // size.
    for (int i = 0; i < 14; i++)
        FX_Sparks(p, d, 32, 160, FX_flrand(0.5f, 1.5f), 250, -300, blue ? SPRITE_SPARKBLUE : SPRITE_SPARK, 1, 200,
                  250);
}

static void Tracer(int)
{
    vec3_t p, d, end;
    FX_ReadPos(p);
    // The length byte lies between the position and the direction in the payload, so it has to be
    // read here. As a byte it limits the line to 255 times the direction's length.
    int length = ReadByte();
    MSF_ReadDir(d);
    VectorMA(p, (float)length, d, end);
    // The spacing is 3, 4 or 5 units.
    FX_ParticleLine(p, end, (float)(FX_Rand() % 3 + 3), 0);
}

static void Discharge(int)
{
    vec3_t p;
    FX_ReadPos(p);
    int rgb[3];
    BlueColour(rgb, false);
    ShrinkFlash(FX_Flash(p, 20, rgb[0], rgb[1], rgb[2], 250), -40);
    Light(p, 128, 128, 160);
    // Sends out twelve probes to random points up to 256 units away on each horizontal axis and up
    // to 256 below, and draws an arc along those that have enough room.
    for (int i = 0; i < 12; i++) {
        vec3_t target;
        target[0] = p[0] + FX_flrand(-256, 256);
        target[1] = p[1] + FX_flrand(-256, 256);
        target[2] = p[2] + FX_flrand(-256, 0);
        Trace tr = FX_TraceWorld(p, nullptr, nullptr, target, 1, nullptr);
        float f = tr.fraction;
        // Drops arcs blocked in the first fifth of their path. This also keeps the spacing below
        // from becoming zero: the smallest fraction let through, 0.2, gives (int)1.6 = 1.
        if (f < 0.2f)
            continue;
        const float *end = f >= 1 ? target : tr.endpos;  // a miss ends at the target, world or none
        // The spacing grows with the free path: a fraction of 0.5 gives 4 and a full path gives 8.
        FX_ParticleLine(p, end, (float)(int)(f * 8), 1);
        // Only an arc stopped clearly short of its target gets a flash at its end; one that
        // reaches 0.9 of the way or more ends without one.
        if (f < 0.9f)
            ShrinkFlash(FX_Flash(end, 10, rgb[0], rgb[1], rgb[2], 250), -20);
    }
}

static void Lightning(int)
{
    // This type reads no payload; the bolts are placed around the viewer instead.
    const float *v = cl.refdef.view_origin;
    int n = FX_irand(1, 3);
    for (int b = 0; b < n; b++) {
        // Sign and distance are drawn separately, so a bolt stands at least 1000 units from the
        // viewer on both horizontal axes, in any of the four quadrants.
        float sx = (FX_Rand() & 1) ? 1.0f : -1.0f;
        float sy = (FX_Rand() & 1) ? 1.0f : -1.0f;
        vec3_t start, end;
        start[0] = v[0] + FX_flrand(1000, 4000) * sx;
        start[1] = v[1] + FX_flrand(1000, 4000) * sy;
        start[2] = v[2] + FX_flrand(2800, 4000);
        // The end keeps the start's x and y, so the bolt runs straight down to 500 to 1200 units
        // below eye level.
        VectorSet(end, start[0], start[1], v[2] + FX_flrand(-1200, -500));
        // The more bolts there are, the less each one branches: a single bolt has a chance of 0.4
        // to 0.8, while each of three has about 0 to 0.4.
        FX_LightningBolt(start, end, 10, FX_flrand(0.6f, 1.0f) - (float)n * 0.2f, 2);
    }
    // One world flash serves the whole strike, however many bolts were drawn.
    CL_SetWorldLightFlash(1.0f, 1.0f, 1.8f, 100);
    FX_Trace("  lightning: %d bolts\n", n);
}

static void TintedSparks(int)
{
    static const float MAX_TINT = 1e6f;  // keeps a strange probe result inside int range
    vec3_t p, d, probe;
    FX_ReadPos(p);
    MSF_ReadDir(d);
    // The length of the probe result scales the colours; without a result the factor is 1 and they
    // stay as drawn.
    float k = FX_WaterTrace(p, probe) ? VectorLength(probe) : 1;
    // The negated test also catches NaN, which fails every comparison and so ends up as 0.
    // Infinity becomes MAX_TINT. With that limit the largest product below, 250 * 1e6, still fits
    // an int.
    if (!(k >= 0 && k <= MAX_TINT))
        k = k > MAX_TINT ? MAX_TINT : 0;
    // Gives 4 to 10 sparks.
    int n = FX_irand(5, 11) - 1;
    for (int j = 0; j < n; j++) {
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        vec3_t origin;
        int colour[3];
        for (int i = 0; i < 3; i++) {
            // Shifts each axis by -1, 0, 1 or 2 units.
            origin[i] = p[i] + (float)(FX_Rand() % 4) - 1;
            float spread = d[i] + FX_flrand(-0.1f, 0.1f);
            float speed = (float)FX_irand(32, 50);
            s.velocity[i] = spread * speed + (float)FX_irand(-32, 32);
            // The mask wraps instead of clamping: a draw of 200 with a factor of 2 gives 400,
            // which becomes 144. A draw of -1 at factor 1 becomes 255.
            colour[i] = ((int)((float)FX_irand(-1, 250) * k)) & 255;
        }
        s.red = colour[0];
        s.green = colour[1];
        s.blue = colour[2];
        s.sprite = SPRITE_SPARK;
        s.height = s.width = 1;
        s.alpha = 250;
        s.life = 1200;
        s.accel[2] = -200;
        // A size of 1 shrinks to zero in 1.2 seconds, exactly the life of 1200 ms; change the two
        // together.
        s.sizeRate = -1 / 1.2f;
        FX_NewParticle(origin, &s);
    }
}

static void KnifeHit(int)
{
    vec3_t p, d;
    FX_ReadPos(p);
    MSF_ReadDir(d);
    // The value is not used, but the byte belongs to the payload and must be consumed.
    ReadByte();
    FX_StartSound(SOUND_KNIFE, p, 0.6f, 1, 0, 0, 0);
    int rgb[3];
    BlueColour(rgb, true);
    if (FxParticle *flash = FX_Flash(p, 5, rgb[0], rgb[1], rgb[2], 250)) {
        // Matches the shrink rate: size 5 at -25 per second is gone after 0.2 seconds.
        FX_SetParticleLife(flash, 0.2f);
        flash->spin = FX_flrand(-18.84f, 18.84f);
        ShrinkFlash(flash, -25);
    }
    for (int n = 0; n < 8; n++) {
        vec3_t v, end;
        for (int i = 0; i < 3; i++)
            v[i] = (d[i] + FX_flrand(-0.25f, 0.25f)) * 600;
        // The streak spans 0.025 seconds of its own travel, about 15 units at a speed of 600.
        VectorMA(p, 0.025f, v, end);
        FxParticle *streak = FX_NewLineParticle(p, end, SPRITE_LIGHTNING, 1, 100, 100, 250, 250, 200, 1, 0);
        if (!streak)
            continue;
        VectorCopy(v, streak->velocity);
        VectorScale(v, 1.5f, streak->endVelocity);
        streak->widthRate = streak->heightRate = -3;
        // Losing five times its alpha per second, the streak is fully faded after 200 ms, just as
        // its life ends.
        streak->alphaRate = (float)streak->alpha * -5;
    }
}

static void SparkShowerTent(int)
{
    vec3_t p, d;
    FX_ReadPos(p);
    MSF_ReadDir(d);
    FX_SparkShower(p, d);
}

// ---- drops, bubbles, trails and rings

static void Drop(int)
{
    vec3_t p;
    FX_ReadPos(p);
    int c = ReadShort();
    int size = ReadByte();
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    // The short packs four bits per channel, red highest. Times 15, a channel runs from 0 to 225:
    // 0xF80 gives red 225, green 120 and blue 0. The masks discard the top four bits, so a
    // negative short does no harm.
    s.red = ((c >> 8) & 15) * 15;
    s.green = ((c >> 4) & 15) * 15;
    s.blue = (c & 15) * 15;
    s.sprite = SPRITE_DROP;
    s.height = (float)size;
    s.width = 1.5f * (float)size;
    s.alpha = 250;
    s.life = 2000;
    s.flag8 = 1;
    s.rotation = PI_F;
    s.accel[2] = -800;
    FX_NewParticle(p, &s);
}

static void Ring(const vec3_t at, int sprite, float size, float life, float rotation, float spin, float sizeRate,
                 float alphaRate)
{
    FxParticleSpawn s;
    FX_InitParticleSpawn(&s);
    s.sprite = sprite;
    s.height = s.width = size;
    s.red = s.green = s.blue = 250;
    s.alpha = 250;
    s.life = life;
    s.blend = 1;
    s.flat = 1;
    s.rotation = rotation;
    s.spin = spin;
    s.sizeRate = sizeRate;
    s.alphaRate = alphaRate;
    FX_NewParticle(at, &s);
}

static void ShockRing(int)
{
    vec3_t p;
    FX_ReadPos(p);
    p[2] += 4;
    // Drawn into a variable first because C++ leaves the order of argument evaluation open. With
    // both draws inside the call, rotation and spin could swap their random numbers between
    // builds.
    float rotation = FX_flrand(0, 6.28f);
    // From size 6 at 320 per second the ring reaches about 70 in its 200 ms, while its alpha falls
    // only from 250 to 200.
    Ring(p, SPRITE_SHOCK2, 6, 200, rotation, FX_flrand(-1, 1), 320, -250);
}

static void ShrinkRing(int)
{
    vec3_t p;
    FX_ReadPos(p);
    int z = (int)((float)ReadShort() * 1.5f);
    // For a payload of 100 the ring starts at 150 and shrinks by about 100 per second, to about
    // 120 when its 300 ms are over. The alpha rate takes 250 to zero in the same time.
    Ring(p, SPRITE_SHOCK3, (float)z, 300, 0, 7, -(float)z * 0.6667f, -833.3f);
}

static void Bubbles(int)
{
    vec3_t a, b, step;
    FX_ReadPos(a);
    FX_ReadPos(b);
    VectorSubtract(b, a, step);
    // One bubble per 16 units of the path. A path of 100 units gives 6 bubbles about 16.7 apart,
    // the first at a and none at b.
    int count = (int)(VectorLength(step) * 0.0625f);
    // A path shorter than 16 units makes no bubbles; leaving here also prevents the division by
    // zero below.
    if (count <= 0)
        return;
    VectorScale(step, 1.0f / (float)count, step);
    for (int i = 0; i < count; i++) {
        vec3_t at;
        VectorMA(a, (float)i, step, at);
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        s.sprite = SPRITE_BUBBLE;
        s.height = s.width = FX_flrand(0.6f, 1.2f);
        s.life = 600;
        for (float &v : s.velocity)
            v = FX_flrand(-30, 30);
        s.accel[2] = 75;
        // Fades the default alpha to zero in 0.6 seconds, the bubble's whole life.
        s.alphaRate = -(float)s.alpha * 1.6667f;
        FX_NewParticle(at, &s);
    }
}

static void BloodTrail(int)
{
    vec3_t start, w;
    FX_ReadPos(start);
    FX_ReadPos(w);
    int alpha = 255;
    for (int i = 0; i < 30; i++) {
        vec3_t at;
        // The second vector is an offset, not an end point: particle i sits 3 * i times that
        // vector from the start, so the last is 87 times it away.
        VectorMA(start, 3.0f * (float)i, w, at);
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        s.sprite = SPRITE_BLOOD;
        s.height = 1.5f + 0.08f * (float)i;
        s.width = 0.5f + 0.08f * (float)i;
        s.red = 63;
        s.green = s.blue = 15;
        s.life = 2500;
        s.rotation = FX_flrand(-0.175f, 0.175f);
        s.velocity[2] = -10;
        s.sizeRate = 1;
        s.alpha = alpha;
        // The fade takes about 0.7 seconds whatever the starting alpha, so the particle is
        // invisible well before its 2500 ms run out.
        s.alphaRate = -(float)alpha * 1.4286f;
        FX_NewParticle(at, &s);
        // Each particle starts about 5 percent fainter than the one before, truncated to an
        // integer: 255, 242, 229 and so on.
        alpha = (int)((float)alpha * 0.95f);
    }
}

// ---- beams and lines

static void Beam(int)
{
    vec3_t a, b;
    FX_ReadPos(a);
    FX_ReadPos(b);
    // Packed with red in the lowest byte and alpha in the highest. Being unsigned, the shift by 24
    // yields 0 to 255 and never a negative alpha.
    uint32_t c = (uint32_t)ReadLong();
    int t = ReadLong();
    // The second long counts half seconds: 4 gives a life of 2000 ms.
    float life = (float)t * 500;
    int alpha = (int)(c >> 24);
    FxParticle *p = FX_NewLineParticle(a, b, SPRITE_LIGHTNING, 1, (int)(c & 255), (int)((c >> 8) & 255),
                                       (int)((c >> 16) & 255), alpha, life, 0, 0);
    if (!p || t == 0)
        return;
    // For a positive t the beam widens by 10 in total over its life: with t = 4 that is 5 per
    // second for 2 seconds. The return above keeps t = 0 out of this division.
    p->widthRate = p->heightRate = 20.0f / (float)t;
    if (life > 0)
        p->alphaRate = -(float)p->alpha / (life / 1000);
}

static void ThinLine(int)
{
    vec3_t a, b;
    FX_ReadPos(a);
    FX_ReadPos(b);
    // With a life of only 5 ms, the line has to be sent again and again to stay in view.
    FxParticle *p = FX_NewLineParticle(a, b, SPRITE_LIGHTNING, 1, 250, 250, 250, 125, 5, 1, 0);
    if (p)
        p->alphaRate = -250;
}

static void BoxOutline(int)
{
    // Corner numbers are bit masks: bit 0 takes x from b instead of a, bit 1 does so for y and bit
    // 2 for z. Corner 5 is thus b's x, a's y and b's z. The two corners of an edge differ in
    // exactly one bit.
    static const int EDGES[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                     {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    vec3_t a, b, corners[8];
    FX_ReadPos(a);
    FX_ReadPos(b);
    // Separate declarators are evaluated from left to right, so the bytes arrive as red, green,
    // blue.
    int red = ReadByte(), green = ReadByte(), blue = ReadByte();
    for (int k = 0; k < 8; k++)
        VectorSet(corners[k], (k & 1) ? b[0] : a[0], (k & 2) ? b[1] : a[1], (k & 4) ? b[2] : a[2]);
    for (const auto &e : EDGES)
        FX_NewLineParticle(corners[e[0]], corners[e[1]], SPRITE_LIGHTNING, 1, red, green, blue, 165, 400, 0, 0);
}

// ---- the dispatcher

typedef void (*TentHandler)(int type);

// The index is the message type, so entries cannot be moved or left out. The lambdas fit handlers
// that take no type to the common signature. A type routed to Nothing depends on its format string
// to be skipped correctly.
static const TentHandler HANDLERS[TENT_TYPES] = {
    Sparks,                                   // 0
    Nothing,                                  // 1
    [](int) { FX_Spray(); },                  // 2
    FX_ShotTent,                              // 3
    FX_ColourDecal,                           // 4
    Nothing,                                  // 5
    FX_MaterialImpact,                        // 6
    FX_MaterialImpact,                        // 7
    Tracer,                                   // 8
    FX_ShotTent,                              // 9
    Sparks,                                   // 10
    Drop,                                     // 11
    Discharge,                                // 12
    FX_ExplosionTent,                         // 13
    Sparks,                                   // 14
    FX_ColourDecal,                           // 15
    Lightning,                                // 16
    FX_ColourDecal,                           // 17
    [](int) { FX_DebrisBurst(); },            // 18
    [](int) { FX_ExplosionDebris(); },        // 19
    [](int) { FX_FlashLight(); },             // 20
    ShockRing,                                // 21
    Nothing,                                  // 22
    FX_ShotTent,                              // 23
    [](int) { FX_ShotgunPellets(); },         // 24
    Bubbles,                                  // 25
    FX_ExplosionTent,                         // 26
    Beam,                                     // 27
    FX_ColourDecal,                           // 28
    FX_ShotTent,                              // 29
    FX_ShotTent,                              // 30
    TintedSparks,                             // 31
    KnifeHit,                                 // 32
    [](int) { FX_ImpactSpray(); },            // 33
    FX_ShotTent,                              // 34
    FX_BoltImpact,                            // 35
    Nothing,                                  // 36
    FX_ExplosionTent,                         // 37
    [](int) { FX_FireExplosion(); },          // 38
    FX_ExplosionTent,                         // 39
    FX_ExplosionTent,                         // 40
    FX_BoltImpact,                            // 41
    Nothing,                                  // 42
    BloodTrail,                               // 43
    [](int) { FX_ExplosionMagnitude(); },     // 44
    FX_ExplosionTent,                         // 45
    FX_Explosion,                             // 46
    ShrinkRing,                               // 47
    FX_DebrisTent,                            // 48
    SparkShowerTent,                          // 49
    FX_DebrisTent,                            // 50
    Nothing,                                  // 51
    FX_ExplosionTent,                         // 52
    FX_ColourDecal,                           // 53
    FX_ShotTent,                              // 54
    FX_Explosion,                             // 55
    FX_Explosion,                             // 56
    ThinLine,                                 // 57
    FX_ShotTent,                              // 58
    FX_ShotTent,                              // 59
    FX_ShotTent,                              // 60
    FX_ShotTent,                              // 61
    FX_ShotTent,                              // 62
    FX_ShotTent,                              // 63
    BoxOutline,                               // 64
};

void CL_ParseTempEntity(int type)
{
    // Taken before the handler runs, so that the trace at the end can tell what this message
    // added.
    int serial = FX_ParticleSerial(), lights = FX_LightsMade();
    FX_Init();
    // The table lookup below relies on Com_Error with ERR_DROP not returning; nothing else keeps a
    // bad type from indexing outside HANDLERS.
    if (type < 0 || type >= TENT_TYPES)
        Com_Error(ERR_DROP, "Tal: temp entity type %d", type);
    FX_Trace("svc_temp_entity %d\n", type);
    FX_ShotTrigger('t', type);
    HANDLERS[type](type);
    FX_ParticleTrace(serial, lights);
}
