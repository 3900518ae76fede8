// Trust classes: what text a server sends may run or set, declared for every command and cvar.
#pragma once
#include <string>
#include <vector>

#include "core/cmd.h"

enum TrustClass {
    TRUST_UNDECLARED = 0,  // nobody decided: server text is refused, and the walk test fails
    TRUST_SERVER,          // server text may run or set it
    TRUST_LOCAL,           // only the player's own console, configs, bindings and command line
    TRUST_LISTEN,          // local, unless our own server runs (then its text is ours)
};

// The declared class of an engine command or cvar name, TRUST_UNDECLARED when the table lacks it.
TrustClass Trust_CommandClass(const char *name);
TrustClass Trust_CvarClass(const char *name);
// The range server text may give a numeric server-class cvar of the table; false for a text or a
// name without a row.
struct CvarRange {
    float min, max;
};
bool Trust_CvarRange(const char *name, CvarRange *range);
// Whether server text may use a name of that class now (TRUST_LISTEN asks the cvars' server
// state query).
bool Trust_ServerMay(TrustClass trust);

// A command a loaded module registers: the table's class when it names it, else server text may
// run it, as the module's own commands are the game's.
void Cmd_AddModuleCommand(const char *name, xcommand_t handler);
// The class of the registered command (newest of that name); TRUST_UNDECLARED when there is none.
// A forwarding stub (null handler) only sends the line to the server: TRUST_SERVER.
TrustClass Cmd_CommandTrust(const char *name);
std::vector<std::string> Cmd_CommandNames(void);  // every registered command, newest first

// The class server text meets for a cvar name: the table's; else a cvar made by a game or
// player module, a userinfo or serverinfo cvar, or a name no cvar has yet may be set.
TrustClass Cvar_Trust(const char *name);
bool Cvar_LocalServerRunning(void);  // through the server state query; false when unset
