// The settings table generator: turns a table of sections, buttons, values, keys, notes, lists
// and sliders into menu text, one section per tab when asked.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "client/platform/input_sdl.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/sp.h"
#include "ui/menu.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rmf.h"

// Builds menu markup from a text table. RMF_BuildTable reads the file and hands it line by line to
// TableLine, which sends a row to RawRow for verbatim markup or to TableRow for split and checked
// fields. EmitRow and SectionRow then append the result to whichever string the shared TableState
// has as current. A section's reset button is made from cvar names gathered while its rows are
// emitted, so the section must be closed before current moves on and once more at the end of
// input. With tabs, the text of one section is joined to a row of tab buttons.
static const int T_MAX_FIELDS = 12;
static const int T_MAX_SECTIONS = 12;
static const int T_TITLE_MAX = 64;
static const int T_RESET_MAX = 1535;
static const int T_ROW_TEXT = 1024;  // one row's generated text
static const int T_FIELD_TEXT = 1024;
static const int T_SPLIT = 230;
static const int T_SECTION_RULE = 460;
static const int T_TAB_RULE = 690;

// The leading space lets this follow the previous attribute directly. It holds its own quotes, so
// it must go into the markup without RMF_TableText, which would turn them into apostrophes.
static const char STAGE_TEXT[] = " key mouse1 \"set menu_settings_changed 1\"";

// Converts UTF-8 to one byte per character, cutting at size - 1 bytes and ending with a zero.
// Double quotes become apostrophes because the result is placed inside quoted attributes, where a
// quote would end the text early.
void RMF_TableText(const char *in, char *out, int size)
{
    if (size <= 0)
        return;
    const unsigned char *s = (const unsigned char *)in;
    int n = 0;
    while (*s && n < size - 1) {
        unsigned c = *s;
        if (c < 0x80) {
            out[n++] = c == '"' ? '\'' : (char)c;
            s++;
            continue;
        }
        // The lead byte tells how many continuation bytes follow. A stray continuation byte (0x80
        // to 0xBF) gives 0 and is copied unchanged below.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // This test also covers a lead byte at the very end of the text: the terminator is no
        // continuation byte, so nothing past it is read.
        if (!extra || (s[1] & 0xC0) != 0x80) {  // no continuation: the byte stays as it is
            out[n++] = (char)c;
            s++;
            continue;
        }
        // The formula fits two-byte sequences, hence the extra == 1 tests below. For the bytes D0
        // 91 it gives 0x10 << 6 | 0x11 = 0x411, which becomes 0xC1. Ё and ё lie outside the main
        // run and share the bytes of Е and е. Everything else becomes a question mark.
        unsigned code = ((c & 0x1F) << 6) | (s[1] & 0x3F);
        char single = '?';
        if (extra == 1 && code >= 0x410 && code <= 0x44F)
            single = (char)(0xC0 + (code - 0x410));
        else if (extra == 1 && code == 0x401)
            single = (char)0xC5;
        else if (extra == 1 && code == 0x451)
            single = (char)0xE5;
        out[n++] = single;
        s++;
        // Skips the continuation bytes that are really there, so a sequence cut short by the
        // terminator does not carry s beyond it.
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; i++)
            s++;
    }
    out[n] = 0;
}

// ---------------------------------------------------------------- table state

struct TableState {
    // Without tabs this takes the whole output; with tabs, just the rows that come before the
    // first section.
    std::string main;
    std::string sections[T_MAX_SECTIONS];
    char titles[T_MAX_SECTIONS][T_TITLE_MAX];
    int numsections;
    // Points at main or at an element of sections inside this same struct, so a copied TableState
    // would still append to the original.
    std::string *current;
    // Cvar names of the open section, each with a space in front, ready to follow the command name
    // in CloseSection.
    std::string reset;
    int tabmode;
    // Added to field indexes in EmitRow, which therefore counts on 0 or 1.
    int russian;
    int touch;
};

