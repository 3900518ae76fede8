// dvlight's entities and light sources: entity text, the worldspawn sun, brush models and the light lists.
#include <algorithm>
#include <cmath>
#include <random>

#include "lt_fixture.h"

namespace {

const float PI = 3.14159265f;

// The lit room with the worldspawn keys, extra entities and lump lights.
std::string Room(const std::string &worldKeys, const std::string &entities, std::vector<bsp::LitLight> lights)
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.base.entities = "{\n\"classname\" \"worldspawn\"\n" + worldKeys + "}\n" + entities;
    spec.lights = std::move(lights);
    return bsp::BuildLit(spec);
}

TEST(DvlightEntities, ParseText)
{
    std::vector<lt_entity_t> ents;
    std::string text =
        "{ \"classname\" \"light\" \"_fade\" \"-2\" \"origin\" \"1 2 3\" \"_mangle\" \"45\" \"model\" \"*7\" }\n"
        "{ \"classname\" \"light\" \"_wait\" \"2.5\" \"origin\" \"1 2\" \"model\" \"7\" \"angle\" \"-1\"\n"
        "\"target\" \"" + std::string(100, 't') + "\" }\n"
        "{ \"unterminated";
    EXPECT_EQ(LT_ParseEntities(text.c_str(), ents), 3);
    EXPECT_EQ(ents[0].fade, 1.0f);
    EXPECT_EQ(ents[0].has_origin, 1);
    EXPECT_EQ(ents[0].origin[2], 3.f);
    EXPECT_EQ(ents[0].has_mangle, 1);
    EXPECT_EQ(ents[0].mangle[0], 45.f);
    EXPECT_EQ(ents[0].model, 7);
    EXPECT_EQ(ents[1].fade, 2.5f);
    EXPECT_EQ(ents[1].has_origin, 0);
    EXPECT_EQ(ents[1].model, 0);
    EXPECT_EQ(ents[1].has_angle, 1);
    EXPECT_EQ(strlen(ents[1].target), 63u);
    EXPECT_EQ(ents[2].classname[0], 0);
    std::string many;
    for (int i = 0; i < 600; i++)
        many += "{\"classname\" \"x\"}";
    EXPECT_EQ(LT_ParseEntities(many.c_str(), ents), 600);
}

TEST(DvlightEntities, WorldspawnSun)
{
    struct Case {
        const char *keys;
        float dir[3];
        float color[3];
    } cases[] = {
        {"", {0, 0, 1}, {1, 1, 1}},
        {"\"_sun_vector\" \"0 0 -1\"\n", {0, 0, 1}, {1, 1, 1}},
        {"\"_sun_vector\" \"0 0 -10\"\n", {0, 0, 1}, {1, 1, 1}},
        {"\"_sun_vector\" \"0 0\"\n\"_sun_angle\" \"90 45\"\n", {0, 0, 1}, {1, 1, 1}},
        {"\"_sun_angle\" \"90 45\"\n\"_sun_color\" \"0.5 0.25\"\n", {0, -0.7071f, -0.7071f}, {0.5f, 0.25f, 1}},
        {"\"_sun_angle\" \"90\"\n", {0, 0, 1}, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(LoadMap(Room(c.keys, "", {})));
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(lt.sun_dir[k], c.dir[k], 1e-4) << c.keys;
            EXPECT_FLOAT_EQ(lt.sun_color[k], c.color[k]) << c.keys;
        }
    }
}

