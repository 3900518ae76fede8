// The protocol-34 muzzle flashes of players and monsters: a light at the muzzle and the weapon sound.
#include <cstdio>

#include "client/client.h"
#include "client/effects/classic/classic_local.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/shared.h"

// Reads a muzzle flash message, places a short light in front of the entity and plays the matching
// sound. Player flashes carry a weapon kind, tried first against the special cases and then
// against a table; monster flashes carry a number that picks both a muzzle offset and a row of
// colour, sound and extras. The light is allocated and given its defaults before the lookup, so an
// unlisted number still lights up, without a sound. Both readers take their fields off the shared
// net_message before they can return early.
static const int MAX_FLASH_ENTITY = 32767;
static const int NUM_FLASH_OFFSETS = 211;
static const int CHAN_WEAPON = 1;

// Forward, right and up offsets of the monster flashes; rows not listed flash at the origin.
struct FlashOffset {
    int number;
    vec3_t offset;
};
static const FlashOffset FLASH_OFFSETS[] = {
    {1, {20.7f, -18.5f, 28.7f}}, {23, {6.2f, 29.1f, 49.1f}},     {57, {24.8f, -9, 39}},
    {120, {78.5f, -47.1f, 96}},  {210, {58.29f, 27.11f, 92}},
};

static void FlashOffsetOf(int number, vec3_t out)
{
    // Cleared first, so a number without a row yields no offset and the flash sits at the entity's
    // origin.
    out[0] = out[1] = out[2] = 0;
    for (const FlashOffset &row : FLASH_OFFSETS)
        if (row.number == number)
            VectorCopy(row.offset, out);
}

static int ReadFlashEntity(const char *function)
{
    int entity = MSG_ReadShort(&net_message);
    // Zero and negative numbers are refused too, before the number can look up an entity or key a
    // light.
    if (entity < 1 || entity > MAX_FLASH_ENTITY)
        Com_Error(ERR_DROP, "%s: bad entity %d > %d\n", function, entity, MAX_FLASH_ENTITY);
    return entity;
}

// The offset comes before the attenuation here, the reverse of CL_SoundStart, so arguments can't
// be copied across unchanged.
static void Play(int entity, const char *name, float volume, int channel = CHAN_WEAPON, float offset = 0,
                 float attenuation = 1)
{
    CL_SoundStart(nullptr, entity, channel, CL_SoundRegister(name), volume, attenuation, offset);
}

static void MachineGun(int entity, float volume, float offset)
{
    char name[32];
    // The remainder picks one of five sounds: a draw of 12 gives 12 % 5 + 1 = 3, so machgf3b.
    snprintf(name, sizeof(name), "weapons/machgf%db.wav", Com_Rand15() % 5 + 1);
    Play(entity, name, volume, CHAN_WEAPON, offset);
}

static void SetColour(DynamicLight *dl, float r, float g, float b)
{
    dl->colour[0] = r;
    dl->colour[1] = g;
    dl->colour[2] = b;
}

// Player weapon kinds with a plain colour and one weapon sound.
struct PlainKind {
    int kind;
    float r, g, b;
    const char *sound;  // null: a 100 ms light and no sound
};
// CL_AddMuzzleFlash searches this only after SpecialKind has declined the kind, so a row for a
// kind handled there would never be reached. Row order does not matter while each kind appears
// once.
static const PlainKind PLAIN_KINDS[] = {
    {0, 1, 1, 0, "weapons/blastf1a.wav"},   {6, 0.5f, 0.5f, 1, "weapons/railgf1a.wav"},
    {12, 0, 1, 0, "weapons/bfg__f1y.wav"},  {13, 1, 1, 0, "weapons/sshotf1b.wav"},
    {14, 1, 1, 0, "weapons/hyprbf1a.wav"},  {16, 1, 0.5f, 0.5f, "weapons/rippfire.wav"},
    {17, 0, 0, 1, "weapons/hyprbf1a.wav"},  {18, 1, 0.5f, 0.5f, "weapons/plasshot.wav"},
    {30, 0.9f, 0.7f, 0, "weapons/nail1.wav"}, {32, 1, 1, 0, "weapons/shotg2.wav"},
    {34, 0, 1, 0, "weapons/blastf1a.wav"},  {35, -1, -1, -1, "weapons/disint2.wav"},
    {33, 1, 1, 0, nullptr},                 {37, 1, 1, 0, nullptr},
    {36, 1, 0, 0, nullptr},                 {38, 0, 0, 1, nullptr},
    {39, 0, 1, 1, nullptr},
};

