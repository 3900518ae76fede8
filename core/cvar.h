// Cvars: the engine's named settings, their flags, latching and info strings.
#pragma once
#include <initializer_list>

#include "abi/cvar.h"

static const int CVAR_HASH_SIZE = 512;  // buckets of the name index at start; it doubles as cvars grow
static const int CVAR_INFO_STRING_MAX = 512;  // the buffer Cvar_BitInfo fills
static const int CVAR_GAME_NAME_MAX = 64;     // the user's game name
// Cvars server text may bring into being over one connection: a few hundred serve any real
// server; more would only grow the list (and the end of the connection) without limit.
static const int SERVER_CVARS_PER_CONNECTION = 256;

// Modes of Cvar_SetWithMode.
enum CvarSetMode { CVAR_SET_NORMAL = 0, CVAR_SET_FORCE = 1, CVAR_SET_MODULE = 2 };

void Cvar_Init(void);      // registers the set family, "cvarlist" and "dv_resetcvars"
void Cvar_Shutdown(void);  // frees every cvar and removes the cvar commands

// Exact lookup; "matrix" finds "timescale". The pointer is for the moment: a cvar the server made
// is freed at the end of the connection, so code that keeps one registers it (Cvar_Get...).
Cvar *Cvar_FindVar(const char *name);
Cvar *Cvar_FindAnyCase(const char *name);  // the same, but the case of the name does not matter

// Get-or-create; a null default makes it a pure lookup. force reaches protected cvars.
Cvar *Cvar_GetEx(const char *name, const char *defaultValue, int flags, CvarCallback callback, bool force);
Cvar *Cvar_GetInternal(const char *name, const char *defaultValue, int flags);  // engine: force on
Cvar *Cvar_GetWithCallback(const char *name, const char *defaultValue, int flags, CvarCallback callback);
Cvar *Cvar_GetFromModule(const char *name, const char *defaultValue, int flags, CvarCallback callback);
// The cvar a page's widget (or frame, key or exit page) shows and sets: registered as the player's,
// never given the module class by being shown, and out of reach of a protected cvar (null). One
// that server text made or may set on this connection becomes the player's, with the
// registration's default, unless the server's own markup names it (server): that stays the
// server's to set on this connection.
Cvar *Cvar_GetForPage(const char *name, const char *defaultValue, int flags, bool server);
// Runs a module of the engine's own (the sound module's start-up): the cvars it makes need
// rows of their own, as the game's modules' cvars need none.
void Cvar_RunEngineModule(void (*run)(void));

void Cvar_SetWithMode(Cvar *var, const char *value, int mode);
Cvar *Cvar_ForceSet(const char *name, const char *value);      // mode 1; creates when missing
Cvar *Cvar_SetFromModule(const char *name, const char *value); // mode 2; creates when missing
Cvar *Cvar_FullSet(const char *name, const char *value, int flags);  // also replaces the flags

extern "C" {
Cvar *Cvar_Set(const char *name, const char *value);  // mode 0; creates when missing
void Cvar_SetValue(const char *name, float value);    // "%i" for whole numbers, else "%f"
}

// The one setter for a cvar that a command's arguments or a page name: while server text runs,
// the name's class decides as for "set" (a refusal is printed and gives null). Every command
// that sets a cvar by name goes through it, so that none opens a side door. The result says
// only whether it set: a cvar the server made through it is freed with the connection.
Cvar *Cvar_SetNamed(const char *name, const char *value);

// A cvar's value as an int, saturated at the int limits (0 for a value that is not a number):
// every conversion of a cvar's value to an integer goes through it.
int Cvar_ToInt(double value);

// Whose a plain write is (Cvar_Set and the rest) is decided where it entered: the server's inside
// server text, a server's page or widget and the connection's own values; the player's inside a
// line of the player's text or the player's input on a widget of the player's page; otherwise it
// is the engine's own write, which leaves the mark where it is, so that no engine write hands a
// server's value to the player.
//
// A write the engine makes from cvars' values: a clamp of one, or a setting derived from them (a
// preset, a reset of a one-shot switch). It is the server's when any of those values is one the
// server set on this connection, or when the server's text or connection made it (a command the
// server ran, a callback of its set): the player's own value of the cvar written is kept aside as
// for a server's set, config.cfg keeps the player's and the end of the connection puts it back.
// Otherwise it is the player's. No server range applies: the value is the engine's own.
void Cvar_SetDerived(std::initializer_list<const Cvar *> from, const char *name, const char *value);
void Cvar_SetDerived(const Cvar *from, const char *name, const char *value);
void Cvar_SetValueDerived(std::initializer_list<const Cvar *> from, const char *name, float value);
void Cvar_SetValueDerived(const Cvar *from, const char *name, float value);  // as Cvar_SetValue
// A step: a value made from the cvar's own (sizeup, add, or, a "+", "-" or "!", a menu's arrow key).
// Every step goes through it, derived from the value it steps as above: from a value the server
// set it is the server's, so the end of the connection brings the player's own value back (never
// the server's value with the step), and config.cfg keeps the player's; from the player's own it
// is the player's. Server text's step is held to the name's range as its set is.
Cvar *Cvar_Step(const char *name, const char *value);
Cvar *Cvar_StepValue(const char *name, float value);  // as Cvar_SetValue
// Whether the end of the connection put the player's value back and nothing has written it since:
// what the engine derived from the server's value came back with it, and is not derived again.
bool Cvar_PlayerValueRestored(const Cvar *var);

