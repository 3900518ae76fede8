// The command buffer, line splitting, macros, the tokeniser, commands and aliases.
#include "core/cmd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "core/com_cmds.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/trust.h"
#include "core/zone.h"

struct CommandRecord {
    CommandRecord *next;
    char *name;
    xcommand_t handler;  // null: the line goes to the server as "cmd <line>"
    TrustClass trust;    // whether server text may run it
};

struct CmdAlias {
    CmdAlias *next;
    char name[MAX_ALIAS_NAME];
    char *value;  // ends in "\n"
    bool server;  // defined by server text: its body runs as server text, and it ends with the connection
    // The player's own alias that server text replaced, given back when the connection ends
    // (null when the server's alias replaced none).
    char *player_value;
    char player_name[MAX_ALIAS_NAME];
};

static const int EXEC_NAME_MAX = 251;
// Commands server text may run that write a file (each by its own folder and name rule): a few
// per connection, so that a server cannot fill the player's disk.
static const char *const SERVER_FILE_COMMANDS[] = {"screenshot", "condump", "record"};
static int server_files;  // asked for on this connection, refused ones not counted

// A script's text pending in a queue: where its rest lies among the pending bytes and the number of
// the line that rest begins with, so that a line refused while it runs names its file and line.
struct ScriptRun {
    std::string name;  // as "exec" names it
    size_t ahead;      // pending bytes in front of the script's rest
    size_t left;       // the script's bytes still pending
    int line;          // the line its rest begins on
    bool watched;      // Cmd_WatchScript's
};
// Scripts a queue follows at once: nested "exec"s, each bounded per pass; one past it runs unnamed.
static const size_t SCRIPT_RUNS_MAX = 64;

// Pending text of one source. The player's text and the server's are queued apart: the player's
// runs first in every pass, and what the server's text holds up (a "wait", a loop) holds only its
// own queue.
struct CmdQueue {
    // The pending text is store from head on. A line taken from the front moves head, and text put
    // ahead goes into the room before head, so neither copies the text that waits behind it; the
    // store is as large as a few times what is pending, and is given back once that has run.
    std::string store;
    size_t head = 0;
    std::string defer;  // set aside across a level change
    bool server = false;
    std::vector<ScriptRun> scripts, defer_scripts;
};
static CmdQueue player_queue;
static CmdQueue server_queue;
// Set while a line of server text runs: whatever it adds to the buffer is server text too.
static bool cmd_server_text;
// Set while the player's own hand writes: a line of the player's text, or input on a widget.
static bool cmd_players_hand;
static bool cmd_wait;
// Expansions of each alias in this buffer pass: an alias that runs itself would never end,
// while a config may well run many different aliases in one pass.
static std::map<const CmdAlias *, int> alias_runs;
// Runs of each script in this buffer pass: a script that runs itself would never end.
static std::map<std::string, int> exec_runs;
// The server's share of one pass: lines, alias and script expansions, and time. What is left over
// runs in the next pass, so a large but honest text only takes a few frames longer.
static int server_pass_lines;
static int server_pass_expansions;
static int64_t server_pass_began;  // when the server's share of this pass began; 0 before it did
// Passes in a row that ended with server text still pending: past SERVER_PENDING_PASSES_MAX the
// server's text is a loop or a flood of waits, and what is pending is dropped.
static int server_pending_passes;
// Steps of the connection the server's queue took past its share since it was last within it.
static int server_steps_past_share;
// Runs of the buffer under way: one run from inside a command (or an immediate line) is part of
// the outer pass, and shares the server's share of it.
static int cbuf_running;
// Lines told once per connection, so that a server's text cannot flood the console with them.
static bool server_overflow_told;
static bool server_loop_told;
static bool server_cut_told;
// What the server may still print now, in millionths of a byte (SERVER_PRINT_BURST_BYTES full), and
// the engine's time it was last filled up to; full at the start of a connection.
static int64_t server_print_room;
static int64_t server_print_filled;
static bool server_print_counting;  // false: full
static bool server_print_told;
static bool server_message_told;  // ... and once what the server's messages print passed it

static CommandRecord *cmd_functions;
static CmdAlias *cmd_alias;  // newest first, the order "alias" lists them in

// The alias index: one name whatever its case, so a definition or a lookup costs the same with
// ten aliases or a hundred thousand.
struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const
    {
        size_t h = 0;
        for (unsigned char c : name)
            h = h * 131 + (size_t)tolower(c);
        return h;
    }
};
struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const
    {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    }
};
static std::unordered_map<std::string, CmdAlias *, FoldedHash, FoldedEqual> alias_index;
static int server_aliases;          // aliases server text took on this connection, new or the player's
static bool server_aliases_refused;  // the refusal has been printed on this connection

static int cmd_argc;
static char *cmd_argv[MAX_STRING_TOKENS];
static char cmd_args[CMD_ARGS_MAX];
static char macro_buffer[MAX_STRING_CHARS];
static char complete_buffer[CMD_COMPLETE_MAX];

// The script line running now (empty name: typed, a binding, an alias's body), and the watch.
struct LineOrigin {
    std::string name;
    int line = 0;
    bool watched = false;
};
static LineOrigin running_origin;
static std::string watch_name;  // lower case; empty: none armed
static int watched_refusal;

static CmdHook cmd_hook;
static CmdForwardFn forward_fn;
static CmdLoadFileFn load_file_fn;
static CmdFreeFileFn free_file_fn;

// ---- command buffer ----

