// String packages: the ".sp"/".spe" parser, the package table and text lookups.
#include "core/sp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/zone.h"

static const int SP_KEYWORD_MAX = 64;   // a keyword keeps 63 characters
static const int SP_COPIES_MAX = 16;    // the file itself and up to 15 lower-priority copies
static const int SP_RUSSIAN_LETTERS = 15;  // detection: more Cyrillic bytes than this mean Russian
static const char *const SP_DETECT_FILE = "strip/menu_generic.sp";

static StringPackage sp_packages[SP_MAX_PACKAGES];
static StringPackage sp_scratch;  // a package being registered
static StringPackage sp_copy;     // a lower-priority copy being merged
static bool sp_ready;             // reloads on language changes only after SP_Init
static int sp_russianDetected = -1;
static int sp_lastMissing = -1;  // package of the last deathmatch notice
static Cvar *sp_language, *dv_language, *sv_show_strip;
static std::string sp_readWith[2];  // sp_language and dv_language the packages were read with

// ---------------------------------------------------------------- keywords

enum SpKeyword {
    KW_NONE, KW_VERSION, KW_ID, KW_REFERENCE, KW_DESCRIPTION, KW_COUNT, KW_FLAGS, KW_INDEX,
    KW_OPEN, KW_CLOSE, KW_NOTES, KW_TEXT_ENGLISH, KW_TEXT_GERMAN, KW_TEXT_FRENCH, KW_TEXT_BRITISH,
    KW_TEXT_RUSSIAN, KW_FLAGNAME
};

static const struct {
    const char *word;
    SpKeyword keyword;
} sp_keywords[] = {
    {"VERSION", KW_VERSION}, {"ID", KW_ID}, {"REFERENCE", KW_REFERENCE}, {"DESCRIPTION", KW_DESCRIPTION},
    {"COUNT", KW_COUNT}, {"FLAGS", KW_FLAGS}, {"INDEX", KW_INDEX}, {"{", KW_OPEN}, {"}", KW_CLOSE},
    {"NOTES", KW_NOTES}, {"TEXT_ENGLISH", KW_TEXT_ENGLISH}, {"TEXT_GERMAN", KW_TEXT_GERMAN},
    {"TEXT_FRENCH", KW_TEXT_FRENCH}, {"TEXT_BRITISH", KW_TEXT_BRITISH}, {"TEXT_RUSSIAN", KW_TEXT_RUSSIAN},
};

static const struct {
    const char *name;
    int bit;
} sp_flagNames[] = {
    {"SP_FLAG_CENTERED", SP_FLAG_CENTERED}, {"SP_FLAG_TYPEAMATIC", SP_FLAG_TYPEAMATIC},
    {"SP_FLAG_CAPTIONED", SP_FLAG_CAPTIONED}, {"SP_FLAG_CREDIT", SP_FLAG_CREDIT},
    {"SP_FLAG_LAYOUT", SP_FLAG_LAYOUT}, {"SP_FLAG_ORIGINAL", SP_FLAG_ORIGINAL},
    {"SP_FLAG_ALWAYS_PRINT", SP_FLAG_ALWAYS_PRINT}, {"SP_FLAG_BLINK", SP_FLAG_BLINK},
};

static const struct {
    const char *name;
    char byte;
} sp_colours[] = {
    {"$P_WHITE", 1}, {"$P_RED", 2}, {"$P_GREEN", 3}, {"$P_YELLOW", 4}, {"$P_BLUE", 5}, {"$P_PURPLE", 6},
    {"$P_CYAN", 7}, {"$P_BLACK", 8}, {"$P_HWHITE", 9}, {"$P_HRED", 11}, {"$P_HGREEN", 12},
    {"$P_HYELLOW", 14}, {"$P_HBLUE", 15}, {"$P_CAMOBROWN", 16}, {"$P_CAMOGREEN", 17},
    {"$P_SEAGREEN", 18}, {"$P_SEABLUE", 19}, {"$P_METAL", 20}, {"$P_DBLUE", 21}, {"$P_DPURPLE", 22},
    {"$P_DGREY", 23}, {"$P_PINK", 24}, {"$P_BLOODRED", 25}, {"$P_RUSSET", 26}, {"$P_BROWN", 27},
    {"$P_TEXT", 28}, {"$P_BAIGE", 29}, {"$P_LBROWN", 30}, {"$P_ORANGE", 31},
};

