// Scene entities: the time clamps and fraction, the protocol-34 view weapon, and the packet
// entities' player models, custom weapons, disguise, own-entity lights and flag light ramp.
#include <cstring>
#include <string>

#include "client/cl_parse.h"
#include "client/view.h"
#include "client_harness.h"
#include "core/common.h"
#include "core/files/files.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"

// The recording renderer hands out handles only for files it finds: the disguise files exist.
class EntsEnvironment : public ClientEnvironment {
public:
    // The four disguise files are written before the filesystem starts on the tree. There is none
    // for a ninja folder, which the disguise test relies on for its fallback case.
    void SetUp() override
    {
        game = new TempTree("ents");
        for (const char *name : {"players/male/disguise.pcx", "players/male/tris.md2",
                                 "players/female/disguise.pcx", "players/female/tris.md2"})
            game->WriteFile(std::string("base/") + name, "data");
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        // The client shuts down while the tree its filesystem was started on still exists; the
        // tree is deleted after that.
        CL_Shutdown();
        delete game;
    }
    TempTree *game = nullptr;
};

// Static initialisation registers the environment before main runs the tests. GoogleTest takes
// ownership of the pointer, so nothing here deletes it.
static testing::Environment *const ents_env = testing::AddGlobalTestEnvironment(new EntsEnvironment);

namespace {

// Frames are 100 ms apart, so frame 30 has server time 3000.
const int FRAME = 30;
// Made-up handles with distinct addresses: the tests compare them and must not dereference them,
// unlike the disguise handles below, which point to real strings.
void *const BODY = (void *)0x1000, *const SKIN = (void *)0x2000, *const BASE_BODY = (void *)0x1100;
void *const WEAPON0 = (void *)0x3000, *const WEAPON5 = (void *)0x3005, *const BASE_WEAPON = (void *)0x3100;

// Starts a case from an empty scene at the newest frame: time 3000, fraction 1. Call it before
// Entity(), because it resets the entity count, and before setting cl_vwep, because it puts that
// back to 1.
void Protocol34Frame()
{
    CL_ClearState();
    cls.state = ca_active;
    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    cl.frame.valid = 1;
    cl.frame.serverframe = FRAME;
    cl.frame.servertime = FRAME * 100;
    cl.time = FRAME * 100;
    cl.lerpfrac = 1;
    cl.playernum = 0;
    cl.frame.first_entity = 0;
    cl.frame.num_entities = 0;
    // The scene counters go back to zero so that a case's entities and lights start at index 0 and
    // its counts are its own.
    r_numentities = r_numdlights = r_numparticles = 0;
    Cvar_Set("cl_vwep", "1");
}

// Appends a zeroed entity to the frame. The count serves directly as the index into
// cl_parse_entities because Protocol34Frame sets first_entity to 0. Fill in the result, then pass
// it to Settle().
ParseEntity &Entity(int number)
{
    int i = cl.frame.num_entities++;
    ParseEntity &e = cl_parse_entities[i];
    memset(&e, 0, sizeof(e));
    e.number = number;
    ClientEntity *cent = CL_GetClientEntity(number);
    // Cases reuse the same entity numbers, so what an earlier case left in the client entity is
    // wiped.
    memset(cent, 0, sizeof(*cent));
    return e;
}

// The entity's states as the parser leaves them: the previous one equal to the current.
void Settle(const ParseEntity &e)
{
    // This copies the entity by value, so a field changed afterwards needs another Settle(), as
    // the disguise test does.
    ClientEntity *cent = CL_GetClientEntity(e.number);
    cent->current = cent->prev = e;
}

// A player entity of client slot 3 carrying a weapon index in the skin number's high bits.
void PlayerWithWeapon(int index)
{
    ClientInfo &ci = cl.clientinfo[3];
    // Clears the icon name and the other weapon slots too, so a test sets its own client details
    // after calling this helper.
    memset(&ci, 0, sizeof(ci));
    ci.model = BODY;
    ci.skin = SKIN;
    ci.weaponmodel[0] = WEAPON0;
    ci.weaponmodel[5] = WEAPON5;
    // Entity number is client slot plus one. Slot 3 is not the local player, whose slot is 0, so
    // the entity is drawn.
    ParseEntity &e = Entity(4);
    e.modelindex = e.modelindex2 = 255;
    // The shift is done unsigned because shifting a negative int left is undefined before C++20.
    // Index 5 gives 0x503, and -1 gives 0xFFFFFF03: the low byte still names slot 3.
    e.skinnum = (int)((unsigned)index << 8) | 3;
    Settle(e);
}

}  // namespace

