// The console's edit line (history, completion, paste, the history file) and the chat line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/cl_conn.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/keys_local.h"
#include "client/platform/input_sdl.h"
#include "client/platform/snd_glue.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/cp1251.h"
#include "core/platform/sys.h"
#include "core/shared.h"

// Edits the console's input line and the chat line, one key at a time. Key_Console and Key_Message
// handle editing keys and pastes themselves; other keys either add a Windows-1251 byte at the end
// of the line or set key_textState, so that a text event supplies or replaces the character. The
// console side lives in a ring of lines: the one being typed is a slot of it, submitting moves on
// to the next slot, and browsing copies an old slot into the current one. The history file fills
// that ring and is written from it. Each length is kept beside its buffer, so the two must change
// together.
static const int CLIPBOARD_BUFFER = 1024;
// Scrolling of the console text by the edit keys, in lines.
static const int SCROLL_PAGE = 2;
static const int SCROLL_WHEEL = 3;
static const int SCROLL_TOP_MARGIN = 10;  // lines of the ring kept below the top when scrolled back

// An empty string marks an unused slot; browsing and saving skip those.
static char edit_lines[KEY_HISTORY][KEY_LINE_BUFFER];
static int edit_line;     // the line being typed
// Equal to edit_line when no old line is being shown.
static int history_line;  // the line shown while browsing
static int line_length;   // of edit_lines[edit_line]

// Set once a completion has been offered, so that the next Tab steps to another match instead of
// completing the offered name.
static bool tab_again;
static char completion_prefix[KEY_LINE_BUFFER];
static char completion_last[KEY_LINE_BUFFER];

static char chat_buffer[KEY_LINE_BUFFER];
static int chat_length;
static int chat_team;

static char *Line(void) { return edit_lines[edit_line]; }

// Replaces the edit line, cut to the line limit.
static void SetLine(const char *text)
{
    size_t n = strnlen(text, KEY_LINE_MAX);
    memmove(Line(), text, n);
    Line()[n] = 0;
    line_length = (int)n;
}

static bool AppendToLine(int c)
{
    // The false return is what stops a paste at a full line. The limit of 255 leaves room for the
    // terminator.
    if (line_length >= KEY_LINE_MAX)
        return false;
    Line()[line_length++] = (char)c;
    Line()[line_length] = 0;
    return true;
}

void Key_InitLines(void)
{
    memset(edit_lines, 0, sizeof(edit_lines));
    edit_line = history_line = 0;
    line_length = 0;
}

const char *Key_EditLine(void) { return Line(); }
int Key_EditLineLength(void) { return line_length; }

void Key_ClearEditLine(void)
{
    Line()[0] = 0;
    line_length = 0;
}

void Key_AppendEditChar(int c) { AppendToLine(c); }

void Key_ReplaceEditChar(int pos, int c)
{
    // The position was noted at an earlier key press and the line may have shrunk since, so one
    // outside it is ignored.
    if (pos >= 0 && pos < line_length)
        Line()[pos] = (char)c;
}

void Key_RemoveEditChar(int pos)
{
    if (pos < 0 || pos >= line_length)
        return;
    // The count takes the terminator along: removing position 1 of "abc" moves two bytes, the "c"
    // and the zero.
    memmove(Line() + pos, Line() + pos + 1, (size_t)(line_length - pos));
    line_length--;
}

// ---------------------------------------------------------------- completion

static bool VisibleCvar(const char *name)
{
    Cvar *var = Cvar_FindVar(name);
    return var && !strcmp(var->name, name) && !Cvar_IsSecret(var);
}

// In cvar-list order: the cvar named exactly prefix, then every longer name beginning with
// it; the first one, or the one after previous, or null.
static const char *Key_CompleteCvarName(const char *prefix, const char *previous)
{
    // Pass 0 accepts only the exact name, pass 1 only the longer ones. Matches are passed over
    // until previous is met; take then stays set, across the passes too, so the next match is
    // returned. With previous the exact name, that is the first longer one. A previous that is
    // never met gives null.
    size_t n = strlen(prefix);
    bool take = !previous;
    for (int pass = 0; pass < 2; pass++) {
        for (Cvar *var = Cvar_List(); var; var = var->next) {
            if (Cvar_IsSecret(var))
                continue;
            bool exact = !strcmp(var->name, prefix);
            if (pass == 0 ? !exact : (exact || strncmp(var->name, prefix, n) != 0))
                continue;
            if (take)
                return var->name;
            if (!strcmp(var->name, previous))
                take = true;
        }
    }
    return nullptr;
}

