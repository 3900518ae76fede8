// marrow::Inst: one placed, posed and animated copy of an object: transform, playback,
// part switches, skins, tint, callbacks and a tree of children hung at bolts.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "abi/marrow.h"
#include "marrow/inst_state.h"
#include "marrow/interfaces.h"
#include "marrow/pose_sample.h"
#include "marrow/render_cache.h"

namespace marrow {

class System;
class Object;
class Box;
struct RenderContext;

// Playback modes.
enum PlayMode { PLAY_LOOP = 0, PLAY_CLAMP = 1, PLAY_PINGPONG = 2, PLAY_FIXED = 3 };

inline constexpr int kDefaultSpeedStep = 4;
inline constexpr float kPauseLimit = 1e30f;
inline constexpr float kBlendPending = -2.0f;  // cross-fade begins at the next sampling

class Inst final : public IMarrowInst {
public:
#define MARROW_INSTANCE_OVERRIDE(result, name, params) result name params override;
    MARROW_INSTANCE_OPERATIONS(MARROW_INSTANCE_OVERRIDE)
#undef MARROW_INSTANCE_OVERRIDE

    Inst(System *system, Object *object, int id);

    // Snapshot of the replicated state.
    InstState CaptureNetState() const;
    // Takes a snapshot over (client side); children are re-parented by replication.
    void ApplyNetState(const InstState &state);
    // Frame count, frame time and cycle duration from the sequence, mode and speed step.
    void UpdateTiming();
    // Unwrapped phase at a time (the reference value when the cycle has no length).
    float CurrentPhase(float time) const;
    // Turns event switches on as asked and restarts event collection here and below.
    void RestartTiming(float time, bool note, bool matrix, bool set);
    // Inverse, handedness and scale from the transform.
    void UpdateInverse();
    // Extends the part switches to the object's part count.
    void GrowPartSwitches();
    // Leaves the parent, keeping the attach bolt.
    void DetachFromParent();
    // Adds this instance's bounds (and its children's) at the time to the box.
    void AccumulateBounds(float time, const Matrix &matrix, int bolt, bool exact, Box &box);

    // The pose at a time; false (and an empty sample) when there is none.
    bool SampleSequence(float time, PoseSample &out);
    // The frames of the playing sequence at a phase.
    bool FramePair(float phase, PoseSample &out) const;
    // Transform, moved so that the attach bolt lies on it.
    Matrix RootMatrix(const PoseSample &sample);
    // Node matrix of a bolt for the sample's pose; false when it has no node.
    bool BoltNodeMatrix(const PoseSample &sample, int bolt, Matrix &out);
    // The bolt's node matrix at the time times m, or m.
    Matrix ChildMatrix(float time, const Matrix &m, int bolt);
    // GetBoltMatrix's body.
    void BoltMatrixAt(float time, Matrix &out, int bolt, int flags, bool chain);
    // Collects matrix and note events of this instance and its children.
    void EvaluatePose(float time, std::vector<InstEvent> &events, const Matrix *parentMatrix);

    // Drawing (draw_tree.cpp, mesh_draw.cpp, shadow.cpp).
    // Draws this instance (box-culled) and its children at their bolts.
    void DrawTree(RenderContext &context, const Matrix &parent);
    // Gathers the lights the light nodes of this tree carry, in world space.
    void CollectLights(RenderContext &context, const Matrix &parent);
    // Draws this instance's meshes for the pose, or splats them in raster mode.
    void DrawMeshes(RenderContext &context, const PoseSample &sample, const Matrix &drawing);
    // Puts the projected shadow of the drawn tree on the ground below the origin.
    void DrawShadow(RenderContext &context);
    // Adds the model boxes of this tree at the time to the accumulator.
    void BoundsTree(float time, const Matrix &parent, const Matrix &world, Box &box);
    // Splats the triangles of this tree into the context's shadow map.
    void RasterTree(RenderContext &context, const Matrix &parent);

    System *system;
    Object *object;
    int id;
    Matrix transform;
    Matrix inverse;
    int handedness = 1;
    float scale = 1.0f;
    uint8_t on = 1;
    int speedStep = kDefaultSpeedStep;
    std::vector<uint8_t> partSwitches;
    SkinOverrides skins;
    uint8_t tint[4] = {255, 255, 255, 255};
    int sequence = 0;
    int mode = PLAY_LOOP;
    BlendState blendFrom;
    ModelData *blendFromModel = nullptr;
    float blendStart = -1.0f;
    float lastSampleTime = -1.0f;
    float startTime = 0;
    float referenceValue = 0;
    float pauseLimit = 0;
    uint8_t paused = 1;
    uint8_t reverse = 0;
    float cycleDuration = 0;
    float frameTime = 0;
    int frameCount = 0;
    float naturalDuration = 0;  // cycle duration at speed factor 1: note times are in it
    intptr_t userValue = 0;
    uint8_t noteEvents = 0;
    uint8_t matrixEvents = 0;
    float eventTime = 0;
    float eventPhase = 0;
    struct NoteCallback {
        IMarrowCallback *callback;
        int note;
    };
    struct MatrixCallback {
        IMarrowCallback *callback;
        int bolt;
        int flags;
    };
    std::vector<NoteCallback> noteCallbacks;
    std::vector<MatrixCallback> matrixCallbacks;
    Inst *parent = nullptr;
    int attachBolt = 0;
    struct Child {
        Inst *instance;
        int bolt;
    };
    std::vector<Child> children;
    RenderCache renderCache;
    std::map<int, int> netAcks;            // server: client -> acknowledged frame, -1 none
    std::map<int, InstState> netHistory;   // server: frame -> state written in it

private:
    ~Inst() = default;  // freed by Destroy only

    // The sequence's model file and record when the id names a loaded sequence.
    const ModelSequence *ValidSequence(int id, ModelData **model) const;
    // The blend-from pose taken from a valid sample (Play and snapshots).
    void CaptureBlendFrom(const PoseSample &sample);
};

}  // namespace marrow