// The time must stay between the previous frame at 2900 and the current one at 3000. 150 ms behind
// is 2850, which is clamped by 50 to 2900 with fraction 0; 50 ms ahead is clamped to 3000 with
// fraction 1; 2950 is left alone and gives 0.5.
TEST(SceneTime, ClampsAndFraction)
{
    struct Case {
        int behind;
        const char *printed;
        int time;
        float lerpfrac;
    } cases[] = {
        {150, "low clamp 50\n", FRAME * 100 - 100, 0},
        {-50, "high clamp 50\n", FRAME * 100, 1},
        {50, "", FRAME * 100 - 50, 0.5f},
    };
    Cvar_Set("showclamp", "1");
    for (const Case &c : cases) {
        Protocol34Frame();
        cl.time = FRAME * 100 - c.behind;
        PrintCapture capture;
        CL_AddEntities();
        EXPECT_EQ(capture.text(), c.printed) << c.behind;
        EXPECT_EQ(cl.time, c.time) << c.behind;
        EXPECT_FLOAT_EQ(cl.lerpfrac, c.lerpfrac) << c.behind;
    }
    Cvar_Set("showclamp", "0");
    Protocol34Frame();
    cl.time = FRAME * 100 - 50;
    // The time is again 2950, which gave 0.5 above; timedemo forces the fraction to 1.
    Cvar_Set("timedemo", "1");
    CL_AddEntities();
    EXPECT_EQ(cl.lerpfrac, 1);
    Cvar_Set("timedemo", "0");
}

TEST(ViewWeapon, GunHiddenAboveNinetyUnlessAskedFor)
{
    struct Case {
        const char *cl_gun;
        // The limit itself still shows the gun: 90 draws it and 91 does not. Setting 2 ignores the
        // limit, and 0 hides the gun even at a narrow view.
        float fov;
        int shown;
    } cases[] = {{"1", 91, 0}, {"1", 90, 1}, {"2", 120, 1}, {"0", 60, 0}};
    for (const Case &c : cases) {
        Protocol34Frame();
        cl.model_draw[7] = BODY;
        cl.frame.playerstate.gunindex = 7;
        cl.frame.playerstate.fov = c.fov;
        Cvar_Set("cl_gun", c.cl_gun);
        CL_AddViewWeapon();
        ASSERT_EQ(r_numentities, c.shown) << c.cl_gun << " " << c.fov;
        if (c.shown) {
            EXPECT_EQ(r_entities[0].render_flags, 0x15);
        }
    }
    Cvar_Set("cl_gun", "2");
}

TEST(ViewWeapon, TeleportIsNotInterpolated)
{
    Protocol34Frame();
    // With prediction off the view origin comes from the two frames' player states, which this
    // test controls.
    Cvar_Set("cl_predict", "0");
    // Player origins are stored in eighths of a unit, so this is 300 units.
    cl.frame.playerstate.pmove.origin[0] = 300 * 8;
    ClientFrame &old = cl.frames[(FRAME - 1) & CL_UPDATE_MASK];
    old = cl.frame;
    // The copy carries number 30; it must say 29 to count as the frame just before the current
    // one.
    old.serverframe = FRAME - 1;
    old.playerstate.pmove.origin[0] = 0;
    cl.lerpfrac = 0.5f;
    CL_AddViewWeapon();
    // Interpolating from 0 would give 150 at fraction 0.5. A jump of 300 units in one frame counts
    // as a teleport, so the new origin is used as it is.
    EXPECT_FLOAT_EQ(cl.refdef.view_origin[0], 300);
    old.playerstate.pmove.origin[0] = 100 * 8;
    CL_AddViewWeapon();
    // From 100 to 300 is a move of 200 units, which is still interpolated: halfway is 200.
    EXPECT_FLOAT_EQ(cl.refdef.view_origin[0], 200);
    Cvar_Set("cl_predict", "1");
}

TEST(PacketEntities, CustomWeaponIndexesOutsideTheTableUseModelZero)
{
    struct Case {
        int index;
        const char *vwep;
        void *expected;
    } cases[] = {{5, "1", WEAPON5}, {20, "1", WEAPON0}, {-1, "1", WEAPON0}, {-128, "1", WEAPON0}, {5, "0", WEAPON0}};
    for (const Case &c : cases) {
        Protocol34Frame();
        Cvar_Set("cl_vwep", c.vwep);
        PlayerWithWeapon(c.index);
        CL_AddPacketEntities(&cl.frame);
        // The body comes first and the weapon second. Stopping here on a wrong count keeps the
        // checks below from reading entries left by an earlier case.
        ASSERT_EQ(r_numentities, 2) << c.index;
        EXPECT_EQ(r_entities[0].model, BODY);
        EXPECT_EQ(r_entities[0].skin, SKIN);
        EXPECT_EQ(r_entities[1].model, c.expected) << c.index << " vwep " << c.vwep;
    }
    // Without a weapon of its own the player carries the base client's.
    Protocol34Frame();
    cl.baseclientinfo.weaponmodel[0] = BASE_WEAPON;
    PlayerWithWeapon(2);
    // Slot 2 was never filled and slot 0 is now empty, so both the asked-for weapon and its
    // fallback are missing. This must follow PlayerWithWeapon, which fills slot 0.
    cl.clientinfo[3].weaponmodel[0] = nullptr;
    CL_AddPacketEntities(&cl.frame);
    EXPECT_EQ(r_entities[1].model, BASE_WEAPON);
}

