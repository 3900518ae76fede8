// Writes menu pages, includes and ".cfg" files into a temporary game folder for the menu tests,
// fuzz seeds and benchmarks.
#pragma once
#include <string>

#include "tools/writers/pak_builder.h"

namespace rmf {

// A page file: lead (text before the page, e.g. lines to count), "<stm>", the body, "</stm>".
std::string Page(const std::string &body, const std::string &lead = "");
// "base/menus/<name>.rmf" holding Page(body, lead).
std::string WritePage(const TempTree &tree, const std::string &name, const std::string &body,
                      const std::string &lead = "");
// "base/menus/<name>.rmf" holding text as given (includes, damaged pages).
std::string WriteRaw(const TempTree &tree, const std::string &name, const std::string &text);
// "base/<name>" holding the config text (the name as a page's "config" directive gives it, plus ".cfg").
std::string WriteConfig(const TempTree &tree, const std::string &name, const std::string &text);

}  // namespace rmf
