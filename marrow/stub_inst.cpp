// marrow::StubInst: the stub's instance: the state a game module sets and reads back, and the
// end-of-sequence note timed as if every sequence were ten frames of 0.1 s.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "marrow/stub.h"

namespace marrow {

// Holds the state of a model instance and answers from it, without drawing or tracing. Play, Pause
// and Resume set the start and pause times; ProcessEvents works out from them how many cycle ends
// passed since the last event time, and FireEndOfSequence notifies the matching callbacks.
// Instances form a tree of parent pointers and child lists, which AttachChild and DetachFromParent
// keep in agreement and Destroy takes down children first. Interface methods bump their slot in
// the shared call table, also when another method here calls them.
static void Count(InstanceSlot slot) { g_stubCalls[STUB_INSTANCE][(int)slot]++; }

static const float kStubFrameTime = 0.1f;
// Limits the catch-up after a long gap between ProcessEvents calls: five missed cycle ends are
// reported as two.
static const int kMaxEventsPerCall = 2;

static void SetIdentity(Matrix &matrix)
{
    // Multiples of 5 are the diagonal of a 4x4 matrix: elements 0, 5, 10 and 15.
    for (int i = 0; i < 16; i++)
        matrix.m[i] = i % 5 == 0 ? 1.0f : 0.0f;
    matrix.identity = 1;
}

StubInst::StubInst(StubObject *object, int id) : object_(object), id_(id) { SetIdentity(transform_); }

// ---------------------------------------------------------------- transform, switches, skins

void StubInst::SetTransform(const Matrix *matrix)
{
    Count(InstanceSlot::SetTransform);
    if (matrix)
        transform_ = *matrix;
}

void StubInst::SetTransform16(const float *matrix)
{
    Count(InstanceSlot::SetTransform16);
    if (!matrix)
        return;
    memcpy(transform_.m, matrix, sizeof(transform_.m));
    // Sixteen bare floats carry no identity flag, hence this call; SetTransform copies the
    // caller's flag along with the matrix.
    transform_.MarkIdentity();
}

void StubInst::GetTransform(Matrix *out)
{
    Count(InstanceSlot::GetTransform);
    if (out)
        *out = transform_;
}

void StubInst::GetTransform16(float *out)
{
    Count(InstanceSlot::GetTransform16);
    if (out)
        memcpy(out, transform_.m, sizeof(transform_.m));
}

void StubInst::SetOnOff(int on, float time)
{
    Count(InstanceSlot::SetOnOff);
    // Moves the event window up to now when an instance that was off comes on, so cycle ends from
    // the time it was off are not reported.
    if (on && !on_)
        lastEventTime_ = time;
    on_ = (uint8_t)on;
}

int StubInst::IsOn()
{
    Count(InstanceSlot::IsOn);
    return on_;
}

void StubInst::SetSpeed(int step)
{
    Count(InstanceSlot::SetSpeed);
    speed_ = step;
}

int StubInst::GetSpeed()
{
    Count(InstanceSlot::GetSpeed);
    return speed_;
}

void StubInst::SetPartOnOff(int part, int on)
{
    Count(InstanceSlot::SetPartOnOff);
    if (part < 0 || part > 0xffff)
        return;  // part ids are 16-bit
    // The list grows on demand and fills gaps with 1: switching off part 5 on an empty list makes
    // six entries, with 0 to 4 on. This agrees with IsPartOn, which reports a part without an
    // entry as on.
    if ((size_t)part >= partSwitches_.size())
        partSwitches_.resize((size_t)part + 1, 1);
    partSwitches_[(size_t)part] = (uint8_t)on;
}

int StubInst::IsPartOn(int part)
{
    Count(InstanceSlot::IsPartOn);
    if (part < 0 || (size_t)part >= partSwitches_.size())
        return 1;
    return partSwitches_[(size_t)part];
}

void StubInst::SetAllPartsOnOff(int on)
{
    Count(InstanceSlot::SetAllPartsOnOff);
    std::fill(partSwitches_.begin(), partSwitches_.end(), (uint8_t)on);
}

void StubInst::SetSkin(int material, int skin, int part)
{
    Count(InstanceSlot::SetSkin);
    // Material and part are cut to 16 bits here just as in GetSkin and RemoveSkin, so the same
    // arguments reach the same entry. Setting a pair again replaces its skin.
    skins_[{(uint16_t)material, (uint16_t)part}] = (uint16_t)skin;
}

int StubInst::GetSkin(int material, int part, intptr_t)
{
    Count(InstanceSlot::GetSkin);
    auto found = skins_.find({(uint16_t)material, (uint16_t)part});
    return found == skins_.end() ? 0 : found->second;
}

void StubInst::RemoveSkin(int material, int part, intptr_t)
{
    Count(InstanceSlot::RemoveSkin);
    skins_.erase({(uint16_t)material, (uint16_t)part});
}

// ---------------------------------------------------------------- tint

static uint8_t TintByte(float value)
{
    // The test is negated because a comparison with NaN is false; converting NaN to an integer
    // would be undefined.
    if (!(value > 0.0f))
        return 0;  // NaN included
    // The fraction is cut, not rounded: 0.5 becomes 127, which GetTint returns as about 0.498.
    return (uint8_t)(std::min(value, 1.0f) * 255.0f);
}

void StubInst::SetTint(float red, float green, float blue, float alpha)
{
    Count(InstanceSlot::SetTint);
    tint_[0] = TintByte(red);
    tint_[1] = TintByte(green);
    tint_[2] = TintByte(blue);
    tint_[3] = TintByte(alpha);
}

void StubInst::GetTint(float *red, float *green, float *blue, float *alpha)
{
    Count(InstanceSlot::GetTint);
    float *out[4] = {red, green, blue, alpha};
    for (int i = 0; i < 4; i++)
        if (out[i])
            *out[i] = tint_[i] / 255.0f;
}

void StubInst::SetTintAll(float red, float green, float blue, float alpha)
{
    Count(InstanceSlot::SetTintAll);
    SetTint(red, green, blue, alpha);
    // Reaches direct children but not theirs, because SetTint does not descend.
    for (const Child &child : children_)
        child.instance->SetTint(red, green, blue, alpha);
}

// ---------------------------------------------------------------- playback

void StubInst::Play(int sequence, float time, float offset, int force, int mode, int, int reverse)
{
    Count(InstanceSlot::Play);
    // Ids run from 1 to the count of the object's name table; anything else leaves the current
    // playback as it is.
    if (sequence <= 0 || sequence > object_->sequences_.Count())
        return;
    // A repeated call with the same sequence, mode and direction keeps the start time, so the
    // cycle does not restart; it does not lift a pause either.
    if (!force && sequence == sequence_ && mode == mode_ && (uint8_t)reverse == reverse_)
        return;
    sequence_ = (uint16_t)sequence;
    mode_ = mode;
    reverse_ = (uint8_t)reverse;
    paused_ = 0;
    lastEventTime_ = time;
    // Playing at time 10 with offset 0.3 gives a start of 9.7, as if it had begun earlier. The
    // event time above stays at 10, so cycle ends before the call are not reported.
    startTime_ = time - offset;
}

int StubInst::GetPlayingSequence()
{
    Count(InstanceSlot::GetPlayingSequence);
    return sequence_;
}

int StubInst::GetPlayingSequence2()
{
    Count(InstanceSlot::GetPlayingSequence2);
    return sequence_;
}

void StubInst::Pause(float time)
{
    Count(InstanceSlot::Pause);
    // A second Pause must not move the pause time, or Resume would shift the start by too little.
    if (paused_)
        return;
    paused_ = 1;
    pauseTime_ = time;
}

void StubInst::Resume(float time)
{
    Count(InstanceSlot::Resume);
    if (!paused_)
        return;
    paused_ = 0;
    // Shifting the start by the length of the pause keeps the position: started at 2, paused at 5
    // and resumed at 8, the start becomes 5 and playback goes on 3 seconds in.
    startTime_ += time - pauseTime_;
}

void StubInst::SetUserValue(intptr_t value)
{
    Count(InstanceSlot::SetUserValue);
    userValue_ = value;
}

intptr_t StubInst::GetUserValue()
{
    Count(InstanceSlot::GetUserValue);
    return userValue_;
}

float StubInst::CycleDuration(int sequence, int mode, float *frameTime) const
{
    if (sequence == 0) {
        if (frameTime)
            *frameTime = 0.0f;
        return 0.0f;
    }
    // The cast turns a negative speed into a large number, so one test sends both ends of the
    // range to step 4. Step 0 gives a frame of 0.05 s, step 4 gives 0.1 and step 12 gives 0.2: a
    // higher step plays slower.
    unsigned step = (unsigned)speed_ <= 12 ? (unsigned)speed_ : 4u;
    float frame = (0.5f + 0.125f * (float)step) * kStubFrameTime;
    if (frameTime)
        *frameTime = frame;
    // At step 4 the modes last 1.0, 0.9 and 1.9 seconds. Another mode gives 0, which ProcessEvents
    // takes as having no cycle end.
    switch (mode) {
    case 0: return frame * 10.0f;
    case 1: return frame * 9.0f;
    case 2: return frame * 19.0f;
    default: return 0.0f;
    }
}

float StubInst::SequenceDuration(int sequence, int mode, float *frameTime)
{
    Count(InstanceSlot::SequenceDuration);
    return CycleDuration(sequence, mode, frameTime);
}

// ---------------------------------------------------------------- callbacks and events

void StubInst::AddNoteCallback(IMarrowCallback *callback, int note)
{
    Count(InstanceSlot::AddNoteCallback);
    // Duplicates are kept and notified once per entry, while RemoveNoteCallback drops all equal
    // entries in one call. The event time is not moved here, unlike in StartNoteEvents.
    noteCallbacks_.push_back({callback, (uint16_t)note});
    noteEvents_ = 1;
}

void StubInst::RemoveNoteCallback(IMarrowCallback *callback, int note)
{
    Count(InstanceSlot::RemoveNoteCallback);
    std::erase_if(noteCallbacks_,
                  [&](const NoteCallback &c) { return c.callback == callback && c.note == (uint16_t)note; });
}

void StubInst::AddMatrixCallback(IMarrowCallback *callback, int bolt, intptr_t user)
{
    Count(InstanceSlot::AddMatrixCallback);
    matrixCallbacks_.push_back({callback, (uint16_t)bolt, user});
    noteEvents_ = matrixEvents_ = 1;
}

void StubInst::RemoveMatrixCallback(IMarrowCallback *callback, int bolt, intptr_t user)
{
    Count(InstanceSlot::RemoveMatrixCallback);
    std::erase_if(matrixCallbacks_, [&](const MatrixCallback &c) {
        return c.callback == callback && c.bolt == (uint16_t)bolt && c.user == user;
    });
}

void StubInst::FireEndOfSequence(int times, float time)
{
    int note = object_->EndOfSequenceNote();
    for (int i = 0; i < times; i++) {
        // Copied anew for each round: an entry removed midway is still called in this round and is
        // gone from the next.
        std::vector<NoteCallback> callbacks = noteCallbacks_;  // a callback may change the list
        for (const NoteCallback &c : callbacks)
            if (c.callback && c.note == note) {
                g_stubCalls[STUB_CALLBACK][0]++;
                c.callback->Notify(0, userValue_, time, "");
            }
    }
}

void StubInst::ProcessEvents(float time)
{
    Count(InstanceSlot::ProcessEvents);
    if (on_ && sequence_ && noteEvents_) {
        // While paused the clock stands at the pause time, so a cycle end reached before the pause
        // is still reported but later ones are not.
        float reference = paused_ ? pauseTime_ : time;
        float d = CycleDuration(sequence_, mode_, nullptr);
        if (d > 0.0f && reference > lastEventTime_) {
            int times = 0;
            if (mode_ == 1) {
                float end = startTime_ + d;
                // Mode 1 ends once. Started at 10 at step 4 it ends at 10.9: a call covering 10.8
                // to 11.0 reports it, and the next finds the end behind its window. Leaving out
                // the lower bound and including the upper prevents a double report.
                times = end > lastEventTime_ && end <= reference ? 1 : 0;
            } else {
                // Counts the cycle boundaries between the two times. With start 0, a cycle of 1
                // second, last event at 0.95 and now 2.1, it is 2 - 0 = 2.
                double cycles = std::floor((double)(reference - startTime_) / d) -
                                std::floor((double)(lastEventTime_ - startTime_) / d);
                // The limit is applied before the cast, so a huge cycle count cannot overflow the
                // int.
                times = cycles <= 0 ? 0 : cycles >= kMaxEventsPerCall ? kMaxEventsPerCall : (int)cycles;
            }
            FireEndOfSequence(times, time);
        }
    }
    // Moves on even when events are off or the instance is, so a stretch already processed is not
    // reported later.
    lastEventTime_ = time;
}

void StubInst::StopEvents()
{
    Count(InstanceSlot::StopEvents);
    noteEvents_ = matrixEvents_ = 0;
}

void StubInst::StopMatrixEvents()
{
    Count(InstanceSlot::StopMatrixEvents);
    matrixEvents_ = 0;
}

void StubInst::StartNoteEvents(float time)
{
    Count(InstanceSlot::StartNoteEvents);
    noteEvents_ = 1;
    lastEventTime_ = time;
}

void StubInst::StartEvents(float time)
{
    Count(InstanceSlot::StartEvents);
    noteEvents_ = matrixEvents_ = 1;
    // Starting the window now leaves out the cycle ends that passed while events were stopped.
    lastEventTime_ = time;
}

// ---------------------------------------------------------------- children

void StubInst::DetachFromParent()
{
    if (!parent_)
        return;
    auto &siblings = parent_->children_;
    auto found = std::find_if(siblings.begin(), siblings.end(), [&](const Child &c) { return c.instance == this; });
    // Erasing keeps the order of the rest, so the GetChild index of each later sibling drops by
    // one.
    if (found != siblings.end())
        siblings.erase(found);
    parent_ = nullptr;
}

// A child has one parent and the tree no cycle, as with the full library: destroying an
// instance walks its children, which a second parent or a loop would leave dangling.
void StubInst::AttachChild(int bolt, IMarrowInst *childInterface, int childBolt)
{
    Count(InstanceSlot::AttachChild);
    // The cast gives null for a null pointer and for an instance of another implementation; both
    // are ignored.
    StubInst *child = dynamic_cast<StubInst *>(childInterface);
    if (!child || child == this)
        return;
    // Refuses a child that is already an ancestor: if A holds B, attaching A to B changes nothing.
    for (StubInst *up = parent_; up; up = up->parent_)
        if (up == child)
            return;
    // Detaching first also covers a child already attached here: it moves to the end of the list
    // with its new bolts instead of appearing twice.
    child->DetachFromParent();
    children_.push_back({child, (uint16_t)bolt});
    child->parent_ = this;
    child->attachBolt_ = (uint16_t)childBolt;
}

void StubInst::SetAttachBolt(int bolt)
{
    Count(InstanceSlot::SetAttachBolt);
    attachBolt_ = (uint16_t)bolt;
}

int StubInst::GetAttachBolt()
{
    Count(InstanceSlot::GetAttachBolt);
    return attachBolt_;
}

void StubInst::DetachChild(IMarrowInst *childInterface)
{
    Count(InstanceSlot::DetachChild);
    StubInst *child = dynamic_cast<StubInst *>(childInterface);
    if (child && child->parent_ == this)
        child->DetachFromParent();
}

int StubInst::NumChildren()
{
    Count(InstanceSlot::NumChildren);
    return (int)children_.size();
}

IMarrowInst *StubInst::GetChild(int index, int *bolt)
{
    Count(InstanceSlot::GetChild);
    if (index < 0 || index >= (int)children_.size())
        return nullptr;
    if (bolt)
        *bolt = children_[(size_t)index].bolt;
    return children_[(size_t)index].instance;
}

IMarrowObject *StubInst::GetMarrowObject()
{
    Count(InstanceSlot::GetMarrowObject);
    return object_;
}

IMarrowInst *StubInst::GetParent()
{
    Count(InstanceSlot::GetParent);
    return parent_;
}

IMarrowInst *StubInst::Clone(int withChildren)
{
    Count(InstanceSlot::Clone);
    StubInst *copy = static_cast<StubInst *>(object_->CreateInstance());
    // The assignment below copies every member, so the new instance's own id is saved and put
    // back. Parent and children are cleared because a shared child would be in two lists while
    // knowing one parent. Callbacks, skins and playback times stay copied.
    int id = copy->id_;
    *copy = *this;
    copy->id_ = id;
    copy->parent_ = nullptr;
    copy->children_.clear();
    if (withChildren)
        for (const Child &child : children_) {
            // Each child clones itself through its own object and brings its whole subtree;
            // AttachChild then sets the links with the bolts of the original.
            IMarrowInst *childCopy = child.instance->Clone(1);
            copy->AttachChild(child.bolt, childCopy, child.instance->attachBolt_);
        }
    return copy;
}

// ---------------------------------------------------------------- save, draw, trace, bounds

// The packet is the instance id word; a null buffer asks for its length.
int StubInst::SaveState(void *out, int length, IMarrowCallback *const *, int, const char *)
{
    Count(InstanceSlot::SaveState);
    const int size = (int)sizeof(uint32_t);
    if (!out)
        return size;
    if (length < size)
        return 0;
    uint32_t word = (uint32_t)id_;
    memcpy(out, &word, sizeof(word));
    return size;
}

int StubInst::LoadState(const void *packet, int length, IMarrowCallback *const *, int, const char *)
{
    Count(InstanceSlot::LoadState);
    if (!packet || length < 4)
        return 0;
    // Takes the first two bytes of the four-byte word, which on a little-endian machine are its
    // low half; ids up to kStubMaxId fit in it. The instance itself is not changed.
    uint16_t word;
    memcpy(&word, packet, sizeof(word));
    return word;
}

int StubInst::GetInstanceId()
{
    Count(InstanceSlot::GetInstanceId);
    return id_ & 0xffff;
}

int StubInst::GetObjectId()
{
    Count(InstanceSlot::GetObjectId);
    return object_->id_ & 0xffff;
}

void StubInst::Draw(MarrowRenderParams *) { Count(InstanceSlot::Draw); }
void StubInst::Reserved42(intptr_t, intptr_t, intptr_t) { Count(InstanceSlot::Reserved42); }

int StubInst::TraceRay(float, const float *, const float *, TraceHit *, int)
{
    Count(InstanceSlot::TraceRay);
    return 0;
}

int StubInst::TraceBox(float, const Matrix *, const float *, const float *, const float *, const float *,
                       TraceHit *, int)
{
    Count(InstanceSlot::TraceBox);
    return 0;
}

void StubInst::GetBoltMatrix(float, Matrix *out, int, int flags, int)
{
    Count(InstanceSlot::GetBoltMatrix);
    if (!out)
        return;
    // For an instance that is on and playing, flags without bit 4 give all zeros, 4 with 1 gives
    // the transform, and 4 alone gives identity. One that is off or idle gives identity whatever
    // the flags.
    if (sequence_ && on_ && !(flags & 4))
        memset(out, 0, sizeof(*out));
    else if (sequence_ && on_ && (flags & 5) == 5)
        *out = transform_;
    else
        SetIdentity(*out);
}

void StubInst::GetBounds(float, const Matrix *, float *mins, float *maxs, int, int)
{
    Count(InstanceSlot::GetBounds);
    for (float *v : {mins, maxs})
        if (v)
            v[0] = v[1] = v[2] = 0.0f;
}

int StubInst::NetOffer(float)
{
    Count(InstanceSlot::NetOffer);
    return 0;
}

void StubInst::Destroy()
{
    Count(InstanceSlot::Destroy);
    while (!children_.empty())
        children_.back().instance->Destroy();  // leaves this list through DetachFromParent
    DetachFromParent();
    std::erase(object_->instances_, this);
    StubSystem *system = object_->system_;
    auto found = system->instances_.find(id_);
    // The entry goes only if it is this instance, so another one stored under the same id would
    // stay.
    if (found != system->instances_.end() && found->second == this)
        system->instances_.erase(found);
    // The id is free for reuse from here on, so it comes after the map entry is gone; a kept id
    // may later name another instance.
    system->instanceIds_.Free(id_);
    // Must come last, since the steps above reach the object and system through members. The
    // caller's pointer is invalid afterwards.
    delete this;
}

}  // namespace marrow
