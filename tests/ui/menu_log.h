// The recording renderer's 2D log for widget drawing tests: pages load with the software back end
// (real picture and font sizes from the game folder), then Logged() sends drawing to ref_null,
// whose log shows each call.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "client/platform/vid.h"
#include "core/cvar.h"
#include "ui/menu/m_draw.h"

inline std::string MenuLog2D(void)
{
    static RefOptionalExport entry = {"RefNull_2DLog", 0, nullptr};
    auto read = reinterpret_cast<const char *(*)(int)>(VID_OptionalExport(&entry));
    return read ? read(1) : "";
}

// Lines of the log (emptied by the read) that start with prefix.
inline std::vector<std::string> MenuLogLines(const std::string &prefix)
{
    std::istringstream in(MenuLog2D());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The text of a "TalDrawFontString x y hex colour font keep" line, decoded from its hex bytes.
inline std::string MenuLogText(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1)
        fields.push_back(line.substr(start, blank - start));
    if (fields.size() < 4)
        return "";
    std::string text;
    for (size_t i = 0; i + 1 < fields[3].size(); i += 2)
        text.push_back((char)std::stoi(fields[3].substr(i, 2), nullptr, 16));
    return text;
}

// The position and text of each "TalDrawFontString" line of the log (emptied by the read).
inline std::vector<std::string> MenuLogTexts(void)
{
    std::vector<std::string> out;
    for (const std::string &line : MenuLogLines("TalDrawFontString")) {
        std::istringstream in(line);
        std::string name, x, y;
        in >> name >> x >> y;
        out.push_back(x + " " + y + " " + MenuLogText(line));
    }
    return out;
}

// Drawing goes to the recording renderer until Software() (or the end of the test's scope).
struct LoggedDrawing {
    LoggedDrawing()
    {
        Cvar_Set("ref_null_menu2d", "1");
        Cvar_Set("dv_menusoft", "0");
        Cvar_Set("menu_ttf", "0");  // texts come as TalDrawFontString lines
        M_GetRefExports();
        MenuLog2D();
    }
    ~LoggedDrawing()
    {
        Cvar_Set("dv_menusoft", "1");
        Cvar_Set("ref_null_menu2d", "0");
    }
};
