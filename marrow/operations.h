// The operations of the four marrow interfaces in slot order: the one list that declares
// the interfaces and names the calls for the call tracer. Reordering an entry moves a slot
// that loaded modules call by position.
#pragma once

// OP(result, name, parameters)
#define MARROW_SYSTEM_OPERATIONS(OP)                                                              \
    OP(IMarrowObject *, CreateObject, ())                                                         \
    OP(void, SetGLTable, (marrow::GLTable * table))                                               \
    OP(void, SetSpecular, (int flag))                                                             \
    OP(void, ReleaseTextures, ())                                                                 \
    OP(void, BeginFrame, ())                                                                      \
    OP(void, EndFrame, ())                                                                        \
    OP(void, DestroyAllObjects, ())                                                               \
    OP(void, Purge, ())                                                                           \
    OP(void, Reset, ())                                                                           \
    OP(IMarrowInst *, FindInstance, (int id))                                                     \
    OP(IMarrowObject *, FindObject, (int id))                                                     \
    OP(void, SetFullPathCallback, (void *callback))                                               \
    OP(void, NetClientConnected, (int client))                                                    \
    OP(void, NetClientDropped, (int client))                                                      \
    OP(void, NetResendAll, ())                                                                    \
    OP(void, NetDropAll, ())                                                                      \
    OP(int, NetWriteReliable, (int client, intptr_t unused, marrow::BitBuffer * out))             \
    OP(int, NetReliablePending, (int client))                                                     \
    OP(int, NetWriteUnreliable, (int client, int frame, marrow::BitBuffer * out, float gameTime)) \
    OP(void, NetAcknowledge, (int client, int frame))                                             \
    OP(void, NetCommitFrame, (int client, int frame))                                             \
    OP(void, NetBeginFrame, (int client, int frame))                                              \
    OP(void, TouchFile, (const char *path))                                                       \
    OP(void, ClientStartAccepting, ())                                                            \
    OP(void, ClientReadReliable, (intptr_t unused, marrow::BitBuffer * in, int prepare))          \
    OP(void, ClientReadUnreliable, (int frame, marrow::BitBuffer * in, float gameTime))           \
    OP(int, ClientReliableSize, ())                                                               \
    OP(const void *, ClientReliableData, ())                                                      \
    OP(int, ModelLightCount, ())                                                                  \
    OP(void, GetModelLight, (int index, marrow::Light * out))                                     \
    OP(void, ClearLights, ())                                                                     \
    OP(void, AddDynamicLight, (const marrow::Light *light))                                       \
    OP(void, EndRenderFrame, ())                                                                  \
    OP(void, FlushMeshCache, ())                                                                  \
    OP(void, AddWorldLight, (const marrow::Light *light))                                         \
    OP(void, FinishWorldLights, ())                                                               \
    OP(void, BeginWorldLights, ())                                                                \
    OP(void, SetGamma, (const uint8_t *table))                                                    \
    OP(void, SetTextureDetail, (int level))                                                       \
    OP(void, SetPolygonOffset, (float factor, float units))                                       \
    OP(int, StatTextures, ())                                                                     \
    OP(int, StatTextureBytes, ())                                                                 \
    OP(int, StatMeshes, ())                                                                       \
    OP(int, StatTriangles, ())                                                                    \
    OP(int, StatTrianglesTotal, ())                                                               \
    OP(int, StatVertices, ())                                                                     \
    OP(int, StatCorners, ())                                                                      \
    OP(int, StatLights, ())                                                                       \
    OP(int *, ResetStats, ())

