// marrow::Inst: transform, on/off, speed, part switches, skins, tint, playback timing,
// callbacks, children, clones, bounds, snapshots and destruction. Sampling, bolts and events
// are in inst_animation.cpp.
#include "marrow/inst.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "marrow/box.h"
#include "marrow/helpers.h"
#include "marrow/library_state.h"
#include "marrow/model_data.h"
#include "marrow/object.h"
#include "marrow/system.h"

namespace marrow {

// Keeps the state of one instance of an object: placement, switches, skins, playback clock,
// callbacks and its place in a tree of instances. Play picks a sequence, UpdateTiming derives the
// durations from it, and CurrentPhase turns a time into a position in the cycle that the event
// marks also use. Ids are cut to 16 bits on the way in, so that lookups and stored keys agree.
// Parent and child links are changed in pairs by AttachChild and DetachFromParent. CaptureNetState
// and ApplyNetState carry the state as a snapshot.
static int Id16(int id) { return (int)(uint16_t)id; }

Inst::Inst(System *owner, Object *of, int instanceId)
    : system(owner), object(of), id(instanceId), transform(IdentityMatrix()), inverse(IdentityMatrix())
{
    GrowPartSwitches();
}

// ---- transform

void Inst::UpdateInverse()
{
    // inverse, handedness and scale are derived from transform, so each change of transform must
    // end here. Handedness is the sign of the determinant, -1 for a mirrored matrix. Scale is the
    // length of the first row only, which describes the whole matrix when the scaling is uniform.
    Matrix::Invert(transform, inverse);
    handedness = Determinant3(transform) >= 0 ? 1 : -1;
    const float *r = transform.m;
    scale = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

void Inst::SetTransform(const Matrix *matrix)
{
    if (!matrix)
        return;
    transform = *matrix;  // the caller's identity flag is kept
    UpdateInverse();
}

void Inst::SetTransform16(const float *matrix)
{
    if (!matrix)
        return;
    memcpy(transform.m, matrix, sizeof(transform.m));
    // Sixteen bare floats bring no identity flag with them, so it has to be renewed after the
    // copy.
    transform.MarkIdentity();
    UpdateInverse();
}

void Inst::GetTransform(Matrix *out)
{
    if (out)
        *out = transform;
}

void Inst::GetTransform16(float *out)
{
    if (out)
        memcpy(out, transform.m, sizeof(transform.m));
}

// ---- switches

void Inst::SetOnOff(int value, float time)
{
    on = value ? 1 : 0;
    // Only switching on restarts the clock marks; switching off leaves playback as it was.
    if (on)
        RestartTiming(time, false, false, true);
}

int Inst::IsOn() { return on; }
// Stores the step only. The running frameTime and cycleDuration follow at the next UpdateTiming,
// which Play and ApplyNetState call; SequenceDuration uses the new step at once.
void Inst::SetSpeed(int step) { speedStep = step; }
int Inst::GetSpeed() { return speedStep; }

// Grows the list to the object's part count with new parts switched on. It never shrinks, so
// switches already set survive.
void Inst::GrowPartSwitches()
{
    size_t count = object ? (size_t)object->NumParts() : 0;
    if (partSwitches.size() < count)
        partSwitches.resize(count, 1);
}

void Inst::SetPartOnOff(int part, int value)
{
    part = Id16(part);
    if (part == 0)
        return;
    GrowPartSwitches();
    // A part id beyond the object's count is still stored; the ids in between are filled in as on.
    if ((size_t)part > partSwitches.size())
        partSwitches.resize((size_t)part, 1);
    partSwitches[part - 1] = (uint8_t)value;
}

// A part without a stored switch, part 0 included, counts as on.
int Inst::IsPartOn(int part)
{
    part = Id16(part);
    if (part <= 0 || (size_t)part > partSwitches.size())
        return 1;
    return partSwitches[part - 1] != 0;
}

void Inst::SetAllPartsOnOff(int value)
{
    GrowPartSwitches();
    size_t count = std::min((size_t)object->NumParts(), partSwitches.size());
    for (size_t i = 0; i < count; i++)
        if (object->PartType((int)i + 1) == NODE_MESH)  // bolts keep their switches
            partSwitches[i] = (uint8_t)value;
}

// Skins are keyed by material and part together, so part 0 is a key of its own. Setting the same
// pair again replaces its skin.
void Inst::SetSkin(int material, int skin, int part) { skins[{Id16(material), Id16(part)}] = Id16(skin); }

int Inst::GetSkin(int material, int part, intptr_t)
{
    auto found = skins.find({Id16(material), Id16(part)});
    // 0 stands for no skin set; the lookup does not fall back to another part.
    return found == skins.end() ? 0 : found->second;
}

void Inst::RemoveSkin(int material, int part, intptr_t) { skins.erase({Id16(material), Id16(part)}); }

static uint8_t TintByte(float value)
{
    if (!(value > 0.0f))  // NaN counts as 0
        value = 0.0f;
    if (value > 1.0f)
        value = 1.0f;
    // Truncates: 0.5 becomes 127, which GetTint reads back as about 0.498.
    return (uint8_t)(value * 255.0f);
}

void Inst::SetTint(float red, float green, float blue, float alpha)
{
    tint[0] = TintByte(red);
    tint[1] = TintByte(green);
    tint[2] = TintByte(blue);
    tint[3] = TintByte(alpha);
}

void Inst::GetTint(float *red, float *green, float *blue, float *alpha)
{
    float *out[4] = {red, green, blue, alpha};
    for (int i = 0; i < 4; i++)
        if (out[i])
            *out[i] = tint[i] / 255.0f;
}

// Reaches this instance and its direct children; deeper levels keep their tint.
void Inst::SetTintAll(float red, float green, float blue, float alpha)
{
    SetTint(red, green, blue, alpha);
    for (const Child &child : children)
        child.instance->SetTint(red, green, blue, alpha);
}

// ---- playback

const ModelSequence *Inst::ValidSequence(int sequenceId, ModelData **model) const
{
    // Sequence ids start at 1, so id 1 is entry 0. The entry names a model and an index into that
    // model's own sequences, and both are checked before the record is returned.
    if (!object || sequenceId < 1 || sequenceId > (int)object->Sequences().size())
        return nullptr;
    const ObjectSequence &entry = object->Sequences()[sequenceId - 1];
    if (!entry.model || entry.index < 0 || (size_t)entry.index >= entry.model->sequences.size())
        return nullptr;
    if (model)
        *model = entry.model;
    return &entry.model->sequences[entry.index];
}

// For 10 frames of 0.1 s a loop lasts 1.0 s, a clamped run 0.9 s as its last frame is the end, and
// a ping-pong 1.9 s. Other modes, PLAY_FIXED among them, give 0, and so does a negative result
// from an empty sequence.
static float CycleLength(int mode, int frames, float frameTime)
{
    float length;
    switch (mode) {
    case PLAY_LOOP: length = (float)frames * frameTime; break;
    case PLAY_CLAMP: length = ((float)frames - 1.0f) * frameTime; break;
    case PLAY_PINGPONG: length = (2.0f * (float)frames - 1.0f) * frameTime; break;
    default: length = 0.0f; break;
    }
    return length > 0.0f ? length : 0.0f;
}

void Inst::UpdateTiming()
{
    const ModelSequence *record = ValidSequence(sequence, nullptr);
    // With zero durations CurrentPhase falls back to referenceValue and does not divide.
    if (!record) {
        frameCount = 0;
        frameTime = cycleDuration = naturalDuration = 0.0f;
        return;
    }
    frameCount = (int)std::min<uint32_t>(record->frameCount, INT32_MAX);  // the file's word is unchecked
    float base = record->frameTime * 0.001f;
    // The factor stretches the frame time, so higher steps play slower: a 50 ms frame lasts 0.05 s
    // at step 4 and 0.1 s at step 12. naturalDuration below leaves the step out.
    frameTime = base * SpeedFactor(speedStep);
    cycleDuration = CycleLength(mode, frameCount, frameTime);
    naturalDuration = CycleLength(mode, frameCount, base);
}

// Position in the cycle, where 1 is one full pass. Looping phases are not wrapped: started at 2
// with a 1 s cycle, time 4.5 gives 2.5. Clamped playback stops at 1. Without a cycle length the
// phase is referenceValue itself, which is where PLAY_FIXED keeps it.
float Inst::CurrentPhase(float time) const
{
    if (cycleDuration == 0.0f)
        return referenceValue;
    float u = paused ? referenceValue : time;
    float d = u - startTime;
    if (mode == PLAY_CLAMP && d > cycleDuration)
        return 1.0f;
    return d / cycleDuration;
}

// Keeps a single frame pair as the start of the next blend. If the sample is itself in the middle
// of a blend, the side with the greater share is taken.
void Inst::CaptureBlendFrom(const PoseSample &sample)
{
    const BlendState &pose = sample.pose;
    if (pose.blend > 0.5f)
        blendFrom = BlendState(pose.frameA2, pose.frameB2, pose.weightA2);
    else
        blendFrom = BlendState(pose.frameA, pose.frameB, pose.weightA);
    blendFromModel = sample.model;
}

void Inst::Play(int s, float t, float offset, int restart, int m, int keepPhase, int v)
{
    s = Id16(s);
    uint8_t newReverse = v ? 1 : 0;
    if (s == 0 || s > object->NumSequences())
        return;
    // Repeating what already plays changes nothing, not even by a new offset, unless restart is
    // set.
    if (s == sequence && m == mode && newReverse == reverse && restart == 0)
        return;
    // Cancels an earlier blend. The old pose must be sampled here, before sequence and the timing
    // fields are overwritten below.
    blendStart = -1.0f;
    if (LibraryState::Get().blendTime > 0.0f && sequence != 0 && on) {
        PoseSample sample;
        if (SampleSequence(t, sample)) {
            CaptureBlendFrom(sample);
            blendStart = t;
        }
    }
    // The phase carries over only to another sequence or direction; a restart of the same one
    // begins at the offset.
    bool kept = keepPhase && sequence != 0 && (s != sequence || newReverse != reverse);
    float p = 0.0f;
    if (kept) {
        // Uses the old startTime and cycleDuration, so it must run before UpdateTiming. A loop
        // started at 10 with a 2 s cycle has done 1.5 cycles at 13, and p becomes 0.5.
        float u = paused ? referenceValue : t;
        if (cycleDuration > 0.0f) {
            p = (u - startTime) / cycleDuration;
            if (mode == PLAY_CLAMP)
                p = std::clamp(p, 0.0f, 1.0f);
            else
                p -= std::floor(p);
        } else {
            p = referenceValue;
        }
        // Turning the direction around mirrors the phase, 0.25 becoming 0.75, so that the same
        // pose is kept.
        if (newReverse != reverse)
            p = 1.0f - p;
    }
    sequence = s;
    mode = m;
    paused = 0;
    reverse = newReverse;
    // Reads sequence, mode and speedStep, so it has to follow their assignment and come before
    // cycleDuration is used below.
    UpdateTiming();
    // In this mode the offset chooses a fixed phase: 0.25 s into a 1 s sequence gives 0.25. A
    // negative offset wraps, -0.25 giving 0.75, and one past the end stays at 1.
    if (mode == PLAY_FIXED) {
        float length = (float)frameCount * frameTime;
        float x = length > 0.0f ? offset / length : 0.0f;
        if (x < 0.0f)
            x -= std::floor(x);
        referenceValue = std::min(1.0f, x);
        startTime = t;
    } else {
        // Moves the start back so that the phase at t comes out as p. With p = 0.5, a new 4 s
        // cycle, no offset and t = 13, startTime is 11 and (13 - 11) / 4 is 0.5 again.
        startTime = kept ? t - (offset + p * cycleDuration) : t - offset;
        referenceValue = t;
    }
    // The event marks come last because CurrentPhase reads startTime and referenceValue.
    eventTime = t;
    eventPhase = CurrentPhase(t);
    renderCache.Reset();
}

int Inst::GetPlayingSequence() { return sequence; }
int Inst::GetPlayingSequence2() { return sequence; }

// From here CurrentPhase measures a running cycle from referenceValue and ignores the time it is
// given. startTime stays untouched until Resume.
void Inst::Pause(float time)
{
    paused = 1;
    referenceValue = time;
    pauseLimit = kPauseLimit;
}

void Inst::Resume(float time)
{
    if (!paused)
        return;
    // Shifts the start by the length of the pause, so playback goes on where it stopped: started
    // at 10, paused at 12 and resumed at 20, startTime becomes 18 and 2 s have been played, as
    // before.
    startTime += time - referenceValue;
    referenceValue = time;
    eventTime = time;
    eventPhase = CurrentPhase(time);
    paused = 0;
}

// Works for any valid sequence, playing or not, with the given mode and this instance's speed
// step. An unknown id gives 0 for both results.
float Inst::SequenceDuration(int s, int m, float *frameTimeOut)
{
    const ModelSequence *record = ValidSequence(Id16(s), nullptr);
    if (!record) {
        if (frameTimeOut)
            *frameTimeOut = 0.0f;
        return 0.0f;
    }
    float f = record->frameTime * 0.001f * SpeedFactor(speedStep);
    if (frameTimeOut)
        *frameTimeOut = f;
    return CycleLength(m, (int)std::min<uint32_t>(record->frameCount, INT32_MAX), f);
}

// ---- events

void Inst::RestartTiming(float time, bool note, bool matrix, bool set)
{
    // The note and matrix arguments only switch events on; false leaves the flags alone.
    if (note)
        noteEvents = 1;
    if (matrix)
        matrixEvents = 1;
    // The reference value is the start, pause or resume time only while playing freely: a
    // paused instance keeps its frozen time and a fixed-phase one its phase.
    if (set && !paused && mode != PLAY_FIXED)
        referenceValue = time;
    eventTime = time;
    eventPhase = CurrentPhase(time);
    for (const Child &child : children)
        child.instance->RestartTiming(time, false, false, false);  // the whole tree restarts now
}

void Inst::SetUserValue(intptr_t value) { userValue = value; }
intptr_t Inst::GetUserValue() { return userValue; }

// The same pair may be added more than once and is then listed more than once; RemoveNoteCallback
// erases all equal entries together.
void Inst::AddNoteCallback(IMarrowCallback *callback, int note)
{
    noteCallbacks.push_back({callback, Id16(note)});
    noteEvents = 1;
}

void Inst::RemoveNoteCallback(IMarrowCallback *callback, int note)
{
    note = Id16(note);
    std::erase_if(noteCallbacks, [&](const NoteCallback &c) { return c.callback == callback && c.note == note; });
}

void Inst::AddMatrixCallback(IMarrowCallback *callback, int bolt, intptr_t flags)
{
    // The flags are narrowed to int here and again in RemoveMatrixCallback, so that both sides
    // compare equal.
    matrixCallbacks.push_back({callback, Id16(bolt), (int)flags});
    // Matrix callbacks switch note events on as well.
    noteEvents = 1;
    matrixEvents = 1;
}

void Inst::RemoveMatrixCallback(IMarrowCallback *callback, int bolt, intptr_t flags)
{
    bolt = Id16(bolt);
    std::erase_if(matrixCallbacks, [&](const MatrixCallback &c) {
        return c.callback == callback && c.bolt == bolt && c.flags == (int)flags;
    });
}

// The registered callbacks stay in their lists, so StartEvents can switch them on again.
void Inst::StopEvents()
{
    noteEvents = 0;
    matrixEvents = 0;
}

void Inst::StopMatrixEvents() { matrixEvents = 0; }
void Inst::StartNoteEvents(float time) { RestartTiming(time, true, false, true); }
void Inst::StartEvents(float time) { RestartTiming(time, true, true, true); }

// ---- children

void Inst::AttachChild(int bolt, IMarrowInst *childInterface, int childBolt)
{
    Inst *child = dynamic_cast<Inst *>(childInterface);  // a stub's instance is not ours
    if (!child || child == this)
        return;
    for (Inst *up = parent; up; up = up->parent)
        if (up == child)
            return;  // the child is an ancestor: the tree would become a cycle
    // An instance has one parent at most. Detaching first takes it out of the old list, which also
    // prevents a second entry when it is attached to the same parent again. The child keeps its
    // own bolt, while the parent's list holds the bolt it hangs on.
    child->DetachFromParent();
    child->parent = this;
    child->attachBolt = Id16(childBolt);
    children.push_back({child, Id16(bolt)});
}

void Inst::DetachFromParent()
{
    if (!parent)
        return;
    // Both sides of the link go together: the entry in the parent's list and the pointer back.
    // attachBolt is kept.
    std::erase_if(parent->children, [&](const Child &c) { return c.instance == this; });
    parent = nullptr;
}

void Inst::SetAttachBolt(int bolt) { attachBolt = Id16(bolt); }
int Inst::GetAttachBolt() { return attachBolt; }

void Inst::DetachChild(IMarrowInst *childInterface)
{
    Inst *child = dynamic_cast<Inst *>(childInterface);
    // An instance that hangs on another parent is left alone.
    if (child && child->parent == this)
        child->DetachFromParent();
}

int Inst::NumChildren() { return (int)children.size(); }

IMarrowInst *Inst::GetChild(int index, int *bolt)
{
    if (index < 0 || (size_t)index >= children.size())
        return nullptr;
    if (bolt)
        *bolt = children[index].bolt;
    return children[index].instance;
}

IMarrowObject *Inst::GetMarrowObject() { return object; }
IMarrowInst *Inst::GetParent() { return parent; }

// Copies placement, switches, skins, tint and playback, the derived values included, so nothing is
// recomputed. Callbacks, the user value, event marks and a running blend are not copied, and the
// copy is not attached to this instance's parent.
IMarrowInst *Inst::Clone(int withChildren)
{
    Inst *copy = system->CreateInstanceFor(object, 0);
    if (!copy)
        return nullptr;
    copy->transform = transform;
    copy->inverse = inverse;
    copy->handedness = handedness;
    copy->scale = scale;
    copy->on = on;
    copy->speedStep = speedStep;
    copy->partSwitches = partSwitches;
    copy->skins = skins;
    memcpy(copy->tint, tint, sizeof(tint));
    copy->sequence = sequence;
    copy->mode = mode;
    copy->startTime = startTime;
    copy->referenceValue = referenceValue;
    copy->pauseLimit = pauseLimit;
    copy->paused = paused;
    copy->reverse = reverse;
    copy->cycleDuration = cycleDuration;
    copy->frameTime = frameTime;
    copy->frameCount = frameCount;
    copy->naturalDuration = naturalDuration;
    copy->attachBolt = attachBolt;
    // Each child is cloned with its own subtree and hung on the same bolts; one that cannot be
    // cloned is left out.
    if (withChildren)
        for (const Child &child : std::vector<Child>(children)) {
            IMarrowInst *childCopy = child.instance->Clone(1);
            if (childCopy)
                copy->AttachChild(child.bolt, childCopy, child.instance->attachBolt);
        }
    return copy;
}

int Inst::GetInstanceId() { return id; }
int Inst::GetObjectId() { return object ? object->id : 0; }

// Destroys the whole subtree, children first, so pointers to those instances become invalid too.
// The loop ends because each child removes itself from this list. Nothing may touch a member after
// the final delete.
void Inst::Destroy()
{
    while (!children.empty()) {
        Inst *last = children.back().instance;
        last->Destroy();  // leaves this list through DetachFromParent
    }
    DetachFromParent();
    if (object) {
        auto found = object->instances.find(id);
        // The id may by now be mapped to another instance, whose entry must stay.
        if (found != object->instances.end() && found->second == this)
            object->instances.erase(found);
    }
    system->ForgetInstance(this);
    delete this;
}

// ---- bounds

void Inst::AccumulateBounds(float time, const Matrix &matrix, int bolt, bool exact, Box &box)
{
    PoseSample sample;
    if (!SampleSequence(time, sample))
        return;
    Matrix w;
    Matrix::Multiply(w, RootMatrix(sample), matrix);
    ModelData *model = sample.model;
    // Bolt 0 asks for the whole tree and merges model boxes. Exact bounds exist for a single mesh
    // part only, so exact with bolt 0 adds nothing.
    if (bolt == 0) {
        if (exact)
            return;
        box.AddTransformed(model->box, w);
        for (const Child &child : children)
            child.instance->AccumulateBounds(time, ChildMatrix(time, w, child.bolt), 0, false, box);
        return;
    }
    // A part that this model lacks, or that is not a mesh, adds nothing to the box.
    int node = object->PartNode(model, bolt);
    if (node < 0 || model->nodes[node].kind != NODE_MESH)
        return;
    if (!exact) {
        box.AddTransformed(model->nodes[node].box, w);
        return;
    }
    const MeshSection &mesh = model->mesh;
    // The three spare floats keep the buffer non-empty when the mesh has no animated positions.
    std::vector<float> animated((size_t)mesh.animatedCounts[MESH_POSITIONS] * 3 + 3, 0.0f);
    model->VertexPositions(sample.nearestFrame, animated.data());
    for (const Surface &surface : mesh.surfaces) {
        if (surface.meshNode != node)
            continue;
        for (uint16_t cornerIndex : surface.triangles) {
            if (cornerIndex >= mesh.corners.size())
                continue;
            int position = mesh.corners[cornerIndex].position;
            float p[3];
            // The sign selects the source: zero or more indexes the animated positions of the
            // sampled frame, and a negative value is the complement of an index into the static
            // ones, so -1 is entry 0 and -3 is entry 2.
            if (position >= 0) {
                if ((uint32_t)position >= mesh.animatedCounts[MESH_POSITIONS])
                    continue;
                memcpy(p, &animated[(size_t)position * 3], sizeof(p));
            } else {
                size_t index = (size_t)~position;
                if (index >= mesh.positions.size())
                    continue;
                memcpy(p, mesh.positions[index].data(), sizeof(p));
            }
            float q[3];
            TransformPoint(w, p, q);
            box.AddPoint(q);
        }
    }
}

// A null world counts as the identity. If nothing was added to the box, zeros are written, so
// callers never see the limits of an invalid box.
void Inst::GetBounds(float time, const Matrix *world, float *mins, float *maxs, int bolt, int exact)
{
    Box box;
    AccumulateBounds(time, world ? *world : IdentityMatrix(), Id16(bolt), exact != 0, box);
    for (int k = 0; k < 3; k++) {
        if (mins)
            mins[k] = box.valid ? box.mins[k] : 0.0f;
        if (maxs)
            maxs[k] = box.valid ? box.maxs[k] : 0.0f;
    }
}

// ---- snapshots

InstState Inst::CaptureNetState() const
{
    InstState state;
    state.on = on;
    state.speedStep = speedStep;
    state.paused = paused;
    state.reverse = reverse;
    state.attachBolt = attachBolt;
    state.sequence = sequence;
    state.mode = mode;
    state.referenceValue = referenceValue;
    state.startTime = startTime;
    state.pauseLimit = pauseLimit;
    memcpy(state.tint, tint, sizeof(tint));
    state.transform = transform;
    // The snapshot has exactly one switch per part of the object. Parts without a stored switch go
    // out as on, and switches beyond the count are dropped.
    state.partSwitches.assign((size_t)object->NumParts(), 1);
    for (size_t i = 0; i < state.partSwitches.size() && i < partSwitches.size(); i++)
        state.partSwitches[i] = partSwitches[i];
    for (const Child &child : children)
        if (child.instance->id > 0)
            state.children[child.instance->id] = child.bolt;
    state.skins = skins;
    return state;
}

void Inst::ApplyNetState(const InstState &state)
{
    // A blend is prepared only if a visible jump is possible: both old and new state are playing,
    // a pose was sampled before, and the sequence, mode or start differs. The start time does not
    // count for PLAY_FIXED, whose pose does not depend on it.
    if (LibraryState::Get().blendTime > 0.0f && on && sequence != 0 && state.on && state.sequence != 0 &&
        lastSampleTime > 0.0f &&
        (state.sequence != sequence || state.mode != mode ||
         (state.mode != PLAY_FIXED && state.startTime != startTime))) {
        PoseSample sample;
        // Samples the old pose before the fields below replace it. No current time is passed in,
        // so the last sample time serves and the blend start is marked as pending.
        if (SampleSequence(lastSampleTime, sample)) {
            CaptureBlendFrom(sample);
            blendStart = kBlendPending;
        }
    }
    on = state.on;
    speedStep = state.speedStep;
    paused = state.paused;
    reverse = state.reverse;
    attachBolt = state.attachBolt;
    sequence = state.sequence;
    mode = state.mode;
    referenceValue = state.referenceValue;
    startTime = state.startTime;
    pauseLimit = state.pauseLimit;
    memcpy(tint, state.tint, sizeof(tint));
    transform = state.transform;
    UpdateInverse();
    partSwitches = state.partSwitches;
    // The received list may be shorter than this object's part count, so missing switches are
    // added as on.
    GrowPartSwitches();
    skins = state.skins;
    // Runs last because the durations depend on the sequence, mode and speed step just taken over.
    // The children in the state are not attached here.
    UpdateTiming();
}

// ---- parts other files fill in

void Inst::Reserved42(intptr_t a, intptr_t b, intptr_t c) {}

}  // namespace marrow
