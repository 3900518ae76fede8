// The saved command line and the "+set" / "+<command>" scans.
#pragma once

static const int MAX_NUM_ARGVS = 50;

void Com_InitArgv(int argc, char **argv);
int Com_Argc(void);
const char *Com_Argv(int index);      // "" out of range and for blanked entries
int Com_FindArg(const char *text);    // first index from 1 equal to text, else 0
void Com_ClearArg(int index);

// Appends "set <name> <value>" for every "+set" triple; clear blanks the triples.
void Cbuf_AddCommandLineSets(bool clear);
// Appends the "+<command>" texts; true when at least one '+' was found.
bool Cbuf_AddCommandLineCommands(void);
