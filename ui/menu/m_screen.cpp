// The screen stack: push, pop, escape, return, building and re-showing screens, relayout, the
// menu commands and cvars, and the entry points the client calls.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "abi/game.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "client/screen.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/trust.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_chrome.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_widgets.h"

static const char *const INVALID_SOUND = "menu/small/invalid.wav";
static const int M_SAVE_TEXT = 64;

// ---------------------------------------------------------------- small queries

MenuScreen *M_TopScreen(void)
{
    return menus.depth > 0 ? menus.stack[menus.depth - 1] : nullptr;
}

MenuPage *M_CurrentPage(const MenuFrame *frame)
{
    return frame && frame->numpages > 0 ? frame->pages[frame->numpages - 1] : nullptr;
}

static int LocalSinglePlayerHost(void)
{
    return Cvar_VariableValue("maxclients") <= 1 && Cvar_LocalServerRunning();
}

static int PlayerHealth(void)
{
    ClientPlayerState *ps = CL_CurrentPlayerState();
    return ps ? ps->stats[STAT_HEALTH] : 0;
}

static int DeadInSinglePlayer(void)
{
    return Cvar_VariableValue("deathmatch") == 0 && cls.state == ca_active && PlayerHealth() <= 0;
}

// Some screen below the top can be returned to.
static int PushableBelow(void)
{
    for (int i = 0; i < menus.depth - 1; i++)
        if (!menus.stack[i]->nopush)
            return 1;
    return 0;
}

void M_CurrentLayoutKey(float key[6])
{
    key[0] = (float)M_VirtualWidth();
    key[1] = (float)M_VirtualHeight();
    key[2] = (float)SCR_UseAspect();
    key[3] = M_UIScale();
    key[4] = (float)M_RailActive();
    key[5] = (float)M_UseWideLayout();
}

void M_SaveLayoutKey(float key[6])
{
    M_CurrentLayoutKey(key);
}

static void ClearPointerTargets(void)
{
    menus.capture = menus.tipwidget = menus.hoverwidget = nullptr;
}

// ---------------------------------------------------------------- building

static void SetScreenStateCvars(const char *name)
{
    Cvar_Set("menu_ingame", cls.state == ca_active ? "1" : "0");
    int single = cls.state == ca_active && Cvar_LocalServerRunning() && Cvar_VariableValue("deathmatch") == 0;
    int alive = PlayerHealth() > 0;
    Cvar_Set("menu_cansave", single && alive ? "1" : "0");
    Cvar_Set("menu_savedead", single && !alive ? "1" : "0");
    Cvar_Set("menu_savenogame", single ? "0" : "1");
    if (strcasecmp(name, "main") != 0 && strcasecmp(name, "load") != 0)
        return;
    char save[M_SAVE_TEXT] = "", level[M_SAVE_TEXT] = "", time[M_SAVE_TEXT] = "";
    int has = M_NewestSave(save, level, time, M_SAVE_TEXT);
    if (!has)
        save[0] = level[0] = time[0] = 0;
    Cvar_Set("menu_hassave", has ? "1" : "0");
    Cvar_Set("dv_lastsave", save);
    Cvar_Set("dv_lastsave_level", level);
    Cvar_Set("dv_lastsave_time", time);
    Cvar_Set("menu_nosave", has ? "0" : "1");
    Cvar_Set("menu_cancontinue", has || cls.state == ca_active ? "1" : "0");
}

static int WantsRail(const char *name)
{
    if (!M_RailActive())
        return 0;
    static const char *const never[] = {"outfit", "mail", "testmotd", "objectives"};
    for (const char *n : never)
        if (strcasecmp(name, n) == 0)
            return 0;
    // Menus without a rail page leave it no room: the page stays centred.
    char rail[FS_PATH_MAX];
    RMF_PagePath(rail, sizeof(rail), "dv_rail");
    if (FS_LoadFile(rail, nullptr) <= 0)
        return 0;
    if (strcasecmp(name, "main") == 0 || strcasecmp(name, "player") == 0)
        return !(M_UseWideLayout() && M_VirtualWidth() < 874);
    char path[FS_PATH_MAX];
    RMF_PagePath(path, sizeof(path), name);
    RmfText file = Com_NameInGameFolders(path) ? RMF_ReadText(path) : nullptr;
    if (!file)
        return 0;
    int found = 0;
    for (const char *p = file->data; *p && !found; p++)
        found = strncasecmp(p, "<frame topic ", 13) == 0 || strncasecmp(p, "<frame topicarea ", 17) == 0;
    return found;
}

