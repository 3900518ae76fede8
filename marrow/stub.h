// The server stub: a light implementation of the four model interfaces that keeps names, ids
// and the per-instance state a game module reads back, loads no model data and replicates
// nothing. Its own readers of the sequence lists and player-model descriptions sit beside it.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "marrow/interfaces.h"

namespace marrow {

inline constexpr int kStubCounterSlots = 64;
inline constexpr int kStubMaxId = 32766;
inline constexpr int kStubMaxListDepth = 15;  // includes are followed up to this depth

// The counter tables, in the order their statistics are printed.
enum StubCounterTable { STUB_SYSTEM, STUB_OBJECT, STUB_INSTANCE, STUB_PLAYERMODEL, STUB_CALLBACK, STUB_TABLES };
inline constexpr const char *kStubCounterNames[STUB_TABLES] = {"system", "object", "instance", "playermodel",
                                                               "callback"};
// Calls per interface slot; process-wide, never reset.
extern uint32_t g_stubCalls[STUB_TABLES][kStubCounterSlots];

// Slot numbers of each interface, from the one list of operations.
#define MARROW_STUB_SLOT(result, name, params) name,
enum class SystemSlot { MARROW_SYSTEM_OPERATIONS(MARROW_STUB_SLOT) };
enum class ObjectSlot { MARROW_OBJECT_OPERATIONS(MARROW_STUB_SLOT) };
enum class InstanceSlot { MARROW_INSTANCE_OPERATIONS(MARROW_STUB_SLOT) };
enum class PlayerModelSlot { MARROW_PLAYERMODEL_OPERATIONS(MARROW_STUB_SLOT) };
#undef MARROW_STUB_SLOT

// Upper case with backslashes turned into slashes; null gives an empty text.
std::string StubNormalizeName(const char *name);

// 16-bit ids from 1 to kStubMaxId; bit 0 stays reserved.
class StubIdAllocator {
public:
    // The smallest free id, marked used; ends the program when every id is taken.
    int Next();
    // Frees an id in range; others are ignored.
    void Free(int id);
    // Forgets every id: the next one is 1 again.
    void Clear();

private:
    bool Used(int id) const { return (words_[(size_t)id >> 5] >> (id & 31)) & 1u; }
    void Mark(int id);
    std::vector<uint32_t> words_;
    int bits_ = 0;
};

// Normalised names; a name's id is its position from 1.
class StubNameTable {
public:
    // The id of the name, appended when absent.
    int Intern(const char *name);
    // The id of the name or 0; adds nothing.
    int Find(const char *name) const;
    // Copies the name (empty for an unknown id) into out, bounded by capacity.
    void NameAt(int id, char *out, int capacity) const;
    // The name of an id, null when unknown.
    const std::string *At(int id) const;
    int Count() const { return (int)names_.size(); }

private:
    std::vector<std::string> names_;
    std::map<std::string, int> ids_;
};

class StubObject;
class StubInst;

class StubSystem final : public IMarrowSystem {
public:
#define MARROW_STUB_OVERRIDE(result, name, params) result name params override;
    MARROW_SYSTEM_OPERATIONS(MARROW_STUB_OVERRIDE)
#undef MARROW_STUB_OVERRIDE

    // The one stub system of the process.
    static StubSystem &Get();
    int ObjectCount() const { return (int)objects_.size(); }
    int InstanceCount() const { return (int)instances_.size(); }

private:
    friend class StubObject;
    friend class StubInst;
    StubSystem() = default;
    ~StubSystem() = default;

    StubIdAllocator objectIds_;
    StubIdAllocator instanceIds_;
    std::map<int, StubObject *> objects_;
    std::map<int, StubInst *> instances_;
    int textureDetail_ = 0;
    void *fullPathCallback_ = nullptr;
};

class StubObject final : public IMarrowObject {
public:
#define MARROW_STUB_OVERRIDE(result, name, params) result name params override;
    MARROW_OBJECT_OPERATIONS(MARROW_STUB_OVERRIDE)
#undef MARROW_STUB_OVERRIDE

    // The note id of "EOS", the note the stub fires.
    int EndOfSequenceNote() const { return notes_.Find("EOS"); }

private:
    friend class StubSystem;
    friend class StubInst;
    StubObject(StubSystem *system, int id);
    ~StubObject() = default;  // freed by Destroy only
    // The skin id (from 1) of a material and name, appended when absent.
    int FindOrAddSkin(int material, const char *name);

