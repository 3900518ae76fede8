// config.cfg's own lines as read at start, for the config writer.
#pragma once
#include <string>
#include <vector>

#include "abi/cvar.h"

// config.cfg as read at start: its "set" lines are noted by name, so that a name nothing registers
// in this session (one registered at first use, or by a game never started, or anything when the
// program ends during its start) keeps in config.cfg the value the file gave it. A registration
// takes the name out: from then on its flags decide, as for any cvar.
void Cvar_NoteConfigText(const char *text);
// For the config writer: each noted line whose name is not registered, not archived and not
// secret: the file's own text while the cvar still holds the value the file gave (the player's
// own, whatever a server set), else the cvar, to be written with its player's value.
struct CvarKeptLine {
    std::string text;
    const Cvar *changed;
};
std::vector<CvarKeptLine> Cvar_KeptConfigLines(void);
// The line config.cfg keeps for a setting, without its line break; false when no line reads the
// value back (a quote with a blank, a line break).
bool Cvar_ConfigLine(const char *name, const char *value, std::string &line);