// The kinds with more than one sound, a burst or their own radius; false for the plain ones.
static bool SpecialKind(int entity, int kind, DynamicLight *dl, float volume, const vec3_t origin)
{
    // The caller has already set the light's origin, radius and end time; a case overrides only
    // what differs. A true result ends the flash, so such a case must set the colour and play its
    // sounds itself.
    switch (kind) {
    case 1: SetColour(dl, 1, 1, 0); MachineGun(entity, volume, 0); return true;
    case 2:
    case 7:
    case 8: {
        static const char *const FIRE[] = {"weapons/shotgf1b.wav", "weapons/rocklf1a.wav", "weapons/grenlf1a.wav"};
        static const char *const AFTER[] = {"weapons/shotgr1b.wav", "weapons/rocklr1b.wav", "weapons/grenlr1b.wav"};
        int i = kind == 2 ? 0 : kind == 7 ? 1 : 2;
        if (kind == 2)
            SetColour(dl, 1, 1, 0);
        else if (kind == 7)
            SetColour(dl, 1, 0.5f, 0.2f);
        else
            SetColour(dl, 1, 0.5f, 0);
        Play(entity, FIRE[i], volume);
        // The follow-up sound starts 0.1 later and on channel 0, so it does not share the weapon
        // channel with the shot.
        Play(entity, AFTER[i], volume, 0, 0.1f);
        return true;
    }
    case 3:
        SetColour(dl, 1, 0.25f, 0);
        // This replaces the caller's radius with 200 to 231, so silencing lowers the volume of
        // this kind but does not shrink its light.
        dl->radius = (float)((Com_Rand15() & 31) + 200);
        MachineGun(entity, volume, 0);
        return true;
    case 4:
    case 5: {
        bool four = kind == 4;
        SetColour(dl, 1, four ? 0.5f : 1, 0);
        dl->radius = (float)((Com_Rand15() & 31) + (four ? 225 : 250));
        dl->die += 0.1f;
        // Both kinds share one array: kind 4 plays two shots at 0 and 0.05, kind 5 starts two
        // entries in and plays three at 0, 0.033 and 0.066.
        static const float OFFSETS[] = {0, 0.05f, 0, 0.033f, 0.066f};
        const float *at = four ? OFFSETS : OFFSETS + 2;
        for (int i = 0; i < (four ? 2 : 3); i++)
            MachineGun(entity, volume, at[i]);
        return true;
    }
    case 9:
    case 10:
    case 11:
        // Kind 9 gives green, 10 red and 11 yellow.
        SetColour(dl, kind == 10 ? 1 : kind == 11 ? 1 : 0, kind == 10 ? 0 : 1, 0);
        dl->die += 1;
        // Full volume is passed on purpose of the constant 1, so the silenced bit has no effect on
        // this sound.
        Play(entity, "weapons/grenlf1a.wav", 1);
        // The kind goes along because CL_SpawnBurst picks its particle colours from the same three
        // numbers.
        CL_SpawnBurst(origin, kind);
        return true;
    default:
        return false;
    }
}

void CL_AddMuzzleFlash(void)
{
    int entity = ReadFlashEntity("CL_AddMuzzleFlash");
    int weapon = MSG_ReadByte(&net_message);
    // The top bit marks a silenced shot and the low seven bits are the kind: 129 is kind 1,
    // silenced.
    bool silenced = (weapon & 128) != 0;
    int kind = weapon & 127;
    ClientEntity *cent = CL_GetClientEntity(entity);
    // Both fields have been read by now, so returning here leaves the message positioned after
    // this flash.
    if (!cent)
        return;
    vec3_t forward, right;
    AngleVectors(cent->current.angles, forward, right, nullptr);
    DynamicLight *dl = CL_AllocDlight(entity);
    // The light sits 18 units ahead of the entity's origin and 16 to its right.
    VectorMA(cent->current.origin, 18, forward, dl->origin);
    VectorMA(dl->origin, 16, right, dl->origin);
    // The radius varies from shot to shot: 200 to 231, or 100 to 131 when silenced.
    dl->radius = (float)((Com_Rand15() & 31) + (silenced ? 100 : 200));
    dl->minLight = 32;
    // The light ends at the current time unless a case or a table row without a sound extends it.
    dl->die = (float)cl.time;
    float volume = silenced ? 0.2f : 1;
    if (SpecialKind(entity, kind, dl, volume, dl->origin))
        return;
    // A kind found in neither place falls out of the loop: the light stays, with no colour set
    // here and no sound.
    for (const PlainKind &k : PLAIN_KINDS) {
        if (k.kind != kind)
            continue;
        SetColour(dl, k.r, k.g, k.b);
        if (k.sound)
            Play(entity, k.sound, volume);
        else
            dl->die += 100;
        return;
    }
}