static int FlagBit(const char *word)
{
    for (const auto &f : sp_flagNames)
        if (!Com_stricmp(word, f.name))
            return f.bit;
    return 0;
}

static SpKeyword KeywordOf(const char *word)
{
    for (const auto &k : sp_keywords)
        if (!Com_stricmp(word, k.word))
            return k.keyword;
    return FlagBit(word) ? KW_FLAGNAME : KW_NONE;
}

// ---------------------------------------------------------------- reading lines

struct SpReader {
    const char *data;
    int length;
    int pos;         // start of the next line
    int lineNumber;  // of the line read last, from 1
    const char *name;
};

struct SpLine {
    SpKeyword keyword;
    char word[SP_KEYWORD_MAX];
    int valueStart;  // in the buffer
    int keptEnd;     // end of the line's kept part (no LF)
};

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the next line into keyword and value start; false at the end of the data.
static bool ReadLine(SpReader *r, SpLine *line)
{
    if (r->pos >= r->length)
        return false;
    const char *d = r->data;
    int start = r->pos;
    const char *lf = (const char *)memchr(d + start, '\n', r->length - start);
    int end = lf ? (int)(lf - d) : r->length;
    r->pos = lf ? end + 1 : r->length;
    r->lineNumber++;
    line->keptEnd = end - start > SP_LINE_MAX ? start + SP_LINE_MAX : end;

    int p = start;
    while (p < line->keptEnd && IsBlank(d[p]))
        p++;
    int n = 0;
    while (p < line->keptEnd && !IsBlank(d[p]) && d[p] != '\r') {
        if (n < SP_KEYWORD_MAX - 1)
            line->word[n++] = d[p];
        p++;
    }
    line->word[n] = 0;
    while (p < line->keptEnd && IsBlank(d[p]))
        p++;
    line->valueStart = p;
    line->keyword = n ? KeywordOf(line->word) : KW_NONE;
    return true;
}

// The line's value as written: a quoted value may run over several lines, and reading
// then goes on after the line of its closing quote.
static std::string RawValue(SpReader *r, const SpLine *line)
{
    const char *d = r->data;
    int p = line->valueStart;
    if (p < line->keptEnd && d[p] == '"') {
        for (int q = p + 1; q < r->length; q++) {
            if (d[q] != '"')
                continue;
            if (q + 1 == r->length || d[q + 1] == '\r' || d[q + 1] == '\n') {
                const char *lf = (const char *)memchr(d + q, '\n', r->length - q);
                int next = lf ? (int)(lf - d) + 1 : r->length;
                for (int i = r->pos; i < next; i++)  // lines the value spans, for messages
                    r->lineNumber += d[i] == '\n';
                if (next > r->pos)
                    r->pos = next;
                return std::string(d + p + 1, q - p - 1);
            }
        }
        r->pos = r->length;
        return std::string(d + p + 1, r->length - p - 1);
    }
    int end = line->keptEnd;
    while (end > p && (d[end - 1] == '\r' || d[end - 1] == ' '))
        end--;
    return std::string(d + p, end - p);
}

