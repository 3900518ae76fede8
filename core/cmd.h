// The command buffer, console commands, aliases and the line tokeniser.
#pragma once
#include <cstddef>
#include <string>

static const int CBUF_SIZE = 32768;         // pending console text
// The largest script "exec" runs whole (config.cfg, autoexec.cfg, a mod's configs), however much
// larger than the buffer's room: its lines run in their place, over as many passes as its waits
// (and, for server text, the server's share of each pass) take. The largest config.cfg the engine
// writes is about 0.7 MB: 256 keys each bound to the longest binding a line holds (1023
// characters: 267 kB) and every archived setting the programs register (some 400) with the longest
// value a line reads back (1 kB). A player's own is far smaller (46 long team-chat binds come to
// 37 kB, a hand-kept file with notes and aliases to some 100 kB). Four megabytes is a few times the
// largest the engine writes; holding it costs little, and only a file of that size in short lines
// (some 95,000) takes seconds to run. A larger file is refused whole, with a line naming it, its
// size and this bound, and the config writer never writes one.
static const int CONFIG_FILE_MAX = 4 << 20;
// Buffered plus held-back text: a whole script of the largest size and the buffer's room again
// several times over.
static const int CBUF_PENDING_MAX = CONFIG_FILE_MAX + 8 * CBUF_SIZE;
static const int CBUF_SERVER_MAX = CBUF_SIZE / 2;  // pending server text past which more is refused
// Steps of the connection the server's queue takes past CBUF_SERVER_MAX at a time: an honest sign-on
// has one or two pending, behind whatever the server's text queued before them.
static const int SERVER_STEPS_PAST_SHARE = 64;
// The server's share of one buffer pass, after the player's own text: lines, alias and script
// expansions, and time. What is left runs in the next pass.
static const int SERVER_LINES_PER_PASS = 512;
static const int SERVER_EXPANSIONS_PER_PASS = 128;
// A quarter of a frame at the slowest packet rate a server may ask for (30 a second): the server's
// share of a pass ends once it has run this long, and no command server text may run takes longer.
static const int SERVER_PASS_USEC = 8000;
// Passes in a row server text may keep text pending (behind a "wait", or past its share) before
// what is pending is dropped: an honest text ends within a few, a loop never does.
static const int SERVER_PENDING_PASSES_MAX = 600;
static const int MAX_STRING_CHARS = 1024;   // a console line, before and after macros
static const int MAX_STRING_TOKENS = 80;    // arguments kept per line
static const int CMD_ARGS_MAX = 2048;       // the rest-of-line text
static const int MAX_ALIAS_NAME = 32;       // alias names are shorter
static const int ALIAS_LOOP_COUNT = 16;     // expansions of one alias per buffer pass
static const int CMD_MACRO_LOOP = 100;      // macro expansions per line
static const int EXEC_LOOP_COUNT = 16;      // runs of one script per buffer pass
static const int CMD_COMPLETE_MAX = 256;    // completion result
// Files (screenshots, condumps, demos) server text may ask for over one connection: enough for a
// server that records each level or checks a player now and then through a long evening.
static const int SERVER_FILES_PER_CONNECTION = 32;
// What server text and a server's messages may make the program print (the console, standard
// output and the log alike): a burst, refilled with the engine's time at a steady rate. An honest
// server's frags, chat and scripted lines come to a few kilobytes a minute, tens of bytes a second
// at a busy moment, and its listings to a few kilobytes at once: every one of them is printed,
// however long the session. A flood prints the burst and then nothing while it goes faster than
// the rate, so a log grows by at most about 7 MB an hour whatever the server does. Past the bound
// one line says so; server text's further prints are dropped, its messages' only shown.
static const int SERVER_PRINT_BURST_BYTES = 1 << 20;
static const int SERVER_PRINT_BYTES_PER_SECOND = 2048;
// Aliases server text may define over one connection (new ones, or the player's it takes over):
// scripted servers use a few dozen; more would only grow the table without limit.
static const int SERVER_ALIASES_PER_CONNECTION = 256;

// When Cbuf_ExecuteText runs its text.
enum { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_APPEND = 2 };

