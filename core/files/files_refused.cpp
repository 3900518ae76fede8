// The memory of refused files: what the loaders learned of a file they could not use (missing,
// past its bound or damaged), in one table keyed by the path as the file system looks it up.
// A refused file is read and told once; it is asked for again only once a file may have come for
// it: the watch saw one come, go or be written, the engine wrote it, a download ended, or the
// search order changed. The table holds at most FS_REFUSED_MAX paths in memory taken once: past
// it, the note asked for least recently makes room, so that a peer naming new files cannot make it
// grow, nor push out a refusal the player's own files keep asking about.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files/files_local.h"

namespace {

struct RefusedSlot {
    std::string key;  // empty when free
    int length = 0;
    int newer = -1, older = -1;  // the recency list of the slots in use; -1 at its ends
};

struct RefusedTable {
    std::unordered_map<std::string, int> slotOf;  // key -> slot
    std::vector<RefusedSlot> slots;
    std::vector<int> free;  // free slots, taken from the back
    int newest = -1, oldest = -1;  // the note asked for last, and least recently

    RefusedTable()
    {
        slotOf.reserve(FS_REFUSED_MAX);
        slots.resize(FS_REFUSED_MAX);
        free.reserve(FS_REFUSED_MAX);
        for (int i = FS_REFUSED_MAX - 1; i >= 0; i--)
            free.push_back(i);
    }

    void Unlink(int slot)
    {
        RefusedSlot &s = slots[slot];
        (s.newer >= 0 ? slots[s.newer].older : newest) = s.older;
        (s.older >= 0 ? slots[s.older].newer : oldest) = s.newer;
        s.newer = s.older = -1;
    }

    void MakeNewest(int slot)
    {
        slots[slot].newer = -1;
        slots[slot].older = newest;
        (newest >= 0 ? slots[newest].newer : oldest) = slot;
        newest = slot;
    }

    void Touch(int slot)
    {
        if (slot == newest)
            return;
        Unlink(slot);
        MakeNewest(slot);
    }

    void Drop(int slot)
    {
        Unlink(slot);
        slotOf.erase(slots[slot].key);
        slots[slot].key.clear();
        free.push_back(slot);
    }
};

RefusedTable &Table(void)
{
    static RefusedTable table;
    return table;
}

// The lookup key of the name: upper case, '/' separators, as the search order matches it.
bool RefusedKey(const char *path, char *key)
{
    if (!path || !*path)
        return false;
    char cleaned[FS_PATH_MAX];
    FS_CanonicalPath(path, key, cleaned, FS_PATH_MAX);
    return key[0] != 0;
}

}  // namespace

bool FS_RefusedLength(const char *path, int *length)
{
    char key[FS_PATH_MAX];
    if (!RefusedKey(path, key))
        return false;
    FS_DirCacheDrainWatches();  // a file that came since forgets its refusal before it is asked for
    RefusedTable &t = Table();
    auto found = t.slotOf.find(key);
    if (found == t.slotOf.end())
        return false;
    t.Touch(found->second);
    if (length)
        *length = t.slots[found->second].length;
    return true;
}

int FS_Refused(const char *path) { return FS_RefusedLength(path, nullptr) ? 1 : 0; }

void FS_NoteRefused(const char *path, int length)
{
    char key[FS_PATH_MAX];
    if (!RefusedKey(path, key))
        return;
    RefusedTable &t = Table();
    auto found = t.slotOf.find(key);
    if (found != t.slotOf.end()) {
        t.slots[found->second].length = length;
        t.Touch(found->second);
        return;
    }
    if (t.free.empty())
        t.Drop(t.oldest);
    int slot = t.free.back();
    t.free.pop_back();
    t.slots[slot].key = key;
    t.slots[slot].length = length;
    t.slotOf.emplace(t.slots[slot].key, slot);
    t.MakeNewest(slot);
}

void FS_ForgetRefused(const char *path)
{
    char key[FS_PATH_MAX];
    if (!RefusedKey(path, key))
        return;
    RefusedTable &t = Table();
    auto found = t.slotOf.find(key);
    if (found != t.slotOf.end())
        t.Drop(found->second);
}

void FS_ForgetAllRefused(void)
{
    RefusedTable &t = Table();
    if (t.slotOf.empty())
        return;
    for (int i = 0; i < FS_REFUSED_MAX; i++)
        if (!t.slots[i].key.empty())
            t.Drop(i);
}

void FS_ForgetRefusedUnder(const char *prefix)
{
    char key[FS_PATH_MAX];
    if (!RefusedKey(prefix, key))
        return;
    RefusedTable &t = Table();
    const size_t length = strlen(key);
    for (int i = 0; i < FS_REFUSED_MAX && !t.slotOf.empty(); i++)
        if (!t.slots[i].key.empty() && t.slots[i].key.compare(0, length, key) == 0)
            t.Drop(i);
}

int FS_RefusedCount(void) { return (int)Table().slotOf.size(); }