// Empties the queue and gives back a store grown past the buffer's size.
static void ReleaseStore(CmdQueue &q)
{
    if (q.store.capacity() > (size_t)CBUF_SIZE)
        std::string().swap(q.store);
    else
        q.store.clear();
    q.head = 0;
    q.scripts.clear();
}

static void InitQueue(CmdQueue &q, bool server)
{
    ReleaseStore(q);
    q.defer.clear();
    q.defer_scripts.clear();
    q.server = server;
}

void Cbuf_Init(void)
{
    InitQueue(player_queue, false);
    InitQueue(server_queue, true);
    cmd_wait = false;
    cmd_server_text = false;
    cmd_players_hand = false;
    cbuf_running = 0;
    server_pending_passes = 0;
    server_steps_past_share = 0;
}

static size_t QueueLength(const CmdQueue &q)
{
    return q.store.size() - q.head;
}

int Cbuf_Length(void)
{
    return (int)(QueueLength(player_queue) + QueueLength(server_queue));
}

int Cbuf_ServerLength(void)
{
    return (int)QueueLength(server_queue);
}

static bool cbuf_adding_server;  // Cbuf_AddAsServerText is running

// Server text, and what it adds, queues with the server's; the rest is the player's.
static CmdQueue &QueueFor(bool server)
{
    return server || cmd_server_text || cbuf_adding_server ? server_queue : player_queue;
}

void Cbuf_AddAsServerText(void (*fn)(void))
{
    bool outer = cbuf_adding_server;
    cbuf_adding_server = true;
    try {
        fn();
    } catch (...) {
        cbuf_adding_server = outer;
        throw;
    }
    cbuf_adding_server = outer;
}

static bool cmd_server_message;  // a server's message is being read

CmdPlayerScope::CmdPlayerScope()
    : server_(cmd_server_text), adding_(cbuf_adding_server), message_(cmd_server_message), hand_(cmd_players_hand)
{
    cmd_server_text = false;
    cbuf_adding_server = false;
    cmd_server_message = false;
    cmd_players_hand = false;
}

CmdPlayerScope::~CmdPlayerScope()
{
    cmd_server_text = server_;
    cbuf_adding_server = adding_;
    cmd_server_message = message_;
    cmd_players_hand = hand_;
}

bool Cmd_PlayersHand(void)
{
    return cmd_players_hand && !cmd_server_text;
}

CmdInputScope::CmdInputScope(bool server) : server_(cmd_server_text), hand_(cmd_players_hand)
{
    if (server)
        cmd_server_text = true;
    else
        cmd_players_hand = true;
}

CmdInputScope::~CmdInputScope()
{
    cmd_server_text = server_;
    cmd_players_hand = hand_;
}

CmdServerMessageScope::CmdServerMessageScope() : outer_(cmd_server_message)
{
    cmd_server_message = true;
}

CmdServerMessageScope::~CmdServerMessageScope()
{
    cmd_server_message = outer_;
}

bool Cmd_ServerDriven(void)
{
    return cmd_server_text || cmd_server_message;
}

CmdServerScope::CmdServerScope(bool server) : server_(cmd_server_text)
{
    if (server)
        cmd_server_text = true;
}

CmdServerScope::~CmdServerScope()
{
    cmd_server_text = server_;
}

// Appends to the end of the queue's pending text; never drops.
static void AppendPending(CmdQueue &q, const char *text, size_t len)
{
    q.store.append(text, len);
}

// Puts text ahead of the queue's pending text; never drops. When the room before the pending text
// is too small, the store is made anew with room as large as what it then holds, so a run of
// insertions (an alias bomb's) copies each byte a bounded number of times.
static void InsertPending(CmdQueue &q, const char *text, size_t len)
{
    if (!len)
        return;
    if (q.head < len) {
        const size_t pending = QueueLength(q);
        const size_t room = std::max(pending + len, (size_t)256);
        std::string store;
        store.reserve(room + len + pending);
        store.append(room, '\0');
        store.append(q.store, q.head, pending);
        q.store.swap(store);
        q.head = room;
    }
    q.head -= len;
    memcpy(&q.store[q.head], text, len);
    for (ScriptRun &s : q.scripts)
        s.ahead += len;
}

// Takes the first count bytes of the pending text; the store shrinks to what remains when it has
// grown to several times that.
static void TakeFront(CmdQueue &q, size_t count)
{
    for (ScriptRun &s : q.scripts) {
        if (count <= s.ahead) {
            s.ahead -= count;
            continue;
        }
        const size_t taken = std::min(count - s.ahead, s.left);
        const char *from = q.store.data() + q.head + s.ahead;
        s.line += (int)std::count(from, from + taken, '\n');
        s.left -= taken;
        s.ahead = 0;
    }
    std::erase_if(q.scripts, [](const ScriptRun &s) { return s.left == 0; });
    q.head += count;
    const size_t pending = QueueLength(q);
    if (!pending) {
        ReleaseStore(q);
    } else if (q.store.capacity() > (size_t)CBUF_SIZE && pending * 4 < q.store.capacity()) {
        std::string(q.store, q.head, pending).swap(q.store);
        q.head = 0;
    }
}

// A line of the server's told once per connection (a server's forced reconnects do not bring it
// back): its text could otherwise print it every frame.
static void TellServerOnce(bool &told, const char *line)
{
    if (!told)
        Com_Printf("%s", line);
    told = true;
}