MenuScreen *M_BuildScreen(const char *name)
{
    RmfOpening opening;
    SetScreenStateCvars(name);
    MenuScreen *s = M_NewScreen(name, 0, 0, 640, 480);
    s->scale = M_Scaled2D() ? 1.0f : SCR_GetScale();
    s->focusdirty = 1;
    MenuFrame *f = s->frames[0];
    s->hasrail = WantsRail(name);
    int rail = s->hasrail ? 1 : 0;
    int vw = M_VirtualWidth(), vh = M_VirtualHeight();
    if (M_Scaled2D()) {
        f->rect[2] = 640;
        f->rect[3] = 480;
        f->rect[1] = (vh - 480) / 2;
        if (M_UseWideLayout()) {
            int x = rail ? (vw - 864) / 2 : (vw - 640) / 2;
            f->rect[0] = (x > 0 ? x : 0) + (rail ? 214 : 0);
        } else {
            f->rect[0] = (vw - 640 - 200 * rail) / 2 + 200 * rail;
        }
        s->chrome = M_FileUsesChrome(name);
        if (s->chrome)
            M_PlaceChromeFrame(s);
    } else {
        f->rect[0] = SCR_GetOffsetX();
        f->rect[1] = 0;
        f->rect[2] = SCR_GetVirtualWidth();
        f->rect[3] = vh;
    }
    memcpy(f->free, f->rect, sizeof(f->free));
    M_SaveLayoutKey(menus.layoutkey);
    return s;
}

// Loads the first page of a new screen into its default frame; 0 when the screen is unusable.
static int LoadFirstPage(MenuScreen *s)
{
    MenuPage *page = RMF_LoadPageZoomed(s, s->frames[0], s->name, 0);
    if (!page)
        return 0;
    MenuFrame *f = s->frames[0];
    f->pages[0] = page;
    f->numpages = 1;
    if (s->failed)
        return 0;
    M_AddRail(s);
    if (!s->ready && !s->animpending)
        s->ready = 1;
    return 1;
}

// ---------------------------------------------------------------- push and pop

static void OpenMenus(void)
{
    menus.active = 1;
    menus.opentime = menus.poptime = Sys_TimeMillis();
    menus.kbstep = 0;
    ClearPointerTargets();
    CL_SoundStopAll();
    if (LocalSinglePlayerHost()) {
        if (cls.key_dest == key_game) {
            menus.snapshotvalid = M_TakeSnapshot(menus.snapshot);
        } else if (!menus.snapshotvalid) {
            memset(menus.snapshot, 0, sizeof(menus.snapshot));
            menus.snapshotvalid = 1;
        }
    }
    menus.pointerx = (float)(M_VirtualWidth() / 2);
    menus.pointery = (float)(M_VirtualHeight() / 2);
    M_WritePointerCvars();
    cls.key_dest = key_menu;
    Cvar_Set("scr_showpause", "0");
    if (LocalSinglePlayerHost())
        Cvar_Set("paused", "1");
    Cvar_Set("player_summary", "0/0");
    Cvar_Set("server_summary", "0");
    Cvar_Set("locked_summary", "0");
}

static void FreeAbove(int index)
{
    for (int i = menus.depth - 1; i > index; i--) {
        M_FreeScreen(menus.stack[i]);
        menus.stack[i] = nullptr;
    }
    menus.depth = index + 1;
}

// Whether the page's file is already known to be refused: a page asked for again then says
// nothing more until a file comes for its path.
static bool PageRefusedBefore(const char *name)
{
    char path[FS_PATH_MAX];
    RMF_PagePath(path, sizeof(path), name);
    return Com_NameInGameFolders(path) && FS_Refused(path);
}

static void LoadIntoFrame(const char *name, const char *framename)
{
    MenuScreen *top = M_TopScreen();
    if (top && !top->ready)
        return;
    MenuFrame *frame = M_FindFrame(top, framename);
    if (!frame) {
        Com_Printf("Error : Cannot find frame \"%s\"\n", framename);
        return;
    }
    bool told = PageRefusedBefore(name);
    if (!M_LoadPageIntoFrame(top, frame, name, 0) && !told)
        Com_Printf("Error : Could not create \"%s\"\n", name);
}

