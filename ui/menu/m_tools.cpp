// Menu strings and the console tools that exercise the menus without a person: delayed
// commands, the screen dump, the hover probe, the tour, single shots, key events and the checker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/sp.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_models.h"
#include "ui/menu/m_rmf.h"

int SV_LevelTime(void);  // the local server's level clock in ms; -1 without a level (server.h clashes with client.h)

static const int M_STRING_KEY_MAX = 255;
static const int M_AFTER_SLOTS = 128;
static const int M_AFTER_TEXT = 1024;
static const int M_TOUR_MAX = 96;
static const int M_TOUR_NAME = 64;
static const int M_TOUR_SKIP_MS = 5000;
static const int M_CHECK_ROWS = 64;
static const int M_CHECK_KEY = 64;
static const int M_CHECK_EXAMPLE = 96;

// ---------------------------------------------------------------- strings

static const char *const menu_packages[] = {"menu_dvovr", "menu_dvfill", "menu_dvset", "menu_dvpg",
                                            "menu_dm_generic"};
static int strings_registered;

void M_RegisterStrings(const char *package)
{
    if (package && *package)
        SP_RegisterIfPresent(package, SP_OWNER_MENU);
}

void M_ReleaseStrings(void)
{
    SP_Unregister(SP_OWNER_MENU);
    strings_registered = 0;
}

const char *M_LookupString(const char *key)
{
    if (!key || !*key)
        return "";
    if (!strings_registered) {
        strings_registered = 1;
        for (const char *p : menu_packages)
            M_RegisterStrings(p);
    }
    char trimmed[M_STRING_KEY_MAX + 1], name[M_STRING_KEY_MAX + 16];
    Com_strlcpy(trimmed, key, sizeof(trimmed));
    Com_sprintf(name, sizeof(name), "DVOVR_%s", trimmed);
    const char *text = SP_FindText(name);
    if (!*text)
        text = SP_FindText(trimmed);
    if (!*text) {
        Com_sprintf(name, sizeof(name), "DVFILL_%s", trimmed);
        text = SP_FindText(name);
    }
    if (Cvar_VariableValue("developer") >= 2)
        Com_Printf("MSP %s = %s\n", trimmed, text);
    return text;
}

const char *M_StringOrEmpty(const char *key)
{
    return M_LookupString(key);
}

// ---------------------------------------------------------------- dv_after

struct AfterSlot {
    int32_t frames, due;
    char text[M_AFTER_TEXT];
};
static AfterSlot after_slots[M_AFTER_SLOTS];

// The command line after its first argument, as typed.
static const char *AfterFirstArgument(void)
{
    const char *p = Cmd_Args();
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '"') {
        for (p++; *p && *p != '"'; p++) {
        }
        if (*p)
            p++;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

static void After_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("usage: dv_after <frames> <text>\n");
        return;
    }
    AfterSlot *slot = nullptr;
    for (AfterSlot &s : after_slots)
        if (!s.text[0]) {
            slot = &s;
            break;
        }
    if (!slot) {
        Com_Printf("dv_after: too many pending\n");
        return;
    }
    const char *when = Cmd_Argv(1);
    slot->frames = atoi(when);
    slot->due = when[0] == 't' ? 1 + M_IntFromFloat((float)atof(when + 1) * 1000) : 0;
    Com_strlcpy(slot->text, Cmd_Argc() == 3 ? Cmd_Argv(2) : AfterFirstArgument(), sizeof(slot->text));
    if (!slot->text[0])
        Com_strlcpy(slot->text, " ", sizeof(slot->text));  // an empty text still holds its slot
}

void M_AfterFrame(void)
{
    for (AfterSlot &s : after_slots) {
        if (!s.text[0])
            continue;
        int fire = s.due ? SV_LevelTime() >= s.due - 1 : --s.frames <= 0;
        if (!fire)
            continue;
        Cbuf_AddText(s.text);
        Cbuf_AddText("\n");
        s.text[0] = 0;
    }
}

// ---------------------------------------------------------------- dump and probe