// These are bits, combined with | in a row's extra field and tested one by one in
// CL_AddMuzzleFlash2.
enum FlashExtra {
    FX2_NONE = 0,
    FX2_BURST = 1,       // particle spray, then smoke and flash
    FX2_SMOKE = 2,       // smoke and flash only
    FX2_EVERYWHERE = 4,  // the sound has no attenuation
    FX2_BIG = 8,         // a wide 200 ms light
    // Picks a random one of five sounds and takes precedence over the row's own sound.
    FX2_TANK_LETTER = 16,
    FX2_KEEP_COLOUR = 32,
};
// One row covers the numbers first to last, both included. A null sound means a silent flash
// unless FX2_TANK_LETTER supplies one.
struct MonsterFlash {
    int first, last;
    float r, g, b;
    int extra;
    const char *sound;
};
// MonsterFlashOf refers to rows 6, 7 and 8 by position, so adding, removing or moving a row before
// them means changing SOLDIER_ROWS too. The ranges do not overlap, so the order matters for
// nothing else.
static const MonsterFlash MONSTER_FLASHES[] = {
    {1, 3, 1, 1, 0, 0, "tank/tnkatck3.wav"},
    {4, 22, 1, 1, 0, FX2_BURST | FX2_TANK_LETTER, nullptr},
    {23, 25, 1, 0.5f, 0.2f, 0, "tank/tnkatck1.wav"},
    {26, 38, 1, 1, 0, FX2_BURST, "infantry/infatck1.wav"},
    {63, 69, 1, 1, 0, FX2_BURST, "infantry/infatck1.wav"},
    {141, 141, 1, 1, 0, FX2_BURST, "infantry/infatck1.wav"},
    {39, 40, 1, 1, 0, 0, "soldier/solatck2.wav"},
    {41, 42, 1, 1, 0, FX2_SMOKE, "soldier/solatck1.wav"},
    {43, 44, 1, 1, 0, FX2_BURST, "soldier/solatck3.wav"},
    {45, 52, 1, 1, 0, FX2_BURST, "gunner/gunatck2.wav"},
    {53, 56, 1, 0.5f, 0, 0, "gunner/gunatck3.wav"},
    {57, 57, 1, 0.5f, 0.2f, 0, "chick/chkatck2.wav"},
    {142, 142, 1, 0.5f, 0.2f, 0, "chick/chkatck2.wav"},
    {58, 59, 1, 1, 0, 0, "flyer/flyatck3.wav"},
    {60, 60, 1, 1, 0, 0, "medic/medatck1.wav"},
    {61, 61, 0.5f, 0.5f, 1, 0, nullptr},
    {147, 147, 0.5f, 0.5f, 1, 0, nullptr},
    {150, 150, 0.5f, 0.5f, 1, 0, nullptr},
    {62, 62, 1, 1, 0, 0, "hover/hovatck1.wav"},
    {70, 72, 1, 0.5f, 0.2f, 0, "tank/rocket.wav"},
    {78, 81, 1, 0.5f, 0.2f, 0, "tank/rocket.wav"},
    {191, 191, 1, 0.5f, 0.2f, 0, "tank/rocket.wav"},
    {73, 77, 1, 1, 0, FX2_BURST | FX2_EVERYWHERE, "infantry/infatck1.wav"},
    {138, 138, 1, 1, 0, FX2_BURST | FX2_EVERYWHERE, "infantry/infatck1.wav"},
    {152, 152, 1, 1, 0, FX2_BURST | FX2_EVERYWHERE, "infantry/infatck1.wav"},
    {82, 82, 1, 1, 0, 0, "floater/fltatck1.wav"},
    {101, 101, 0.5f, 1, 0.5f, 0, nullptr},
    {132, 132, 0.5f, 1, 0.5f, 0, nullptr},
    {102, 118, 1, 1, 0, 0, "makron/blaster.wav"},
    {120, 125, 1, 1, 0, FX2_BURST, "boss3/xfire.wav"},
    {126, 131, 1, 1, 0, FX2_BURST, nullptr},
    {133, 137, 1, 1, 0, FX2_BURST, nullptr},
    {139, 139, 1, 1, 0, FX2_BURST, nullptr},
    {153, 153, 1, 1, 0, FX2_BURST, nullptr},
    {144, 146, 0, 1, 0, 0, "tank/tnkatck3.wav"},
    {149, 149, 0, 1, 0, 0, "tank/tnkatck3.wav"},
    {156, 190, 0, 1, 0, 0, "tank/tnkatck3.wav"},
    {148, 148, -1, -1, -1, 0, "weapons/disint2.wav"},
    {151, 151, 1, 1, 0, FX2_BIG, nullptr},
    {195, 210, 1, 1, 0, FX2_BIG, nullptr},
};
// The soldier rows repeat every three numbers from 83 to 100: 83+3k, 84+3k, 85+3k.
static const MonsterFlash *MonsterFlashOf(int number)
{
    static const int SOLDIER_ROWS[] = {6, 7, 8};  // indexes of the 39, 41 and 43 rows above
    // Number 88 gives (88 - 83) % 3 = 2, so the row that starts at 43.
    if (number >= 83 && number <= 100)
        return &MONSTER_FLASHES[SOLDIER_ROWS[(number - 83) % 3]];
    // 143 lies outside the repeating block but shares the row that starts at 39.
    if (number == 143)
        return &MONSTER_FLASHES[SOLDIER_ROWS[0]];
    for (const MonsterFlash &f : MONSTER_FLASHES)
        if (number >= f.first && number <= f.last)
            return &f;
    // Numbers in the gaps between ranges, such as 119, end here.
    return nullptr;
}

