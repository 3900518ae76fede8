// The menu language tests' world: the client started once on a game folder whose pages the test
// file writes first, a screen with a 640 x 480 default frame per test, and a collector of the
// reported errors.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_harness.h"
#include "client/keys.h"
#include "core/cvar.h"
#include "core/sp.h"
#include "tools/writers/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "ui/menu/m_rmf.h"

// Each test file defines what its game folder holds.
void WriteMenuPages(const TempTree &tree);

class MenuPagesEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("menupages");
        WriteMenuPages(*game);
        ClientEnvironment::SetUp();
        if (Key_NameToKeynum("ESCAPE") < 0)
            Key_Init();  // the platform layer names the keys in the game program
        Cvar_Set("dv_menusoft", "1");  // text measures come from the game folder's bitmap fonts
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
    TempTree *game = nullptr;
};

struct MenuErrors {
    static std::vector<std::string> &List()
    {
        static std::vector<std::string> list;
        return list;
    }
    static void Collect(const char *tag, const char *message) { List().push_back(std::string(tag) + ": " + message); }
    static bool Has(const std::string &text)
    {
        for (const std::string &e : List())
            if (e.find(text) != std::string::npos)
                return true;
        return false;
    }
};

class MenuPages : public testing::Test {
protected:
    void SetUp() override
    {
        MenuErrors::List().clear();
        RMF_SetErrorCollector(MenuErrors::Collect);
        screen = M_NewScreen("test", 0, 0, 640, 480);
    }
    void TearDown() override
    {
        M_FreeScreen(screen);
        M_ClearCommandQueue();
        RMF_SetErrorCollector(nullptr);
    }
    MenuFrame *Default() { return screen->frames[0]; }
    MenuPage *Load(const char *name, int testmode = 0)
    {
        if (!M_LoadPageIntoFrame(screen, Default(), name, testmode))
            return nullptr;
        return Default()->pages[Default()->numpages - 1];
    }
    std::vector<std::string> Queue()
    {
        return std::vector<std::string>(menus.queue, menus.queue + menus.queuecount);
    }
    MenuScreen *screen = nullptr;
};