static void MenuDump_f(void)
{
    MenuScreen *s = M_TopScreen();
    if (!s) {
        Com_Printf("dv_menudump: no menu\n");
        return;
    }
    Com_Printf("screen %s scale %.4f ready %d nopush %d resize %d depth %d keydest %d state %d disable_screen %g "
               "frames %d pointer %d %d\n",
               s->name, s->scale, s->ready, s->nopush, s->resized, menus.depth, cls.key_dest, cls.state,
               cls.disable_screen, menus.framecount, (int)menus.pointerx, (int)menus.pointery);
    for (int i = 0; i < s->numframes; i++) {
        MenuFrame *f = s->frames[i];
        MenuPage *page = M_CurrentPage(f);
        Com_Printf(" frame %s rect %d %d %d %d free %d %d %d %d pad %d page %s\n", f->name, f->rect[0], f->rect[1],
                   f->rect[2], f->rect[3], f->free[0], f->free[1], f->free[2], f->free[3], f->pad,
                   page ? page->name : "-");
        if (page)
            M_DumpPageModels(page);
        for (int w = 0; page && w < page->numwidgets; w++) {
            MenuWidget *x = page->widgets[w];
            Com_Printf("  %-9s %4d %4d %4d %4d%s%s %s\n", x->cls && x->cls->name ? x->cls->name : "?", x->x, x->y,
                       M_WidgetWidth(x), M_WidgetHeight(x), (x->flags & WF_ACTIVE) ? " i" : "",
                       (x->flags & WF_BOLTED) ? " b" : "", x->text ? x->text : "");
        }
    }
}

static void MenuProbe_f(void)
{
    const char *tag = Cmd_Argv(1);
    ClientPlayerState *ps = CL_CurrentPlayerState();
    Com_Printf("PROBESTATE key_dest %i cls.state %i active %i overlay %s paused %s cinfreeze %i depth %i queued %i server's %i\n",
               cls.key_dest, cls.state, menus.active, Cvar_VariableString("scr_menuoverlay"),
               Cvar_VariableString("paused"), ps ? ps->cinematicFreeze : 0, menus.depth, menus.queuecount,
               M_ServerCommandsQueued());
    MenuScreen *s = M_TopScreen();
    if (!s) {
        Com_Printf("PROBE %s none\n", tag);
        return;
    }
    for (int i = s->numframes - 1; i >= 0; i--) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        MenuWidget *w = page ? page->hover : nullptr;
        if (!w)
            continue;
        Com_Printf("PROBE %s %s/%s %s cvar %s = \"%s\" text \"%s\"\n", tag, s->name, page->name,
                   w->cls && w->cls->name ? w->cls->name : "?", w->cvar ? w->cvar->name : "-",
                   w->cvar ? w->cvar->string : "", w->text ? w->text : "");
        return;
    }
    Com_Printf("PROBE %s %s nothing hovered\n", tag, s->name);
}

// ---------------------------------------------------------------- shots and the tour

int M_SafeShotName(const char *name)
{
    if (!name || !*name || strstr(name, "..") || strpbrk(name, "/\\:"))
        return 0;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < ' ' || *p == 127)
            return 0;  // shown stripped on the console, a different name on disk
    return 1;
}

// Writes the menu frame to "<user>/menushots/<name>.tga"; path gets the file name.
static int Capture(const char *name, char *path, int size)
{
    Com_sprintf(path, size, "%s/menushots/%s.tga", FS_Userdir(), name);
    FS_CreatePath(path);
    return M_CaptureFrame(path);
}

static struct {
    char names[M_TOUR_MAX][M_TOUR_NAME];
    int count, index, frames, counted, requested, quit;
} tour = {{}, 0, -1, 0, 0, 0, 0};

static void RequestTourMenu(void)
{
    char line[M_TOUR_NAME + 32];
    tour.counted = 0;
    tour.requested = Sys_TimeMillis();
    Com_sprintf(line, sizeof(line), "menuoff\nmenu %s\n", tour.names[tour.index]);
    Cbuf_AddText(line);
}

static void TourNext(void)
{
    if (++tour.index < tour.count) {
        RequestTourMenu();
        return;
    }
    tour.index = -1;
    Com_Printf("dv_menutour: done\n");
    if (tour.quit)
        Cbuf_AddText("menuoff\nquit\n");
}

static void MenuTour_f(void)
{
    if (Cmd_Argc() < 4) {
        Com_Printf("usage: dv_menutour <frames> <quit|stay> <menu>...\n");
        return;
    }
    for (int i = 3; i < Cmd_Argc(); i++)
        if (!M_SafeShotName(Cmd_Argv(i))) {
            Com_Printf("dv_menutour: refusing menu name %s\n", Cmd_Argv(i));
            return;
        }
    tour.frames = atoi(Cmd_Argv(1));
    tour.quit = strcmp(Cmd_Argv(2), "quit") == 0;
    tour.count = 0;
    for (int i = 3; i < Cmd_Argc() && tour.count < M_TOUR_MAX; i++)
        Com_strlcpy(tour.names[tour.count++], Cmd_Argv(i), M_TOUR_NAME);
    tour.index = 0;
    RequestTourMenu();
}

