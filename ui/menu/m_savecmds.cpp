// The save page's commands: a free name to suggest, and a save under the name a page's cvar holds
// that writes over an existing save only when the page says the player chose it. The name is
// read from the cvar and handed to the save whole, never run as command text; a refusal is put
// in menu_savemsg for the page to show.
#include <cstdio>
#include <cstring>

#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "server/sv_save.h"
#include "ui/menu/m_menu.h"

static const char *const SAVE_MESSAGE_CVAR = "menu_savemsg";
static const int FREE_NAME_TRIES = 10000;

// The first of save1, save2, ... that names no save.
static void FreeSaveName(char *out, int size)
{
    for (int i = 1; i <= FREE_NAME_TRIES; i++) {
        Com_sprintf(out, size, "save%d", i);
        if (!SG_SaveExists(out))
            return;
    }
}

// A name the menus could not hand back to the load command whole: the save grid keeps 63
// characters of a name, and a name travels to the load command in double quotes.
static const char *UnusableName(const char *name)
{
    if (!*name)
        return "Type a name for the save";
    if (strlen(name) >= (size_t)M_NAME_MAX)
        return "A save name has at most 63 characters";
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c == '"' || *c < ' ')
            return "A save name cannot hold a double quote or a control character";
    return nullptr;
}

static void Refuse(const char *reason)
{
    Cvar_Set(SAVE_MESSAGE_CVAR, reason);
    CL_SoundStartLocal("menu/small/invalid.wav");
}

// dv_savename <cvar>: the cvar gets a name no save has yet.
static void SaveName_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: dv_savename <cvar>\n");
        return;
    }
    char name[M_NAME_MAX];
    FreeSaveName(name, sizeof(name));
    Cvar_SetNamed(Cmd_Argv(1), name);
}

// dv_menusave <cvar> [menu]: saves under the cvar's value. With a menu, a save of that name that
// exists is not written over: the menu opens instead (the page's question); without one the
// player chose that save. After the save the cvar suggests the next free name.
static void MenuSave_f(void)
{
    if (Cmd_Argc() != 2 && Cmd_Argc() != 3) {
        Com_Printf("Usage: dv_menusave <cvar> [menu]\n");
        return;
    }
    char name[MAX_STRING_CHARS];
    Com_strlcpy(name, Cvar_VariableString(Cmd_Argv(1)), sizeof(name));
    const char *refusal = UnusableName(name);
    if (!refusal && (refusal = SG_SaveRefusal(name)) != nullptr && *refusal)
        Com_Printf("%s\n", refusal);
    if (refusal) {
        Refuse(*refusal ? refusal : "The game does not allow a save now");
        return;
    }
    if (Cmd_Argc() == 3 && SG_SaveExists(name)) {
        Cvar_Set(SAVE_MESSAGE_CVAR, "");
        M_PushMenu(Cmd_Argv(2), "", 0);
        return;
    }
    if (!SG_SaveNamed(name)) {
        Refuse("The save could not be written: the console says why");
        return;
    }
    char said[MAX_STRING_CHARS + 16], next[M_NAME_MAX];
    Com_sprintf(said, sizeof(said), "Saved as \"%s\"", name);
    Cvar_Set(SAVE_MESSAGE_CVAR, said);
    FreeSaveName(next, sizeof(next));
    Cvar_SetNamed(Cmd_Argv(1), next);
    if (MenuScreen *top = M_TopScreen())
        M_ReactivateScreen(top);  // the grid shows the new save
}

void M_InitSaveCommands(void)
{
    Cmd_AddCommand("dv_savename", SaveName_f);
    Cmd_AddCommand("dv_menusave", MenuSave_f);
}