TEST(DvlightEntities, PointAndSpotLights)
{
    std::string ents = LightEntity({100.5f, 100, 100}, "\"_fade\" \"-2\"\n") +
                       LightEntity({50, 50, 50}, "\"_fade\" \"3\"\n") +
                       LightEntity({200, 200, 100}, "\"_cone\" \"0\"\n\"target\" \"nowhere\"\n\"angle\" \"-2\"\n") +
                       LightEntity({200, 50, 100}, "\"_cone\" \"30\"\n\"_focus\" \"2\"\n\"target\" \"aim\"\n") +
                       LightEntity({150, 150, 20}, "\"targetname\" \"aim\"\n", "info_null") +
                       LightEntity({60, 200, 100}, "\"_mangle\" \"90 -90\"\n", "light_spot") +
                       LightEntity({30, 30, 30}, "\"targetname\" \"switch\"\n") +
                       LightEntity({20, 20, 20}, "\"_fade\" \"4\"\n", "info_null");
    std::vector<bsp::LitLight> lights = {
        {{100, 100, 100}, {1, 0.5f, 0.25f}, 300, 1},  // matches the entity half a unit away
        {{51, 50, 50}, {1, 1, 1}, 200, 1},            // one unit away: no match
        {{200, 200, 100}, {1, 1, 1}, 300, 2},
        {{200, 50, 100}, {1, 1, 1}, 300, 2},
        {{60, 200, 100}, {1, 1, 1}, 300, 2},
        {{30, 30, 30}, {1, 1, 1}, 300, 1},  // switchable
        {{20, 20, 20}, {1, 1, 1}, 300, 1},  // not a light entity
        {{10, 10, 10}, {1, 1, 1}, 300, 7},  // unknown kind
        {{120, 120, 120}, {1, 1, 1}, 300, 2},  // a spot without an entity is a point light
    };
    ASSERT_TRUE(LoadMap(Room("", ents, lights), {"-conescale", "2", "-focusscale", "3"}));
    EXPECT_EQ(lt.num_points, 7);
    EXPECT_EQ(lt.num_switchable, 1);
    ASSERT_EQ(lt.points.size(), 7u);
    const lt_light_t *p = lt.points.data();
    EXPECT_EQ(p[0].fade, 1.0f);
    EXPECT_EQ(p[0].color[1], 0.5f);
    EXPECT_EQ(p[0].spot, 0);
    EXPECT_GE(p[0].cluster, 0);
    EXPECT_EQ(p[1].fade, 1.0f);
    EXPECT_EQ(p[1].intensity, 200.f);
    // Cone 0 becomes 10 degrees, doubled by -conescale; a missing target falls back on the angle.
    EXPECT_EQ(p[2].spot, 1);
    EXPECT_NEAR(p[2].conecos, std::cos(20 * PI / 180), 1e-6);
    EXPECT_NEAR(p[2].focus, 3.f, 1e-6);
    EXPECT_NEAR(p[2].spotdir[2], -1.f, 1e-6);
    // A target that names an entity aims at it.
    float d[3] = {150 - 200, 150 - 50, 20 - 100}, len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(p[3].spotdir[k], d[k] / len, 1e-5);
    EXPECT_NEAR(p[3].conecos, std::cos(60 * PI / 180), 1e-6);
    EXPECT_NEAR(p[3].focus, 6.f, 1e-6);
    EXPECT_NEAR(p[4].spotdir[2], -1.f, 1e-5);  // mangle 90 -90: straight down
    EXPECT_EQ(p[5].fade, 1.0f);                 // info_null is no light entity
    EXPECT_EQ(p[6].spot, 0);
}

TEST(DvlightEntities, SurfacePatches)
{
    bsp::LitSpec spec = bsp::LitRoom();
    bsp::Brush lamp = bsp::Box({96, 96, 112}, {160, 160, 128}, 1, "lights/panel");
    lamp.surfFlags = 1;
    spec.base.world.push_back(lamp);
    spec.lights = {{{128, 128, 112}, {1, 1, 1}, 500, 0}, {{128, 96, 120}, {1, 1, 1}, 500, 0}};
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    ASSERT_EQ(lt.num_patches, 2);
    EXPECT_EQ(lt.patches[0].normal[2], -1.f);  // the lamp's underside
    EXPECT_GE(lt.patches[0].cluster, 0);
    EXPECT_EQ(lt.patches[1].normal[1], -1.f);  // on the lamp's side
    // Without lamp faces the normal stays zero.
    spec.base.world.pop_back();
    ASSERT_TRUE(LoadMap(bsp::BuildLit(spec)));
    EXPECT_EQ(lt.patches[0].normal[0] + lt.patches[0].normal[1] + lt.patches[0].normal[2], 0.f);
}