// Names and sequence paths are copied out bounded by the caller's capacity (bytes, NUL included).
#define MARROW_OBJECT_OPERATIONS(OP)                                                 \
    OP(int, RegisterSequence, (const char *path, int flag))                          \
    OP(void, FinishRegistration, (int registerSkins))                                \
    OP(void, Prepare, (int specular))                                                \
    OP(int, FindSequence, (const char *name))                                        \
    OP(int, NumSequences, ())                                                        \
    OP(void, GetSequencePath, (int sequence, char *out, int capacity))               \
    OP(int, RegisterPart, (const char *name))                                        \
    OP(int, FindPart, (const char *name))                                            \
    OP(int, NumParts, ())                                                            \
    OP(int, PartType, (int part))                                                    \
    OP(void, GetPartName, (int part, char *out, int capacity))                       \
    OP(int, RegisterNote, (const char *token))                                       \
    OP(int, FindNote, (const char *token))                                           \
    OP(int, NumNotes, ())                                                            \
    OP(void, EnumerateNotes, (IMarrowCallback * callback, int note))                 \
    OP(int, RegisterMaterial, (const char *name))                                    \
    OP(int, FindMaterial, (const char *name))                                        \
    OP(int, NumMaterials, ())                                                        \
    OP(void, GetMaterialName, (int material, char *out, int capacity))               \
    OP(int, RegisterSkin, (int material, const char *name, intptr_t ignored))        \
    OP(int, FindSkin, (int material, const char *name, intptr_t ignored))            \
    OP(int, NumSkins, ())                                                            \
    OP(void, GetSkinName, (int skin, char *out, int capacity))                       \
    OP(int, SkinMaterial, (int skin))                                                \
    OP(IMarrowInst *, CreateInstance, ())                                            \
    OP(int, GetObjectId, ())                                                         \
    OP(IMarrowSystem *, GetSystem, ())                                               \
    OP(void, Destroy, ())                                                            \
    OP(void, DestroyAllInstances, ())

// An entry's place is its slot, counted from 0: SetTransform is 0, Play is 17, and Reserved42 sits
// at 42, holding the place between Draw and TraceRay. Taking it out would pull TraceRay and
// everything behind it down by one. GetPlayingSequence2 closes the list in slot 54, far from
// GetPlayingSequence in 18, and a new operation has to go after it to leave the others in place.
// Every line but the last needs its backslash, and a // comment inside would swallow the rest of
// the list, because lines are joined before comments are removed.
#define MARROW_INSTANCE_OPERATIONS(OP)                                                             \
    OP(void, SetTransform, (const marrow::Matrix *matrix))                                         \
    OP(void, SetTransform16, (const float *matrix))                                                \
    OP(void, GetTransform, (marrow::Matrix * out))                                                 \
    OP(void, GetTransform16, (float *out))                                                         \
    OP(void, SetOnOff, (int on, float time))                                                       \
    OP(int, IsOn, ())                                                                              \
    OP(void, SetSpeed, (int step))                                                                 \
    OP(int, GetSpeed, ())                                                                          \
    OP(void, SetPartOnOff, (int part, int on))                                                     \
    OP(int, IsPartOn, (int part))                                                                  \
    OP(void, SetAllPartsOnOff, (int on))                                                           \
    OP(void, SetSkin, (int material, int skin, int part))                                          \
    OP(int, GetSkin, (int material, int slot, intptr_t ignored))                                   \
    OP(void, RemoveSkin, (int material, int slot, intptr_t ignored))                               \
    OP(void, SetTint, (float red, float green, float blue, float alpha))                           \
    OP(void, GetTint, (float *red, float *green, float *blue, float *alpha))                       \
    OP(void, SetTintAll, (float red, float green, float blue, float alpha))                        \
    OP(void, Play,                                                                                 \
       (int sequence, float startTime, float phase, int restart, int mode, int keepPhase,          \
        int reverse))                                                                              \
    OP(int, GetPlayingSequence, ())                                                                \
    OP(void, Pause, (float time))                                                                  \
    OP(void, Resume, (float time))                                                                 \
    OP(void, SetUserValue, (intptr_t value))                                                       \
    OP(intptr_t, GetUserValue, ())                                                                 \
    OP(void, AddNoteCallback, (IMarrowCallback * callback, int note))                              \
    OP(void, RemoveNoteCallback, (IMarrowCallback * callback, int note))                           \
    OP(void, AddMatrixCallback, (IMarrowCallback * callback, int bolt, intptr_t user))             \
    OP(void, RemoveMatrixCallback, (IMarrowCallback * callback, int bolt, intptr_t user))          \
    OP(float, SequenceDuration, (int sequence, int mode, float *frameTime))                        \
    OP(void, AttachChild, (int bolt, IMarrowInst * child, int childBolt))                          \
    OP(void, SetAttachBolt, (int bolt))                                                            \
    OP(int, GetAttachBolt, ())                                                                     \
    OP(void, DetachChild, (IMarrowInst * child))                                                   \
    OP(int, NumChildren, ())                                                                       \
    OP(IMarrowInst *, GetChild, (int index, int *bolt))                                            \
    OP(IMarrowObject *, GetMarrowObject, ())                                                       \
    OP(IMarrowInst *, GetParent, ())                                                               \
    OP(IMarrowInst *, Clone, (int withChildren))                                                   \
    OP(int, SaveState,                                                                             \
       (void *out, int length, IMarrowCallback *const *callbacks, int callbackCount,               \
        const char *ident))                                                                        \
    OP(int, LoadState,                                                                             \
       (const void *packet, int length, IMarrowCallback *const *callbacks, int callbackCount,      \
        const char *ident))                                                                        \
    OP(int, GetInstanceId, ())                                                                     \
    OP(int, GetObjectId, ())                                                                       \
    OP(void, Draw, (MarrowRenderParams * params))                                                  \
    OP(void, Reserved42, (intptr_t a, intptr_t b, intptr_t c))                                     \
    OP(int, TraceRay,                                                                              \
       (float time, const float *start, const float *direction, marrow::TraceHit *hits,            \
        int capacity))                                                                             \
    OP(int, TraceBox,                                                                              \
       (float time, const marrow::Matrix *world, const float *start, const float *end,             \
        const float *mins, const float *maxs, marrow::TraceHit *hits, int capacity))               \
    OP(void, ProcessEvents, (float time))                                                          \
    OP(void, StopEvents, ())                                                                       \
    OP(void, StopMatrixEvents, ())                                                                 \
    OP(void, StartNoteEvents, (float time))                                                        \
    OP(void, StartEvents, (float time))                                                            \
    OP(void, GetBoltMatrix, (float time, marrow::Matrix * out, int bolt, int flags, int chain))    \
    OP(void, GetBounds,                                                                            \
       (float time, const marrow::Matrix *world, float *mins, float *maxs, int bolt, int exact))   \
    OP(int, NetOffer, (float priority))                                                            \
    OP(void, Destroy, ())                                                                          \
    OP(int, GetPlayingSequence2, ())

