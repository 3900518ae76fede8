// The temporary-entity fixture: payloads written into net_message for a handler to read, the
// builders' room as the world, and views of what a handler made (particles, decals, sounds).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "client/effects/fx_debris.h"
#include "client/effects/fx_tent.h"
#include "core/collision/cmodel.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/shared.h"
#include "fx_fixture.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"

// A payload in net_message, written field by field; Begin rewinds it for the handler.
struct FxPayload {
    FxPayload() { SZ_Clear(&net_message); }
    FxPayload &Byte(int v) { MSG_WriteByte(&net_message, v); return *this; }
    FxPayload &Short(int v) { MSG_WriteShort(&net_message, v); return *this; }
    FxPayload &Long(int v) { MSG_WriteLong(&net_message, v); return *this; }
    FxPayload &Pos(float x, float y, float z)
    {
        const vec3_t v = {x, y, z};
        MSG_WritePos(&net_message, v);
        return *this;
    }
    // A kind-3 impact block: origin, normal ×1000, material.
    FxPayload &Impact(float x, float y, float z, int material)
    {
        return Byte(3).Pos(x, y, z).Pos(0, 0, 1000).Byte(material);
    }
    // A kind-0 impact block: a world surface facing up.
    FxPayload &WorldImpact(float x, float y, float z) { return Byte(0).Pos(x, y, z).Pos(0, 0, 1000); }
    const FxPayload &Begin() const
    {
        net_message.readcount = 0;
        return *this;
    }
    static int Read() { return net_message.readcount; }
    static int Size() { return net_message.cursize; }
};

struct FxTentFixture : FxFixture {
    void SetUp() override
    {
        FxFixture::SetUp();
        FX_ClearParticles();
        FX_ClearDecals();
        FX_ClearDebris();
        VectorClear(cl.refdef.view_origin);
        cl.playernum = 0;
        Cvar_Set("dv_fxtrace", "1");
    }
    void TearDown() override
    {
        Cvar_Set("dv_fxtrace", "0");
        FxFixture::TearDown();
    }
    // The builders' room (inside 0..256, 0..256, 0..128) with the floor's surface flags.
    void LoadRoom(int floorFlags = 0)
    {
        bsp::Spec spec = bsp::Room();
        spec.world[0].surfFlags = floorFlags;
        LoadSpec(spec);
    }
    // A wide floor 16 thick under z = 0 and nothing else: shots that miss it fly on.
    void LoadOpenFloor(int floorFlags = 0)
    {
        bsp::Spec spec;
        bsp::Brush floor;
        floor.mins = {-2048, -2048, -16};
        floor.maxs = {2048, 2048, 0};
        floor.surfFlags = floorFlags;
        spec.world.push_back(floor);
        LoadSpec(spec);
    }
    void LoadSpec(const bsp::Spec &spec)
    {
        std::string file = bsp::Build(spec);
        unsigned sum = 0;
        CM_LoadMapFromMemory("maps/fxt.bsp", file.data(), (int)file.size(), &sum);
        cl.frame.num_entities = 0;
    }
    // The live particles, in pool order.
    static std::vector<FxParticle *> Particles(int kind = -1)
    {
        std::vector<FxParticle *> out;
        for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
            FxParticle *p = FX_ParticleAt(i);
            if (p && (kind < 0 || p->kind == kind))
                out.push_back(p);
        }
        return out;
    }
    // Live billboards and lines with the sprite of that short name.
    static int WithSprite(const char *name)
    {
        int n = 0;
        std::string full = std::string("textures/sprites/") + name;
        for (FxParticle *p : Particles())
            if (p->quad.sprite && full == p->quad.sprite)
                n++;
        return n;
    }
    static int DecalCount()
    {
        FX_ClearScene();
        FX_AddDecalsToScene();
        int n = FX_SceneQuadCount();
        FX_ClearScene();
        return n;
    }
    static std::vector<FxDebris *> Debris()
    {
        std::vector<FxDebris *> out;
        for (int i = 0; i < FX_DebrisRingSize(); i++)
            if (FxDebris *d = FX_DebrisAt(i); d && d->active)
                out.push_back(d);
        return out;
    }
    // The ids and volumes of the effect sounds started, from the trace lines of the text.
    static std::vector<std::pair<int, std::string>> SoundLines(const std::string &text)
    {
        std::vector<std::pair<int, std::string>> out;
        for (size_t at = text.find("  sound "); at != std::string::npos; at = text.find("  sound ", at + 1)) {
            int id = atoi(text.c_str() + at + 8);
            size_t vol = text.find(" vol ", at);
            out.push_back({id, vol == std::string::npos ? "" : text.substr(vol + 5, text.find(' ', vol + 5) - vol - 5)});
        }
        return out;
    }
    static std::vector<int> Sounds(const std::string &text)
    {
        std::vector<int> ids;
        for (auto &line : SoundLines(text))
            ids.push_back(line.first);
        return ids;
    }
    static std::string Volumes(const std::string &text)
    {
        std::string out;
        for (auto &line : SoundLines(text))
            out += (out.empty() ? "" : " ") + line.second;
        return out;
    }
};