static void Append(TableState *t, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer first, so one call adds at most T_ROW_TEXT - 1 bytes; longer text is
// cut.
static void Append(TableState *t, const char *format, ...)
{
    char text[T_ROW_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    t->current->append(text);
}

static std::string Converted(const char *text)
{
    char out[T_FIELD_TEXT];
    RMF_TableText(text, out, sizeof(out));
    return out;
}

// Ends the open section with a reset button if its rows named cvars to reset. It writes to
// current, so it has to run before current is pointed at another section. Clearing the list keeps
// the names out of the next section.
static void CloseSection(TableState *t)
{
    if (t->reset.empty())
        return;
    std::string label = Converted(t->russian ? "Сбросить раздел" : "Reset Section");
    Append(t,
           "<hbr>\n<center>\n<font type interface tint normaltext atint hilitetext>\n<text \"%s\" key mouse1 "
           "\"dv_resetcvars%s\" dvbutton btint transgray width 360 height 26><br>\n<font type title tint "
           "normaltext atint hilitetext>\n",
           label.c_str(), t->reset.c_str());
    t->reset.clear();
}

// Works in place: it writes zeros over trailing blanks and returns a pointer into the same buffer.
// Carriage returns count as blanks, so files with CRLF line ends give the same fields.
static char *Trim(char *text)
{
    while (*text == ' ' || *text == '\t' || *text == '\r')
        text++;
    char *end = text + strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        *--end = 0;
    return text;
}

// "pc" rows are for mouse and keyboard setups, "mobile" rows for touch setups.
static int WrongSetup(const TableState *t, const char *word)
{
    return (strcmp(word, "pc") == 0 && t->touch) || (strcmp(word, "mobile") == 0 && !t->touch);
}

// Copies what follows the first bar into the output without conversion, so quotes and tags
// survive. The text may hold bars itself: the last one is a separator just when "pc" or "mobile"
// follows it. A row with no bar adds an empty line.
static void RawRow(TableState *t, char *line)
{
    char *bar = strchr(line, '|');
    char *text = bar ? Trim(bar + 1) : line + strlen(line);
    if (char *last = strrchr(text, '|')) {
        char *word = Trim(last + 1);
        if (strcmp(word, "pc") == 0 || strcmp(word, "mobile") == 0) {
            if (WrongSetup(t, word))
                return;
            *last = 0;
        }
    }
    t->current->append(text);
    t->current->append("\n");
}

// ---------------------------------------------------------------- rows

struct Row {
    const char *kind;
    // Counts the kind itself and both language variants. It is also the index of the first option:
    // in a button row, fields 0 to 3 are kind, command, English and Russian label, and options
    // start at 4.
    int minimum;
};
static const Row row_kinds[] = {{"section", 3}, {"note", 3},  {"button", 4}, {"value", 4},
                                {"key", 4},     {"list", 7},  {"slider", 7}};

struct RowFields {
    // Pointers into the line being parsed, valid as long as that buffer is.
    char *f[T_MAX_FIELDS];
    int count;
    std::string tip;  // converted, or empty
    int stage;
};

// A name goes in whole, with its space, or is left out when the list would grow past T_RESET_MAX.
static void AddToReset(TableState *t, const char *cvar)
{
    if (t->reset.size() + 1 + strlen(cvar) <= (size_t)T_RESET_MAX) {
        t->reset += ' ';
        t->reset += cvar;
    }
}

static void SectionRow(TableState *t, const char *title, const char *tipopen, const char *tip, const char *tipclose)
{
    // Must come first, while current still points at the section that is ending.
    CloseSection(t);
    if (!t->tabmode) {
        Append(t,
               "<hbr>\n<font type title tint orange atint orange>\n<text \"%s\"%s%s%s>\n<hr width %d tint gray>\n"
               "<font type title tint normaltext atint hilitetext>\n",
               title, tipopen, tip, tipclose, T_SECTION_RULE);
        return;
    }
    // With tabs the title is stored for the button row and not written here, so a section without
    // rows stays an empty string. Once the table of sections is full, further section rows open no
    // tab and their rows join the last one.
    if (t->numsections < T_MAX_SECTIONS) {
        Com_strlcpy(t->titles[t->numsections], title, T_TITLE_MAX);
        t->current = &t->sections[t->numsections++];
    }
}

// Relies on TableRow having checked the kind and the field count, so the fixed indexes are in
// range. For a list in Russian, the items are field 4 and the label field 6, the last of its seven
// required fields.
static void EmitRow(TableState *t, const char *kind, const RowFields &r)
{
    int l = t->russian;  // labels, titles, texts and items are one field later in Russian
    const char *tipopen = r.tip.empty() ? "" : " tip \"", *tipclose = r.tip.empty() ? "" : "\"";
    const char *tip = r.tip.c_str();
    const char *stage = r.stage ? STAGE_TEXT : "";
    // Returns a temporary string. The c_str() pointers taken from it below stay valid until the
    // Append call that uses them has returned.
    auto text = [&](int i) { return Converted(r.f[i]); };
    if (strcmp(kind, "section") == 0) {
        SectionRow(t, text(1 + l).c_str(), tipopen, tip, tipclose);
    } else if (strcmp(kind, "note") == 0) {
        Append(t,
               "<font type small tint gray atint gray>\n<text \"%s\"><br>\n<font type title tint normaltext atint "
               "hilitetext>\n",
               text(1 + l).c_str());
    } else if (strcmp(kind, "button") == 0) {
        Append(t,
               "<hbr>\n<center>\n<font type interface tint normaltext atint hilitetext>\n<text \"%s\" key mouse1 "
               "\"%s\" dvbutton btint transgray width 360 height 26%s%s%s><br>\n<font type title tint normaltext "
               "atint hilitetext>\n",
               text(2 + l).c_str(), text(1).c_str(), tipopen, tip, tipclose);
    } else if (strcmp(kind, "value") == 0) {
        Append(t, "<ctext %s atext \"%s\" split %d%s%s%s><hbr>\n", text(1).c_str(), text(2 + l).c_str(), T_SPLIT,
               tipopen, tip, tipclose);
    } else if (strcmp(kind, "key") == 0) {
        Append(t, "<setkey %s pad atext \"%s\" split %d%s%s%s><hbr>\n", text(1).c_str(), text(2 + l).c_str(),
               T_SPLIT, tipopen, tip, tipclose);
    } else if (strcmp(kind, "list") == 0) {
        Append(t, "<list \"%s\" match \"%s\" atext \"%s\" split %d cvar %s%s%s%s%s><hbr>\n", text(3 + l).c_str(),
               text(2).c_str(), text(5 + l).c_str(), T_SPLIT, text(1).c_str(), stage, tipopen, tip, tipclose);
        // Staged rows stay out of the section's reset list.
        if (!r.stage)
            AddToReset(t, text(1).c_str());
    } else if (M_UseWideLayout()) {  // slider
        Append(t,
               "<center>\n<font type title tint normaltext atint hilitetext>\n<slider atext \"%s\" split %d cvar %s "
               "min %s max %s step %s%s%s%s%s><hbr>\n",
               text(5 + l).c_str(), T_SPLIT, text(1).c_str(), text(2).c_str(), text(3).c_str(), text(4).c_str(),
               stage, tipopen, tip, tipclose);
        if (!r.stage)
            AddToReset(t, text(1).c_str());
    } else {
        // In the narrow layout the label is a line of text above the slider, where the wide layout
        // passes it to the slider as atext.
        Append(t,
               "<center>\n<font type title tint normaltext atint normaltext>\n\" %s\"<br><slider cvar %s min %s max %s "
               "step %s%s%s%s%s><br>\n<center>\n<font type title tint normaltext atint hilitetext>\n",
               text(5 + l).c_str(), text(1).c_str(), text(2).c_str(), text(3).c_str(), text(4).c_str(), stage,
               tipopen, tip, tipclose);
        if (!r.stage)
            AddToReset(t, text(1).c_str());
    }
}

static void TableRow(TableState *t, char *line)
{
    RowFields r;
    r.count = 0;
    r.stage = 0;
    // Splits the line in place at its bars. The last possible field takes the rest of the line,
    // further bars included.
    for (char *start = line; r.count < T_MAX_FIELDS;) {
        char *bar = strchr(start, '|');
        if (bar && r.count < T_MAX_FIELDS - 1)
            *bar = 0;
        else
            bar = nullptr;
        r.f[r.count++] = Trim(start);
        if (!bar)
            break;
        start = bar + 1;
    }
    const char *kind = r.f[0];
    int minimum = -1;
    for (const Row &row : row_kinds)
        if (strcmp(row.kind, kind) == 0)
            minimum = row.minimum;
    // Unknown kinds keep minimum at -1 and are reported like rows with too few fields; the table
    // goes on with the next line.
    if (minimum < 0 || r.count < minimum) {
        Com_Printf("dvtable: bad row \"%s\"\n", kind);
        return;
    }
    for (int i = 1; i < r.count; i++)
        if (WrongSetup(t, r.f[i]))
            return;
    // Unknown options are passed over. A "requires=" option drops the row when its cvar does not
    // exist.
    for (int i = minimum; i < r.count; i++) {
        const char *option = r.f[i];
        if (strncmp(option, "requires=", 9) == 0 && !Cvar_FindVar(option + 9))
            return;
        if (strcmp(option, "stage") == 0)
            r.stage = 1;
        if (strncmp(option, "tip=", 4) == 0) {
            std::string tip = option + 4;
            // The English tip stands before the first slash and the Russian one after it; a tip
            // without a slash serves both.
            size_t slash = tip.find('/');
            if (slash != std::string::npos)
                tip = t->russian ? tip.substr(slash + 1) : tip.substr(0, slash);
            r.tip = Converted(tip.c_str());
        }
    }
    EmitRow(t, kind, r);
}

static void TableLine(TableState *t, char *line)
{
    line = Trim(line);
    if (!*line || *line == '#')
        return;
    // The character after "rmf" is checked so that a longer word with the same start is still
    // treated as a row kind.
    if (strncmp(line, "rmf", 3) == 0 && (line[3] == ' ' || line[3] == '\t' || line[3] == '|' || !line[3])) {
        RawRow(t, line);
        return;
    }
    TableRow(t, line);
}

// ---------------------------------------------------------------- the table

static std::string TabbedResult(TableState *t, const char *tabscvar)
{
    // Lists the sections that have text. Buttons carry the section's own index, not their place in
    // the row: with section 1 empty, the buttons carry 0 and 2, and a stored 1 matches neither and
    // falls back to 0.
    int tabs[T_MAX_SECTIONS], numtabs = 0;
    for (int i = 0; i < t->numsections; i++)
        if (!t->sections[i].empty())
            tabs[numtabs++] = i;
    int wanted = M_IntFromFloat(Cvar_VariableValue(tabscvar)), current = numtabs ? tabs[0] : -1;
    for (int i = 0; i < numtabs; i++)
        if (tabs[i] == wanted)
            current = wanted;
    std::string out = t->main + "<left>\n";
    for (int i = 0; i < numtabs; i++) {
        char text[T_ROW_TEXT];
        snprintf(text, sizeof(text),
                 "<font type title tint %s atint hilitetext>\n<text \"   %s   \" rowcenter key mouse1 "
                 "\"dv_menutab %s %d\">\n",
                 tabs[i] == current ? "orange" : "gray", t->titles[tabs[i]], tabscvar, tabs[i]);
        out += text;
    }
    char rule[T_ROW_TEXT];
    snprintf(rule, sizeof(rule),
             "<br>\n<blank 4 4><br>\n<center>\n<hr width %d tint gray>\n<blank 4 6><br>\n<font type title tint "
             "normaltext atint hilitetext>\n",
             T_TAB_RULE);
    out += rule;
    if (current >= 0)
        out += t->sections[current];
    return out;
}

// Returns a zero-terminated malloc block that the caller must free, or null when the name is
// empty, is not in the game folders or cannot be read. An empty or null tabscvar gives one
// continuous page.
char *RMF_BuildTable(const char *file, const char *tabscvar)
{
    if (!file || !*file || !Com_NameInGameFolders(file))
        return nullptr;
    RmfText text = RMF_ReadText(file);  // a page's zoom trials and its load read it once
    if (!text)
        return nullptr;
    std::string source(text->data, (size_t)text->length);
    text.reset();

    TableState *t = new TableState();
    t->tabmode = tabscvar && *tabscvar;
    t->russian = SP_IsRussian();
    t->touch = IN_TouchEnabled();
    t->current = &t->main;
    size_t start = 0;
    // The <= lets a last line without a newline through. After a final newline it gives one more
    // empty line, which TableLine skips.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos)
            end = source.size();
        // A fresh copy, since trimming and splitting write into the line.
        std::string line = source.substr(start, end - start);
        TableLine(t, line.data());
        start = end + 1;
    }
    // No section row follows the last section, so its reset button is added here.
    CloseSection(t);
    std::string out = t->tabmode ? TabbedResult(t, tabscvar) : t->main;
    delete t;
    char *result = (char *)malloc(out.size() + 1);
    memcpy(result, out.c_str(), out.size() + 1);
    return result;
}