// GetUserValue comes before SetUserValue here, in slots 1 and 2, while the instance list has the
// setter first, in 21 and 22. Making the two lists look alike would swap the calls for anyone who
// goes by position. Names that other lists also use, such as NumSkins and Destroy, do not clash,
// since each list is expanded for its own interface and its names get their own prefix. Destroy
// takes flags here and nothing in the other lists. Five entries return text as a pointer, whereas
// GetTrailer, GetTeam and GetSoundDir take a buffer with its capacity.
#define MARROW_PLAYERMODEL_OPERATIONS(OP)                                  \
    OP(void, Load, (const char *name))                                     \
    OP(intptr_t, GetUserValue, ())                                         \
    OP(void, SetUserValue, (intptr_t value))                               \
    OP(int, NumSkins, ())                                                  \
    OP(int, NumBoltons, ())                                                \
    OP(int, NumPartSwitches, ())                                           \
    OP(const char *, GetModelDir, ())                                      \
    OP(const char *, GetMenuSequence, ())                                  \
    OP(const char *, GetBaseModel, ())                                     \
    OP(const char *, GetSequenceList, ())                                  \
    OP(const char *, GetFacePrefix, ())                                    \
    OP(int, GetTrailer, (char *out, int capacity))                         \
    OP(int, GetTeam, (char *out, int capacity))                            \
    OP(int, GetSoundDir, (char *out, int capacity))                        \
    OP(int, GetSkinEntry, (int index, marrow::PlayerModelSkin * out))      \
    OP(int, GetBoltonEntry, (int index, marrow::PlayerModelBolton * out))  \
    OP(int, GetPartEntry, (int index, marrow::PlayerModelPart * out))      \
    OP(int, IsLoaded, ())                                                  \
    OP(void, Destroy, (int flags))

