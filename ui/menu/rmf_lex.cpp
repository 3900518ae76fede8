// The menu language's lexical layer: page paths, the parser text, tokens, ^KEY^ substitution
// and error reports.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "client/platform/input_sdl.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "ui/menu.h"
#include "ui/menu/m_rmf.h"

// Turns page text into tokens for the tag handlers. RMF_ReadText keeps one shared copy per file
// while an RmfOpening lives; a parser holds its own copy in a gap buffer whose gap begins at the
// read position. Text that a reference or an include adds therefore lands exactly where reading
// goes on, and is itself scanned for tokens and references. Include and source ends are logical
// positions, so insertions and removals have to shift them along with the text.
static int rmf_errors;
static RmfErrorCollector rmf_collector;
static int rmf_quiet;

int RMF_ErrorCount(void) { return rmf_errors; }
void RMF_SetErrorCount(int count) { rmf_errors = count; }
void RMF_SetErrorCollector(RmfErrorCollector collector) { rmf_collector = collector; }
void RMF_SetQuiet(int quiet) { rmf_quiet = quiet; }
int RMF_Quiet(void) { return rmf_quiet; }

void RMF_PagePath(char *out, int size, const char *name)
{
    // The null buffer asks only for the length. A touch page that is absent or empty falls through
    // to the common one, whose path is given whether or not that file exists.
    if (IN_TouchEnabled()) {
        Com_sprintf(out, size, "menus/touch/%s.rmf", name);
        if (FS_LoadFile(out, nullptr) > 0)
            return;
    }
    Com_sprintf(out, size, "menus/%s.rmf", name);
}

RmfFileText::~RmfFileText()
{
    if (data)
        FS_FreeFile(data);
}

static std::unordered_map<std::string, RmfText> rmf_opening_texts;  // read while an opening lives
static int rmf_openings;

RmfOpening::RmfOpening() { rmf_openings++; }
RmfOpening::~RmfOpening()
{
    if (--rmf_openings == 0)
        rmf_opening_texts.clear();
}

// Case and slashes are folded so that one file has one key. A bound other than the default is part
// of the key, since it can change the result: "Menus\Main.rmf" at 100 gives "menus/main.rmf|100".
static std::string FileKey(const char *path, int bound = RMF_FILE_BYTES_MAX)
{
    std::string key(path);
    for (char &c : key)
        c = c == '\\' ? '/' : (char)tolower((unsigned char)c);
    return bound == RMF_FILE_BYTES_MAX ? key : key + "|" + std::to_string(bound);
}

// A refused file is kept in the file system's memory of refusals (its length, -1 when missing).
static void Remember(const char *path, const std::string &key, int length)
{
    FS_NoteRefused(path, length);
    rmf_opening_texts.erase(key);
}

RmfText RMF_ReadText(const char *path, int bound)
{
    std::string key = FileKey(path, bound);
    // Asked before the kept texts, so a file refused after it was read gives null within the same
    // opening too.
    if (FS_Refused(path))
        return nullptr;
    if (rmf_openings) {
        auto kept = rmf_opening_texts.find(key);
        if (kept != rmf_opening_texts.end())
            return kept->second;
    }
    void *data = nullptr;
    int len = FS_LoadFileWithin(path, bound, &data);
    if (len < 0 || !data) {
        Remember(path, key, len);
        return nullptr;
    }
    auto text = std::make_shared<RmfFileText>();
    text->data = (char *)data;
    text->length = (int)strnlen(text->data, (size_t)len);  // a NUL inside the file ends the text
    if (rmf_openings)
        rmf_opening_texts[key] = text;
    return text;
}

// Gives the caller a private copy with a closing NUL, to be released with free(); on failure it
// returns 0 and leaves text and length untouched.
int RMF_ReadFile(const char *path, char **text, int *length)
{
    RmfText file = RMF_ReadText(path);
    if (!file)
        return 0;
    char *copy = (char *)malloc((size_t)file->length + 1);
    memcpy(copy, file->data, (size_t)file->length);
    copy[file->length] = 0;
    *text = copy;
    *length = file->length;
    return 1;
}