// A flood of server text is refused with one line until the player connects anew, and fills at
// most half the buffer's size: the player's own queue keeps all of its room. A step of the
// connection gets room past that share (behind a large config of the server's folder, say), a few
// at a time: the count starts again once the server's queue is back within its share.
static void AddText(const char *text, bool marked, bool step = false)
{
    if (!text)
        return;
    size_t len = strlen(text);
    CmdQueue &q = QueueFor(marked);
    // Past the buffer's size only while a config larger than its room is pending.
    const size_t pending = QueueLength(q);
    bool fits = pending + len < (size_t)(pending >= (size_t)CBUF_SIZE ? CBUF_PENDING_MAX : CBUF_SIZE);
    if (q.server) {
        if (pending + len < (size_t)CBUF_SERVER_MAX) {
            server_steps_past_share = 0;
        } else if (step && pending + len < (size_t)CBUF_PENDING_MAX &&
                   server_steps_past_share < SERVER_STEPS_PAST_SHARE) {
            server_steps_past_share++;
            fits = true;
        } else {
            fits = false;
        }
    }
    if (!fits) {
        if (q.server)
            TellServerOnce(server_overflow_told, "Cbuf_AddText: overflow\n");
        else
            Com_Printf("Cbuf_AddText: overflow\n");
        return;
    }
    AppendPending(q, text, len);
}

void Cbuf_AddText(const char *text)
{
    AddText(text, false);
}

void Cbuf_AddServerText(const char *text)
{
    AddText(text, true);
}

void Cbuf_AddServerStep(const char *text)
{
    AddText(text, true, true);
}

// All pending text of the queue, taken out and the queue emptied.
static std::string TakeBuffered(CmdQueue &q)
{
    std::string saved(q.store, q.head);
    ReleaseStore(q);
    return saved;
}

// A text longer than most (the empty buffer's room, a script's bound), or one past what the queue
// may keep pending, is refused with the overflow line (the server's once).
static bool Overflows(CmdQueue &q, size_t len, size_t most = CBUF_SIZE - 1)
{
    if (len <= most && QueueLength(q) + len < (size_t)CBUF_PENDING_MAX)
        return false;
    if (q.server)
        TellServerOnce(server_overflow_told, "Cbuf_AddText: overflow\n");
    else
        Com_Printf("Cbuf_AddText: overflow\n");
    return true;
}

// A script's text runs whole up to its bound: with the line break "exec" may add to its last line.
static const size_t SCRIPT_TEXT_MAX = (size_t)CONFIG_FILE_MAX + 1;

// False when the text was refused.
static bool InsertText(const char *text, bool marked, size_t most = CBUF_SIZE - 1)
{
    if (!text)
        return false;
    size_t len = strlen(text);
    CmdQueue &q = QueueFor(marked);
    // A text the empty buffer could not hold (a script past its bound) never runs; the rest waits
    // its turn.
    if (Overflows(q, len, most))
        return false;
    InsertPending(q, text, len);
    return true;
}

void Cbuf_InsertText(const char *text)
{
    InsertText(text, false);
}

void Cbuf_AddScriptText(const char *text)
{
    if (!text)
        return;
    size_t len = strlen(text);
    CmdQueue &q = QueueFor(false);
    // The bounds of "exec", which may take the server's queue past its share: a script is one file
    // within its bound, and its lines still run within the server's share of each pass.
    if (Overflows(q, len, SCRIPT_TEXT_MAX))
        return;
    AppendPending(q, text, len);
}

bool Cmd_ScriptSizeFits(const char *shown, long long size)
{
    if (size <= CONFIG_FILE_MAX)
        return true;
    Com_Printf("Unable to exec %s: %lld bytes, more than the %i a config may hold\n", shown, size, CONFIG_FILE_MAX);
    return false;
}

void Cbuf_ExecuteText(int when, const char *text)
{
    switch (when) {
    case EXEC_NOW: {
        std::vector<ScriptRun> mineScripts = player_queue.scripts, serversScripts = server_queue.scripts;
        std::string mine = TakeBuffered(player_queue);
        std::string servers = TakeBuffered(server_queue);
        auto putBack = [](CmdQueue &q, const std::string &text, std::vector<ScriptRun> &scripts) {
            for (ScriptRun &s : scripts)
                s.ahead += QueueLength(q);  // behind what this text left pending
            AppendPending(q, text.data(), text.size());
            q.scripts.insert(q.scripts.end(), scripts.begin(), scripts.end());
        };
        auto restore = [&] {
            putBack(player_queue, mine, mineScripts);
            putBack(server_queue, servers, serversScripts);
        };
        cbuf_running++;  // the pending text is set aside, not run: no pass of the server's
        try {
            Cmd_ExecuteString(text);
            Cbuf_Execute();
        } catch (const ComErrorJump &) {
            cbuf_running--;
            restore();  // a dropped command must not take the pending text with it
            throw;
        }
        cbuf_running--;
        restore();
        break;
    }
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    case EXEC_APPEND:
        Cbuf_AddText(text);
        break;
    default:
        Sys_Error("Cbuf_ExecuteText: bad exec_when");
    }
}

// Length of the first line: ';' and '\n' end it outside quotes, only '\n' inside quotes
// and after a "//" comment.
int Cmd_LineLength(const char *text, int size)
{
    bool quoted = false, comment = false;
    int i;
    for (i = 0; i < size; i++) {
        char c = text[i];
        if (c == '\n')
            break;
        if (comment)
            continue;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == ';')
            break;
        if (c == '/' && i + 1 < size && text[i + 1] == '/' &&
            (i == 0 || memchr("\t\r ;", text[i - 1], 4)))
            comment = true;
    }
    return i;
}

