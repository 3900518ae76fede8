// A widget class for the widget base tests: records which operations ran, takes the keywords
// "natural" n (its natural height) and "bolted" (absolute placement), and refuses placement
// while "reject" was given.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zone.h"
#include "ui/menu/m_rmf.h"

struct ProbeLog {
    static std::vector<std::string> &Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
};

struct ProbeData {
    int reject;
};

inline int ProbeParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    ProbeLog::Calls().push_back(std::string("parse ") + kw);
    char p[1][RMF_TOKEN_MAX];
    if (strcmp(kw, "natural") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->height = w->minheight = atoi(p[0]);
        return 1;
    }
    if (strcmp(kw, "bolted") == 0) {
        w->flags |= WF_BOLTED;
        return 1;
    }
    if (strcmp(kw, "reject") == 0) {
        ((ProbeData *)w->typedata)->reject = 1;
        return 1;
    }
    return 0;
}

inline int ProbePlaced(RmfParser *, MenuWidget *w)
{
    ProbeLog::Calls().push_back("placed");
    return !((ProbeData *)w->typedata)->reject;
}

inline void ProbeFree(MenuWidget *w)
{
    ProbeLog::Calls().push_back("free");
    Z_Free(w->typedata);
}

inline const MenuWidgetClass probe_class = {"probe", ProbeParse, ProbePlaced, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, ProbeFree};

// Builds one probe widget of the given size from keyword text on the parser's page.
inline MenuWidget *MakeProbe(RmfParser *parser, int width, int height, const char *keywords)
{
    std::string text = std::string(keywords) + ">";
    RmfParser local = *parser;
    RMF_InitParser(&local, text.c_str(), (int)text.size());
    local.page = parser->page;
    local.screen = parser->screen;
    MenuWidget *w = M_AllocWidget(&local, &probe_class, 0);
    w->typedata = Z_Malloc(sizeof(ProbeData));
    w->width = width;
    w->height = height;
    M_ParseWidgetParams(&local, w);
    int before = parser->page->numwidgets;
    M_PlaceWidget(&local, w);
    RMF_FreeParser(&local);
    return parser->page->numwidgets > before ? parser->page->widgets[before] : nullptr;
}