void M_MenuTourFrame(int drawn)
{
    if (tour.index < 0)
        return;
    MenuScreen *top = M_TopScreen();
    const char *name = tour.names[tour.index];
    if (drawn && top && strcasecmp(top->name, name) == 0 && ++tour.counted >= tour.frames) {
        char path[FS_PATH_MAX];
        int ok = Capture(name, path, sizeof(path));
        Com_Printf("dv_menutour: %s after %d frames, %d ms: %s\n", name, tour.counted,
                   Sys_TimeMillis() - tour.requested, ok ? "captured" : "capture failed");
        MenuDump_f();
        TourNext();
        return;
    }
    if (Sys_TimeMillis() - tour.requested > M_TOUR_SKIP_MS) {
        Com_Printf("dv_menutour: %s skipped (top screen %s)\n", name, top ? top->name : "none");
        TourNext();
    }
}

static struct {
    char name[M_TOUR_NAME];
    char screen[M_NAME_MAX];
    int waiting;  // a screen was named: the first frame that draws it on top is written
    int drawn;    // ... and that frame is drawn: it is read once shown
} shot;

static void MenuShot_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("usage: dv_menushot <name> [screen]\n");
        return;
    }
    if (!M_SafeShotName(Cmd_Argv(1))) {
        Com_Printf("dv_menushot: refusing name %s\n", Cmd_Argv(1));
        return;
    }
    Com_strlcpy(shot.name, Cmd_Argv(1), sizeof(shot.name));
    // A named screen may open later, e.g. the page a level load shows for a moment.
    shot.waiting = Cmd_Argc() > 2;
    shot.drawn = 0;
    MenuScreen *top = M_TopScreen();
    Com_strlcpy(shot.screen, shot.waiting ? Cmd_Argv(2) : top ? top->name : "", sizeof(shot.screen));
}

void M_MenuShotFrame(void)
{
    if (!shot.name[0])
        return;
    MenuScreen *top = M_TopScreen();
    bool same = top && strcasecmp(top->name, shot.screen) == 0;
    if (shot.waiting) {
        shot.drawn = same;
        return;
    }
    if (!same) {
        Com_Printf("dv_menushot %s: screen changed before a frame was drawn (%s)\n", shot.name,
                   top ? top->name : "none");
    } else {
        char path[FS_PATH_MAX];
        int ok = Capture(shot.name, path, sizeof(path));
        Com_Printf("%s %s\n", ok ? "Wrote" : "Error writing", path);
    }
    shot.name[0] = 0;
}

// A screen shown for a single frame (the page of a level load) is read from the frame as shown,
// after the frame has ended, since the next frame may no longer draw it.
void M_MenuShotShown(void)
{
    if (!shot.name[0] || !shot.drawn)
        return;
    char path[FS_PATH_MAX];
    int ok = Capture(shot.name, path, sizeof(path));
    Com_Printf("%s %s\n", ok ? "Wrote" : "Error writing", path);
    shot.name[0] = 0;
    shot.drawn = 0;
}

// ---------------------------------------------------------------- key events

static void KeyEvent_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: dv_keyevent <keyname>\n");
        return;
    }
    int key = Key_NameToKeynum(Cmd_Argv(1));
    if (key < 0) {
        Com_Printf("dv_keyevent: unknown key %s\n", Cmd_Argv(1));
        return;
    }
    Key_EventNow(key, true);
    Key_EventNow(key, false);
}

// A text event as the platform layer passes one, with no key before it.
static void TextEvent_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: dv_textevent <text>\n");
        return;
    }
    Key_TextEvent(Cmd_Argv(1));
}

// ---------------------------------------------------------------- the checker

struct CheckRow {
    char key[M_CHECK_KEY];
    int32_t count;
    char example[M_CHECK_EXAMPLE];
};

static struct {
    CheckRow rows[M_CHECK_ROWS];
    int numrows;
    int verbose;
    char file[FS_PATH_MAX];
} check;

static void CollectMessage(const char *tag, const char *message)
{
    if (check.verbose)
        Com_Printf("  %s: <%s> %s\n", check.file, tag, message);
    char key[M_CHECK_KEY];
    if (!strncmp(message, "Unable to include ", 18) || !strncmp(message, "Unable to find ", 15)) {
        Com_strlcpy(key, message, sizeof(key));
    } else {
        size_t n = strcspn(message, "'\"");
        Com_strlcpy(key, message, n + 1 < sizeof(key) ? n + 1 : sizeof(key));
    }
    for (int i = 0; i < check.numrows; i++)
        if (!strcmp(check.rows[i].key, key)) {
            check.rows[i].count++;
            return;
        }
    if (check.numrows >= M_CHECK_ROWS)
        return;
    CheckRow &row = check.rows[check.numrows++];
    Com_strlcpy(row.key, key, sizeof(row.key));
    Com_sprintf(row.example, sizeof(row.example), "%s: %s", check.file, message);
    row.count = 1;
}