    struct Skin {
        std::string name;
        uint16_t material;
    };
    StubSystem *system_;
    int id_;
    StubNameTable sequences_, parts_, notes_, materials_;
    std::vector<Skin> skins_;
    std::vector<StubInst *> instances_;
};

class StubInst final : public IMarrowInst {
public:
#define MARROW_STUB_OVERRIDE(result, name, params) result name params override;
    MARROW_INSTANCE_OPERATIONS(MARROW_STUB_OVERRIDE)
#undef MARROW_STUB_OVERRIDE

    // The length of one cycle of a sequence in a mode at this instance's speed; 0 for none.
    float CycleDuration(int sequence, int mode, float *frameTime) const;

private:
    friend class StubObject;
    StubInst(StubObject *object, int id);
    ~StubInst() = default;  // freed by Destroy only
    void DetachFromParent();
    void FireEndOfSequence(int times, float time);

    struct NoteCallback {
        IMarrowCallback *callback;
        uint16_t note;
    };
    struct MatrixCallback {
        IMarrowCallback *callback;
        uint16_t bolt;
        intptr_t user;
    };
    struct Child {
        StubInst *instance;
        uint16_t bolt;
    };
    StubObject *object_;
    int id_;
    Matrix transform_{};
    uint8_t on_ = 1;
    int speed_ = 4;
    std::vector<uint8_t> partSwitches_;
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> skins_;  // (material, part) -> skin
    uint8_t tint_[4] = {255, 255, 255, 255};
    uint16_t sequence_ = 0;
    int mode_ = 0;
    float startTime_ = 0, pauseTime_ = 0, lastEventTime_ = 0;
    uint8_t paused_ = 0, reverse_ = 0;
    intptr_t userValue_ = 0;
    std::vector<NoteCallback> noteCallbacks_;
    std::vector<MatrixCallback> matrixCallbacks_;
    uint8_t noteEvents_ = 0, matrixEvents_ = 0;
    StubInst *parent_ = nullptr;
    uint16_t attachBolt_ = 0;
    std::vector<Child> children_;
};

class StubPlayerModel final : public IMarrowPlayerModel {
public:
#define MARROW_STUB_OVERRIDE(result, name, params) result name params override;
    MARROW_PLAYERMODEL_OPERATIONS(MARROW_STUB_OVERRIDE)
#undef MARROW_STUB_OVERRIDE

    // A new description loaded from the name (loaded or not); freed with Destroy(1).
    static StubPlayerModel *Create(const char *name);
    // Reads the description from its text; the model counts as loaded afterwards.
    void Parse(const char *text, int length);

private:
    StubPlayerModel() = default;
    ~StubPlayerModel() = default;
    void Clear();

    intptr_t userValue_ = 0;
    uint8_t loaded_ = 0;
    std::string modelDir_, menuSequenceName_, baseModel_, sequenceList_, team_, soundDir_, facePrefix_,
        trailer_, menuSequence_;
    std::vector<PlayerModelSkin> skins_;
    std::vector<PlayerModelBolton> boltons_;
    std::vector<PlayerModelPart> parts_;
};

// ---- the stub's readers (stub_data.cpp)

// "Marrow/" + directory + "/" + name, or "Marrow/" + name for an empty or null directory.
std::string StubDataPath(const char *directory, const char *name);
// A file through the engine's loader, kept in the stub's cache; the length or -1.
int StubLoadCachedFile(const std::string &path, char **out);
// The data file, or the same name in the common skin folder; the length or -1.
int StubLoadMarrowFile(const char *directory, const char *name, char **out);
// The lines of list + ".msq"; found says whether the list exists.
std::vector<std::string> StubReadSequenceList(const char *directory, const char *list, bool &found);
// Registers the list's sequences and those of its includes; true when every entry registered.
bool StubRegisterSequenceList(const char *directory, const char *list, IMarrowObject *object, int depth);
// Switches off on the instance every part the list and its includes name.
void StubTurnOffPartsFromList(const char *directory, const char *list, IMarrowObject *object,
                              IMarrowInst *instance, int depth);
// Description tokens: "{" and "}" stand alone, quotes group, "//" comments run to the line end.
void StubTokenizeDescription(const char *text, int length, std::vector<std::string> &out);
// The token at position (moving past it); a braced group gives an empty value, so does the end.
std::string StubNextValue(const std::vector<std::string> &tokens, size_t &position);
// The tokens of the "{ ... }" block at position, moving past its "}".
std::vector<std::string> StubReadBlock(const std::vector<std::string> &tokens, size_t &position);
// Returns every file of the stub's cache to the engine.
void StubPurgeFiles();

}  // namespace marrow

// Formats into 1024 bytes (cut) and prints on the console.
void Marrow_StubPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
