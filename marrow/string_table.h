// The strings a system has numbered for replication; index 0 is always the empty string.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace marrow {

class StringTable {
public:
    StringTable() { Reset(); }
    // The index of the text, appended when new.
    int Intern(const std::string &text);
    // The text of an index; "" outside the list.
    const std::string &At(int index) const;
    // Back to the empty string alone.
    void Reset();
    // Number of strings, the empty one included.
    int Count() const { return (int)list_.size(); }

private:
    std::vector<std::string> list_;
    std::map<std::string, int> index_;
};

}  // namespace marrow