typedef void (*xcommand_t)(void);

void Cbuf_Init(void);
// The player's text and the server's queue apart: each pass runs the player's first, then the
// server's, and a "wait" holds only the queue it ran in.
void Cbuf_AddText(const char *text);     // appended; dropped whole when it does not fit
// Ahead of the buffered text; what no longer fits behind it is held back and runs after it.
void Cbuf_InsertText(const char *text);
// A script file's whole text appended, within the bounds "exec" keeps (a server's queue may then
// hold more than its share of pending text, as when its text runs "exec").
void Cbuf_AddScriptText(const char *text);
// Whether a script of size bytes may run (at most CONFIG_FILE_MAX); when not, says so in one line
// naming it as shown, its size and the bound.
bool Cmd_ScriptSizeFits(const char *shown, long long size);
// A line that is not run, or whose command refuses it, said in a line (printf-style, ending in a
// line break). While a line of a script runs, the line names the script and the line's number
// ("config.cfg, line 12: ..."), and a watched script notes it.
void Cmd_RefuseLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The next "exec" of the script name in the player's text is watched: the number of the first of
// its lines that is discarded or refused is kept (Cmd_WatchedScriptRefusal, 0 for none).
void Cmd_WatchScript(const char *name);
int Cmd_WatchedScriptRefusal(void);
// Characters of a line the buffer runs (MAX_STRING_CHARS with its terminator): whatever is written
// for a script to read back (config.cfg's lines) fits it.
static const int SCRIPT_LINE_MAX = MAX_STRING_CHARS - 1;
// Text a server sent: it runs marked, and so does what it adds, the aliases it defines and the
// files it execs; marked text may not run the commands that reach outside the game.
void Cbuf_AddServerText(const char *text);
// Server text that is a step of the connection (the sign-on's next request, "precache",
// "reconnect"): it runs as any server text, in order behind what the server queued before it, but
// is given room past the server's share of pending text (SERVER_STEPS_PAST_SHARE at a time), so
// that a large config of the server's folder cannot crowd out the sign-on.
void Cbuf_AddServerStep(const char *text);
void Cbuf_DropServerText(void);  // the connection ended: what its server sent is not run later
// Runs fn with whatever it adds to the buffer queued as server text (the config of a game folder
// a server named).
void Cbuf_AddAsServerText(void (*fn)(void));
bool Cmd_ServerTextRunning(void);  // a line of server text is running now
// Where a print of len bytes goes now. What server text prints and what a server's messages
// print count against the connection's bound (SERVER_PRINT_BURST_BYTES, refilled at
// SERVER_PRINT_BYTES_PER_SECOND of the engine's clock); past it, server text's prints go nowhere
// and the messages' (chat, obituaries, the level's texts) still show on the console but are not
// written to standard output or the log.
enum PrintReach { PRINT_EVERYWHERE, PRINT_SHOWN_ONLY, PRINT_NOWHERE };
PrintReach Cmd_PrintReach(size_t len);
// While it lives, what runs and what is queued is the player's own, whatever line is on the stack:
// a load that server text started draws frames and reads events, and the keys, the menus and the
// delayed commands of those frames are the player's. What the engine writes meanwhile is its own
// (the marks stay where they are): the lines it runs, and the player's input on a widget
// (CmdInputScope), are the player's choices.
class CmdPlayerScope {
public:
    CmdPlayerScope();
    ~CmdPlayerScope();
    CmdPlayerScope(const CmdPlayerScope &) = delete;
    CmdPlayerScope &operator=(const CmdPlayerScope &) = delete;

private:
    bool server_, adding_, message_, hand_;
};
// Whether a cvar written now is written by the player's own hand: a line of the player's text
// runs (typed, a config, a binding, a delayed command, a menu command of the player's page), or
// the player's input lands on a widget the player's page made. Outside those entries, and outside
// server text, a write is the engine's own, which moves no mark.
bool Cmd_PlayersHand(void);
// While it lives, the player's key, click, drag or typing lands on a widget: what it writes is the
// writer's of that widget, the server's (as server text) when server is true, else the player's.
class CmdInputScope {
public:
    explicit CmdInputScope(bool server);
    ~CmdInputScope();
    CmdInputScope(const CmdInputScope &) = delete;
    CmdInputScope &operator=(const CmdInputScope &) = delete;

private:
    bool server_, hand_;
};
// While it lives, the program reads a message a server sent (or a demo holds): what it prints
// counts against the connection's print bound, and what it queues for the server takes the
// server's share of the outgoing message (Cmd_ServerDriven).
class CmdServerMessageScope {
public:
    CmdServerMessageScope();
    ~CmdServerMessageScope();
    CmdServerMessageScope(const CmdServerMessageScope &) = delete;
    CmdServerMessageScope &operator=(const CmdServerMessageScope &) = delete;

private:
    bool outer_;
};
// Server text runs, or a server's message is read: what happens now is the server's doing.
bool Cmd_ServerDriven(void);
// While it lives, when server is true, what runs and what is queued is server text whoever's turn
// it is: a value or markup a server wrote runs with the server's rights.
class CmdServerScope {
public:
    explicit CmdServerScope(bool server = true);
    ~CmdServerScope();
    CmdServerScope(const CmdServerScope &) = delete;
    CmdServerScope &operator=(const CmdServerScope &) = delete;

private:
    bool server_;
};
// The player connects to a server (or starts a game or a demo): its text may ask for files again.
// Serverdata, reconnects and level changes stay on the same connection.
void Cmd_NewConnection(void);
// A name from outside stays inside the game folders: no ".." component, no leading "/", no ":".
bool Com_NameInGameFolders(const char *name);
// The length of the first command of the text as the buffer splits it: ';' and '\n' end it outside
// quotes, only '\n' inside quotes and after a "//" comment.
int Cmd_LineLength(const char *text, int size);
void Cbuf_ExecuteText(int when, const char *text);
void Cbuf_Execute(void);                 // runs each queue until it is empty or a "wait"
void Cbuf_SaveDeferred(void);            // a map change sets the pending text aside
void Cbuf_RestoreDeferred(void);         // ... and puts it back when the level begins
int Cbuf_Length(void);                   // bytes pending, held-back text included
int Cbuf_ServerLength(void);             // ... of the server's text alone