// "\n" becomes a line feed and colour names their control bytes.
static std::string CookText(const std::string &raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
            out += '\n';
            i += 2;
            continue;
        }
        if (raw[i] == '$') {
            bool replaced = false;
            for (const auto &c : sp_colours) {
                size_t len = strlen(c.name);
                if (raw.compare(i, len, c.name) == 0) {
                    out += c.byte;
                    i += len;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        out += raw[i++];
    }
    return out;
}

static char *ZoneText(const std::string &text) { return CopyString(text.c_str()); }

static void ReplaceText(char **slot, char *text)
{
    Z_Free(*slot);
    *slot = text;
}

// ---------------------------------------------------------------- parsing

struct SpParse {
    SpReader reader;
    StringPackage *pkg;
    int language;  // 0..3
    bool russian;
    bool stripPrefix;
    bool tookRussian[SP_MAX_ENTRIES];
};

static int SelectedLanguage(void)
{
    // Range-checked as a float: converting an out-of-range value to int is undefined.
    float lang = sp_language ? sp_language->value : 0.0f;
    return lang >= 0.0f && lang < (float)(SP_LANG_BRITISH + 1) ? (int)lang : (int)SP_LANG_ENGLISH;
}

static void Malformed(const SpParse *ps, const char *what)
{
    Com_Printf("WARNING: string package '%s', line %d: %s\n", ps->reader.name, ps->reader.lineNumber, what);
}

static void ParseFlags(const std::string &value, int32_t *flags)
{
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && IsBlank(value[i]))
            i++;
        size_t start = i;
        while (i < value.size() && !IsBlank(value[i]))
            i++;
        if (start == i)
            break;
        int bit = FlagBit(value.substr(start, i - start).c_str());
        if (!bit)
            break;  // an unknown name ends the list
        *flags |= bit;
    }
}

// Whether a TEXT_ line replaces the entry's text, per the language rules.
static bool TakesText(const SpParse *ps, SpKeyword kw, bool hasText, bool tookRussian)
{
    if (kw == KW_TEXT_RUSSIAN)
        return ps->russian;
    if (tookRussian)
        return false;
    int lang = kw - KW_TEXT_ENGLISH;
    if (lang == SP_LANG_ENGLISH)
        return !hasText || ps->language == SP_LANG_ENGLISH;
    return lang == ps->language;
}

static void FreeEntry(StringEntry *e)
{
    Z_Free(e->text);
    Z_Free(e->reference);
    *e = StringEntry{};
}

// Reads entry lines up to "}" into a working entry, committed only when the entry closes.
// It holds only what this block sets: copying the entry's texts for every repeat of its
// INDEX made a file of many repeats of one long entry cost time quadratic in its size.
static bool ParseEntryBody(SpParse *ps, int index)
{
    StringEntry *target = &ps->pkg->entries[index];
    StringEntry work{nullptr, nullptr, target->flags};
    bool tookRussian = ps->tookRussian[index];
    SpLine line;
    char message[128];
    while (ReadLine(&ps->reader, &line)) {
        SpKeyword kw = line.keyword;
        if (kw == KW_CLOSE) {
            RawValue(&ps->reader, &line);
            if (work.text)
                ReplaceText(&target->text, work.text);
            if (work.reference)
                ReplaceText(&target->reference, work.reference);
            target->flags = work.flags;
            ps->tookRussian[index] = tookRussian;
            return true;
        }
        if (kw == KW_REFERENCE) {
            ReplaceText(&work.reference, ZoneText(RawValue(&ps->reader, &line)));
        } else if (kw == KW_FLAGS) {
            ParseFlags(RawValue(&ps->reader, &line), &work.flags);
        } else if (kw == KW_NOTES) {
            RawValue(&ps->reader, &line);
        } else if (kw >= KW_TEXT_ENGLISH && kw <= KW_TEXT_RUSSIAN) {
            std::string text = CookText(RawValue(&ps->reader, &line));
            if (TakesText(ps, kw, work.text || target->text, tookRussian)) {
                ReplaceText(&work.text, ZoneText(ps->stripPrefix ? "STRIP-" + text : text));
                tookRussian |= kw == KW_TEXT_RUSSIAN;
            }
        } else {
            FreeEntry(&work);
            snprintf(message, sizeof(message), "'%s' inside entry %d; the entry is dropped", line.word, index);
            Malformed(ps, message);
            return false;
        }
    }
    FreeEntry(&work);
    snprintf(message, sizeof(message), "entry %d is not closed; the entry is dropped", index);
    Malformed(ps, message);
    return false;
}