namespace marrow {

// Turns each entry into +1, so a list of three entries after the leading 0 reads 0 +1 +1 +1 and
// gives 3; the 0 also keeps an empty list valid. The arguments go unused but have to be accepted,
// because a list passes a result, a name and a parameter list for every entry. The parentheses
// around the parameters keep their commas from splitting into further macro arguments. The helper
// can be undefined after the four counts, since each initialiser is expanded where it stands.
#define MARROW_COUNT_OP(result, name, params) +1
// 49 entries, from CreateObject in slot 0 to ResetStats in slot 48. The count is also the index in
// kOperationNames at which the object names begin. One more system operation moves the names of
// the three other interfaces up by one, and kOperationRows follows without an edit because it adds
// up these constants instead of holding literal offsets.
inline constexpr int kSystemOperations = 0 MARROW_SYSTEM_OPERATIONS(MARROW_COUNT_OP);
// 29 entries, whose names fill indices 49 to 77. The Object class declares its overrides from the
// same list, so a new entry changes this count and the class together. It also needs a definition
// in Object, or the program will not link, and a signature changed here has to be changed in that
// definition too.
inline constexpr int kObjectOperations = 0 MARROW_OBJECT_OPERATIONS(MARROW_COUNT_OP);
// 55 entries, whose names fill indices 78 to 132. Being the longest list, it comes closest to
// filling the span of 100 between two trace id bases, with room for 45 more. Reserved42 counts
// like any other entry, so it has a name and an index as well.
inline constexpr int kInstanceOperations = 0 MARROW_INSTANCE_OPERATIONS(MARROW_COUNT_OP);
// 19 entries, whose names fill indices 133 to 151. This list comes last in the name table, so
// adding an operation to it shifts no other interface's names; it only raises the total.
inline constexpr int kPlayerModelOperations = 0 MARROW_PLAYERMODEL_OPERATIONS(MARROW_COUNT_OP);
#undef MARROW_COUNT_OP
// 49 + 29 + 55 + 19 makes 152, so valid global indices run from 0 to 151. The sum comes from the
// counts and not from the size of the name array, which gives the assertion below two separately
// built numbers to compare.
inline constexpr int kOperationCount =
    kSystemOperations + kObjectOperations + kInstanceOperations + kPlayerModelOperations;

// Operation names ("system.CreateObject" .. "playermodel.Destroy") by global index.
inline constexpr const char *kOperationNames[] = {
#define MARROW_SYSTEM_NAME(result, name, params) "system." #name,
#define MARROW_OBJECT_NAME(result, name, params) "object." #name,
#define MARROW_INSTANCE_NAME(result, name, params) "instance." #name,
#define MARROW_PLAYERMODEL_NAME(result, name, params) "playermodel." #name,
    MARROW_SYSTEM_OPERATIONS(MARROW_SYSTEM_NAME)
    MARROW_OBJECT_OPERATIONS(MARROW_OBJECT_NAME)
    MARROW_INSTANCE_OPERATIONS(MARROW_INSTANCE_NAME)
    MARROW_PLAYERMODEL_OPERATIONS(MARROW_PLAYERMODEL_NAME)
#undef MARROW_SYSTEM_NAME
#undef MARROW_OBJECT_NAME
#undef MARROW_INSTANCE_NAME
#undef MARROW_PLAYERMODEL_NAME
};
// The array takes its size from the names expanded into it, so the build stops when a list is
// counted but not named, or named but not counted. Leaving out the player model names, for
// example, would give 133 against 152. The order is not checked: with two lists expanded the other
// way round the sizes still agree, but the rows below would point at the wrong names. The
// expansions therefore have to stay in the order system, object, instance, playermodel.
static_assert(sizeof(kOperationNames) / sizeof(kOperationNames[0]) == kOperationCount);

// One row per interface: where its names start in kOperationNames and its call ids.
struct OperationRow {
    // The same word that prefixes this interface's entries in kOperationNames, without the dot.
    // Those entries are already complete, as in object.Prepare, so putting this in front of one
    // would double the prefix.
    const char *name;
    // Added to a slot, this gives the global index of the name. Prepare is slot 2 of the object
    // list, so its name is at 49 + 2 = 51; Play is slot 17 of the instance list and is found at 78
    // + 17 = 95.
    int firstName;
    // Slots run from 0 to count - 1. A slot has to be checked against this and not only against
    // the size of the name array: object slot 29 would give index 78, which is inside the array
    // but names instance.SetTransform.
    int count;
    // Kept apart from firstName because the two number differently. Name indices run on without a
    // gap from one interface to the next, while the trace ids start each interface at a fixed
    // base. An operation added to the system list therefore moves the object names but leaves the
    // object base at 1100.
    int firstTraceId;
};

// Rows stand in the order in which the lists are expanded into kOperationNames, and each firstName
// is the sum of the counts before it, which comes to 0, 49, 78 and 133. A new interface needs its
// count in that sum, its names in the array at the matching place, a row here and a larger array
// bound. The bases lie 100 apart, so ids counted up by one per slot stay distinct as long as no
// list but the last grows past 100 entries; the instance list would now end at 1254.
inline constexpr OperationRow kOperationRows[4] = {
    {"system", 0, kSystemOperations, 1000},
    {"object", kSystemOperations, kObjectOperations, 1100},
    {"instance", kSystemOperations + kObjectOperations, kInstanceOperations, 1200},
    {"playermodel", kSystemOperations + kObjectOperations + kInstanceOperations,
     kPlayerModelOperations, 1300},
};

}  // namespace marrow