static void Offer(const char *name)
{
    tab_again = true;
    Com_strlcpy(completion_last, name, sizeof(completion_last));
    // The slash marks the line as a command and is dropped again by SkipSlash on submitting; the
    // space lets arguments follow at once.
    std::string line = std::string("/") + name + " ";
    SetLine(line.c_str());
}

static const char *SkipSlash(const char *text)
{
    return (*text == '\\' || *text == '/') ? text + 1 : text;
}

static void CompleteCommandLine(void)
{
    if (tab_again) {
        // When the last offer was a command and no visible cvar, there is no place in the list to
        // go on from, so the walk starts at the first matching cvar.
        const char *previous = VisibleCvar(completion_last) ? completion_last : nullptr;
        const char *next = Key_CompleteCvarName(completion_prefix, previous);
        // Past the last match the walk wraps to the first. It searches by the prefix first typed,
        // since the line now holds a whole name.
        if (!next)
            next = Key_CompleteCvarName(completion_prefix, nullptr);
        if (next)
            Offer(next);
        return;
    }
    Com_strlcpy(completion_prefix, SkipSlash(Line()), sizeof(completion_prefix));
    if (!completion_prefix[0])
        return;
    const char *candidate =
        Cmd_Exists(completion_prefix) ? completion_prefix : Cmd_CompleteCommand(completion_prefix);
    // A command that is also a visible cvar is left to the cvar walk; offered here as well, it
    // would come up twice in one round of Tabs.
    if (candidate && Cmd_Exists(candidate) && !VisibleCvar(candidate)) {
        Offer(candidate);
        return;
    }
    if (const char *first = Key_CompleteCvarName(completion_prefix, nullptr))
        Offer(first);
}

// ---------------------------------------------------------------- paste

// UTF-8 text goes in as the characters it holds, those the line has no byte for left out and
// refused; text that is not UTF-8 goes in byte for byte.
static void Paste(bool (*append)(int c))
{
    char clip[CLIPBOARD_BUFFER];
    IN_ReadClipboard(clip, sizeof(clip));
    // Only the text before the first line break or backspace is pasted, so a paste cannot submit a
    // line.
    clip[strcspn(clip, "\r\n\b")] = 0;
    const char *p = clip;
    uint32_t codepoint;
    // A trial decode of the whole text: stopping short of the end means it is not UTF-8 and
    // selects the byte-for-byte branch.
    while (*p && Utf8Next(&p, &codepoint))
        ;
    if (*p) {
        for (p = clip; *p && append((unsigned char)*p); p++)
            ;
        return;
    }
    int refused = 0;
    uint32_t first = 0;
    for (p = clip; *p && Utf8Next(&p, &codepoint);) {
        // Codes below 32 bypass the conversion, which would give 0 for them and count them as
        // refused; a pasted tab goes in as 9. Code 127 is dropped without being counted.
        int c = codepoint < 32 ? (int)codepoint : Key_UnicodeToConsole((int)codepoint);
        if (c) {
            if (!append(c))
                break;
        } else if (codepoint != 127 && !refused++) {
            first = codepoint;
        }
    }
    // A single refusal is reported as a typed character would be; several share one sound and one
    // message.
    if (refused == 1)
        Key_RefuseTyped((int)first);
    else if (refused) {
        CL_SoundStartLocal(KEY_REFUSED_SOUND);
        Com_Printf("%d characters of the paste cannot be typed here (the first U+%04X) and were left out\n",
                   refused, (unsigned)first);
    }
}

static bool PasteKeys(void)
{
    // Looks at the keys held, not at the key being handled, so callers ask before treating the key
    // as text; otherwise Ctrl+V would go on to type its letter.
    bool ctrl = Key_IsDown(K_LCTRL) || Key_IsDown(K_RCTRL);
    return (Key_ShiftDown() && (Key_IsDown(K_INS) || Key_IsDown(K_KP_INS))) || (ctrl && Key_IsDown('V'));
}

// ---------------------------------------------------------------- edit keys

// A typing key that does not type at its press: its text event types for it. So do the keys the
// layout table gives no character (the key beside the left Shift on many keyboards, under layout
// 0), and every typing key while the system's text follows, so that a dead key, whose text never
// comes, leaves nothing in the line.
static bool TypesByText(int key, int typed)
{
    // False tells the caller to type the table's character now; true tells it to stop.
    if (typed >= 32 && !Key_TextFollows())
        return false;
    // A key with neither a character nor KEYF_TYPES claims no text event, but the caller still
    // stops.
    if (typed >= 32 || (Key_GetFlags(key) & KEYF_TYPES))
        key_textState = TEXT_TYPE;
    return true;
}