static bool ParseEntry(SpParse *ps, int number, int count)
{
    SpLine line;
    char message[128];
    if (!ReadLine(&ps->reader, &line)) {
        snprintf(message, sizeof(message), "the file ends after %d of %d entries", number, count);
        Malformed(ps, message);
        return false;
    }
    std::string value = line.keyword != KW_NONE ? RawValue(&ps->reader, &line) : "";
    long index = strtol(value.c_str(), nullptr, 10);
    if (line.keyword != KW_INDEX || index < 0 || index >= SP_MAX_ENTRIES) {
        Malformed(ps, line.keyword != KW_INDEX ? "INDEX expected" : "INDEX out of range 0..255");
        return false;
    }
    if (!ReadLine(&ps->reader, &line) || line.keyword != KW_OPEN) {
        Malformed(ps, "'{' expected after INDEX");
        return false;
    }
    RawValue(&ps->reader, &line);
    return ParseEntryBody(ps, (int)index);
}

// Header lines up to COUNT; the entry count, or -1 when the header ends the file.
static int ParseHeader(SpParse *ps)
{
    SpLine line;
    while (ReadLine(&ps->reader, &line)) {
        if (line.keyword == KW_NONE) {
            Malformed(ps, "no keyword before COUNT");
            return -1;
        }
        std::string value = RawValue(&ps->reader, &line);
        if (line.keyword == KW_ID)
            ps->pkg->id = atoi(value.c_str()) & 0xff;
        else if (line.keyword == KW_REFERENCE)
            Com_strlcpy(ps->pkg->reference, value.c_str(), sizeof(ps->pkg->reference));
        else if (line.keyword == KW_COUNT)
            return atoi(value.c_str());
    }
    Malformed(ps, "the file ends before COUNT");
    return -1;
}

int SP_ParsePackage(const char *bytes, int length, StringPackage *slot, const char *name)
{
    static SpParse ps;  // large; main thread only
    ps = SpParse{};
    ps.reader = SpReader{bytes, bytes && length > 0 ? length : 0, 0, 0, name ? name : ""};
    ps.pkg = slot;
    ps.language = SelectedLanguage();
    ps.russian = SP_IsRussian();
    ps.stripPrefix = sv_show_strip && sv_show_strip->value != 0;

    SpLine line;
    if (!ReadLine(&ps.reader, &line) || line.keyword != KW_VERSION ||
        atoi(RawValue(&ps.reader, &line).c_str()) != 1) {
        Malformed(&ps, "the first line is not VERSION 1; the package is empty");
        return 0;
    }
    int count = ParseHeader(&ps);
    for (int i = 0; i < count; i++)
        if (!ParseEntry(&ps, i, count))
            break;
    return 1;
}

// ---------------------------------------------------------------- the table

void SP_FreePackage(StringPackage *slot)
{
    for (StringEntry &e : slot->entries)
        FreeEntry(&e);
    memset(slot, 0, sizeof(*slot));
}

// An older copy fills the entries the package left without a text.
static void MergeCopy(StringPackage *pkg, StringPackage *copy)
{
    for (int i = 0; i < SP_MAX_ENTRIES; i++) {
        StringEntry *e = &pkg->entries[i];
        if (e->text || !copy->entries[i].text)
            continue;
        FreeEntry(e);
        *e = copy->entries[i];
        copy->entries[i] = StringEntry{};
    }
}

// "strip/<name>.spe" or ".sp" (at most 63 characters); -1 when neither exists. A file longer than
// a package can be is told and not read: its length returns with a null buffer.
static int LoadStripFile(const char *name, char *path, int pathSize, void **buffer)
{
    for (const char *ext : {"spe", "sp"}) {
        snprintf(path, pathSize, "strip/%s.%s", name, ext);
        int len = FS_LoadFileWithin(path, SP_FILE_MAX, buffer);
        if (len >= 0)
            return len;
    }
    return -1;
}