// A value the connection itself gives (the serverdata's game type): forced, and like a value
// server text sets, it lasts only for the connection.
Cvar *Cvar_SetForConnection(const char *name, const char *value);
// While one stands, a write of the player's or the engine's puts back what a widget shows (a page's
// load or re-show): the value keeps its writer's mark whatever it becomes, as a write of the value
// a cvar holds does. Server text's writes are the server's as ever.
struct CvarShownWrite {
    CvarShownWrite();
    ~CvarShownWrite();
    CvarShownWrite(const CvarShownWrite &) = delete;
    CvarShownWrite &operator=(const CvarShownWrite &) = delete;
};
// The value config.cfg keeps for an archived cvar: the player's own, when the server changed it.
const char *Cvar_ArchiveValue(const Cvar *var);
// The connection ended: every cvar the server changed gets the player's own value back, and those
// it made are freed, unless something took hold of one meanwhile (a registration, a lookup through
// the getters, a set that returns it, or the player's own set), which keeps it as the player's.
// The flags a server's letter gave ("set <name> <value> u") end too: a name's flags are its
// registration's.
void Cvar_RestorePlayerValues(void);

// Whether the cvar's value came from a server: server text or the connection made or set it on
// this connection, or it came from what another host sent (Cvar_SetFromServer). A change of the
// player's since makes it the player's again; a write of the same value, a widget writing back
// what it shows (CvarShownWrite), or the engine's own write does not. Command text or markup built
// from such a value runs with the server's rights, or takes it as one word.
bool Cvar_ServerWritten(const Cvar *var);
// What server text's "$" may read: its own values (cvars it made or set on this connection) and
// the userinfo it is sent anyway; never a secret.
bool Cvar_ServerMayRead(const Cvar *var);
// Sets a value another host sent (a server list reply's host name or status, a chat server's
// names and topic) as the engine sets, marked as server-written until the player sets it.
Cvar *Cvar_SetFromServer(const char *name, const char *value);

const char *Cvar_VariableString(const char *name);  // "" when missing
float Cvar_VariableValue(const char *name);         // 0 when missing

void Cvar_GetLatchedVars(void);  // applies every latched value (a new game starts)

char *Cvar_BitInfo(int mask);  // info string of the cvars whose flags meet the mask
char *Cvar_Userinfo(void);
char *Cvar_Serverinfo(void);

bool Cvar_Command(void);  // the tokenised line names a cvar: show or set it
bool Cvar_InfoValidate(const char *text);
// Hidden from people (listings, macros, completion, config files): flag 128 or a password
// name. Modules asking by name still get password cvars; only flag 128 keeps them out.
bool Cvar_IsSecret(const Cvar *var);  // false on a backslash, double quote or semicolon

// Set when a userinfo cvar changes; the client reads and clears it.
bool Cvar_UserinfoModified(void);
void Cvar_ClearUserinfoModified(void);
void Cvar_SetUserinfoModified(void);  // the next frame sends the userinfo again

// The game name the user chose (console or start-up), restored on disconnect.
const char *Cvar_UserGameName(void);
void Cvar_SetUserGameName(const char *name);

// Services of later subsystems, installed at start-up: whether a local server runs
// (latching) and the game-directory switch for the cvar "game". Unset: no server
// runs and "game" switches nothing.
typedef int (*CvarServerStateFn)(void);
typedef void (*CvarGamedirFn)(const char *dir);
void Cvar_SetServerStateQuery(CvarServerStateFn fn);
void Cvar_SetGamedirHandler(CvarGamedirFn fn);

int Cvar_Count(void);
Cvar *Cvar_List(void);  // newest first, for the config writer