static void CanonicalName(const char *in, char *out)
{
    Com_strlcpy(out, in, M_NAME_MAX);
    for (char *p = out; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    if (!strcmp(out, "amain") || !strcmp(out, "a_main") || !strcmp(out, "a_amain"))
        strcpy(out, "main");
    else if (!strcmp(out, "game3"))
        strcpy(out, "game");
    else if (!strcmp(out, "login") || !strcmp(out, "f_login"))
        strcpy(out, "mail");
}

// A page that fails for want of its file says so, once while the path stays refused (toldBefore:
// it was refused before this opening); one that discards itself (a save page in a deathmatch)
// stays quiet.
static void ReportMissingPage(const char *name, bool toldBefore)
{
    char path[FS_PATH_MAX];
    RMF_PagePath(path, sizeof(path), name);
    if (!Com_NameInGameFolders(path))
        Com_Printf("Error : Could not create \"%s\": no file %s\n", name, path);
    else if (!toldBefore && RMF_FileMissing(path))
        Com_Printf("Error : Could not create \"%s\": no file %s\n", name, path);
}

static MenuScreen *PushScreen(const char *name, int start, int server);

// Queues "command "word"" as one line, with the server's rights when server: a word that cannot be
// one word is told and nothing runs.
static void QueueQuoted(const char *command, const char *word, int server, const char *what)
{
    char line[M_QUEUE_PIECE_MAX + 1];
    if (!M_QuotedCommand(line, sizeof(line), command, &word, 1)) {
        Com_Printf("Error : %s \"%s\" is not one word: not run\n", what, word);
        return;
    }
    CmdServerScope scope(server != 0);
    M_QueueLine(line);
}

static void QueueExitConfig(MenuScreen *screen)
{
    if (!screen->exitcfg[0])
        return;
    char path[M_NAME_MAX + 8];
    Com_sprintf(path, sizeof(path), "menus/%s", screen->exitcfg);
    QueueQuoted("exec", path, screen->exitcfgserver || screen->server, "exit config");
}

void M_PushMenu(const char *rawname, const char *framename, int intermission)
{
    int start = Sys_TimeMillis();
    char name[M_NAME_MAX];
    CanonicalName(rawname ? rawname : "", name);
    if (!strcmp(name, "lock") || !strcmp(name, "change") || !name[0])
        return;
    if (framename && framename[0] && strcasecmp(framename, "default") != 0) {
        LoadIntoFrame(name, framename);
        return;
    }
    if (!menus.active)
        OpenMenus();
    MenuScreen *top = M_TopScreen();
    int redirected = 0;
    if (top) {
        QueueExitConfig(top);
        if (top->onexitcvar[0] && Cvar_VariableValue(top->onexitcvar) != 0 && top->onexitmenu[0]) {
            CanonicalName(top->onexitmenu, name);
            redirected = top->onexitserver || top->server;
        }
        if (!top->ready) {
            CL_SoundStartLocal(INVALID_SOUND);
            return;
        }
    }
    CmdServerScope server(redirected != 0);  // a server's markup or page chose the page
    RmfOpening opening;  // the screen's rail, chrome and first page share one read of its file
    MenuScreen *shown = PushScreen(name, start, Cmd_ServerTextRunning());
    if (shown && intermission)
        shown->intermission = 1;
}

// Whether a page asked for by name is the screen on the stack brought back. The player's follows
// the stack's rule: a pushable screen of the player's, so that a nopush one is pushed afresh and a
// page the server opened is never handed back as the player's choice. The server's is any of its
// own, a nopush one too, so that a page its text asks for over and over stays one screen.
static bool BringsBack(const MenuScreen *s, const char *name, int server)
{
    if (strcasecmp(s->name, name) != 0)
        return false;
    return server ? s->server != 0 : !s->server && !s->nopush;
}

// Puts the screen on the stack, or brings it back to the top if it is there; the screen shown,
// null when none is. server: the server's text opens it.
static MenuScreen *PushScreen(const char *name, int start, int server)
{
    for (int i = 0; i < menus.depth; i++) {
        MenuScreen *s = menus.stack[i];
        if (BringsBack(s, name, server)) {
            FreeAbove(i);
            menus.capture = menus.tipwidget = nullptr;
            M_ReactivateScreen(s);
            return s;
        }
    }
    if (menus.depth >= M_MAX_STACK) {
        // A full stack gives up its bottom screen for the player's page only: the server's text,
        // which may open pages only over its own, never frees one.
        if (server) {
            Com_DPrintf("menu %s: the stack is full, and the server's page frees none of it\n", name);
            return nullptr;
        }
        M_FreeScreen(menus.stack[0]);
        memmove(menus.stack, menus.stack + 1, sizeof(menus.stack[0]) * (M_MAX_STACK - 1));
        menus.stack[--menus.depth] = nullptr;
    }
    bool told = PageRefusedBefore(name);  // before the build's look at the file notes a refusal
    MenuScreen *s = M_BuildScreen(name);
    s->server = server;
    s->overlevel = cls.state >= ca_connected;
    menus.stack[menus.depth++] = s;
    menus.loading++;  // nothing the page's config runs may free the screen being built
    int ok = LoadFirstPage(s);
    menus.loading--;
    if (!ok) {
        ReportMissingPage(name, told);
        menus.stack[--menus.depth] = nullptr;
        M_FreeScreen(s);
        if (menus.depth == 0)
            M_ForceMenuOff();
        return nullptr;
    }
    menus.capture = nullptr;
    s->focusdirty = 1;
    Com_DPrintf("Overall menu creation time: %d ms\n", Sys_TimeMillis() - start);
    return s;
}

void M_PopScreen(void)
{
    if (menus.depth <= 0)
        return;
    menus.depth--;
    M_FreeScreen(menus.stack[menus.depth]);
    menus.stack[menus.depth] = nullptr;
    menus.capture = menus.tipwidget = menus.hoverwidget = nullptr;
    menus.poptime = Sys_TimeMillis();
    CL_SoundStopAll();
}

void M_ForceMenuOff(void)
{
    while (menus.depth > 0) {
        menus.depth--;
        M_FreeScreen(menus.stack[menus.depth]);
        menus.stack[menus.depth] = nullptr;
    }
    if (!menus.active)
        return;
    menus.active = 0;
    ClearPointerTargets();
    M_FlushPics();
    if (cls.key_dest == key_menu)
        cls.key_dest = key_game;
    Key_ResetStates();
    Cvar_Set("scr_menuoverlay", "0");
    Cvar_Set("scr_showpause", "1");
    Cvar_Set("paused", "0");
    M_ReleaseStrings();
    M_ChatClear();
    menus.snapshotvalid = 0;
}

int M_RunExitConfig(MenuScreen *screen)
{
    if (screen->onexitcvar[0] && Cvar_VariableValue(screen->onexitcvar) != 0) {
        QueueQuoted("menu", screen->onexitmenu, screen->onexitserver || screen->server, "exit page");
        return 1;
    }
    QueueExitConfig(screen);
    return 0;
}

// The intermission a screen was opened with holds it and the pages the same hand opened over it:
// a page the player opened over the server's intermission is the player's to close.
static int InIntermission(void)
{
    MenuScreen *top = M_TopScreen();
    for (int i = menus.depth - 1; i >= 0 && menus.stack[i]->server == top->server; i--)
        if (menus.stack[i]->intermission)
            return 1;
    return 0;
}

int M_EscapeCloses(void)
{
    int intermission = M_TopScreen() && InIntermission();
    if (Cvar_VariableValue("console") != 0 && !intermission)
        return 1;
    if (cls.state >= ca_connected && !intermission)
        return !(DeadInSinglePlayer() && !PushableBelow());
    return PushableBelow();
}

// Server text takes down only the pages it opened, from the top: the player's page, and every page
// under it, is the player's to close (a flood of "killmenu" would otherwise take down each page
// the player opens). True when server text runs and the top page is not the server's.
static bool PlayersPageOnTop(void)
{
    MenuScreen *top = M_TopScreen();
    return Cmd_ServerTextRunning() && top && !top->server;
}

static void Escape(void)
{
    MenuScreen *top = M_TopScreen();
    if (!top || PlayersPageOnTop() || M_RunExitConfig(top))
        return;
    if (!M_EscapeCloses()) {
        CL_SoundStartLocal(INVALID_SOUND);
        return;
    }
    M_PopScreen();
    while (M_TopScreen() && M_TopScreen()->nopush && M_EscapeCloses() && !PlayersPageOnTop())
        M_PopScreen();
    if (menus.depth == 0)
        M_ForceMenuOff();
    else
        M_ReactivateScreen(M_TopScreen());
}

// ---------------------------------------------------------------- re-show and relayout

void M_ReactivateScreen(MenuScreen *screen)
{
    menus.loading++;  // what the config and reloads run must not free this screen
    if (screen->configname[0]) {
        CmdServerScope server(screen->configserver || screen->server);
        M_RerunConfig(screen->configname);
    }
    for (int i = 0; i < screen->numframes; i++) {
        MenuFrame *f = screen->frames[i];
        MenuPage *page = M_CurrentPage(f);
        if (f->pagecvar[0]) {
            Cvar *var = Cvar_GetInternal(f->pagecvar, "", 0);
            if (var && (!page || strcasecmp(var->string, page->name) != 0)) {
                // The page's name is one word; one a server wrote asks for it with its rights.
                const char *words[2] = {var->string, f->name};
                char line[M_QUEUE_PIECE_MAX + 1];
                CmdServerScope server(f->pageserver || screen->server || Cvar_ServerWritten(var));
                if (M_QuotedCommand(line, sizeof(line), "menu", words, 2))
                    M_QueueLine(line);
                else
                    Com_Printf("Error : \"%s\" (frame \"%s\") holds no page name\n", f->pagecvar, f->name);
                var->modified = 0;
            }
        }
        if (!page)
            continue;
        if (page->reload) {
            char name[M_NAME_MAX];
            Com_strlcpy(name, page->name, sizeof(name));
            MenuPage *fresh = RMF_LoadPageZoomed(screen, f, name, 0);
            if (fresh) {
                M_FreePage(page);
                f->pages[f->numpages - 1] = fresh;
            }
            continue;
        }
        for (int w = 0; w < page->numwidgets; w++)
            if (page->widgets[w]->cls->reshow) {
                CvarShownWrite shown;  // what it shows goes back with its writer's mark
                page->widgets[w]->cls->reshow(page, page->widgets[w]);
            }
    }
    screen->focusdirty = 1;
    menus.loading--;
}

static void TakeOverScroll(MenuScreen *from, MenuScreen *to)
{
    for (int i = 0; i < from->numframes; i++) {
        MenuPage *old = M_CurrentPage(from->frames[i]);
        MenuPage *now = M_CurrentPage(M_FindFrame(to, from->frames[i]->name));
        if (old && now && strcasecmp(old->name, now->name) == 0) {
            now->scroll = old->scroll;
            M_ClampScroll(now);
        }
    }
}

void M_Relayout(void)
{
    MenuScreen *top = M_TopScreen();
    bool hadFrames = top && top->numframes > 0;  // the loop below frees the old top screen
    int oldx = hadFrames ? top->frames[0]->rect[0] : 0, oldy = hadFrames ? top->frames[0]->rect[1] : 0;
    menus.loading++;
    rmf_suppressconfig++;
    for (int i = 0; i < menus.depth; i++) {
        MenuScreen *old = menus.stack[i];
        RmfOpening opening;
        MenuScreen *s = M_BuildScreen(old->name);
        MenuPage *page = RMF_LoadPageZoomed(s, s->frames[0], s->name, 0);
        if (!page || s->failed) {
            if (page) {
                s->frames[0]->pages[0] = page;
                s->frames[0]->numpages = 1;
            }
            M_FreeScreen(s);
            continue;
        }
        s->frames[0]->pages[0] = page;
        s->frames[0]->numpages = 1;
        M_AddRail(s);
        if (!s->ready && !s->animpending)
            s->ready = 1;
        s->timeoutstart = old->timeoutstart;
        s->focusindex = old->focusindex;
        s->server = old->server;  // who opened it, how, and whose text loaded its timeout, stay
        s->intermission = old->intermission;
        s->overlevel = old->overlevel;
        s->timeoutserver |= old->timeoutserver;
        TakeOverScroll(old, s);
        menus.stack[i] = s;
        M_FreeScreen(old);
    }
    rmf_suppressconfig--;
    menus.loading--;
    menus.capture = menus.tipwidget = nullptr;
    MenuScreen *now = M_TopScreen();
    if (!now)
        return;
    if (hadFrames) {
        menus.pointerx += (float)(now->frames[0]->rect[0] - oldx);
        menus.pointery += (float)(now->frames[0]->rect[1] - oldy);
    } else {
        menus.pointerx = (float)(now->frames[0]->rect[0] + now->frames[0]->rect[2] / 2);
        menus.pointery = (float)(M_VirtualHeight() / 2);
    }
    M_ClampPointer();
    M_WritePointerCvars();
}

// ---------------------------------------------------------------- commands

// Commands that change the stack wait while a page loads: the screen being loaded stays. The
// command waits as the words it was given, each quoted, so that it runs later as it would have now.
static int DeferWhileLoading(void)
{
    if (!menus.loading)
        return 0;
    const char *words[MAX_STRING_TOKENS];
    int count = 0;
    for (int i = 1; i < Cmd_Argc() && count < MAX_STRING_TOKENS; i++)
        words[count++] = Cmd_Argv(i);
    char line[M_QUEUE_PIECE_MAX + 1];
    if (M_QuotedCommand(line, sizeof(line), Cmd_Argv(0), words, count))
        M_QueueLine(line);
    else
        Com_Printf("\"%s\" was not run: an argument holds a double quote or a control character\n", Cmd_Argv(0));
    return 1;
}

static void Menu_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: menu <name> [frame]\n");
        return;
    }
    if (!Con_ServerMayTakeKeys("menu", true) || DeferWhileLoading())
        return;
    Com_DPrintf("menu %s (client state %d)\n", Cmd_Argv(1), cls.state);
    M_PushMenu(Cmd_Argv(1), Cmd_Argv(2), 0);
}