int SP_LoadPackage(const char *name, StringPackage *slot)
{
    char path[SP_NAME_MAX];
    void *buffer = nullptr;
    int len = LoadStripFile(name, path, sizeof(path), &buffer);
    if (len < 0)
        return 0;
    SP_FreePackage(slot);
    int parsed = buffer && SP_ParsePackage((const char *)buffer, len, slot, name);  // a refused file keeps nothing
    FS_FreeFile(buffer);
    if (!parsed) {
        SP_FreePackage(slot);
        return 1;
    }
    for (int skip = 1; skip < SP_COPIES_MAX; skip++) {
        len = FS_LoadFileWithin(path, SP_FILE_MAX, &buffer, skip);
        if (len < 0)
            break;
        if (!buffer)
            continue;
        SP_FreePackage(&sp_copy);
        if (SP_ParsePackage((const char *)buffer, len, &sp_copy, name) && sp_copy.id == slot->id)
            MergeCopy(slot, &sp_copy);
        FS_FreeFile(buffer);
        SP_FreePackage(&sp_copy);
    }
    return 1;
}

static int RegisterPackage(const char *givenName, int ownerFlag, bool required)
{
    if (!givenName || !*givenName)
        return -1;
    char name[SP_NAME_MAX];
    Com_strlcpy(name, givenName, sizeof(name));
    for (StringPackage &p : sp_packages) {
        if (p.inUse && !Com_stricmp(p.name, name)) {
            p.ownerFlags |= ownerFlag;
            return p.id;
        }
    }
    if (!SP_LoadPackage(name, &sp_scratch)) {
        if (required)
            Com_Error(ERR_DROP, "Could not open string package '%s'", name);
        return -1;
    }
    int id = sp_scratch.id;
    StringPackage *p = &sp_packages[id];
    if (p->inUse && p->ownerFlags == SP_OWNER_CLIENT && ownerFlag != SP_OWNER_CLIENT) {
        // A package only a server named gives its ID up to one of the player's, the engine's or the
        // local game's: a server's file declaring that ID must not put its texts in their place.
        Com_DPrintf("SP_Register: '%s' takes ID %02x from the server's '%s'\n", name, id, p->name);
        SP_FreePackage(p);
    }
    if (p->inUse) {  // another package took this ID first
        SP_FreePackage(&sp_scratch);
        p->ownerFlags |= ownerFlag;
        return id;
    }
    *p = sp_scratch;
    memset(&sp_scratch, 0, sizeof(sp_scratch));  // the texts moved
    p->inUse = 1;
    p->ownerFlags = ownerFlag;
    Com_strlcpy(p->name, name, sizeof(p->name));
    Com_DPrintf("SP_Register: Registered client string package '%s' with ID %02x\n", name, id);
    return id;
}

int SP_Register(const char *name, int ownerFlag) { return RegisterPackage(name, ownerFlag, true); }
int SP_RegisterIfPresent(const char *name, int ownerFlag) { return RegisterPackage(name, ownerFlag, false); }

void SP_Release(int id, int ownerFlag)
{
    if (id < 0 || id >= SP_MAX_PACKAGES || !sp_packages[id].inUse)
        return;
    StringPackage &p = sp_packages[id];
    p.ownerFlags &= ~ownerFlag;
    if (!p.ownerFlags)
        SP_FreePackage(&p);
}

void SP_Unregister(int ownerFlag)
{
    for (StringPackage &p : sp_packages) {
        if (!p.inUse)
            continue;
        p.ownerFlags &= ~ownerFlag;
        if (!p.ownerFlags)
            SP_FreePackage(&p);
    }
}

const StringPackage *SP_GetPackage(int id)
{
    if (id < 0 || id >= SP_MAX_PACKAGES || !sp_packages[id].inUse)
        return nullptr;
    return &sp_packages[id];
}