void Cmd_Init(void);  // "cmdlist", "exec", "echo", "alias", "wait", "cpuid"
void Cmd_FreeAliases(void);
// The connection ended: every alias its server's text defined is gone, and the player's own that
// one replaced is back.
void Cmd_DropServerAliases(void);

extern "C" {
// A null handler makes a stub that forwards the line to the server as "cmd <line>".
void Cmd_AddCommand(const char *name, xcommand_t handler);
void Cmd_RemoveCommand(const char *name);
int Cmd_Argc(void);
const char *Cmd_Argv(int index);  // "" when index is not below Cmd_Argc
}
bool Cmd_Exists(const char *name);
const char *Cmd_Args(void);  // everything after the first word
// Words from first on joined with single blanks, cut to at most max characters.
std::string Cmd_JoinArgs(int first, size_t max);

void Cmd_TokenizeString(const char *text, bool expandMacros);
// Null when the line is discarded. Server text's "$" and "#" read only what Cvar_ServerMayRead allows.
const char *Cmd_MacroExpandString(const char *text);
void Cmd_ExecuteString(const char *text);
const char *Cmd_CompleteCommand(const char *partial);  // null when nothing matches

// The session recorder sees every line that tokenises to something.
typedef void (*CmdHook)(const char *line);
void Cmd_SetHook(CmdHook hook);

// Where lines no command, alias or cvar takes go: the client's forwarder to the
// server. Unset (the dedicated program), they print "Unknown command".
typedef void (*CmdForwardFn)(void);
void Cmd_SetForwardHandler(CmdForwardFn fn);

// Loads a script for "exec": the length and a buffer freed by the freer, or -1.
// Installed by the file system; unset, every exec fails.
typedef int (*CmdLoadFileFn)(const char *name, void **buffer);
typedef void (*CmdFreeFileFn)(void *buffer);
void Cmd_SetFileLoader(CmdLoadFileFn load, CmdFreeFileFn freeFile);
