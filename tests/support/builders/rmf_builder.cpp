// Writes menu pages, includes and ".cfg" files into a temporary game folder.
#include "support/builders/rmf_builder.h"

namespace rmf {

std::string Page(const std::string &body, const std::string &lead)
{
    return lead + "<stm>\n" + body + "\n</stm>\n";
}

std::string WritePage(const TempTree &tree, const std::string &name, const std::string &body,
                      const std::string &lead)
{
    return tree.WriteFile("base/menus/" + name + ".rmf", Page(body, lead));
}

std::string WriteRaw(const TempTree &tree, const std::string &name, const std::string &text)
{
    return tree.WriteFile("base/menus/" + name + ".rmf", text);
}

// Goes into base itself, not base/menus, and the name comes without its ending: "x" gives
// base/x.cfg.
std::string WriteConfig(const TempTree &tree, const std::string &name, const std::string &text)
{
    return tree.WriteFile("base/" + name + ".cfg", text);
}

}  // namespace rmf