static void Intermission_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: intermission <name> [frame]\n");
        return;
    }
    if (Con_ServerMayTakeKeys("intermission", true) && !DeferWhileLoading())
        M_PushMenu(Cmd_Argv(1), Cmd_Argv(2), 1);
}

void M_PopMenu_f(void)
{
    if (!DeferWhileLoading())
        Escape();
}

static void KillMenu_f(void)
{
    if (DeferWhileLoading() || !M_TopScreen() || PlayersPageOnTop())
        return;
    M_PopScreen();
    if (menus.depth == 0)
        M_ForceMenuOff();
    else
        M_ReactivateScreen(M_TopScreen());
}

// Server text's "menuoff" and "return": the server's pages on top go, the player's stay.
static void CloseServersTop(void)
{
    MenuScreen *top = M_TopScreen();
    while (M_TopScreen() && M_TopScreen()->server)
        M_PopScreen();
    if (menus.depth == 0)
        M_ForceMenuOff();
    else if (M_TopScreen() != top)
        M_ReactivateScreen(M_TopScreen());
}

static void Return(void)
{
    MenuScreen *top = M_TopScreen();
    if (!top || PlayersPageOnTop() || M_RunExitConfig(top))
        return;
    int intermission = InIntermission(), dead = DeadInSinglePlayer();
    if ((Cvar_VariableValue("console") != 0 && !intermission) ||
        (cls.state >= ca_connected && !intermission && !dead) || (dead && PushableBelow())) {
        if (Cmd_ServerTextRunning())
            CloseServersTop();
        else
            M_ForceMenuOff();
    } else
        CL_SoundStartLocal(INVALID_SOUND);
}

