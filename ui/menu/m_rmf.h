// The menu language (tokens, substitution, directives, page loading), the widget base every
// widget class builds on, and the page layout.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "ui/menu/m_records.h"

static const int RMF_TOKEN_MAX = 4096;         // a word and its terminator
static const int RMF_FIRST_CAPACITY = 4096;
static const int RMF_MAX_SUBSTITUTIONS = 20000;
static const int RMF_REFNAME_MAX = 256;
static const int RMF_ERROR_MAX = 1024;
static const int RMF_INCLUDE_DEPTH = 16;           // nested includes
static const int RMF_INCLUDE_BYTES = 1024 * 1024;  // text inserted by includes in one load
static const int RMF_FILE_MAX = 64;                // a file name as errors report it
static const int RMF_SUBST_BYTES = 1024 * 1024;    // text inserted by substitutions in one load
static const int RMF_MAX_TEXT = 64 * 1024 * 1024;  // a parser's text never grows past this
// A menu file (a page, its includes, a settings table) is a parser's first text, with its NUL
// within RMF_MAX_TEXT: a longer one could never be read, so it is refused before it is.
static const int RMF_FILE_BYTES_MAX = RMF_MAX_TEXT - 1;
static const int M_EXEC_LINE_MAX = 4160;
static const int M_CONFIG_LINE_MAX = 1023;
static const int M_KEY_COMMANDS_MAX = 64;      // bindings of one list that may run
static const int M_FLOW_TESTS_MAX = 10000;

// The text is a gap buffer: what lies before pos sits at text[0, pos), what follows at
// text[pos + gap, length + gap], so that removing or inserting at the read position never moves
// the rest of the page. Only the lexer (rmf_lex.cpp) reads text.
struct RmfParser {
    char *text;
    int32_t length;  // of the text, without the gap
    int32_t capacity;
    int32_t pos;
    int32_t gap;
    int32_t tokenstart;
    int32_t line;
    char tag[64];
    MenuPage *page;
    MenuScreen *screen;
    int32_t subcount;
    int32_t testmode;
    int32_t fragment;
    int32_t includedepth;                    // includes in force at the read position
    int32_t includeends[RMF_INCLUDE_DEPTH];  // where each of their texts ends
    int32_t includeserver[RMF_INCLUDE_DEPTH];  // ... and whether a server wrote it (includecvar)
    int32_t servertag;  // the tag being read began in a server's text: it parses with its rights
    int32_t includebytes;                    // text inserted by includes so far
    int32_t subbytes;                        // text inserted by substitutions so far
    // The file being read and its own line: an included file counts from 1 and, where its text
    // ends, the file that included it goes on from its saved line.
    char file[RMF_FILE_MAX];
    int32_t sourcedepth;
    struct {
        char file[RMF_FILE_MAX];
        int32_t line;  // of the including file, where its text goes on
        int32_t end;   // where the included text ends
    } sources[RMF_INCLUDE_DEPTH];
};

enum { RMF_END = 0, RMF_WORD = 1, RMF_CONTROL = 2 };