// Whether the server's share of this pass is spent: its lines, its expansions or its time.
static bool ServerShareSpent(void)
{
    if (server_pass_lines >= SERVER_LINES_PER_PASS || server_pass_expansions >= SERVER_EXPANSIONS_PER_PASS)
        return true;
    const int64_t now = Sys_TimeMicros();
    if (!server_pass_began)
        server_pass_began = now;
    return now - server_pass_began >= SERVER_PASS_USEC;
}

// Runs the queue's lines until it is empty or a "wait"; the server's queue also stops at its share
// of the pass.
static void RunQueue(CmdQueue &q)
{
    std::string line;  // per call: a command may run the buffer again from inside
    for (;;) {
        const size_t pending = QueueLength(q);
        if (!pending)
            return;
        if (q.server && ServerShareSpent())
            return;
        const char *text = q.store.data() + q.head;
        int len = Cmd_LineLength(text, (int)pending);
        line.assign(text, len);
        LineOrigin origin;
        for (const ScriptRun &s : q.scripts)
            if (!s.ahead)
                origin = {s.name, s.line, s.watched};
        TakeFront(q, (size_t)len < pending ? (size_t)len + 1 : (size_t)len);
        if (q.server)
            server_pass_lines++;

        bool outer = cmd_server_text;
        cmd_server_text = outer || q.server;
        std::swap(running_origin, origin);
        try {
            Cmd_ExecuteString(line.c_str());
        } catch (...) {
            cmd_server_text = outer;
            std::swap(running_origin, origin);
            throw;
        }
        cmd_server_text = outer;
        std::swap(running_origin, origin);
        if (cmd_wait) {
            cmd_wait = false;  // the rest of this queue runs in the next pass
            return;
        }
    }
}

// The server's text is dropped when it has kept text pending for too many passes in a row: a loop
// through "wait" or a flood of them would otherwise run for the whole connection.
static void BoundServerPasses(void)
{
    if (!QueueLength(server_queue)) {
        server_pending_passes = 0;
        return;
    }
    if (++server_pending_passes < SERVER_PENDING_PASSES_MAX)
        return;
    server_pending_passes = 0;
    TakeBuffered(server_queue);
    char text[128];
    snprintf(text, sizeof(text), "Server text cut short: it was still running after %i passes\n",
             SERVER_PENDING_PASSES_MAX);
    TellServerOnce(server_cut_told, text);
}

void Cbuf_Execute(void)
{
    alias_runs.clear();
    exec_runs.clear();
    bool outermost = cbuf_running == 0;
    if (outermost) {
        server_pass_lines = 0;
        server_pass_expansions = 0;
        server_pass_began = 0;
    }
    cbuf_running++;
    try {
        RunQueue(player_queue);
        RunQueue(server_queue);
    } catch (...) {
        cbuf_running--;
        throw;
    }
    cbuf_running--;
    if (outermost)
        BoundServerPasses();
}

void Cbuf_DropServerText(void)
{
    TakeBuffered(server_queue);
    server_queue.defer.clear();
    server_queue.defer_scripts.clear();
    server_pending_passes = 0;
    server_steps_past_share = 0;
}

void Cbuf_SaveDeferred(void)
{
    for (CmdQueue *q : {&player_queue, &server_queue}) {
        q->defer_scripts = q->scripts;
        q->defer = TakeBuffered(*q);
    }
}

void Cbuf_RestoreDeferred(void)
{
    for (CmdQueue *q : {&player_queue, &server_queue}) {
        std::string text;
        std::swap(text, q->defer);
        InsertPending(*q, text.data(), text.size());
        q->scripts.insert(q->scripts.end(), q->defer_scripts.begin(), q->defer_scripts.end());
        q->defer_scripts.clear();
    }
}

// ---- macros and tokens ----

const char *Cmd_MacroExpandString(const char *text)
{
    size_t len = strlen(text);
    if (len >= (size_t)MAX_STRING_CHARS) {
        Cmd_RefuseLine("Line exceeded %i chars, discarded.\n", MAX_STRING_CHARS);
        return nullptr;
    }
    char *scan = macro_buffer;
    memmove(scan, text, len + 1);  // text may be the previous expansion
    // Whose rights each byte reads with: a replacement's own "$" reads with the rights of the
    // value's writer, never more than those of the "$" that brought it in.
    std::vector<bool> servers(len, cmd_server_text);
    bool quoted = false;
    int count = 0;
    for (size_t i = 0; i < len; i++) {
        if (scan[i] == '"')
            quoted = !quoted;
        if (quoted || (scan[i] != '$' && scan[i] != '#'))
            continue;
        size_t n = 0;
        while ((unsigned char)scan[i + 1 + n] > ' ' && n < (size_t)MAX_STRING_CHARS - 1)
            n++;
        if (!n)
            continue;
        std::string name(scan + i + 1, n);
        Cvar *var = Cvar_FindVar(name.c_str());
        // Server text reads its own values and the userinfo, never the player's other settings.
        bool server = servers[i];
        bool readable = var && !Cvar_IsSecret(var) && (!server || Cvar_ServerMayRead(var));
        const char *value = readable ? var->string : "";
        std::string repl;
        if (!*value)
            repl = "\"\"";
        else if (scan[i] == '#')
            repl = std::string("\"") + value + "\"";
        else
            repl = value;
        size_t newLen = len - n - 1 + repl.size();
        if (newLen >= (size_t)MAX_STRING_CHARS) {
            Cmd_RefuseLine("Expanded line exceeded %i chars, discarded.\n", MAX_STRING_CHARS);
            return nullptr;
        }
        std::string rebuilt = std::string(scan, i) + repl + std::string(scan + i + 1 + n);
        memcpy(scan, rebuilt.c_str(), rebuilt.size() + 1);
        servers.erase(servers.begin() + (std::ptrdiff_t)i, servers.begin() + (std::ptrdiff_t)(i + 1 + n));
        bool byServer = server || (readable && Cvar_ServerWritten(var));
        servers.insert(servers.begin() + (std::ptrdiff_t)i, repl.size(), byServer);
        len = newLen;
        if (++count >= CMD_MACRO_LOOP) {
            Cmd_RefuseLine("Macro expansion loop, discarded.\n");
            return nullptr;
        }
        i--;  // rescan from the replacement: values may hold macros themselves
    }
    if (quoted) {
        Cmd_RefuseLine("Line has unmatched quote, discarded.\n");
        return nullptr;
    }
    return scan;
}