static void Return_f(void)
{
    if (!DeferWhileLoading())
        Return();
}

static void Continue_f(void)
{
    if (cls.state == ca_active && strcasecmp(Cmd_Argv(1), "save") != 0) {
        Return_f();
        return;
    }
    char save[M_SAVE_TEXT], level[M_SAVE_TEXT], time[M_SAVE_TEXT];
    char line[M_SAVE_TEXT + 16];
    if (M_NewestSave(save, level, time, M_SAVE_TEXT)) {
        // The name goes to the load command as one argument: a space or ';' in it is the name's.
        for (const unsigned char *c = (const unsigned char *)save; *c; c++)
            if (*c == '"' || *c < ' ') {
                Com_Printf("Can't load \"%s\" from the menu: its name holds a double quote or a control "
                           "character\n",
                           save);
                return;
            }
        Com_sprintf(line, sizeof(line), "load \"%s\"\n", save);
    } else
        Com_strlcpy(line, "menu game\n", sizeof(line));
    Cbuf_AddText(line);
}

static void Refresh_f(void)
{
    FS_ForgetAllRefused();  // every file refused is looked up again
    if (M_TopScreen() && !DeferWhileLoading())
        M_ReactivateScreen(M_TopScreen());
}

static void ReloadAll_f(void)
{
    FS_ForgetAllRefused();  // every file refused is looked up again
    for (int i = 0; i < menus.depth; i++)
        for (int f = 0; f < menus.stack[i]->numframes; f++) {
            MenuFrame *frame = menus.stack[i]->frames[f];
            MenuPage *page = M_CurrentPage(frame);
            if (page && strcasecmp(frame->name, "default") != 0)
                page->reload = 1;
        }
}