static void RegisterAllPackages(void)
{
    StringList list;
    StringList_Init(&list);
    FS_ListFiles(&list, "strip/*.sp", 0, 0);
    for (int i = 0; i < list.count; i++) {
        const char *base = strrchr(list.items[i], '/');
        std::string name = base ? base + 1 : list.items[i];
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name.resize(dot);
        M_RegisterStrings(name.c_str());
    }
    StringList_Free(&list);
}

static std::vector<std::string> MenuFiles(void)
{
    std::vector<std::string> names;
    StringList top, sub;
    StringList_Init(&top);
    StringList_Init(&sub);
    FS_ListFiles(&top, "menus/*.rmf", 0, 0);
    FS_ListFiles(&sub, "menus/*/*.rmf", 0, 0);  // pak entries; folders on disk are listed below
    for (int i = 0; i < top.count; i++)
        names.push_back(top.items[i]);
    StringList folders;
    StringList_Init(&folders);
    FS_ListFiles(&folders, "menus/*", 0, FS_FLAG_INPAK);
    for (int i = 0; i < folders.count; i++) {
        size_t n = strlen(folders.items[i]);
        if (n > 4 && strcasecmp(folders.items[i] + n - 4, ".rmf") == 0)
            continue;
        FS_ListFiles(&sub, (std::string(folders.items[i]) + "/*.rmf").c_str(), 0, FS_FLAG_INPAK);
    }
    StringList_Free(&folders);
    for (int i = 0; i < sub.count; i++)
        if (std::find_if(names.begin(), names.end(), [&](const std::string &n) {
                return strcasecmp(n.c_str(), sub.items[i]) == 0;
            }) == names.end())
            names.push_back(sub.items[i]);
    StringList_Free(&top);
    StringList_Free(&sub);
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

struct CheckTotals {
    int files, documents, fragments, failed, widgets, noisy;
};

static void CheckFile(const std::string &path, CheckTotals *t)
{
    if (strncasecmp(path.c_str(), "menus/", 6) != 0 || path.size() < 10)
        return;
    char *text;
    int length;
    if (!Com_NameInGameFolders(path.c_str()) || !RMF_ReadFile(path.c_str(), &text, &length))
        return;
    t->files++;
    Com_strlcpy(check.file, path.c_str(), sizeof(check.file));
    std::string name = path.substr(6, path.size() - 10);
    int errors = RMF_ErrorCount();
    MenuScreen *s = M_NewScreen("dv_rmftest", 0, 0, 640, 480);
    std::string lower(text, (size_t)length);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.find("<stm") != std::string::npos && lower.find("</stm") != std::string::npos) {
        t->documents++;
        MenuPage *page = RMF_LoadPage(s, s->frames[0], name.c_str(), 1, 1.0f);
        if (page) {
            t->widgets += page->numwidgets;
            M_FreePage(page);
        } else {
            t->failed++;
        }
    } else {
        t->fragments++;
        MenuPage *page = RMF_NewPage(s, s->frames[0], name.c_str(), 1);
        RmfParser parser;
        RMF_InitParser(&parser, text, length);
        parser.page = page;
        parser.screen = s;
        parser.testmode = parser.fragment = 1;
        menus.loading++;
        RMF_ParseStatements(&parser);
        menus.loading--;
        RMF_FreeParser(&parser);
        t->widgets += page->numwidgets;
        M_FreePage(page);
    }
    if (RMF_ErrorCount() != errors)
        t->noisy++;
    M_FreeScreen(s);
    free(text);
}

static void RmfTest_f(void)
{
    memset(&check, 0, sizeof(check));
    check.verbose = strcmp(Cmd_Argv(1), "v") == 0;
    RegisterAllPackages();
    RMF_SetErrorCollector(CollectMessage);
    CheckTotals t = {};
    for (const std::string &path : MenuFiles())
        CheckFile(path, &t);
    RMF_SetErrorCollector(nullptr);
    Com_Printf("dv_rmftest: %d files, %d documents, %d fragments, %d documents not created, %d widgets, %d files with "
               "messages\n",
               t.files, t.documents, t.fragments, t.failed, t.widgets, t.noisy);
    for (int i = 0; i < check.numrows; i++)
        Com_Printf("  %5d  %-40s  e.g. %s\n", check.rows[i].count, check.rows[i].key, check.rows[i].example);
    M_ReleaseStrings();
}

void M_InitTestTools(void)
{
    Cmd_AddCommand("dv_menutour", MenuTour_f);
    Cmd_AddCommand("dv_after", After_f);
    Cmd_AddCommand("dv_menushot", MenuShot_f);
    Cmd_AddCommand("dv_rmftest", RmfTest_f);
    Cmd_AddCommand("dv_menudump", MenuDump_f);
    Cmd_AddCommand("dv_keyevent", KeyEvent_f);
    Cmd_AddCommand("dv_textevent", TextEvent_f);
    Cmd_AddCommand("dv_menuprobe", MenuProbe_f);
}
