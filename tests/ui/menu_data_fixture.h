// The data widget tests' world: the menu pages environment drawing through the recording
// renderer (6-unit characters, 9-unit "small" lines), whose 2D log a test reads back as strings.
#pragma once
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/platform/vid.h"
#include "menu_pages.h"
#include "ui/menu/m_data.h"

class MenuDataEnvironment : public MenuPagesEnvironment {
public:
    void SetUp() override
    {
        MenuPagesEnvironment::SetUp();
        Cvar_Set("ref_null_menu2d", "1");
        VID_CheckRestart();
        Cvar_Set("dv_menusoft", "0");
        Cvar_Set("menu_ttf", "0");
        Cvar_Set("ui_scale", "0");
    }
};

struct DrawnString {
    int x, y;
    std::string text;
    unsigned colour;
};

// The recording renderer's 2D log since the last read.
inline std::string Log2D(void)
{
    static RefOptionalExport entry = {"RefNull_2DLog", 0, nullptr};
    auto read = reinterpret_cast<const char *(*)(int)>(VID_OptionalExport(&entry));
    return read ? read(1) : "";
}

inline std::vector<std::string> LogLines(const std::string &log, const std::string &prefix)
{
    std::istringstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

inline std::vector<DrawnString> Strings(const std::string &log)
{
    std::vector<DrawnString> out;
    for (const std::string &line : LogLines(log, "TalDrawFontString ")) {
        std::istringstream in(line.substr(18));
        DrawnString s = {};
        std::string hex, colour;
        in >> s.x >> s.y >> hex >> colour;
        if (hex.size() == 8 && colour.size() != 8) {  // an empty text leaves the colour in its place
            colour = hex;
            hex.clear();
        }
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            s.text += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
        s.colour = (unsigned)strtoul(colour.c_str(), nullptr, 16);
        out.push_back(s);
    }
    return out;
}

inline std::vector<std::string> Texts(const std::string &log)
{
    std::vector<std::string> out;
    for (const DrawnString &s : Strings(log))
        out.push_back(s.text);
    return out;
}

// Draws one widget at its page position.
inline void DrawWidget(MenuPage *page, MenuWidget *w)
{
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    w->cls->draw(page, w, x, y);
}

// Puts the pointer over a widget's row (content-relative x, y).
inline void PointAt(MenuPage *page, MenuWidget *w, int dx, int dy)
{
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    menus.pointerx = (float)(x + dx);
    menus.pointery = (float)(y + dy);
}
