// The replication string table of a system.
#include "marrow/string_table.h"

namespace marrow {

// Numbers strings in order of first arrival by keeping a list and a map in step: a text's index is
// its list position, and Reset seeds both with the empty string at 0.
int StringTable::Intern(const std::string &text)
{
    auto found = index_.find(text);
    if (found != index_.end())
        return found->second;
    int index = (int)list_.size();
    list_.push_back(text);
    index_.emplace(text, index);
    return index;
}

const std::string &StringTable::At(int index) const
{
    static const std::string empty;
    return index >= 0 && (size_t)index < list_.size() ? list_[index] : empty;
}

void StringTable::Reset()
{
    list_.assign(1, std::string());
    index_.clear();
    index_.emplace(std::string(), 0);
}

}  // namespace marrow