// Length 0 marks a file that exists but was turned down, so RMF_FileMissing does not call it
// missing.
void RMF_RefuseFile(const char *path) { Remember(path, FileKey(path), 0); }

bool RMF_FileMissing(const char *path)
{
    int length = 0;
    if (FS_RefusedLength(path, &length))
        return length < 0;
    return FS_LoadFile(path, nullptr) < 0;
}

// Overwrites the whole parser, so an earlier text must have gone through RMF_FreeParser first. The
// gap starts at 0, and the capacity doubles until the text and its NUL fit.
void RMF_InitParser(RmfParser *parser, const char *text, int length)
{
    memset(parser, 0, sizeof(*parser));
    int cap = RMF_FIRST_CAPACITY;
    while (cap < length + 1)
        cap *= 2;
    parser->text = (char *)malloc((size_t)cap);
    memcpy(parser->text, text, (size_t)length);
    parser->text[length] = 0;
    parser->length = length;
    parser->capacity = cap;
    parser->line = 1;
}

void RMF_FreeParser(RmfParser *parser)
{
    free(parser->text);
    parser->text = nullptr;
    parser->length = parser->capacity = parser->pos = parser->gap = 0;
}

static int IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static const int64_t RMF_GAP_SLACK = 64 * 1024;  // room opened at once, so that inserts stay linear

// The character at logical position i (the NUL at length).
static char At(const RmfParser *parser, int i)
{
    // With the read position at 5 and a gap of 10, character 4 is at index 4 and character 5 at
    // index 15.
    return parser->text[i < parser->pos ? i : i + parser->gap];
}

static char Current(const RmfParser *parser) { return parser->text[parser->pos + parser->gap]; }

// One character forward: it crosses the gap.
static void Step(RmfParser *parser)
{
    if (parser->gap)
        parser->text[parser->pos] = parser->text[parser->pos + parser->gap];
    parser->pos++;
}

// Puts the text at the read position, so it is the next thing read. The bytes fill the far end of
// the gap: with position 20, gap 10 and n 3, the gap becomes 7, the text takes indices 27 to 29
// and the tail at 30 stays where it is.
void RMF_InsertText(RmfParser *parser, const char *text, int n)
{
    if (n <= 0)
        return;
    if ((int64_t)parser->length + n + 1 > RMF_MAX_TEXT)
        return;  // runaway growth: the text is dropped rather than the program
    if (parser->gap < n) {
        int64_t gap = n + std::min<int64_t>(RMF_GAP_SLACK, RMF_MAX_TEXT - parser->length - n);
        int64_t need = (int64_t)parser->length + gap + 1;
        int64_t cap = parser->capacity ? parser->capacity : RMF_FIRST_CAPACITY;
        while (cap < need)
            cap *= 2;
        if (cap != parser->capacity) {
            parser->text = (char *)realloc(parser->text, (size_t)cap);
            parser->capacity = (int32_t)cap;
        }
        memmove(parser->text + parser->pos + gap, parser->text + parser->pos + parser->gap,
                (size_t)(parser->length - parser->pos + 1));
        parser->gap = (int32_t)gap;
    }
    parser->gap -= n;
    memcpy(parser->text + parser->pos + parser->gap, text, (size_t)n);
    parser->length += n;
    for (int i = 0; i < parser->includedepth; i++)
        if (parser->includeends[i] >= parser->pos)
            parser->includeends[i] += n;
    for (int i = 0; i < parser->sourcedepth; i++)
        if (parser->sources[i].end >= parser->pos)
            parser->sources[i].end += n;
}

// Removes the text from the read position to "to": the gap takes it.
static void RemoveText(RmfParser *parser, int to)
{
    // Only counters change, no bytes move. Ends past the cut shift back and ends inside it fall to
    // its start: removing 10 to 14 turns an end of 20 into 16, one of 12 into 10, and leaves 8
    // alone.
    int from = parser->pos, n = to - from;
    parser->gap += n;
    parser->length -= n;
    for (int i = 0; i < parser->includedepth; i++) {
        int32_t &end = parser->includeends[i];
        end = end >= to ? end - n : (end > from ? from : end);
    }
    for (int i = 0; i < parser->sourcedepth; i++) {
        int32_t &end = parser->sources[i].end;
        end = end >= to ? end - n : (end > from ? from : end);
    }
}

