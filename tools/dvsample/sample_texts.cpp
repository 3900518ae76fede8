// The sample's text files: default.cfg with the usual bindings, the deathmatch map list, and the
// string packages the client, the server and the stand-in game register.
#include <initializer_list>
#include <string>

#include "sample.h"
#include "tools/writers/sp_builder.h"

namespace sample {
namespace {

// Package IDs: the client's pause text is 0x0408 ("general", entry 8), the server's deathmatch
// flag texts start at 0x0500 ("str_server"), and the HUD names weapons from 0x0200 and items
// from 0x0300 (the stand-in game's weapon, 3, is entry 1: the sample pistol).
const int ID_DM_GENERIC = 1, ID_WEAPONS = 2, ID_ITEMS = 3, ID_GENERAL = 4, ID_STR_SERVER = 5;
// This package starts at entry 62 instead of 0, so its six labels take 62 to 67. With package 0
// the high byte of a text's ID is 0, which leaves 0x003E to 0x0043.
const int ID_SCOREBOARD = 0, SCOREBOARD_FIRST_LABEL = 62;  // the stand-in game registers "scoreboard"

// Adjacent literals join into one string, so each line needs its own \n or it would run into the
// next command. unbindall has to stay ahead of the binds, since further down it would clear those
// above it. The score aliases work as a pair: a key bound to a + command runs the matching -
// command on release, so holding Tab gives score 1 and letting go gives score 0.
const char DEFAULT_CFG[] =
    "// Sample bindings, run at every start before config.cfg and autoexec.cfg.\n"
    "unbindall\n"
    "// start-up runs this when no +command was given: the main menu\n"
    "alias start \"menu main\"\n"
    "// moving: WASD and the arrows; Shift runs, Space jumps, C or Ctrl crouches\n"
    "bind w +forward\n"
    "bind s +back\n"
    "bind a +moveleft\n"
    "bind d +moveright\n"
    "bind UPARROW +forward\n"
    "bind DOWNARROW +back\n"
    "bind LEFTARROW +left\n"
    "bind RIGHTARROW +right\n"
    "bind LSHIFT +speed\n"
    "bind SPACE +moveup\n"
    "bind c +movedown\n"
    "bind LCTRL +movedown\n"
    "bind q +leanleft\n"
    "bind e +leanright\n"
    "bind f +use\n"
    "bind ENTER +use\n"
    "// looking and firing: the mouse turns and aims, its buttons fire\n"
    "set freelook 1\n"
    "set crosshair 1\n"
    "bind MOUSE1 +attack\n"
    "bind MOUSE2 +altattack\n"
    "bind PGUP +lookup\n"
    "bind PGDN +lookdown\n"
    "bind END centerview\n"
    "// weapons and items\n"
    "bind 1 \"weaponselect 1\"\n"
    "bind 2 \"weaponselect 2\"\n"
    "bind 3 \"weaponselect 3\"\n"
    "bind 4 \"weaponselect 4\"\n"
    "bind 5 \"weaponselect 5\"\n"
    "bind 6 \"weaponselect 6\"\n"
    "bind 7 \"weaponselect 7\"\n"
    "bind 8 \"weaponselect 8\"\n"
    "bind 9 \"weaponselect 9\"\n"
    "bind MWHEELUP weapnext\n"
    "bind MWHEELDOWN weapprev\n"
    "bind r reload\n"
    "bind [ itemprev\n"
    "bind ] itemnext\n"
    "bind BACKSPACE itemuse\n"
    "// talking, the console and pictures (Escape opens the menu by itself)\n"
    "bind t messagemode\n"
    "bind y messagemode2\n"
    "// the scoreboard while Tab is held\n"
    "alias +showscores \"score 1\"\n"
    "alias -showscores \"score 0\"\n"
    "bind TAB +showscores\n"
    "bind ` toggleconsole\n"
    "bind F12 \"screenshot png\"\n";

std::string MapList()
{
    std::string list;
    // Both columns hold the same name, so a map called abc gives the line "abc abc". The
    // std::string around the first operand makes the + signs join text.
    for (int i = 0; i < MAP_COUNT; i++)
        list += std::string(MAP_NAMES[i]) + " " + MAP_NAMES[i] + "\n";
    return list;
}

// A package of English texts at consecutive indices from 0, each with a reference name.
struct Entry {
    const char *reference;
    const char *text;
    // Null when the entry has no flag; Package then makes no Flags call for it.
    const char *flags;
};

// The position in the list becomes the low byte of the text's ID and id the high byte: PAUSED is
// the ninth entry of package 4, so index 8, which gives 0x0408. Inserting, removing or reordering
// entries therefore renumbers those after them, and code that asks by number gets another text;
// new entries belong at the end.
std::string Package(int id, const char *reference, std::initializer_list<Entry> entries)
{
    SpBuilder sp;
    sp.Id(id).Reference(reference);
    int index = 0;
    for (const Entry &e : entries) {
        sp.Entry(index++).EntryRef(e.reference);
        if (e.flags)
            sp.Flags(e.flags);
        sp.Text("ENGLISH", e.text);
    }
    return sp.Build();
}

// The scoreboard's labels: the HUD reads them as texts 62 to 67 of package 0.
std::string ScoreboardLabels()
{
    static const Entry labels[] = {{"SCORE", "Frags:", nullptr},    {"PING", "Ping: ", nullptr},
                                   {"TIME", "Minutes: ", nullptr},  {"SPECTATOR", "Watching", nullptr},
                                   {"CAPTURES", "Captures:", nullptr}, {"POINTS", "Points:", nullptr}};
    SpBuilder sp;
    sp.Id(ID_SCOREBOARD).Reference("SCOREBOARD");
    int index = SCOREBOARD_FIRST_LABEL;
    // Only the reference and the text are passed on here. A flag set in the table above would be
    // dropped, unlike in Package.
    for (const Entry &e : labels)
        sp.Entry(index++).EntryRef(e.reference).Text("ENGLISH", e.text);
    return sp.Build();
}

}  // namespace

// Appends to files and leaves what is already there. The order of these names matters beyond this
// function: OlderOwnPak walks an earlier pak's names through the current list, skipping files
// added since but never going back. A new file may go anywhere, but renaming, removing or swapping
// existing ones can stop an earlier pak from being recognised.
void AddTexts(Files &files)
{
    files.push_back({"default.cfg", DEFAULT_CFG});
    files.push_back({"maplists/qordm.lst", MapList()});
    files.push_back({"strip/items.sp", Package(ID_ITEMS, "ITEMS", {
        {"HEALTH_SMALL", "Small health pack", nullptr},
        {"HEALTH_LARGE", "Large health pack", nullptr},
        {"ARMOR", "Armour vest", nullptr},
        {"AMMO", "Ammunition", nullptr},
        {"PICKUP", "You picked up: %s\n", nullptr},
    })});
    // HANDS fills index 0 so that the pistol falls on 0x0201. NO_AMMO shares the numbering at
    // 0x0203, so a weapon inserted before it would move it.
    files.push_back({"strip/weapons.sp", Package(ID_WEAPONS, "WEAPONS", {
        {"HANDS", "Bare hands", nullptr},
        {"PISTOL", "Sample pistol", nullptr},
        {"RIFLE", "Sample rifle", nullptr},
        {"NO_AMMO", "Out of ammunition\n", nullptr},
    })});
    // The %s places are stored as they stand; nothing here fills them. KILLED has two, so their
    // order and number must suit the code that formats the text.
    files.push_back({"strip/dm_generic.sp", Package(ID_DM_GENERIC, "DM_GENERIC", {
        {"ENTERED", "%s entered the game\n", nullptr},
        {"LEFT", "%s left the game\n", nullptr},
        {"KILLED", "%s was taken out by %s\n", nullptr},
        {"SUICIDE", "%s stumbled\n", nullptr},
        {"FRAGLIMIT", "Score limit reached\n", "SP_FLAG_CENTERED"},
        {"TIMELIMIT", "Time limit reached\n", "SP_FLAG_CENTERED"},
    })});
    files.push_back({"strip/general.sp", Package(ID_GENERAL, "GENERAL", {
        {"WELCOME", "Welcome to the Dravik sample\n", nullptr},
        {"HELP_MOVE", "WASD or the arrows move, the mouse looks, Space jumps\n", nullptr},
        {"HELP_CONSOLE", "The ` key opens and closes the console\n", nullptr},
        {"SAVED", "Game saved\n", nullptr},
        {"LOADED", "Game loaded\n", nullptr},
        {"SPINNER", "The spinner turns on\n", "SP_FLAG_CENTERED"},
        {"DOOR", "The door stands open\n", nullptr},
        {"LEVEL_END", "Level complete\n", "SP_FLAG_CENTERED"},
        {"PAUSED", "PAUSED", nullptr},
    })});
    files.push_back({"strip/scoreboard.sp", ScoreboardLabels()});
    // The ten DMFLAGS entries hold indices 0 to 9, 0x0500 to 0x0509, which puts SET_USAGE at
    // 0x050A, UNSET_USAGE at 0x050B and NOT_DM at 0x050C. Dropping one of the repeated texts would
    // shift all that follow.
    files.push_back({"strip/str_server.sp", Package(ID_STR_SERVER, "STR_SERVER", {
        {"DMFLAGS_1", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_2", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_3", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_4", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_5", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_6", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_7", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_8", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_9", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"DMFLAGS_10", "The stand-in game has no deathmatch flags\n*0", nullptr},
        {"SET_USAGE", "usage: set_dmflags <flag number> ...\n", nullptr},
        {"UNSET_USAGE", "usage: unset_dmflags <flag number> ...\n", nullptr},
        {"NOT_DM", "Deathmatch flags apply only when deathmatch is set\n", nullptr},
    })});
}

}  // namespace sample
