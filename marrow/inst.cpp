// The part of marrow::Inst that the system core needs: ids, transform and destruction. The
// playback, part, skin, event and drawing slots answer "none" until the instance's own code
// fills them.
#include "marrow/inst.h"

#include <cmath>
#include <cstring>

#include "marrow/object.h"
#include "marrow/system.h"

namespace marrow {

static Matrix IdentityMatrix()
{
    Matrix m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    m.identity = 1;
    return m;
}

Inst::Inst(System *owner, Object *of, int instanceId)
    : system(owner), object(of), id(instanceId), transform(IdentityMatrix()),
      inverse(IdentityMatrix())
{
}

void Inst::SetTransform(const Matrix *matrix)
{
    if (!matrix)
        return;
    transform = *matrix;  // the caller's identity flag is kept
    const float *r = transform.m;
    scale = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    float det = r[0] * (r[5] * r[10] - r[6] * r[9]) - r[1] * (r[4] * r[10] - r[6] * r[8]) +
                r[2] * (r[4] * r[9] - r[5] * r[8]);
    handedness = det >= 0 ? 1 : -1;
}
void Inst::SetTransform16(const float *matrix)
{
    if (!matrix)
        return;
    Matrix m;
    memcpy(m.m, matrix, sizeof(m.m));
    m.MarkIdentity();
    SetTransform(&m);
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
void Inst::SetOnOff(int on, float time) {}
int Inst::IsOn() { return 1; }
void Inst::SetSpeed(int step) {}
int Inst::GetSpeed() { return 0; }
void Inst::SetPartOnOff(int part, int on) {}
int Inst::IsPartOn(int part) { return 0; }
void Inst::SetAllPartsOnOff(int on) {}
void Inst::SetSkin(int material, int skin, int part) {}
int Inst::GetSkin(int material, int slot, intptr_t ignored) { return 0; }
void Inst::RemoveSkin(int material, int slot, intptr_t ignored) {}
void Inst::SetTint(float red, float green, float blue, float alpha) {}
void Inst::GetTint(float *red, float *green, float *blue, float *alpha) {}
void Inst::SetTintAll(float red, float green, float blue, float alpha) {}
void Inst::Play(int sequence, float startTime, float phase, int restart, int mode, int keepPhase,                   int reverse) {}
int Inst::GetPlayingSequence() { return 0; }
void Inst::Pause(float time) {}
void Inst::Resume(float time) {}
void Inst::SetUserValue(intptr_t value) { userValue = value; }
intptr_t Inst::GetUserValue() { return userValue; }
void Inst::AddNoteCallback(IMarrowCallback * callback, int note) {}
void Inst::RemoveNoteCallback(IMarrowCallback * callback, int note) {}
void Inst::AddMatrixCallback(IMarrowCallback * callback, int bolt, intptr_t user) {}
void Inst::RemoveMatrixCallback(IMarrowCallback * callback, int bolt, intptr_t user) {}
float Inst::SequenceDuration(int sequence, int mode, float *frameTime) { return 0.0f; }
void Inst::AttachChild(int bolt, IMarrowInst * child, int childBolt) {}
void Inst::SetAttachBolt(int bolt) {}
int Inst::GetAttachBolt() { return 0; }
void Inst::DetachChild(IMarrowInst * child) {}
int Inst::NumChildren() { return 0; }
IMarrowInst * Inst::GetChild(int index, int *bolt) { return nullptr; }
IMarrowObject *Inst::GetMarrowObject() { return object; }
IMarrowInst * Inst::GetParent() { return nullptr; }
IMarrowInst * Inst::Clone(int withChildren) { return nullptr; }
int Inst::SaveState(void *out, int length, IMarrowCallback *const *callbacks, int callbackCount,                        const char *ident) { return 0; }
int Inst::LoadState(const void *packet, int length, IMarrowCallback *const *callbacks, int callbackCount,               const char *ident) { return 0; }
int Inst::GetInstanceId() { return id; }
int Inst::GetObjectId() { return object ? object->id : 0; }
void Inst::Draw(MarrowRenderParams * params) {}
void Inst::Reserved42(intptr_t a, intptr_t b, intptr_t c) {}
int Inst::TraceRay(float time, const float *start, const float *direction, TraceHit *hits,                     int capacity) { return 0; }
int Inst::TraceBox(float time, const Matrix *world, const float *start, const float *end,                      const float *mins, const float *maxs, TraceHit *hits, int capacity) { return 0; }
void Inst::ProcessEvents(float time) {}
void Inst::StopEvents() {}
void Inst::StopMatrixEvents() {}
void Inst::StartNoteEvents(float time) {}
void Inst::StartEvents(float time) {}
void Inst::GetBoltMatrix(float time, Matrix * out, int bolt, int flags, int chain) {}
void Inst::GetBounds(float time, const Matrix *world, float *mins, float *maxs, int bolt, int exact) {}
int Inst::NetOffer(float priority) { return 0; }
void Inst::Destroy()
{
    if (object) {
        auto found = object->instances.find(id);
        if (found != object->instances.end() && found->second == this)
            object->instances.erase(found);
    }
    system->ForgetInstance(this);
    delete this;
}
int Inst::GetPlayingSequence2() { return 0; }

}  // namespace marrow