static void MenuTab_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: dv_menutab <cvar> <tab>\n");
        return;
    }
    if (DeferWhileLoading() || !Cvar_SetNamed(Cmd_Argv(1), Cmd_Argv(2)))
        return;
    MenuScreen *top = M_TopScreen();
    if (!top)
        return;
    menus.loading++;
    rmf_suppressconfig++;
    for (int i = 0; i < top->numframes; i++) {
        MenuFrame *f = top->frames[i];
        MenuPage *page = M_CurrentPage(f);
        if (!page || !page->tabpage)
            continue;
        MenuPage *fresh = RMF_LoadPageZoomed(top, f, page->name, 0);
        if (fresh) {
            M_FreePage(page);
            f->pages[f->numpages - 1] = fresh;
        }
    }
    rmf_suppressconfig--;
    menus.loading--;
    top->focusdirty = 1;
}

static void FreshGame_f(void)
{
    Cbuf_AddText(cls.state < ca_connected ? "newgame\n" : "menu exit\n");
}

static void HackTeam_f(void)
{
    if (Cmd_Argc() < 3)
        return;
    if (strcasecmp(Cmd_Argv(1), Cvar_VariableString("skin")) == 0)
        return;
    Cvar_Set("skin", Cmd_Argv(1));
    Cvar_Set("teamname", Cmd_Argv(2));
}

