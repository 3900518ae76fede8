// The menu records (screens, frames, pages, widgets, bindings, tints), the manager state and
// the menu command queue.
#pragma once
#include <cstdint>

#include "abi/cvar.h"

static const int M_MAX_FRAMES = 32;
static const int M_MAX_PAGES = 16;
static const int M_MAX_TABS = 32;
static const int M_MAX_STACK = 32;
static const int M_MAX_SELECTIONS = 4;
static const int M_MAX_MODELS = 64;
static const int M_NAME_MAX = 64;
static const int M_FONT_MAX = 16;
static const int M_QUEUE_MAX = 512;
static const int M_TIPTEXT_MAX = 512;
static const int M_WIDGETS_FIRST = 32;     // first capacity of a page's widget array
static const int M_MAX_WIDGETS = 4096;     // placement tests every placed widget: keep hostile pages bounded
// A size a page names is clamped to this, and a widget's extent (scaled, with borders) to the
// larger bound: placed widgets times the extent stays far inside int.
static const int M_SIZE_MAX = 1 << 16;
static const int M_EXTENT_MAX = 1 << 18;
static const int M_KEY_ANY = -1;           // a binding that matches every key
static const uint32_t M_NO_TINT = 0xFFFFFFFFu;
static const int M_CHROMEGEOM_INTS = 28;

// Widget flags.
static const uint32_t WF_ACTIVE = 0x1;
static const uint32_t WF_NOSHADE = 0x2;
static const uint32_t WF_NOSCALE = 0x4;
static const uint32_t WF_TAB = 0x8;
static const uint32_t WF_HOVER = 0x20;
static const uint32_t WF_BOLTED = 0x40;
static const uint32_t WF_VARIABLE = 0x80;
static const uint32_t WF_NOFLOW = 0x800;
static const uint32_t WF_BORDER = 0x1000;
static const uint32_t WF_ALIGNED = 0x2000;
static const uint32_t WF_BACKBOLT = 0x4000;
static const uint32_t WF_INLINE = 0x8000;
static const uint32_t WF_OWNBORDER = 0x10000;
static const uint32_t WF_FIXED = 0x40000;
static const uint32_t WF_ROWCENTER = 0x80000;
static const uint32_t WF_OUTSIDE_LAYOUT = WF_BOLTED | WF_NOFLOW;

// Alignments of pages and widgets.
enum { M_ALIGN_FLOW = 0, M_ALIGN_CENTRE = 1, M_ALIGN_LEFT = 2, M_ALIGN_RIGHT = 3 };

struct MenuScreen;
struct MenuFrame;
struct MenuPage;
struct MenuWidget;
struct MenuModel;  // the model widgets' record
struct RmfParser;

struct MenuKeyBinding {
    MenuKeyBinding *next;
    int32_t key;         // M_KEY_ANY matches every key
    char *command;       // "" when none
    char *elsecommand;   // or null
    char cvarname[M_NAME_MAX];
    int32_t conditional;  // elsecommand runs while the cvar is non-zero
    int32_t server;       // from a server's markup: its commands run as server text
};

struct MenuTint {
    MenuTint *next;
    char name[M_NAME_MAX];  // case-sensitive
    uint32_t value;
};

struct MenuTranslate {  // value lists of the translate tag; their layout belongs to that widget
    MenuTranslate *next;
};

// The nine operations a widget class may fill; an absent one is skipped.
struct MenuWidgetClass {
    const char *name;
    int (*parse)(RmfParser *parser, MenuWidget *widget, const char *keyword);  // 1 = consumed
    int (*placed)(RmfParser *parser, MenuWidget *widget);                     // 0 = reject
    int (*cleanup)(MenuPage *page, MenuWidget *widget);                       // 0 = remove
    void (*reshow)(MenuPage *page, MenuWidget *widget);
    void (*update)(MenuPage *page, MenuWidget *widget);
    void (*draw)(MenuPage *page, MenuWidget *widget, int x, int y);
    int (*key)(MenuPage *page, MenuWidget *widget, int key);  // 0 = swallow
    void (*drag)(MenuPage *page, MenuWidget *widget, int kind, int dx, int dy);
    void (*free)(MenuWidget *widget);  // owns typedata
};

struct MenuWidget {
    const MenuWidgetClass *cls;
    MenuPage *page;
    int32_t x, y;
    int32_t width, height;
    int32_t minheight;
    float scale;
    int32_t borderwidth, borderline;
    uint32_t bordercolor;
    int32_t xoff, yoff;
    int32_t nudgex, nudgey;
    int32_t split;
    uint32_t tint, atint, btint, ctint, dtint;
    char font[M_FONT_MAX];
    int32_t align;
    uint32_t flags;
    MenuKeyBinding *keys;
    char *tip;
    float inc, mod;
    int32_t hasinc, hasmod;
    Cvar *cvar;
    int32_t visible;
    char *text;
    MenuModel *boltmodel;
    int32_t boltpart;
    int32_t boltx, bolty;
    int32_t boltvalid;
    void *typedata;
    int32_t chromerole;
    int32_t colx, colw;
    int32_t chromerect[4];
    int32_t server;  // from a server's markup: what the player's input makes it run is server text
    int32_t dropped;  // ... which named a cvar the server may not set: the widget is left out
};