// ---------------------------------------------------------------- lookups

const char *SP_GetText(unsigned id)
{
    id &= 0xffff;
    int pkg = (int)(id >> 8);
    const StringPackage *p = SP_GetPackage(pkg);
    if (!p) {
        if (Cvar_VariableValue("deathmatch") == 0)
            Com_Error(ERR_DROP, "String package not registered for ID %04x", id);
        if (pkg != sp_lastMissing) {
            Com_DPrintf("String package not registered for ID %04x (deathmatch: empty text)\n", id);
            sp_lastMissing = pkg;
        }
        return "";
    }
    const char *text = p->entries[id & 0xff].text;
    return text ? text : "";
}

int SP_GetStringFlags(unsigned id)
{
    id &= 0xffff;
    const StringPackage *p = SP_GetPackage((int)(id >> 8));
    return p ? p->entries[id & 0xff].flags : 0;
}

const char *SP_FindText(const char *name)
{
    if (!name)
        return "";
    size_t nameLen = strlen(name);
    for (const StringPackage &p : sp_packages) {
        if (!p.inUse)
            continue;
        size_t refLen = strlen(p.reference);
        if (nameLen < refLen + 2 || strncmp(name, p.reference, refLen) != 0)
            continue;
        const char *rest = name + refLen + 1;  // past the separator
        const StringEntry *match = nullptr;
        for (const StringEntry &e : p.entries)
            if (e.reference && !strcmp(rest, e.reference))
                match = &e;
        if (match)
            return match->text ? match->text : "";
    }
    return "";
}

int SP_CountPackages(int ownerMask)
{
    int n = 0;
    for (const StringPackage &p : sp_packages)
        n += p.inUse && (p.ownerFlags & ownerMask);
    return n;
}

const char *SP_PackageName(int ownerMask, int n)
{
    for (const StringPackage &p : sp_packages)
        if (p.inUse && (p.ownerFlags & ownerMask) && n-- == 0)
            return p.name;
    return nullptr;
}

// ---------------------------------------------------------------- language

// Cyrillic letters (Windows-1251) after TEXT_ENGLISH mean the English slots hold Russian.
static bool DetectRussian(void)
{
    void *buffer = nullptr;
    int len = FS_LoadFileWithin(SP_DETECT_FILE, SP_FILE_MAX, &buffer);
    if (!buffer)
        return false;
    const unsigned char *d = (const unsigned char *)buffer;
    static const char word[] = "TEXT_ENGLISH";
    const int wordLen = (int)sizeof(word) - 1;
    // Each occurrence counts the letters from behind it to the end of its line. Counted in
    // one pass per line (line total times occurrences, less the letters before each one),
    // since rescanning the line for every occurrence was quadratic on a crafted line.
    long long letters = 0, before = 0, seen = 0, lineLetters = 0;
    for (int i = 0; i <= len && letters <= SP_RUSSIAN_LETTERS; i++) {
        if (i == len || d[i] == '\n') {
            letters += seen * lineLetters - before;
            before = seen = lineLetters = 0;
            continue;
        }
        if (i + wordLen <= len && Com_strnicmp((const char *)d + i, word, wordLen) == 0) {
            seen++;
            before += lineLetters;  // the word itself holds no letter above 191
        }
        lineLetters += d[i] > 191;
    }
    FS_FreeFile(buffer);
    return letters > SP_RUSSIAN_LETTERS;
}

bool SP_IsRussian(void)
{
    const char *v = dv_language ? dv_language->string : "auto";
    if (!Com_stricmp(v, "ru") || !Com_stricmp(v, "russian"))
        return true;
    if (!Com_stricmp(v, "en") || !Com_stricmp(v, "english"))
        return false;
    if (sp_russianDetected < 0)
        sp_russianDetected = DetectRussian() ? 1 : 0;
    return sp_russianDetected == 1;
}

