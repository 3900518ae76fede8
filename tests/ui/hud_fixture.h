// The HUD's fixture: the started client with the recording renderer on a game tree of a few
// pictures, an active Tal connection set directly, and the renderer's record of 2D calls.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_parse.h"
#include "client/keys.h"
#include "client/view.h"
#include "client/client_harness.h"
#include "core/cmd.h"
#include "core/common.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"
#include "ui/hud/hud_local.h"

class HudEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("hud");
        for (const char *pic : {"pics/menus/status/ch4", "pics/scope/bullet", "pics/interface2/eye",
                                "marrow/pmodels/teamicons/noteam", "marrow/pmodels/teamicons/red",
                                "marrow/pmodels/portraits/harlan", "marrow/pmodels/portraits/kelly"})
            game->WriteFile(std::string("base/") + pic + ".pcx", "picture");  // ref_null only asks whether it exists
        // The default string packages; weapon names are package 2, item names package 3.
        const struct {
            const char *name;
            int id;
        } packages[] = {{"general", 1}, {"weapons", 2}, {"items", 3}, {"dm_generic", 4}};
        for (const auto &p : packages) {
            SpBuilder b;
            b.Id(p.id).Reference(p.name);
            b.Entry(0).Text("ENGLISH", p.id == 2 ? "Pistol" : "Hands");
            b.Entry(5).Text("ENGLISH", p.id == 2 ? "A rather long weapon name" : "Flashpack");
            game->WriteFile(std::string("base/strip/") + p.name + ".sp", b.Build());
        }
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
    TempTree *game = nullptr;
};

inline void SetConfigString(int index, const char *text)
{
    snprintf(tal_configstrings[index], CL_CONFIGSTRING_LEN, "%s", text);
}

struct HudTest : testing::Test {
    ClientPlayerState *ps = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(VID_RendererLoaded());
        Activate();
        for (const char *name : {"scr_hudscale", "scr_aspect", "ui_scale", "cl_dv_dmgtest", "in_touch"})
            Cvar_Set(name, "0");
        Cvar_Set("scr_textscale", "1");
        Cvar_Set("scr_interface", "1");
        Cvar_Set("ref_null_record2d", "1");
        Drawn();
    }
    void TearDown() override
    {
        Cvar_Set("ref_null_record2d", "0");
        UseRenderer("0", "");
        memset(tal_configstrings, 0, sizeof(tal_configstrings));
        HUD_ResetLevelState();
        Disconnected();
        CL_SetTalProtocol(0);
    }

    // An active, prepared Tal connection on a 640x480 window whose player state holds a weapon.
    void Activate()
    {
        CL_ClearState();
        cls.state = ca_active;
        CL_SetTalProtocol(1);
        cl.refresh_prepped = 1;
        cl.frame.serverframe = 7;
        cl.refdef.fov_x = 90;
        cls.realtime = 100000;
        cls.rframetime = 0;
        vid_size.width = 640;
        vid_size.height = 480;
        ps = CL_PlayerStateFrame(7);
        memset(ps, 0, sizeof(*ps));
        ps->valid = 1;
        ps->serverframe = 7;
        ps->stats[STAT_HUD_WEAPON] = 1;
    }

    // Reloads the renderer with or without its table, or with slots missing.
    void UseRenderer(const char *notal, const char *noslots)
    {
        if (!strcmp(Cvar_VariableString("ref_null_notal"), notal) &&
            !strcmp(Cvar_VariableString("ref_null_noslots"), noslots))
            return;
        Cvar_Set("ref_null_notal", notal);
        Cvar_Set("ref_null_noslots", noslots);
        VID_RequestRestart(0);
        Cmd_ExecuteString("vid_restart");
        VID_CheckRestart();
        ASSERT_TRUE(VID_RendererLoaded());
        Activate();
        Drawn();
    }

    // The 2D calls since the last call, one "Name|argument|..." line each.
    static std::vector<std::string> Drawn()
    {
        std::vector<std::string> lines;
        std::istringstream in(Cvar_VariableString("ref_null_draw2d"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        Cvar_Set("ref_null_draw2d", "");
        return lines;
    }

    static bool Has(const std::vector<std::string> &lines, const std::string &line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The lines that name the part (a picture, a text).
    static std::vector<std::string> With(const std::vector<std::string> &lines, const std::string &part)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
};