static void HistoryUp(void)
{
    // Adding KEY_HISTORY before taking one off keeps the index from going negative: slot 0 steps
    // back to 31.
    do
        history_line = (history_line + KEY_HISTORY - 1) % KEY_HISTORY;
    while (history_line != edit_line && !edit_lines[history_line][0]);
    // The slot after the typed one is the oldest of a full ring, so Up stays there: with edit_line
    // 5, going up from 6 reaches 5 and is put back to 6.
    if (history_line == edit_line)
        history_line = (edit_line + 1) % KEY_HISTORY;
    SetLine(edit_lines[history_line]);
}

static void HistoryDown(void)
{
    // Not browsing: Down leaves the text being typed alone.
    if (history_line == edit_line)
        return;
    do
        history_line = (history_line + 1) % KEY_HISTORY;
    while (history_line != edit_line && !edit_lines[history_line][0]);
    if (history_line == edit_line)
        Con_ClearTyping();
    else
        SetLine(edit_lines[history_line]);
}

static void SubmitLine(void)
{
    // The command loses its leading slash, while the echo below shows the line as typed.
    std::string command = SkipSlash(Line());
    Cbuf_AddText((command + "\n").c_str());
    Com_Printf("]%s\n", Line());
    // Moves on before clearing, so that the submitted line stays as history and the slot emptied
    // is the next one, in a full ring the oldest entry. Slot 31 is followed by 0.
    edit_line = history_line = (edit_line + 1) % KEY_HISTORY;
    Con_ClearTyping();
    if (cls.state == ca_disconnected)
        SCR_UpdateScreen();  // nothing else redraws before the command's output
}

static void Scroll(int key)
{
    ConsoleView view = Con_View();
    int display = view.display, current = view.current;
    // The furthest scroll back: with current at 200 and totallines 100, top is 110.
    int top = current - view.totallines + SCROLL_TOP_MARGIN;
    switch (key) {
    case K_PGUP: display -= SCROLL_PAGE; break;
    case K_PGDN: display = std::min(display + SCROLL_PAGE, current); break;
    case K_MWHEELUP: display = std::max(display - SCROLL_WHEEL, top); break;
    case K_MWHEELDOWN: display = std::min(display + SCROLL_WHEEL, current); break;
    case K_HOME: display = top; break;
    case K_END: display = current; break;
    }
    Con_SetDisplay(display);
}

void Key_Console(int key)
{
    // Any other key ends the round of completions; the next Tab takes the line as it then stands
    // for its prefix.
    if (key != K_TAB)
        tab_again = false;
    if (PasteKeys()) {
        Paste(AppendToLine);
        return;
    }
    if ((Key_IsDown(K_LCTRL) || Key_IsDown(K_RCTRL)) && Key_IsDown('L')) {
        Cbuf_AddText("clear\n");
        return;
    }
    switch (key) {
    case K_BACKSPACE:
    case K_LEFTARROW:
        // The line has no cursor and is edited only at its end, so the left arrow erases just as
        // Backspace does.
        if (line_length > 0)
            Line()[--line_length] = 0;
        return;
    case K_TAB:
        CompleteCommandLine();
        return;
    case K_ENTER:
    case K_KP_ENTER:
        SubmitLine();
        return;
    case K_UPARROW:
        HistoryUp();
        return;
    case K_DOWNARROW:
        HistoryDown();
        return;
    case K_PGUP:
    case K_PGDN:
    case K_MWHEELUP:
    case K_MWHEELDOWN:
    case K_HOME:
    case K_END:
        Scroll(key);
        return;
    }
    int typed = Key_KeyChar(key, Key_ShiftDown() != 0);  // the key table's characters above 127 are Latin-1
    if (TypesByText(key, typed))
        return;
    int c = Key_UnicodeToConsole(typed);
    if (!c)
        Key_RefuseTyped(typed);
    else if (AppendToLine(c)) {
        // Notes where the character went, so that the key's text event can replace it. A full line
        // took none and leaves no claim.
        key_textState = TEXT_EDIT;
        key_textPos = line_length - 1;
    }
}

// ---------------------------------------------------------------- history file