// Back to the including file for every included text the read position has left; at_end also
// leaves a text the position has just reached the end of (a newline there is the includer's).
static void LeaveSources(RmfParser *parser, int at_end)
{
    while (parser->sourcedepth > 0) {
        const auto &top = parser->sources[parser->sourcedepth - 1];
        if (parser->pos < top.end || (parser->pos == top.end && !at_end))
            return;
        Com_strlcpy(parser->file, top.file, sizeof(parser->file));
        parser->line = top.line;
        parser->sourcedepth--;
    }
}

static void CountLine(RmfParser *parser)
{
    // Callers count a newline before stepping over it, so a finished include is left first and the
    // line is added to the file that holds the newline.
    LeaveSources(parser, 1);
    parser->line++;
}

void RMF_EnterSource(RmfParser *parser, const char *file, int length)
{
    LeaveSources(parser, 1);
    if (parser->sourcedepth >= RMF_INCLUDE_DEPTH)
        return;
    auto &saved = parser->sources[parser->sourcedepth++];
    Com_strlcpy(saved.file, parser->file, sizeof(saved.file));
    saved.line = parser->line;
    saved.end = parser->pos + length;
    Com_strlcpy(parser->file, file, sizeof(parser->file));
    parser->line = 1;
}

// Replaces the ^NAME^ at the read position with its string, which is then read as page text,
// references inside it included. For "^A^ x" the scan stops at the second caret and three
// characters go. The reference is removed before the value is looked up, so a missing string or a
// reached limit leaves nothing behind and the caller's loop still moves on.
void RMF_SubstituteToken(RmfParser *parser, int inquotes)
{
    char name[RMF_REFNAME_MAX];
    int len = 0;
    int p = parser->pos + 1;
    while (p < parser->length && At(parser, p) != '^') {
        char c = At(parser, p);
        if (IsBlank(c) || c == '"') {
            RMF_Error(parser, "Unexpected control char (invalid character in package token)");
            break;
        }
        if (len < RMF_REFNAME_MAX - 1)
            name[len++] = c;
        p++;
    }
    name[len] = 0;
    if (p < parser->length)
        p++;  // the closing caret or the offending character goes too
    for (int i = parser->pos; i < p; i++)
        if (At(parser, i) == '\n')
            CountLine(parser);
    RemoveText(parser, p);
    // A string can refer to itself, so the number of references and the bytes they add are both
    // limited per parser.
    if (++parser->subcount > RMF_MAX_SUBSTITUTIONS)
        return;
    const char *value = M_LookupString(name);
    if (!value || !*value) {
        RMF_Error(parser, "Could not find token '%s'", name);
        return;
    }
    size_t n = strlen(value);
    if (n > (size_t)(RMF_SUBST_BYTES - parser->subbytes))
        return;  // a string that keeps referring to longer ones stops growing the page here
    parser->subbytes += (int32_t)n;
    char *copy = (char *)malloc(n + 1);
    for (size_t i = 0; i < n; i++) {
        char c = value[i];
        // A newline from a string would upset the line count of the file, and a double quote would
        // end the quoted word it stands in.
        if (c == '\n' || c == '\r')
            c = ' ';
        else if (inquotes && c == '"')
            c = '\'';
        copy[i] = c;
    }
    RMF_InsertText(parser, copy, (int)n);
    free(copy);
}

// Blanks, with references substituted where they stand between words.
static void SkipBlanks(RmfParser *parser)
{
    for (;;) {
        while (parser->pos < parser->length && IsBlank(Current(parser))) {
            if (Current(parser) == '\n')
                CountLine(parser);
            Step(parser);
        }
        if (parser->pos < parser->length && Current(parser) == '^')
            RMF_SubstituteToken(parser, 0);
        else
            return;
    }
}