// ---------------------------------------------------------------- files and tokens
void RMF_PagePath(char *out, int size, const char *name);
// A menu file's text as the file system loaded it, up to its first NUL (which ends it), given back
// with its last holder.
struct RmfFileText {
    char *data = nullptr;
    int length = 0;
    RmfFileText() = default;
    RmfFileText(const RmfFileText &) = delete;
    RmfFileText &operator=(const RmfFileText &) = delete;
    ~RmfFileText();
};
using RmfText = std::shared_ptr<const RmfFileText>;
// The file's text; null when it is missing or refused (past its bound, told once). A file refused
// is kept in the file system's memory of refusals (core/files/files.h FS_NoteRefused) and not
// looked up again until a file comes for it or the menus are refreshed; while an
// RmfOpening lives, each file is read once however often the opening asks for it. The bound is a
// menu file's unless the file is of another kind (a list file's).
RmfText RMF_ReadText(const char *path, int bound = RMF_FILE_BYTES_MAX);
int RMF_ReadFile(const char *path, char **text, int *length);  // heap copy with a NUL; 0 when missing
bool RMF_FileMissing(const char *path);  // no file of the name, by what is remembered if anything
void RMF_RefuseFile(const char *path);   // read but not usable (told once): remembered as refused
// Opening a page asks for its file several times (the rail, the chrome, the zoom trials, the page):
// while one lives, the texts read are kept and shared.
class RmfOpening {
public:
    RmfOpening();
    ~RmfOpening();
    RmfOpening(const RmfOpening &) = delete;
    RmfOpening &operator=(const RmfOpening &) = delete;
};
// Starts a parser on a heap copy of text (freed by RMF_FreeParser).
void RMF_InitParser(RmfParser *parser, const char *text, int length);
void RMF_FreeParser(RmfParser *parser);
int RMF_Token(RmfParser *parser, char *out);  // out holds RMF_TOKEN_MAX bytes
int RMF_ReadParams(RmfParser *parser, char (*out)[RMF_TOKEN_MAX], int n);
void RMF_UngetToken(RmfParser *parser);
void RMF_SkipTag(RmfParser *parser);
void RMF_InsertText(RmfParser *parser, const char *text, int n);
void RMF_SubstituteToken(RmfParser *parser, int inquotes);
// Marks the length bytes just inserted at the read position as the text of file, counted from line 1.
void RMF_EnterSource(RmfParser *parser, const char *file, int length);
void RMF_Error(RmfParser *parser, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Errors reported so far, and the collector that sees each one (null: none).
typedef void (*RmfErrorCollector)(const char *tag, const char *message);
int RMF_ErrorCount(void);
void RMF_SetErrorCount(int count);
void RMF_SetErrorCollector(RmfErrorCollector collector);
// Non-zero: errors are counted but neither collected nor printed (the zoom trials' loads, whose
// errors the real load reports again).
void RMF_SetQuiet(int quiet);
int RMF_Quiet(void);

// ---------------------------------------------------------------- directives and loading
MenuPage *RMF_NewPage(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode);  // empty
MenuPage *RMF_LoadPage(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode, float zoom);
MenuPage *RMF_LoadPageZoomed(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode);
// The zoom a chrome screen's large frame shows the page at: the largest of 2, 1.75, 1.5, 1.25 whose
// trial load fits without errors, else 1 (also unless menu_zoompages is set).
float RMF_ChooseZoom(MenuScreen *screen, MenuFrame *frame, const char *name);
int M_LoadPageIntoFrame(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode);
void RMF_ParseStatements(RmfParser *parser);
extern int rmf_suppressconfig;  // above 0: "config" directives record their name but run nothing
void M_ExecLine(const char *text);
void M_RerunConfig(const char *name);
int RMF_IncludeFile(RmfParser *parser, const char *name);  // 1 when inserted
int RMF_InServerText(RmfParser *parser);  // the read position is in text a server wrote

// ---------------------------------------------------------------- widget base
typedef int (*MenuWidgetCreator)(RmfParser *parser);
struct MenuFactoryRow {
    const char *tag;
    MenuWidgetCreator create;
};
int M_CreateWidget(RmfParser *parser, const char *tag);  // 1 when a factory took the tag

MenuWidget *M_AllocWidget(RmfParser *parser, const MenuWidgetClass *cls, int usepagetints);
void M_ParseWidgetParams(RmfParser *parser, MenuWidget *widget);
int M_ParseCommonKeyword(RmfParser *parser, MenuWidget *widget, const char *keyword);
void M_PlaceWidget(RmfParser *parser, MenuWidget *widget);
Cvar *M_BindWidgetCvar(RmfParser *parser, const char *name, const char *def, int flags);
// A server's markup names only cvars its text may set (the player's input on its widgets sets
// them): 0, with the refusal printed, for another.
int M_MarkupMayName(RmfParser *parser, const char *name);
MenuKeyBinding *M_NewKeyBinding(int key, const char *command, const char *elsecommand, const char *cvarname,
                                int conditional);
void M_AddBoundKeys(MenuKeyBinding **list, const char *binding, const char *command, int server);
int M_RunKeyCommands(MenuPage *page, MenuKeyBinding *list, int key, int withsound);
int M_WidgetKeyEvent(MenuPage *page, MenuWidget *widget, int key);
// Whose rights a key, click, drag or typed character on the widget (null: the page itself) acts
// with: the server's for a widget its markup made or anything on a page it opened, whoever's key
// lands there, since the server chose what it lands on.
bool M_ServersHand(const MenuPage *page, const MenuWidget *widget);
// A widget's write of a cvar with the rights of the text that runs: with the server's, one the
// server may not set is refused with the line its "set" gets (a write of the value held passes).
Cvar *M_SetCvar(const char *name, const char *value);
void M_SetCvarValue(const char *name, float value);
// The same for a write made from other values (Cvar_SetDerived): by their writers' hand.
void M_SetCvarDerived(std::initializer_list<const Cvar *> from, const char *name, const char *value);
void M_SetCvarValueDerived(std::initializer_list<const Cvar *> from, const char *name, float value);
// The same for a step from the cvar's own value (an arrow key, a click that steps, Cvar_Step).
void M_StepCvar(const char *name, const char *value);
void M_StepCvarValue(const char *name, float value);
int M_IntFromFloat(float value);  // range-checked; out of range and NaN give 0
int M_SizeFromText(const char *text);  // a page's size or border: clamped to +-M_SIZE_MAX

extern const MenuWidgetClass m_text_class;
extern const MenuWidgetClass m_blank_class;

// ---------------------------------------------------------------- layout
void M_FlowPlace(MenuPage *page, MenuWidget *widget);
MenuWidget *M_FindOverlap(MenuPage *page, int x, int y, int w, int h);
void M_LineBreak(MenuPage *page, int setmark);
void M_SetAlign(MenuPage *page, int align);
void M_CentreRows(MenuPage *page);
void M_FoldColumns(MenuPage *page);
void M_RealignWidget(MenuPage *page, MenuWidget *widget);
void M_WidgetPos(MenuPage *page, MenuWidget *widget, int *x, int *y);
void M_PointerInPage(MenuPage *page, MenuWidget *widget, float *x, float *y);
void M_PageToScreen(MenuPage *page, MenuWidget *widget, float *x, float *y);
void M_ClampScroll(MenuPage *page);
int M_PageLineHeight(MenuPage *page);