void SP_ResetLanguageDetection(void) { sp_russianDetected = -1; }

// Every registered package is read again with the new language; one whose file has gone
// is reported and left out rather than dropping the game from inside a cvar change.
static void SP_LanguageChanged(Cvar *)
{
    if (!sp_ready)
        return;
    // Setting a cvar to its own value calls back too (configs do it); only a real change
    // reloads, so texts already handed out stay valid.
    if (sp_readWith[0] == sp_language->string && sp_readWith[1] == dv_language->string)
        return;
    sp_readWith[0] = sp_language->string;
    sp_readWith[1] = dv_language->string;
    struct Held {
        char name[SP_NAME_MAX];
        int owners;
    };
    static Held held[SP_MAX_PACKAGES];
    int n = 0;
    for (StringPackage &p : sp_packages) {
        if (!p.inUse)
            continue;
        memcpy(held[n].name, p.name, sizeof(held[n].name));
        held[n++].owners = p.ownerFlags;
        SP_FreePackage(&p);
    }
    for (int i = 0; i < n; i++)
        if (RegisterPackage(held[i].name, held[i].owners, false) < 0)
            Com_Printf("Could not open string package '%s'\n", held[i].name);
}

// ---------------------------------------------------------------- dv_strings

static void SP_ListPackages(void)
{
    for (const StringPackage &p : sp_packages) {
        if (!p.inUse)
            continue;
        int texts = 0;
        for (const StringEntry &e : p.entries)
            texts += e.text != nullptr;
        Com_Printf("%02x %-20s %-20s owners %i, %i texts\n", p.id, p.name, p.reference, p.ownerFlags, texts);
    }
}

static void SP_Strings_f(void)
{
    if (Cmd_Argc() < 2) {
        SP_ListPackages();
        return;
    }
    for (int i = 1; i < Cmd_Argc(); i++) {
        const char *arg = Cmd_Argv(i);
        if (arg[0] == '+') {
            int id = SP_Register(arg + 1, SP_OWNER_MENU);
            if (id >= 0)
                Com_Printf("%s: ID %02x\n", arg + 1, id);
        } else if (!strcmp(arg, "-")) {
            SP_Unregister(SP_OWNER_MENU);
        } else if (isdigit((unsigned char)arg[0])) {
            unsigned id = (unsigned)strtoul(arg, nullptr, 0) & 0xffff;
            if (SP_GetPackage((int)(id >> 8)))
                Com_Printf("%04x: \"%s\" flags %02x\n", id, SP_GetText(id), SP_GetStringFlags(id));
            else
                Com_Printf("%04x: package not loaded\n", id);
        } else {
            Com_Printf("%s: \"%s\"\n", arg, SP_FindText(arg));
        }
    }
}

// ---------------------------------------------------------------- start and end

void SP_Init(void)
{
    sp_ready = false;
    for (StringPackage &p : sp_packages)
        SP_FreePackage(&p);
    sp_lastMissing = -1;
    sp_language = Cvar_GetWithCallback("sp_language", "0", CVAR_ARCHIVE | CVAR_INTEGER, SP_LanguageChanged);
    dv_language = Cvar_GetWithCallback("dv_language", "auto", CVAR_ARCHIVE, SP_LanguageChanged);
    sv_show_strip = Cvar_GetInternal("sv_show_strip", "0", 0);
    if (!Cmd_Exists("dv_strings"))
        Cmd_AddCommand("dv_strings", SP_Strings_f);
    sp_readWith[0] = sp_language->string;
    sp_readWith[1] = dv_language->string;
    sp_ready = true;
}

void SP_Shutdown(void)
{
    sp_ready = false;
    for (StringPackage &p : sp_packages)
        SP_FreePackage(&p);
    SP_FreePackage(&sp_scratch);
    SP_FreePackage(&sp_copy);
    sp_language = dv_language = sv_show_strip = nullptr;  // the cvars go with Cvar_Shutdown
}
