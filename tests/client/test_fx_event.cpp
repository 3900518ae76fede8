// Entity events: footstep and landing sounds by distance, the switches that silence them,
// drops too deep for a foot, view shakes and the bullet crack of the local player.
#include <gtest/gtest.h>

#include "client/cl_parse.h"
#include "fx_tent_fixture.h"

namespace {

testing::Environment *const fx_env = testing::AddGlobalTestEnvironment(new FxEnvironment);

const int OTHER = 5;
const int LOCAL = 1;  // player number 0
const int MATERIAL_WOOD = 15;

struct FxEvent : FxTentFixture {
    void SetUp() override
    {
        FxTentFixture::SetUp();
        LoadRoom(MATERIAL_WOOD << 24);
        cl.refresh_prepped = 1;
        tal_configstrings[31][0] = 0;
        Cvar_Set("cl_footsteps", "1");
        fx_viewShake = 0;
    }
    void TearDown() override
    {
        cl.frame.num_entities = 0;
        fx_viewShake = 0;
        FxTentFixture::TearDown();
    }
    // Entities standing in the current frame at (x, 128, z), facing along +x.
    void Stand(float x, float z = 0, float otherX = -1)
    {
        int numbers[2] = {OTHER, LOCAL};
        for (int i = 0; i < 2; i++) {
            ParseEntity &s = cl_parse_entities[i];
            memset(&s, 0, sizeof(s));
            s.number = numbers[i];
            VectorSet(s.origin, i == 0 || otherX < 0 ? x : otherX, 128, z);
            ClientEntity *cent = CL_GetClientEntity(s.number);
            cent->serverframe = 7;
            cent->current = cent->prev = s;
        }
        cl.frame.first_entity = 0;
        cl.frame.num_entities = 2;
        cl.frame.serverframe = 7;
        cl.lerpfrac = 1;
    }
    std::string Event(int entity, int event, int parm = 0)
    {
        PrintCapture out;
        FX_EntityEvent(entity, event, parm);
        return out.text();
    }
};

}  // namespace

TEST_F(FxEvent, FootstepVolumeFallsWithDistance)
{
    EXPECT_FLOAT_EQ(FX_FootstepVolume(1, 100), 0.5f);
    EXPECT_FLOAT_EQ(FX_FootstepVolume(1, 25), 1);
    EXPECT_FLOAT_EQ(FX_FootstepVolume(0.7f, 50), 0.7f);
    VectorSet(cl.refdef.view_origin, 128, 128, 100);  // 100 units over the landing spot
    Stand(128);
    EXPECT_EQ(Volumes(Event(OTHER, 11)), "0.500 0.500");
    VectorSet(cl.refdef.view_origin, 128, 128, 25);
    EXPECT_EQ(Volumes(Event(OTHER, 11)), "1.000 1.000");
}

TEST_F(FxEvent, SoundsByEventOnTheMaterial)
{
    Stand(128);
    struct Case {
        int event;
        int first, last;  // the sounds allowed, in order of play
        size_t count;
    } cases[] = {
        {5, 26, 29, 1},   // a wood footstep of four
        {6, 26, 29, 1},
        {13, 26, 29, 1},
        {10, 78, 101, 2}, // landing: land sound then the fall
        {12, 78, 101, 2},
        {7, 78, 78, 1},   // both feet: the land sound from the left foot only
        {8, 78, 101, 2},
    };
    for (const Case &c : cases) {
        std::string text = Event(OTHER, c.event);
        std::vector<int> ids = Sounds(text);
        ASSERT_EQ(ids.size(), c.count) << c.event << text;
        EXPECT_GE(ids.front(), c.first) << c.event;
        EXPECT_LE(ids.front(), c.count == 2 ? c.first : c.last) << c.event;
        EXPECT_EQ(ids.back(), c.count == 2 ? c.last : ids.front()) << c.event;
        EXPECT_NE(text.find("event " + std::to_string(c.event) + " (footstep) entity 5"), std::string::npos);
    }
}

TEST_F(FxEvent, SwitchesAndDropsSilenceFootsteps)
{
    Stand(128);
    EXPECT_TRUE(Sounds(Event(OTHER, 3)).empty());  // another player's plain step, configstring 31 unset
    EXPECT_TRUE(Sounds(Event(OTHER, 4)).empty());
    EXPECT_EQ(Sounds(Event(LOCAL, 3)).size(), 1u);
    EXPECT_EQ(Sounds(Event(OTHER, 5)).size(), 1u);
    strcpy(tal_configstrings[31], "1");
    EXPECT_EQ(Sounds(Event(OTHER, 4)).size(), 1u);

    Cvar_Set("cl_footsteps", "0");
    for (int event = 3; event <= 14; event++)
        EXPECT_TRUE(Event(OTHER, event).empty()) << event;
    Cvar_Set("cl_footsteps", "1");

    cl.refresh_prepped = 0;
    EXPECT_TRUE(Event(OTHER, 10).empty());
    cl.refresh_prepped = 1;
    EXPECT_TRUE(Event(9, 10).empty());  // not in the frame

    Stand(128, 75);  // 75 over the floor: the foot's trace ends at 11, short of it
    EXPECT_TRUE(Sounds(Event(OTHER, 11)).empty());
    Stand(128, 50);
    EXPECT_EQ(Sounds(Event(OTHER, 11)).size(), 2u);
}

TEST_F(FxEvent, ShakesAndCracksAreTheLocalPlayers)
{
    Stand(128);
    Event(OTHER, 16, 5);
    EXPECT_FLOAT_EQ(fx_viewShake, 0);
    std::string text = Event(LOCAL, 16, 5);
    EXPECT_FLOAT_EQ(fx_viewShake, 7);
    EXPECT_FLOAT_EQ(fx_viewShakeDecay, 20);
    EXPECT_NE(text.find("event 16 (view shake +7, decay 20) entity 1"), std::string::npos);
    Event(LOCAL, 18, 1);
    EXPECT_FLOAT_EQ(fx_viewShake, 42);

    EXPECT_TRUE(Sounds(Event(OTHER, 21)).empty());
    std::vector<int> crack = Sounds(Event(LOCAL, 21));
    ASSERT_EQ(crack.size(), 1u);
    EXPECT_TRUE(crack[0] >= 102 && crack[0] <= 104);

    EXPECT_EQ(Event(OTHER, 22), "event 22 (model tint reset) entity 5\n");
    EXPECT_EQ(Event(OTHER, 15, 3), "event 15 entity 5 parm 3: nothing\n");
    EXPECT_EQ(Event(OTHER, 99, 0), "event 99 entity 5 parm 0: nothing\n");
}