void CL_AddMuzzleFlash2(void)
{
    int entity = ReadFlashEntity("CL_AddMuzzleFlash2");
    int number = MSG_ReadByte(&net_message);
    // A cut message reads -1: out of range like any number past the table.
    if (number < 0 || number >= NUM_FLASH_OFFSETS) {
        // A bad flash number only skips the effect, whereas a bad entity number raises an error.
        Com_DPrintf("%s: bad offset\n", "CL_AddMuzzleFlash2");
        return;
    }
    ClientEntity *cent = CL_GetClientEntity(entity);
    if (!cent)
        return;
    vec3_t forward, right, offset, origin;
    AngleVectors(cent->current.angles, forward, right, nullptr);
    // For number 23 this gives 6.2 forward, 29.1 right and 49.1 up; a negative right offset puts
    // the muzzle on the left.
    FlashOffsetOf(number, offset);
    VectorMA(cent->current.origin, offset[0], forward, origin);
    VectorMA(origin, offset[1], right, origin);
    // Height is added along the world's z axis, not the entity's own up axis, so pitch and roll do
    // not tilt it. That is why AngleVectors is not asked for an up vector.
    origin[2] += offset[2];
    DynamicLight *dl = CL_AllocDlight(entity);
    VectorCopy(origin, dl->origin);
    dl->radius = (float)((Com_Rand15() & 31) + 200);
    dl->minLight = 32;
    dl->die = (float)cl.time;
    const MonsterFlash *f = MonsterFlashOf(number);
    // The light is already placed and stays; only its colour, extras and sound are skipped.
    if (!f)
        return;
    SetColour(dl, f->r, f->g, f->b);
    if (f->extra & FX2_BIG) {
        dl->radius = (float)(300 + (Com_Rand15() & 100));
        dl->die += 200;
    }
    if (f->extra & FX2_BURST) {
        const vec3_t none = {0, 0, 0};
        CL_ParticleSpray(origin, none, 0, 40);
    }
    // A burst row gets the smoke pair as well as the spray above; a smoke row gets the pair alone.
    if (f->extra & (FX2_BURST | FX2_SMOKE))
        CL_SmokeFlashPair(origin);
    if (f->extra & FX2_TANK_LETTER) {
        char name[32];
        // A draw of 7 gives 7 % 5 = 2, the letter c; the letters run from a to e.
        snprintf(name, sizeof(name), "tank/tnkatk2%c.wav", 'a' + Com_Rand15() % 5);
        Play(entity, name, 1);
    } else if (f->sound)
        Play(entity, f->sound, 1, CHAN_WEAPON, 0, (f->extra & FX2_EVERYWHERE) ? 0 : 1);
}
