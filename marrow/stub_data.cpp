// The server stub's readers: its file cache, the sequence and part lists with their includes,
// and the tokens of player-model descriptions.
#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "core/files/files.h"
#include "marrow/data_files.h"
#include "marrow/file_bounds.h"
#include "marrow/stub.h"

namespace marrow {

// Loads text files through the engine into a cache and turns them into registered sequences,
// switched-off parts and description tokens. For lists, the public function checks its pointers
// and starts an include count at zero, then a recursive helper passes that count by reference
// through all levels. For descriptions, the tokenizer fills a vector that StubNextValue and
// StubReadBlock walk with a position the caller holds.
struct StubCachedFile {
    void *buffer;
    int length;
};
// Keyed by the normalised path, so spellings that differ in case or slash direction share one
// entry. The map owns its buffers.
static std::map<std::string, StubCachedFile> stubFileCache;

// Includes read in one walk over a list, all levels together: a list that includes itself a
// few times would otherwise multiply the work at each of its levels.
static const int kStubMaxIncludes = 1024;

std::string StubDataPath(const char *directory, const char *name)
{
    std::string file = name ? name : "";
    if (!directory || !*directory)
        return "Marrow/" + file;
    return "Marrow/" + std::string(directory) + "/" + file;
}

// The pointer left in out belongs to the cache and dies with StubPurgeFiles, so callers must not
// free it. On failure out is not written.
int StubLoadCachedFile(const std::string &path, char **out)
{
    std::string key = StubNormalizeName(path.c_str());
    auto found = stubFileCache.find(key);
    if (found == stubFileCache.end()) {
        // A file that could not be read (missing or past its bound) is kept in the file system's
        // memory of refusals: not asked for again until a file comes for it.
        if (FS_Refused(path.c_str()))
            return -1;
        void *buffer = nullptr;
        int length = FS_LoadFileWithin(path.c_str(), marrow::kDataTextFileMax, &buffer);
        if (length < 0 || !buffer) {
            // A buffer that came with a negative length never reaches the cache, so it has to go
            // back here.
            if (buffer)
                FS_FreeFile(buffer);
            FS_NoteRefused(path.c_str(), length);
            return -1;
        }
        found = stubFileCache.emplace(key, StubCachedFile{buffer, length}).first;
    }
    if (out)
        *out = (char *)found->second.buffer;
    return found->second.length;
}

// Falls back on a negative length alone: a file cached with length 0 counts as found. Out is
// cleared first because a failed load does not write it.
int StubLoadMarrowFile(const char *directory, const char *name, char **out)
{
    if (out)
        *out = nullptr;
    if (!name)
        return -1;
    int length = StubLoadCachedFile(StubDataPath(directory, name), out);
    if (length < 0)
        length = StubLoadCachedFile(StubDataPath(kCommonSkinDirectory, name), out);
    return length;
}

// Lines are cut by the full library's own splitter, so both modes read one list alike.
std::vector<std::string> StubReadSequenceList(const char *directory, const char *list, bool &found)
{
    std::vector<std::string> lines;
    char *text = nullptr;
    int length = StubLoadMarrowFile(directory, (std::string(list ? list : "") + ".msq").c_str(), &text);
    found = length >= 0;
    if (found)
        ForEachListLine(text, length, [&](const char *line) { lines.emplace_back(line); });
    return lines;
}

// A name without a list file stands for a single sequence: if WALK.msq is missing, the path of
// WALK.MRL is registered. A failed entry makes the result false, but the remaining lines are still
// tried.
static bool RegisterList(const char *directory, const char *list, IMarrowObject *object, int depth,
                         int &includes)
{
    bool found = false;
    std::vector<std::string> lines = StubReadSequenceList(directory, list, found);
    if (!found)
        return object->RegisterSequence(StubDataPath(directory, (std::string(list) + ".MRL").c_str()).c_str(), 0) != 0;
    bool result = true;
    for (const std::string &line : lines) {
        if (line[0] == '#') {
            if (depth > kStubMaxListDepth)
                continue;
            if (includes >= kStubMaxIncludes) {
                result = false;  // skipped: the list is not whole
                continue;
            }
            // Counted before the descent, so the nested lists already see it and the limit covers
            // the whole walk, not one branch.
            includes++;
            if (!RegisterList(directory, line.c_str() + 1, object, depth + 1, includes))
                result = false;
        } else if (object->RegisterSequence(StubDataPath(directory, (line + ".MRL").c_str()).c_str(), 0) == 0) {
            result = false;
        }
    }
    return result;
}

bool StubRegisterSequenceList(const char *directory, const char *list, IMarrowObject *object, int depth)
{
    if (!object || !list)
        return false;
    int includes = 0;
    return RegisterList(directory, list, object, depth, includes);
}

// Unlike in RegisterList, a missing list is not taken as a name: it yields no lines and nothing is
// switched.
static void TurnOffList(const char *directory, const char *list, IMarrowObject *object, IMarrowInst *instance,
                        int depth, int &includes)
{
    bool found = false;
    for (const std::string &line : StubReadSequenceList(directory, list, found)) {
        if (line[0] == '#') {
            if (depth <= kStubMaxListDepth && includes < kStubMaxIncludes) {
                includes++;
                TurnOffList(directory, line.c_str() + 1, object, instance, depth + 1, includes);
            }
            continue;
        }
        int part = object->FindPart(line.c_str());
        if (part != 0)
            instance->SetPartOnOff(part, 0);
    }
}

void StubTurnOffPartsFromList(const char *directory, const char *list, IMarrowObject *object,
                              IMarrowInst *instance, int depth)
{
    if (!object || !instance || !list)
        return;
    int includes = 0;
    TurnOffList(directory, list, object, instance, depth, includes);
}

void StubPurgeFiles()
{
    for (auto &entry : stubFileCache)
        FS_FreeFile(entry.second.buffer);
    // Pointers handed out earlier now dangle. Clearing the map makes the next load ask the engine
    // again instead of finding a freed buffer.
    stubFileCache.clear();
}

// ---------------------------------------------------------------- description tokens

static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Each pass of the loop moves at least one character on, so it ends. The text skin "a b" {x} gives
// five tokens: skin, a b, {, x and }.
void StubTokenizeDescription(const char *text, int length, std::vector<std::string> &out)
{
    out.clear();
    if (!text || length <= 0)
        return;
    int at = 0;
    while (at < length) {
        char c = text[at];
        if (IsSpace(c)) {
            at++;
        } else if (c == '/' && at + 1 < length && text[at + 1] == '/') {
            while (at < length && text[at] != '\n')
                at++;
        } else if (c == '"') {
            int start = ++at;
            while (at < length && text[at] != '"')
                at++;
            out.emplace_back(text + start, (size_t)(at - start));
            if (at < length)
                at++;  // the closing quote
        } else if (c == '{' || c == '}') {
            out.emplace_back(1, c);
            at++;
        } else {
            int start = at;
            // Two slashes inside a word do not end it: a//b stays one token, since comments are
            // looked for at a token's start.
            while (at < length && !IsSpace(text[at]) && text[at] != '"' && text[at] != '{' && text[at] != '}')
                at++;
            out.emplace_back(text + start, (size_t)(at - start));
        }
    }
}

// With the tokens { a b } c it returns an empty text and leaves position at c; an unclosed group
// moves position to the end.
std::string StubNextValue(const std::vector<std::string> &tokens, size_t &position)
{
    if (position >= tokens.size())
        return std::string();
    const std::string &token = tokens[position++];
    if (token != "{")
        return token;
    while (position < tokens.size() && tokens[position] != "}")
        position++;
    if (position < tokens.size())
        position++;  // the "}"
    return std::string();
}

// If the token at position is not "{", the block is empty and position stays put. The first "}"
// ends the block; inner braces are not paired.
std::vector<std::string> StubReadBlock(const std::vector<std::string> &tokens, size_t &position)
{
    std::vector<std::string> block;
    if (position >= tokens.size() || tokens[position] != "{")
        return block;
    position++;
    while (position < tokens.size() && tokens[position] != "}")
        block.push_back(tokens[position++]);
    if (position < tokens.size())
        position++;
    return block;
}

}  // namespace marrow