static void MenuOff_f(void)
{
    if (Cmd_ServerTextRunning() && !menus.loading) {
        if (menus.active)
            CloseServersTop();
        return;
    }
    M_MenuOff_f();
}

struct MenuCvarRow {
    const char *name, *value;
    int flags;
};

static const MenuCvarRow menu_cvars[] = {
    {"menu_mouse_x", "0", 0},          {"menu_mouse_y", "0", 0},
    {"m_cursor_speed", "8", CVAR_ARCHIVE}, {"m_cursor_accel", "2", CVAR_ARCHIVE},
    {"m_sensitivity_wheel", "1", 0},   {"tip_duration", "2500", CVAR_ARCHIVE},
    {"cursor_blink_speed", "500", CVAR_ARCHIVE}, {"mrl_no_texture_stack", "0", CVAR_ARCHIVE},
    {"scr_menuoverlay", "0", 0},       {"menu_dialogdim", "0.6", CVAR_ARCHIVE},
    {"menu_gamepad", "1", CVAR_ARCHIVE}, {"m_doublespeed", "200", 0},
    {"menu_dc_reason", "", 0},         {"menu_won_error", "", 0},
    {"menu_loading", "0", 0},          {"menu_zoompages", "0", CVAR_ARCHIVE},
};

void M_Init(void)
{
    for (const MenuCvarRow &row : menu_cvars)
        Cvar_GetInternal(row.name, row.value, row.flags);
    Cvar_GetInternal("dv_version", "DRAVIK V0.2.3", CVAR_NOSET);
    Cvar_ForceSet("dv_version", "DRAVIK V0.2.3");
    Cvar_GetInternal("dv_build", "0.2.3", CVAR_NOSET);
    Cvar_ForceSet("dv_build", "0.2.3");
    Cmd_AddCommand("menu", Menu_f);
    Cmd_AddCommand("intermission", Intermission_f);
    Cmd_AddCommand("popmenu", M_PopMenu_f);
    Cmd_AddCommand("killmenu", KillMenu_f);
    Cmd_AddCommand("menuoff", MenuOff_f);
    Cmd_AddCommand("return", Return_f);
    Cmd_AddCommand("dv_continue", Continue_f);
    Cmd_AddCommand("refresh", Refresh_f);
    Cmd_AddCommand("reloadall", ReloadAll_f);
    Cmd_AddCommand("select", M_Select_f);
    Cmd_AddCommand("dv_menutab", MenuTab_f);
    Cmd_AddCommand("freshgame", FreshGame_f);
    Cmd_AddCommand("hackteam", HackTeam_f);
    m_image_labels = M_ImageChromeLabels;  // tabs and wide buttons show an image's label or picture
    M_InitInput();
    M_InitSaveCommands();
    M_ServerListInit();
    M_InitTestTools();
}

