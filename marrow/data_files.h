// Marrow data texts: locating "Marrow/" files, reading and caching their text, cutting list
// texts into lines, and the sequence and part lists (".msq") built on them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IMarrowObject;
class IMarrowInst;

namespace marrow {

// Include levels below the list a caller names (depths 0 to 32 are read).
inline constexpr int kMaxListDepth = 32;
// Includes read in one walk over a list, all levels together.
inline constexpr int kMaxListIncludes = 1024;
inline constexpr const char *kCommonSkinDirectory = "comskin";

// "Marrow/" + directory + "/" + name, or "Marrow/" + name for an empty directory.
std::string DataPath(const std::string &directory, const std::string &name);
// The whole file through the host's load service into bytes; false when it cannot be read.
bool ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes);
// The same read, under the name the texture code uses.
inline bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes)
{
    return ReadFileBytes(path, bytes);
}
// Calls line for every non-empty, trimmed line of a list text.
void ForEachListLine(const char *text, int length, const std::function<void(const char *)> &line);
// Registers every sequence of the list (and its includes) on the object; true when all did.
bool RegisterSequenceList(const std::string &directory, const std::string &list,
                          IMarrowObject *object, int depth);
// Switches off on the instance every part the list (and its includes) names.
void TurnOffPartsFromList(const std::string &directory, const std::string &list,
                          IMarrowObject *object, IMarrowInst *instance, int depth);
// TurnOffPartsFromList at depth 0 when object, instance and list are given.
void TurnOffListedParts(const char *directory, const char *list, IMarrowObject *object,
                        IMarrowInst *instance);
// Fetches list + ".msq" so that its text is cached.
void PreloadSequenceList(const char *directory, const char *list);

}  // namespace marrow
