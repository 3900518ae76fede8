// Object and instance ids of one system: the smallest free id from 1 is handed out.
#pragma once
#include <set>

namespace marrow {

inline constexpr int kMaxId = 32766;

class IdAllocator {
public:
    // Takes the smallest free id from 1; more than kMaxId ids in use is fatal.
    int Next();
    // Marks an id as used (ids given by a peer or a caller).
    void Take(int id) { used_.insert(id); }
    // Returns an id to the pool.
    void Free(int id) { used_.erase(id); }
    // Frees every id.
    void Clear() { used_.clear(); }
    // True while the id is in use.
    bool InUse(int id) const { return used_.count(id) != 0; }

private:
    std::set<int> used_;
};

}  // namespace marrow
