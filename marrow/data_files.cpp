// Marrow data texts: the cached fetch behind Marrow_LoadFile, list lines, and the sequence and
// part lists with their includes.
#include "marrow/data_files.h"

#include <cstring>

#include "core/files/files.h"
#include "marrow/file_bounds.h"
#include "marrow/host.h"
#include "marrow/interfaces.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/runtime.h"

namespace marrow {

std::string DataPath(const std::string &directory, const std::string &name)
{
    return directory.empty() ? "Marrow/" + name : "Marrow/" + directory + "/" + name;
}

bool ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes)
{
    const HostServices *host = Host();
    int length = -1;
    void *buffer = LoadWithin(path.c_str(), kDataTextFileMax, &length);
    bool ok = length >= 0 && buffer;
    if (ok)
        bytes.assign((const uint8_t *)buffer, (const uint8_t *)buffer + length);
    if (buffer && host->freeFile)
        host->freeFile(host->context, buffer);
    return ok;
}

static bool IsListBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

void ForEachListLine(const char *text, int length, const std::function<void(const char *)> &line)
{
    if (!text || length < 0)
        return;
    std::vector<char> work((size_t)length + 2, '\0');
    int at = 0;
    for (;;) {
        size_t n = 0;
        bool atEnd = true;
        while (at < length) {
            char c = text[at++];
            if (c == '\n') {
                atEnd = false;  // a CR before it is trimmed below; nothing else is lost
                break;
            }
            work[n++] = c;
        }
        work[n] = '\0';
        const char *start = work.data();  // a NUL inside the text ends the segment there
        size_t end = strlen(start);
        while (*start && IsListBlank(*start))
            start++, end--;
        while (end > 0 && IsListBlank(start[end - 1]))
            end--;
        if (end > 0) {
            std::string segment(start, end);
            line(segment.c_str());
        }
        if (atEnd)
            return;
    }
}

// One walk over a list and its includes. The lists being read, outermost first: an include
// already on this path would only repeat what the path is reading (a self-include used to
// multiply every line 33 times). Includes per walk are bounded too, since lists that each
// include the next twice would otherwise double the work at every level.
struct IncludePath {
    std::vector<std::string> lists;
    int includes = 0;
};

static bool OnPath(const IncludePath &path, const std::string &directory, const std::string &list)
{
    std::string key = NormalizePath(DataPath(directory, list).c_str());
    for (const std::string &entry : path.lists)
        if (entry == key)
            return true;
    return false;
}

// True when the include may be read: not on the path and within the walk's budget.
static bool TakeInclude(IncludePath &path, const std::string &directory, const std::string &list)
{
    if (OnPath(path, directory, list) || path.includes >= kMaxListIncludes)
        return false;
    path.includes++;
    return true;
}

static bool RegisterList(const std::string &directory, const std::string &list,
                         IMarrowObject *object, int depth, IncludePath &path)
{
    if (!object || depth > kMaxListDepth)
        return false;
    char *text = nullptr;
    int length = Marrow_LoadFile(directory.c_str(), (list + ".msq").c_str(), &text);
    if (length < 0)
        return object->RegisterSequence(DataPath(directory, list + ".MRL").c_str(), 0) != 0;
    bool result = true;
    path.lists.push_back(NormalizePath(DataPath(directory, list).c_str()));
    ForEachListLine(text, length, [&](const char *line) {
        if (line[0] == '#') {
            if (!TakeInclude(path, directory, line + 1))
                result = false;  // skipped: the list is not whole
            else if (!RegisterList(directory, line + 1, object, depth + 1, path))
                result = false;
        } else if (object->RegisterSequence(DataPath(directory, std::string(line) + ".MRL").c_str(), 0) == 0) {
            result = false;
        }
    });
    path.lists.pop_back();
    return result;
}

bool RegisterSequenceList(const std::string &directory, const std::string &list,
                          IMarrowObject *object, int depth)
{
    IncludePath path;
    return RegisterList(directory, list, object, depth, path);
}

static void TurnOffList(const std::string &directory, const std::string &list, IMarrowObject *object,
                        IMarrowInst *instance, int depth, IncludePath &path)
{
    if (depth > kMaxListDepth)
        return;
    char *text = nullptr;
    int length = Marrow_LoadFile(directory.c_str(), (list + ".msq").c_str(), &text);
    if (length < 0)
        return;
    path.lists.push_back(NormalizePath(DataPath(directory, list).c_str()));
    ForEachListLine(text, length, [&](const char *line) {
        if (line[0] == '#') {
            if (TakeInclude(path, directory, line + 1))
                TurnOffList(directory, line + 1, object, instance, depth + 1, path);
            return;
        }
        int part = object->FindPart(line);
        if (part != 0)
            instance->SetPartOnOff(part, 0);
    });
    path.lists.pop_back();
}

void TurnOffPartsFromList(const std::string &directory, const std::string &list,
                          IMarrowObject *object, IMarrowInst *instance, int depth)
{
    if (!object || !instance)
        return;
    IncludePath path;
    TurnOffList(directory, list, object, instance, depth, path);
}

void TurnOffListedParts(const char *directory, const char *list, IMarrowObject *object,
                        IMarrowInst *instance)
{
    if (!object || !instance || !list)
        return;
    TurnOffPartsFromList(directory ? directory : "", list, object, instance, 0);
}

void PreloadSequenceList(const char *directory, const char *list)
{
    if (!list)
        return;
    char *text = nullptr;
    Marrow_LoadFile(directory, (std::string(list) + ".msq").c_str(), &text);
}

}  // namespace marrow

static bool ReadUnlessRefused(const std::string &path, std::vector<uint8_t> &bytes)
{
    if (FS_Refused(path.c_str()))
        return false;
    if (marrow::ReadFileBytes(path, bytes))
        return true;
    FS_NoteRefused(path.c_str(), -1);
    return false;
}

extern "C" int Marrow_LoadFile(const char *directory, const char *name, char **text)
{
    if (text)
        *text = nullptr;
    if (!name)
        return -1;
    std::string dir = directory ? directory : "";
    std::string path = marrow::DataPath(dir, name);
    std::string key = marrow::NormalizePath(path.c_str());
    marrow::DataTextCache &cache = marrow::LibraryState::Get().dataTexts;
    auto found = cache.find(key);
    if (found == cache.end()) {
        // The cache holds texts that were read: a name with neither file takes no record, and the
        // memory of refused files asks for each again only once a file comes for it.
        std::vector<uint8_t> bytes;
        if (!ReadUnlessRefused(path, bytes) &&
            !ReadUnlessRefused(marrow::DataPath(marrow::kCommonSkinDirectory, name), bytes))
            return -1;
        marrow::DataText entry;
        entry.length = (int)bytes.size();
        entry.bytes.assign(bytes.begin(), bytes.end());
        found = cache.emplace(key, std::move(entry)).first;
    }
    if (text)
        *text = found->second.bytes.data();  // a string's buffer: an empty text is still a text
    return found->second.length;
}

extern "C" void Marrow_TurnOffParts(const char *directory, const char *name, IMarrowObject *object,
                                    IMarrowInst *instance)
{
    marrow::TurnOffListedParts(directory, name, object, instance);
}

extern "C" void Marrow_PreloadSequenceFile(const char *directory, const char *name)
{
    marrow::PreloadSequenceList(directory, name);
}

extern "C" int Marrow_RegisterSequences(const char *directory, const char *name, IMarrowObject *object)
{
    if (!object || !name)
        return 0;
    return marrow::RegisterSequenceList(directory ? directory : "", name, object, 0) ? 1 : 0;
}