static void FreeTokens(void)
{
    for (int i = 0; i < cmd_argc; i++) {
        Z_FreeInternal(cmd_argv[i]);
        cmd_argv[i] = nullptr;
    }
    cmd_argc = 0;
    cmd_args[0] = 0;
}

// Everything after the first word, without trailing blanks and control characters.
static void SetArgs(const char *text)
{
    snprintf(cmd_args, sizeof(cmd_args), "%s", text);
    size_t len = strlen(cmd_args);
    while (len && (unsigned char)cmd_args[len - 1] <= ' ')
        cmd_args[--len] = 0;
}

void Cmd_TokenizeString(const char *text, bool expandMacros)
{
    FreeTokens();
    if (!text)
        return;
    if (expandMacros) {
        text = Cmd_MacroExpandString(text);
        if (!text)
            return;
    } else if (strlen(text) > (size_t)MAX_STRING_CHARS - 1) {
        Cmd_RefuseLine("Line exceeded %i chars, discarded.\n", MAX_STRING_CHARS);
        return;
    }
    const char *pos = text;
    for (;;) {
        while (*pos && (unsigned char)*pos <= ' ' && *pos != '\n')
            pos++;
        if (!*pos || *pos == '\n')
            return;
        if (cmd_argc == 1)
            SetArgs(pos);
        const char *token = Com_Parse(&pos);
        if (!pos)
            return;
        if (cmd_argc < MAX_STRING_TOKENS)
            cmd_argv[cmd_argc++] = CopyString(token);
    }
}

int Cmd_Argc(void)
{
    return cmd_argc;
}

const char *Cmd_Argv(int index)
{
    if (index < 0 || index >= cmd_argc)
        return "";
    return cmd_argv[index];
}

const char *Cmd_Args(void)
{
    return cmd_args;
}

std::string Cmd_JoinArgs(int first, size_t max)
{
    std::string text;
    for (int i = first; i < cmd_argc; i++) {
        if (i > first)
            text += ' ';
        text += cmd_argv[i];
    }
    if (text.size() > max)
        text.resize(max);
    return text;
}

// ---- commands and aliases ----