// A word by the rules shared by every reader; returns 1 when anything was consumed.
static int ReadWord(RmfParser *parser, char *out)
{
    int stored = 0, consumed = 0, quoted = 0;
    out[0] = 0;
    while (parser->pos < parser->length) {
        char c = Current(parser);
        // Angle brackets end a word even inside quotes, so a forgotten closing quote cannot
        // swallow the following tags.
        if (c == '<' || c == '>')
            break;
        if (c == '^') {
            RMF_SubstituteToken(parser, quoted);
            consumed = 1;
            continue;
        }
        if (c == '"') {
            Step(parser);
            consumed = 1;
            // A closing quote ends the word, but an opening one does not start a new one: ab"c d"
            // is the single word abc d, while "a"b is two words.
            if (quoted)
                break;
            quoted = 1;
            continue;
        }
        if (IsBlank(c)) {
            if (!quoted)
                break;
            if (c == '\n')
                CountLine(parser);
            c = ' ';
        }
        Step(parser);
        consumed = 1;
        if (stored < RMF_TOKEN_MAX - 1)
            out[stored++] = c;
    }
    out[stored] = 0;
    return consumed;
}

int RMF_Token(RmfParser *parser, char *out)
{
    SkipBlanks(parser);
    parser->tokenstart = parser->pos;
    out[0] = 0;
    if (parser->pos >= parser->length)
        return RMF_END;
    char c = Current(parser);
    if (c == '<' || c == '>') {
        out[0] = c;
        out[1] = 0;
        Step(parser);
        return RMF_CONTROL;
    }
    return ReadWord(parser, out) ? RMF_WORD : RMF_END;
}

int RMF_ReadParams(RmfParser *parser, char (*out)[RMF_TOKEN_MAX], int n)
{
    for (int i = 0; i < n; i++)
        out[i][0] = 0;
    for (int i = 0; i < n; i++) {
        SkipBlanks(parser);
        parser->tokenstart = parser->pos;
        if (parser->pos >= parser->length)
            return 0;
        char c = Current(parser);
        if (c == '<' || c == '>') {
            if (i > 0)
                RMF_Error(parser, "Unexpected control char (not enough params)");
            return 0;
        }
        ReadWord(parser, out[i]);
    }
    return 1;
}

// Back to the token's start: the gap moves back with the read position.
void RMF_UngetToken(RmfParser *parser)
{
    // Moves the characters read since the token's start to the far side of the gap. References
    // already substituted stay substituted, and lines already counted stay counted. At the text's
    // end the start equals the position, so nothing happens.
    int to = parser->tokenstart;
    if (to >= parser->pos)
        return;
    memmove(parser->text + to + parser->gap, parser->text + to, (size_t)(parser->pos - to));
    parser->pos = to;
}

void RMF_SkipTag(RmfParser *parser)
{
    static char word[RMF_TOKEN_MAX];
    for (;;) {
        SkipBlanks(parser);
        if (parser->pos >= parser->length)
            return;
        char c = Current(parser);
        if (c == '>') {
            Step(parser);
            return;
        }
        if (c == '<')
            return;
        if (!ReadWord(parser, word))
            return;
    }
}

void RMF_Error(RmfParser *parser, const char *format, ...)
{
    char message[RMF_ERROR_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Counted even when quiet, so a caller can test a page silently and compare RMF_ErrorCount
    // before and after.
    rmf_errors++;
    if (rmf_quiet)
        return;
    if (rmf_collector)
        rmf_collector(parser->tag, message);
    if (!Cvar_VariableValue("developer"))
        return;
    // With 0, an error raised at the very end of an included text still names that text.
    LeaveSources(parser, 0);
    if (parser->file[0])
        Com_Printf("%s:%d : Command \"%s\" : %s\n", parser->file, parser->line, parser->tag, message);
    else
        Com_Printf("%d : Command \"%s\" : %s\n", parser->line, parser->tag, message);
}