TEST(PacketEntities, DisguiseSkinFollowsTheSkinsModelFolder)
{
    struct Case {
        const char *icon;
        const char *skin;  // "" = the player's own skin stays
    } cases[] = {
        {"/players/male/grunt_i.pcx", "players/male/disguise.pcx"},
        {"/players/female/athena_i.pcx", "players/female/disguise.pcx"},
        {"/players/ninja/x_i.pcx", ""},
    };
    for (const Case &c : cases) {
        Protocol34Frame();
        PlayerWithWeapon(0);
        snprintf(cl.clientinfo[3].iconname, sizeof(cl.clientinfo[3].iconname), "%s", c.icon);
        cl_parse_entities[0].renderfx = 0x40000;
        // PlayerWithWeapon settled the entity before renderfx was set, so it is settled again.
        Settle(cl_parse_entities[0]);
        CL_AddPacketEntities(&cl.frame);
        ASSERT_GE(r_numentities, 1);
        if (!*c.skin) {
            EXPECT_EQ(r_entities[0].skin, SKIN);
            continue;
        }
        ASSERT_NE(r_entities[0].skin, nullptr);
        EXPECT_EQ(*static_cast<std::string *>(r_entities[0].skin), c.skin);  // the handle is its path
        ASSERT_NE(r_entities[0].model, nullptr);
        EXPECT_NE(static_cast<std::string *>(r_entities[0].model)->find("/tris.md2"), std::string::npos);
    }
    // A player without model or skin is drawn as the base client.
    Protocol34Frame();
    PlayerWithWeapon(0);
    // The model is still BODY: a missing skin alone is enough to switch the model to the base
    // client's as well.
    cl.clientinfo[3].skin = nullptr;
    cl.baseclientinfo.model = BASE_BODY;
    cl.baseclientinfo.skin = SKIN;
    CL_AddPacketEntities(&cl.frame);
    EXPECT_EQ(r_entities[0].model, BASE_BODY);
}

TEST(PacketEntities, OwnEntityAddsOnlyItsLights)
{
    Protocol34Frame();
    cl.playernum = 0;
    cl.model_draw[1] = BODY;
    // Entity 1 belongs to player slot 0, the local player.
    ParseEntity &e = Entity(1);
    e.modelindex = 1;
    e.effects = 0x80000;
    Settle(e);
    CL_AddPacketEntities(&cl.frame);
    EXPECT_EQ(r_numentities, 0);
    ASSERT_EQ(r_numdlights, 1);
    EXPECT_EQ(r_dlights[0].intensity, 225);
    EXPECT_FLOAT_EQ(r_dlights[0].color[2], 1);
}

TEST(PacketEntities, FlagLightRampByStateFrame)
{
    struct Case {
        int frame;
        // The light depends on the frame number, and frames on either side of the ramp, 6 and -1,
        // give none. The flag itself is still drawn translucent in those cases.
        float intensity;  // 0: no light
    } cases[] = {{0, 300}, {2, 600}, {5, 75}, {6, 0}, {-1, 0}};
    for (const Case &c : cases) {
        Protocol34Frame();
        cl.model_draw[1] = BODY;
        ParseEntity &e = Entity(2);
        e.modelindex = 1;
        e.effects = 0x80;
        e.frame = c.frame;
        Settle(e);
        CL_AddPacketEntities(&cl.frame);
        ASSERT_EQ(r_numentities, 1);
        EXPECT_FLOAT_EQ(r_entities[0].alpha, 0.3f);
        EXPECT_EQ(r_entities[0].render_flags & 0x20, 0x20);
        if (c.intensity) {
            ASSERT_EQ(r_numdlights, 1) << c.frame;
            EXPECT_EQ(r_dlights[0].intensity, c.intensity);
        } else {
            EXPECT_EQ(r_numdlights, 0) << c.frame;
        }
    }
}

TEST(PacketEntities, ColourShellIsASecondTranslucentPass)
{
    Protocol34Frame();
    cl.model_draw[1] = BODY;
    ParseEntity &e = Entity(2);
    e.modelindex = 1;
    e.effects = 0x10000;  // red shell
    e.renderfx = 0x4;
    Settle(e);
    CL_AddPacketEntities(&cl.frame);
    ASSERT_EQ(r_numentities, 2);
    // The renderfx bit set above is absent from the first pass and appears on the second, together
    // with the translucent flag.
    EXPECT_EQ(r_entities[0].render_flags, 0);
    EXPECT_EQ(r_entities[1].render_flags, 0x4 | 0x400 | 0x20);
    EXPECT_FLOAT_EQ(r_entities[1].alpha, 0.3f);
}