static void AddCommandRecord(const char *name, xcommand_t handler, TrustClass trust)
{
    if (!name || !*name)
        return;
    if (Cvar_FindVar(name)) {
        Com_Printf("Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    if (Cmd_Exists(name)) {
        Com_Printf("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    CommandRecord *cmd = (CommandRecord *)Z_MallocInternal(sizeof(CommandRecord));
    cmd->name = CopyString(name);
    cmd->handler = handler;
    cmd->trust = handler ? trust : TRUST_SERVER;  // a stub only forwards the line
    cmd->next = cmd_functions;
    cmd_functions = cmd;
}

void Cmd_AddCommand(const char *name, xcommand_t handler)
{
    AddCommandRecord(name, handler, name ? Trust_CommandClass(name) : TRUST_UNDECLARED);
}

void Cmd_AddModuleCommand(const char *name, xcommand_t handler)
{
    TrustClass trust = name ? Trust_CommandClass(name) : TRUST_UNDECLARED;
    AddCommandRecord(name, handler, trust == TRUST_UNDECLARED ? TRUST_SERVER : trust);
}

static CommandRecord *FindCommand(const char *name)
{
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (strcasecmp(name, cmd->name) == 0)
            return cmd;
    return nullptr;
}

TrustClass Cmd_CommandTrust(const char *name)
{
    CommandRecord *cmd = name ? FindCommand(name) : nullptr;
    return cmd ? cmd->trust : TRUST_UNDECLARED;
}

std::vector<std::string> Cmd_CommandNames(void)
{
    std::vector<std::string> names;
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next)
        names.push_back(cmd->name);
    return names;
}

void Cmd_RemoveCommand(const char *name)
{
    if (!name)
        return;
    for (CommandRecord **link = &cmd_functions; *link; link = &(*link)->next) {
        CommandRecord *cmd = *link;
        if (strcmp(cmd->name, name) == 0) {
            *link = cmd->next;
            Z_FreeInternal(cmd->name);
            Z_FreeInternal(cmd);
            return;
        }
    }
    Com_Printf("Cmd_RemoveCommand: %s not added\n", name);
}

bool Cmd_Exists(const char *name)
{
    if (!name)
        return false;
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (strcmp(cmd->name, name) == 0)
            return true;
    return false;
}

// Alias names are one name whatever the case, as they are run: a definition in another case must
// not leave an older alias that the lookup still finds first.
static CmdAlias *FindAlias(const char *name)
{
    auto found = alias_index.find(std::string_view(name));
    return found != alias_index.end() ? found->second : nullptr;
}

static void FreeAlias(CmdAlias *a)
{
    alias_runs.erase(a);  // a later alias may get the same address within this pass
    auto found = alias_index.find(std::string_view(a->name));
    if (found != alias_index.end() && found->second == a)
        alias_index.erase(found);
    Z_FreeInternal(a->value);
    Z_FreeInternal(a->player_value);
    Z_FreeInternal(a);
}

void Cmd_FreeAliases(void)
{
    CmdAlias *next;
    for (CmdAlias *a = cmd_alias; a; a = next) {
        next = a->next;
        FreeAlias(a);
    }
    cmd_alias = nullptr;
    alias_index.clear();
    server_aliases = 0;
    server_aliases_refused = false;
}

void Cmd_DropServerAliases(void)
{
    server_aliases_refused = false;
    if (!server_aliases)
        return;  // nothing of the server's: no walk
    server_aliases = 0;
    for (CmdAlias **link = &cmd_alias; *link;) {
        CmdAlias *a = *link;
        if (!a->server) {
            link = &a->next;
            continue;
        }
        if (a->player_value) {
            Z_FreeInternal(a->value);
            a->value = a->player_value;
            a->player_value = nullptr;
            memcpy(a->name, a->player_name, sizeof(a->name));
            a->server = false;
            link = &a->next;
            continue;
        }
        *link = a->next;
        FreeAlias(a);
    }
}

bool Cmd_ServerTextRunning(void)
{
    return cmd_server_text;
}

PrintReach Cmd_PrintReach(size_t len)
{
    if (!cmd_server_text && !cmd_server_message)
        return PRINT_EVERYWHERE;
    // The room refills with the engine's time, up to the burst.
    const int64_t full = (int64_t)SERVER_PRINT_BURST_BYTES * 1000000;
    const int64_t now = Sys_TimeMicros();
    const int64_t elapsed = now - server_print_filled;
    if (!server_print_counting || elapsed >= full / SERVER_PRINT_BYTES_PER_SECOND)
        server_print_room = full;
    else if (elapsed > 0)
        server_print_room = std::min(full, server_print_room + elapsed * SERVER_PRINT_BYTES_PER_SECOND);
    server_print_filled = now;
    server_print_counting = true;
    const int64_t cost = (int64_t)std::min(len, (size_t)SERVER_PRINT_BURST_BYTES + 1) * 1000000;
    if (cost <= server_print_room) {
        server_print_room -= cost;
        return PRINT_EVERYWHERE;
    }
    // Past it the room is spent: a shorter print after is past it too, and a stream of prints
    // faster than the refill stays past it for as long as it goes on.
    server_print_room = 0;
    // The line that says so is the engine's own.
    if (cmd_server_text) {
        if (!server_print_told) {
            server_print_told = true;
            CmdPlayerScope engine;
            Com_Printf("Server text printed past its bound (%d bytes at once, %d a second): what more it prints "
                       "at that pace is not shown\n",
                       SERVER_PRINT_BURST_BYTES, SERVER_PRINT_BYTES_PER_SECOND);
        }
        return PRINT_NOWHERE;
    }
    if (!server_message_told) {
        server_message_told = true;
        CmdPlayerScope engine;
        Com_Printf("The server printed past its bound (%d bytes at once, %d a second): what more it prints at that "
                   "pace is shown on the console but not written to standard output or the log\n",
                   SERVER_PRINT_BURST_BYTES, SERVER_PRINT_BYTES_PER_SECOND);
    }
    return PRINT_SHOWN_ONLY;
}

bool Com_NameInGameFolders(const char *name)
{
    if (!name || name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
        return false;
    const char *p = name;
    for (;;) {
        size_t n = strcspn(p, "/\\");
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!p[n])
            return true;
        p += n + 1;
    }
}

static bool WritesFile(const char *name)
{
    for (const char *c : SERVER_FILE_COMMANDS)
        if (strcasecmp(c, name) == 0)
            return true;
    return false;
}

// Shown stripped on the console, a name with one would be another file on disk than the line says.
static bool HasControlCharacter(void)
{
    for (int i = 1; i < cmd_argc; i++)
        for (const unsigned char *p = (const unsigned char *)cmd_argv[i]; *p; p++)
            if (*p < ' ' || *p == 127)
                return true;
    return false;
}

void Cmd_NewConnection(void)
{
    server_files = 0;
    server_overflow_told = false;
    server_loop_told = false;
    server_cut_told = false;
    server_print_counting = false;  // full again
    server_print_told = false;
    server_message_told = false;
}

static void ForwardOrReject(void)
{
    if (forward_fn)
        forward_fn();
    else
        Com_Printf("Unknown command \"%s\"\n", Cmd_Argv(0));
}

namespace {
// The hand a line writes with: the player's for the player's text, the server's for server text.
struct LineHand {
    bool outer = cmd_players_hand;
    LineHand() { cmd_players_hand = !cmd_server_text; }
    ~LineHand() { cmd_players_hand = outer; }
    LineHand(const LineHand &) = delete;
    LineHand &operator=(const LineHand &) = delete;
};
}  // namespace

void Cmd_ExecuteString(const char *text)
{
    Cmd_TokenizeString(text, true);
    if (!cmd_argc)
        return;
    LineHand hand;
    if (cmd_hook)
        cmd_hook(text);

    if (CommandRecord *cmd = FindCommand(cmd_argv[0])) {
        if (cmd_server_text && !Trust_ServerMay(cmd->trust)) {
            Com_Printf("\"%s\" refused: the server may not run it\n", cmd->name);
            return;
        }
        if (cmd_server_text && cmd->handler && WritesFile(cmd->name)) {
            if (HasControlCharacter()) {
                Com_Printf("\"%s\" refused: a control character in the file name\n", cmd->name);
                return;
            }
            if (server_files >= SERVER_FILES_PER_CONNECTION) {
                Com_Printf("\"%s\" refused: the server has asked for %d files on this connection\n",
                           cmd->name, SERVER_FILES_PER_CONNECTION);
                return;
            }
            server_files++;
        }
        if (cmd->handler)
            cmd->handler();
        else if (strcasecmp(cmd->name, "cmd") == 0)
            ForwardOrReject();  // a stub of "cmd" itself would recurse forever
        else
            Cmd_ExecuteString((std::string("cmd ") + text).c_str());
        return;
    }
    if (CmdAlias *a = FindAlias(cmd_argv[0])) {
        // A server's alias runs in the server's queue, with its rights and its bounds, even when
        // the player's own key or line names it.
        bool server = a->server || cmd_server_text;
        if (++alias_runs[a] >= ALIAS_LOOP_COUNT) {
            if (server)
                TellServerOnce(server_loop_told, "ALIAS_LOOP_COUNT\n");
            else
                Com_Printf("ALIAS_LOOP_COUNT\n");
            return;
        }
        if (server)
            server_pass_expansions++;
        InsertText(a->value, server);
        return;
    }
    if (Cvar_Command())
        return;
    ForwardOrReject();
}

void Cmd_SetHook(CmdHook hook)
{
    cmd_hook = hook;
}

void Cmd_SetForwardHandler(CmdForwardFn fn)
{
    forward_fn = fn;
}

void Cmd_SetFileLoader(CmdLoadFileFn load, CmdFreeFileFn freeFile)
{
    load_file_fn = load;
    free_file_fn = freeFile;
}

// ---- completion ----

static void AddMatch(const char **&list, size_t &count, const char *name)
{
    list[count++] = name;
}

const char *Cmd_CompleteCommand(const char *partial)
{
    if (!partial || !*partial)
        return nullptr;
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (strcmp(cmd->name, partial) == 0)
            return cmd->name;
    for (CmdAlias *a = cmd_alias; a; a = a->next)
        if (strcmp(a->name, partial) == 0)
            return a->name;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (!Cvar_IsSecret(var) && strcmp(var->name, partial) == 0)
            return var->name;

    size_t capacity = Cvar_Count() + 1;
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next)
        capacity++;
    for (CmdAlias *a = cmd_alias; a; a = a->next)
        capacity++;
    size_t bytes = capacity * sizeof(const char *);
    const char **pmatch = (const char **)malloc(bytes);
    if (!pmatch)
        Sys_Error("%s for %zu bytes failed in %s() (%s == NULL)! Out of Memory?!\n", "malloc()", bytes,
                  "Cmd_CompleteCommand", "pmatch");

    size_t len = strlen(partial), count = 0;
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (strncmp(cmd->name, partial, len) == 0)
            AddMatch(pmatch, count, cmd->name);
    for (CmdAlias *a = cmd_alias; a; a = a->next)
        if (strncmp(a->name, partial, len) == 0)
            AddMatch(pmatch, count, a->name);
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (!Cvar_IsSecret(var) && strncmp(var->name, partial, len) == 0)
            AddMatch(pmatch, count, var->name);

    const char *result = nullptr;
    if (count == 1) {
        snprintf(complete_buffer, sizeof(complete_buffer), "%s", pmatch[0]);
        result = complete_buffer;
    } else if (count > 1) {
        std::sort(pmatch, pmatch + count, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
        Com_Printf("\n\n");
        for (size_t i = 0; i < count; i++)
            Com_Printf("  %s\n", pmatch[i]);
        // Sorted bytewise, the first and the last name bound the common prefix.
        const char *first = pmatch[0], *last = pmatch[count - 1];
        size_t n = 0;
        while (n < sizeof(complete_buffer) - 1 && first[n] && first[n] == last[n])
            n++;
        memcpy(complete_buffer, first, n);
        complete_buffer[n] = 0;
        result = complete_buffer;
    }
    free(pmatch);
    return result;
}

// ---- the commands of this file ----

// An alias is found before the cvars: one named like a cvar (in any case) would take the
// player's own "fov 50" away from the cvar, and one named like a command could never run.
static bool NamedLikeCommandOrCvar(const char *name)
{
    return FindCommand(name) || Cvar_FindAnyCase(name);
}

// Whether server text may take one more alias on this connection (a new one, or the player's):
// past the bound the refusal is said once, so that a flood does not flood the console too.
static bool ServerMayDefine(const char *name)
{
    if (server_aliases < SERVER_ALIASES_PER_CONNECTION) {
        server_aliases++;
        return true;
    }
    if (!server_aliases_refused)
        Com_Printf("alias %s refused: the server has defined %d aliases on this connection, and defines no more\n",
                   name, SERVER_ALIASES_PER_CONNECTION);
    server_aliases_refused = true;
    return false;
}

static void Cmd_Alias_f(void)
{
    if (Cmd_Argc() == 1) {
        if (cmd_server_text) {  // the listing is the player's: hundreds of long ones take a frame
            Com_Printf("\"alias\" refused: the server may not list the aliases\n");
            return;
        }
        Com_Printf("Current alias commands:\n");
        for (CmdAlias *a = cmd_alias; a; a = a->next)
            Com_Printf("%s%s : %s\n", a->server ? "[server] " : "", a->name, a->value);
        return;
    }
    const char *name = Cmd_Argv(1);
    if (strlen(name) >= (size_t)MAX_ALIAS_NAME) {
        Com_Printf("Alias name is too long\n");
        return;
    }
    if (cmd_server_text && NamedLikeCommandOrCvar(name)) {
        Com_Printf("alias %s refused: the server may not name an alias like a command or a cvar\n", name);
        return;
    }
    CmdAlias *a = FindAlias(name);
    if (cmd_server_text && !(a && a->server) && !ServerMayDefine(name))
        return;
    std::string text = Cmd_JoinArgs(2, MAX_STRING_CHARS - 1);
    text += '\n';

    if (!a) {
        a = (CmdAlias *)Z_MallocInternal(sizeof(CmdAlias));
        memset(a, 0, sizeof(*a));
        a->next = cmd_alias;
        cmd_alias = a;
        snprintf(a->name, sizeof(a->name), "%s", name);
        alias_index.emplace(a->name, a);
    } else if (cmd_server_text && !a->server) {
        // The player's alias is kept aside for the end of the connection.
        a->player_value = a->value;
        memcpy(a->player_name, a->name, sizeof(a->name));
    } else {
        Z_FreeInternal(a->value);
    }
    if (!cmd_server_text) {  // the player's own definition is the one to keep
        Z_FreeInternal(a->player_value);
        a->player_value = nullptr;
    }
    snprintf(a->name, sizeof(a->name), "%s", name);
    a->value = CopyString(text.c_str());
    a->server = cmd_server_text;
}

static void Cmd_Exec_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("exec <filename> : execute a script file\n");
        return;
    }
    std::string name(Cmd_Argv(1), std::min(strlen(Cmd_Argv(1)), (size_t)EXEC_NAME_MAX));
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".cfg") != 0)
        name += ".cfg";
    if (cmd_server_text && !Com_NameInGameFolders(name.c_str())) {
        Com_Printf("exec %s refused: the server may not run files outside the game folders\n", name.c_str());
        return;
    }
    std::string key = name;
    for (char &c : key)
        c = (char)tolower((unsigned char)c);
    if (++exec_runs[key] > EXEC_LOOP_COUNT) {
        char line[MAX_OSPATH + 64];
        snprintf(line, sizeof(line), "exec %s: run %i times in one pass, skipped\n", name.c_str(), EXEC_LOOP_COUNT);
        if (cmd_server_text)
            TellServerOnce(server_loop_told, line);
        else
            Com_Printf("%s", line);
        return;
    }
    if (cmd_server_text)
        server_pass_expansions++;
    // The watch is for this run of the script, whether it runs or not.
    const bool watched = !QueueFor(false).server && !watch_name.empty() && key == watch_name;
    if (watched)
        watch_name.clear();
    // The length first: a script past its bound is never read into memory.
    int len = load_file_fn ? load_file_fn(name.c_str(), nullptr) : -1;
    if (!Cmd_ScriptSizeFits(name.c_str(), len))
        return;
    void *buffer = nullptr;
    if (len >= 0)
        len = load_file_fn(name.c_str(), &buffer);
    if (len < 0 || !buffer) {
        Com_Printf("Unable to exec %s\n", name.c_str());
        return;
    }
    if (!Cmd_ScriptSizeFits(name.c_str(), len)) {  // it grew in between
        if (free_file_fn)
            free_file_fn(buffer);
        return;
    }
    Com_Printf("execing %s\n", name.c_str());
    std::string text((const char *)buffer, strnlen((const char *)buffer, (size_t)len));
    if (free_file_fn)
        free_file_fn(buffer);
    if (text.empty() || text.back() != '\n')
        text += '\n';  // the last line must not run into the text already buffered
    if (!InsertText(text.c_str(), false, SCRIPT_TEXT_MAX)) {
        if (watched && !watched_refusal)
            watched_refusal = 1;  // none of its lines ran
        return;
    }
    CmdQueue &q = QueueFor(false);
    if (watched || q.scripts.size() < SCRIPT_RUNS_MAX)
        q.scripts.push_back({name, 0, text.size(), 1, watched});
}