void M_Shutdown(void)
{
    M_ForceMenuOff();
    M_Shutdown2D();
    M_ClearCommandQueue();
}

int M_PlayersPageOpen(void)
{
    for (int i = 0; i < menus.depth; i++)
        if (!menus.stack[i]->server)
            return 1;
    return 0;
}

void M_CloseServerPages(void)
{
    int lowest = 0;
    while (lowest < menus.depth && !menus.stack[lowest]->server)
        lowest++;
    if (lowest == menus.depth)
        return;
    if (menus.loading) {  // the screen being built stays: close once the load is over
        M_QueueCommands("menuoff", 1);
        return;
    }
    // What was opened over the server's page goes with it: it answered that page.
    while (menus.depth > lowest)
        M_PopScreen();
    if (menus.depth == 0)
        M_ForceMenuOff();
    else
        M_ReactivateScreen(M_TopScreen());
}

int M_CoverWithLoadingPage(void)
{
    if (menus.loading || !menus.active)
        return 0;
    M_CloseServerPages();
    if (menus.depth == 0)
        return 0;
    for (int i = 0; i < menus.depth; i++)
        if (!menus.stack[i]->overlevel)
            return 0;  // the road in: the level's first frame closes it
    // The menus are covered, not left: their exit configs do not run.
    // The client's own page: it lasts through a reconnect to the level.
    PushScreen("loading", Sys_TimeMillis(), 0);
    return 1;
}

// The loading page leaves the stack, the server's only when serversOnly; what it covered shows.
static void TakeOffLoadingPage(bool serversOnly)
{
    if (menus.loading) {  // as for closing them all: once the page being loaded is there
        if (!serversOnly)
            M_QueueCommands("menuoff", 1);
        return;
    }
    MenuScreen *top = M_TopScreen();
    int kept = 0;
    for (int i = 0; i < menus.depth; i++) {
        if (!strcmp(menus.stack[i]->name, "loading") && (!serversOnly || menus.stack[i]->server))
            M_FreeScreen(menus.stack[i]);
        else
            menus.stack[kept++] = menus.stack[i];
    }
    if (serversOnly && kept == menus.depth)
        return;  // nothing of the server's: the menus stay as they are
    for (int i = kept; i < menus.depth; i++)
        menus.stack[i] = nullptr;
    menus.depth = kept;
    if (menus.depth == 0) {
        M_ForceMenuOff();
        return;
    }
    if (M_TopScreen() != top) {
        menus.capture = menus.tipwidget = menus.hoverwidget = nullptr;
        M_ReactivateScreen(M_TopScreen());
    }
}

void M_TakeOffLoadingPage(void) { TakeOffLoadingPage(false); }

void M_TakeOffServersLoadingPage(void) { TakeOffLoadingPage(true); }

int M_ServersPageOnTop(void)
{
    MenuScreen *top = M_TopScreen();
    return top && top->server;
}

void M_MenuOff_f(void)
{
    // A page being loaded must not lose its screen under it: close once the load is over.
    if (menus.loading) {
        M_QueueCommands("menuoff", 1);
        return;
    }
    M_ForceMenuOff();
}

int M_GetSnapshot(byte *buffer)
{
    if (!menus.snapshotvalid || !buffer)
        return 0;
    memcpy(buffer, menus.snapshot, M_SNAPSHOT_BYTES);
    return 1;
}