TEST(DvlightEntities, OpaqueBrushModels)
{
    bsp::LitSpec spec = bsp::LitRoom();
    for (int i = 0; i < 3; i++)
        spec.base.models.push_back({bsp::Box({10.f + 40 * i, 10, 0}, {30.f + 40 * i, 30, 20})});
    spec.base.entities += "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n}\n"
                          "{\n\"classname\" \"func_door\"\n\"model\" \"*3\"\n}\n"
                          "{\n\"classname\" \"func_wall\"\n\"model\" \"*0\"\n}\n"
                          "{\n\"classname\" \"func_wall\"\n\"model\" \"*9\"\n}\n";
    std::string map = bsp::BuildLit(spec);
    ASSERT_TRUE(LoadMap(map));
    EXPECT_TRUE(lt.opaque_bmodels.empty());
    ASSERT_TRUE(LoadMap(map, {"-bmodels", "1"}));
    ASSERT_EQ(lt.opaque_bmodels.size(), 1u);
    EXPECT_EQ(lt.opaque_bmodels[0].headnode, lt.model_heads[3]);
    EXPECT_EQ(lt.opaque_bmodels[0].mins[0], 89.f);
    EXPECT_EQ(lt.opaque_bmodels[0].maxs[2], 21.f);
}

// A light entity block with its origin printed exactly and a fade that tells the entities apart.
std::string ExactLight(const float o[3], float fade, const char *classname = "light")
{
    char buf[200];
    snprintf(buf, sizeof(buf), "{\"classname\" \"%s\" \"origin\" \"%.9g %.9g %.9g\" \"_fade\" \"%.9g\"}\n", classname,
             o[0], o[1], o[2], fade);
    return buf;
}

TEST(DvlightEntities, LightsMatchTheFirstEntityWithinAUnit)
{
    // Entities around every light at the edges of the unit, in shuffled order, among others that never
    // match; each light must take the fade of the first entity that a scan of all of them would find.
    std::mt19937 rng(65);
    const float offsets[] = {0, 0.5f, -0.5f, 0.999f, -0.999f, 1, -1, 1.001f, 0.9999999f, -0.99999994f};
    std::vector<bsp::LitLight> lights;
    struct Ent {
        float o[3];
        float fade;
        bool light;
    };
    std::vector<Ent> ents;
    for (int i = 0; i < 1500; i++) {
        float o[3] = {(float)(i % 13) * 1.5f + 0.25f, (float)(i / 13 % 11) * 2.0f - 7, (float)(i / 143) * 0.75f};
        lights.push_back({{o[0], o[1], o[2]}, {1, 1, 1}, 300, 1 + (int)(rng() % 2)});
        for (int k = 0; k < 3; k++) {
            Ent e;
            for (int a = 0; a < 3; a++)
                e.o[a] = o[a] + offsets[rng() % 10];
            e.light = rng() % 5 != 0;
            e.fade = 2 + (float)ents.size() * 0.001f;
            ents.push_back(e);
        }
    }
    std::shuffle(ents.begin(), ents.end(), rng);
    std::string text;
    for (const Ent &e : ents)
        text += ExactLight(e.o, e.fade, e.light ? "light_x" : "info_null") + "{}\n";
    text += "{\"classname\" \"light\" \"origin\" \"nan nan nan\"}\n";
    ASSERT_TRUE(LoadMap(Room("", text, lights)));
    ASSERT_EQ(lt.num_points, (int)lights.size());
    for (size_t i = 0; i < lights.size(); i++) {
        float want = 1.0f;
        for (const Ent &e : ents)
            if (e.light && std::fabs(e.o[0] - lights[i].origin[0]) < 1 && std::fabs(e.o[1] - lights[i].origin[1]) < 1 &&
                std::fabs(e.o[2] - lights[i].origin[2]) < 1) {
                want = e.fade;
                break;
            }
        ASSERT_EQ(lt.points[i].fade, want) << "light " << i;
    }
}

TEST(DvlightEntities, ManyLightsAndBracesLoad)
{
    // 14,000 lights, as many light entities and a million empty braces: the matching is indexed and the
    // empty records are not kept.
    std::vector<bsp::LitLight> lights;
    std::string text;
    for (int i = 0; i < 14000; i++) {
        float o[3] = {(float)(i % 100) * 4, (float)(i / 100) * 4, 64};
        lights.push_back({{o[0], o[1], o[2]}, {1, 1, 1}, 300, 1});
        text += ExactLight(o, 3);
    }
    text.reserve(text.size() + 2000000);
    for (int i = 0; i < 1000000; i++)
        text += "{}";
    ASSERT_TRUE(LoadMap(Room("", text, lights)));
    EXPECT_EQ(lt.num_points, 14000);
    EXPECT_EQ(lt.points.back().fade, 3.f);
    EXPECT_EQ(lt.entities.size(), 14001u);
}

}  // namespace