struct MenuPage {
    char name[M_NAME_MAX];
    MenuFrame *frame;
    MenuScreen *screen;
    MenuWidget **widgets;
    int32_t numwidgets, maxwidgets;
    MenuKeyBinding *keys;
    char font[M_FONT_MAX];
    uint32_t tint, atint;
    int32_t rowx, rowtop, rowy, nextrowy, columntop;
    int32_t contentheight;
    int32_t columns;
    int32_t align;
    int32_t tabs[M_MAX_TABS];
    int32_t numtabs;
    int32_t reserveright;
    MenuWidget *scrollbar;
    int32_t variable;
    int32_t defborder, defborderwidth, defborderline;
    uint32_t defbordercolor;
    int32_t backdrop;
    uint32_t backcolor;
    char backpic[M_NAME_MAX];
    int32_t backmode;
    int32_t backflat;
    void *models[M_MAX_MODELS];  // the model widgets' objects
    int32_t nummodels;
    MenuModel *lastmodel, *backmodel;
    int32_t scroll;
    int32_t autoscroll;
    float autospeed;
    int32_t cursor;
    int32_t global;
    MenuWidget *focus;
    int32_t textentry;
    MenuWidget *savedfocus, *hover, *pressed;
    int32_t numpopups, numchats;
    int32_t reload, tabpage, discard, testmode;
    int32_t drawrect[4];
    float zoom;
    int32_t zoomx, zoomy, zoomheight;
    MenuFrame *zoomframe;
};

struct MenuFrame {
    char name[M_NAME_MAX];
    MenuScreen *screen;
    int32_t rect[4];  // x, y, w, h
    int32_t free[4];  // the area not given to child frames
    int32_t pad;
    int32_t linewidth;
    uint32_t linecolor, fillcolor;
    int32_t bordered;
    char pagecvar[M_NAME_MAX];
    int32_t pageserver;  // a server's markup named the page cvar
    int32_t chrome;
    MenuPage *pages[M_MAX_PAGES];
    int32_t numpages;
};

struct MenuScreen {
    char name[M_NAME_MAX];
    MenuFrame *frames[M_MAX_FRAMES];
    int32_t numframes;
    MenuTint *tints;
    MenuTranslate *translates;
    float scale;
    int32_t resized, offsetx, offsety;
    int32_t nopush, ready, fragile, failed, hasrail, chrome;
    int32_t chromegeom[M_CHROMEGEOM_INTS];
    float chrometabscale;
    uint32_t tipcolor, tipbackcolor;
    char tipfont[M_FONT_MAX];
    int32_t timeoutstart, timeoutarmed;
    float timeoutsecs;
    char *timeoutcmd;
    char configname[M_NAME_MAX];
    char exitcfg[M_NAME_MAX];
    char onexitcvar[M_NAME_MAX];
    char onexitmenu[M_NAME_MAX];
    // Set by a server's markup, or (the timeout) by a page server text loaded: run as server text.
    int32_t timeoutserver, configserver, exitcfgserver, onexitserver;
    int32_t cursor;
    int32_t animpending;
    MenuWidget **focuslist;
    int32_t numfocus, focusdirty, focusindex;
    MenuWidget *selections[M_MAX_SELECTIONS];
    int32_t dragging, draglastx, draglasty;
    int32_t server;  // opened by server text: it closes with the connection, and acts with its rights
    int32_t intermission;  // opened or brought back by "intermission": Escape and return keep its rule
    int32_t overlevel;  // opened over a connection, not on the road into it
};

struct MenuState {
    int32_t active;
    MenuScreen *stack[M_MAX_STACK];
    int32_t depth;
    float pointerx, pointery;
    int32_t kbstep;
    MenuWidget *capture;
    MenuWidget *tipwidget;
    char tiptext[M_TIPTEXT_MAX];
    int32_t tipx, tipy, tipstart, tipsounded;
    MenuWidget *hoverwidget;
    int32_t clock, opentime, poptime;
    int32_t drawing, framecount;
    MenuScreen *lastdrawn;
    float layoutkey[6];
    char *queue[M_QUEUE_MAX];
    int32_t queuecount;
    uint8_t snapshot[65536];
    int32_t snapshotvalid;
    int32_t loading;  // page loads in progress: commands that close menus wait for the queue
};

extern MenuState menus;

int M_WidgetWidth(const MenuWidget *widget);
int M_WidgetHeight(const MenuWidget *widget);
MenuFrame *M_FindFrame(MenuScreen *screen, const char *name);
uint32_t M_TintValue(MenuScreen *screen, const char *text);
void M_MarkFocusDirty(MenuScreen *screen);
int M_PageViewHeight(const MenuPage *page);
int M_PageViewWidth(const MenuPage *page);

// A screen with its "default" frame at the given rectangle (scale 1, ready, tooltip defaults).
MenuScreen *M_NewScreen(const char *name, int x, int y, int w, int h);
void M_FreeScreen(MenuScreen *screen);
void M_FreePage(MenuPage *page);
void M_FreeWidget(MenuWidget *widget);
void M_DiscardWidget(MenuPage *page, MenuWidget *widget);  // forgotten by the manager, then freed
void M_FreeKeyBindings(MenuKeyBinding *list);

// The menu command queue: a command without force is dropped while another one waits.
void M_QueueCommand(const char *text, int force);
void M_RunCommandQueue(void);  // hands the queued commands to the command buffer, oldest first
void M_ClearCommandQueue(void);