void Cmd_RefuseLine(const char *fmt, ...)
{
    char text[MAX_STRING_CHARS + 256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (!running_origin.line) {
        Com_Printf("%s", text);
        return;
    }
    Com_Printf("%s, line %i: %s", running_origin.name.c_str(), running_origin.line, text);
    if (running_origin.watched && !watched_refusal)
        watched_refusal = running_origin.line;
}

void Cmd_WatchScript(const char *name)
{
    watch_name = name;
    for (char &c : watch_name)
        c = (char)tolower((unsigned char)c);
    watched_refusal = 0;
}

int Cmd_WatchedScriptRefusal(void)
{
    return watched_refusal;
}

static void Cmd_Echo_f(void)
{
    for (int i = 1; i < Cmd_Argc(); i++)
        Com_Printf("%s ", Cmd_Argv(i));
    Com_Printf("\n");
}

static void Cmd_Wait_f(void)
{
    cmd_wait = true;
}

static void Cmd_List_f(void)
{
    int count = 0;
    for (CommandRecord *cmd = cmd_functions; cmd; cmd = cmd->next, count++)
        Com_Printf("%s\n", cmd->name);
    Com_Printf("%i commands\n", count);
}

static void Cmd_CpuId_f(void)
{
    Com_CpuInfo(true);
}

void Cmd_Init(void)
{
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    Cmd_AddCommand("cpuid", Cmd_CpuId_f);
}