static std::string HistoryPath(void)
{
    // The two user directories are joined without a slash and must end in one; the game directory
    // gets its own.
    if (sys_portableMode)
        return std::string(Sys_PortableUserDirectory()) + "console_history.txt";
    if (const char *home = Sys_UserDirectory())
        return std::string(home) + "console_history.txt";
    return std::string(FS_Gamedir()) + "/console_history.txt";
}

void Key_LoadHistory(void)
{
    // Emptied first, so a missing file leaves a usable, empty history.
    Key_InitLines();
    std::string path = HistoryPath();
    FILE *f = Sys_FOpen(path.c_str(), "r");
    if (!f) {
        Com_DPrintf("Opening console history %s for reading failed!\n", path.c_str());
        return;
    }
    int count = 0;
    char buffer[KEY_LINE_BUFFER];
    while (count < KEY_HISTORY && fgets(buffer, sizeof(buffer), f)) {
        size_t n = strlen(buffer);
        if (n && buffer[n - 1] != '\n' && !feof(f)) {  // the rest of an overlong line is no line of its own
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n')
                ;
        }
        while (n && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
            buffer[--n] = 0;
        Com_strlcpy(edit_lines[count], buffer, KEY_LINE_MAX + 1);
        count++;
    }
    fclose(f);
    // Typing goes on in the slot after the last line read: three lines give slot 3. A full 32 give
    // slot 0, whose entry, the oldest, is cleared below to make room.
    edit_line = history_line = count < KEY_HISTORY ? count : 0;
    Con_ClearTyping();
}

void Key_SaveHistory(void)
{
    std::string path = HistoryPath();
    FILE *f = Sys_FOpen(path.c_str(), "w");
    if (!f) {
        Com_Printf("Opening console history %s for writing failed!\n", path.c_str());
        return;
    }
    const char *previous = "";
    for (int i = 0; i < KEY_HISTORY; i++) {
        const char *line = edit_lines[(edit_line + i) % KEY_HISTORY];
        // Repeats in a row are written once: a, a, b, a becomes a, b, a.
        if (!line[0] || !strcmp(line, previous))
            continue;
        fprintf(f, "%s\n", line);
        previous = line;
    }
    fclose(f);
}

// ---------------------------------------------------------------- chat line

void Key_OpenChat(int team) { chat_team = team; }
const char *Key_ChatLine(void) { return chat_buffer; }
int Key_ChatTeam(void) { return chat_team; }

void Key_ClearChat(void)
{
    chat_buffer[0] = 0;
    chat_length = 0;
}

// Has the same signature and full-line result as AppendToLine, so Paste can fill either line.
static bool AppendToChat(int c)
{
    if (chat_length >= KEY_LINE_MAX)
        return false;
    chat_buffer[chat_length++] = (char)c;
    chat_buffer[chat_length] = 0;
    return true;
}

void Key_AppendChatChar(int c) { AppendToChat(c); }

void Key_ReplaceChatChar(int pos, int c)
{
    if (pos >= 0 && pos < chat_length)
        chat_buffer[pos] = (char)c;
}

void Key_RemoveChatChar(int pos)
{
    if (pos < 0 || pos >= chat_length)
        return;
    memmove(chat_buffer + pos, chat_buffer + pos + 1, (size_t)(chat_length - pos));
    chat_length--;
}

void Key_Message(int key)
{
    if (key == K_ENTER || key == K_KP_ENTER) {
        // A line of nothing but spaces (or emptied by refusals) says nothing to anyone.
        if (chat_buffer[strspn(chat_buffer, " ")])
            CL_SendChat(chat_team ? "say_team" : "say", chat_buffer);
        // Comes after the send, which reads this buffer, and also drops a line too blank to send.
        Key_ClearChat();
        cls.key_dest = key_game;
        Con_PlayerClosedScreen();  // sent is closed too: a chat line the server opened stays shut
        return;
    }
    if (key == K_BACKSPACE) {
        if (chat_length > 0)
            chat_buffer[--chat_length] = 0;
        return;
    }
    if (PasteKeys()) {
        Paste(AppendToChat);
        return;
    }
    int typed = Key_KeyChar(key, Key_ShiftDown() != 0);
    if (TypesByText(key, typed))
        return;
    // Checked here because Key_AppendChatChar does not tell whether it added anything; on a full
    // line key_textPos would name an older character, and the text event would overwrite it.
    if (chat_length >= KEY_LINE_MAX)
        return;
    int c = Key_UnicodeToConsole(typed);
    if (!c) {
        Key_RefuseTyped(typed);
        return;
    }
    Key_AppendChatChar(c);
    key_textState = TEXT_CHAT;
    key_textPos = chat_length - 1;
}
