// marrow::Inst animation: sampling the playing sequence, the cross-fade, root and bolt
// matrices, bolt rates, and the collection and delivery of note and matrix events.
#include <algorithm>
#include <cmath>

#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/model_data.h"
#include "marrow/object.h"

namespace marrow {

static constexpr float kRateStep = 0.001f;    // phase step of a bolt's rate of change
// Lets a count that rounding left a hair under zero, such as -0.00005, still count as a reached
// end of sequence.
static constexpr float kEndOfSequenceSlack = -0.0001f;
// Counted from the start of the cycle that holds the last collected phase, so a long gap between
// collections reports at most two cycles of notes.
static constexpr float kMaxCyclesPerCollection = 2.0f;

// Evaluates a node for the pose and marks it used.
static void NodeAt(ModelData *model, int node, const BlendState &pose, Matrix &out)
{
    model->NodeMatrixBlended(node, pose, out);
    if (node >= 0 && (size_t)node < model->nodeUsage.size())
        model->nodeUsage[node] = 1;
}

// Maps a phase to two frames and the weight of the first. A loop of 10 frames has 10 intervals,
// the last running from frame 9 back to 0: phase 0.95 gives f = 9.5, frames 9 and 0, weight 0.5.
// Other modes have 9 intervals and stop on frame 9: phase 0.5 gives 4.5, frames 4 and 5. No
// cross-fade is added here.
bool Inst::FramePair(float x, PoseSample &out) const
{
    out = PoseSample{};
    ModelData *model = nullptr;
    const ModelSequence *record = ValidSequence(sequence, &model);
    if (!record || !on)
        return false;
    out.model = model;
    out.sequence = record;
    out.phase = x;
    int n = frameCount;
    int a, b;
    float w;
    if (n <= 0) {
        a = b = 0;
        w = 1.0f;
    } else if (mode == PLAY_LOOP) {
        float f = (float)n * x;
        if (f >= (float)n)
            f -= (float)n;
        double k = std::floor((double)f);
        // Clamped while still a double, so the cast stays in range; BoltMatrixAt can pass a phase
        // slightly below 0 when a loop has one frame.
        a = k < 0 ? 0 : (k > n - 1 ? n - 1 : (int)k);
        b = a + 1 == n ? 0 : a + 1;
        w = (float)(a + 1) - f;
    } else {
        int m = n - 1;
        float f = (float)m * x;
        double k = std::floor((double)f);
        a = k < 0 ? 0 : (k > m ? m : (int)k);
        if (a < m) {
            b = a + 1;
            w = (float)(a + 1) - f;
        } else {
            a = b = m;
            w = 1.0f;
        }
    }
    // A record that reaches past the model's frames holds the last one instead of indexing beyond
    // it.
    int64_t last = model->frameCount > 0 ? (int64_t)model->frameCount - 1 : 0;
    int64_t first = record->firstFrame;
    out.pose = BlendState((int)std::min(first + a, last), (int)std::min(first + b, last), w);
    out.nearestFrame = w >= 0.5f ? out.pose.frameA : out.pose.frameB;
    // False for the wrap from the last frame to frame 0, and when the second frame lies outside
    // the record's own count.
    out.adjacent = (b == a + 1 || b == a) && (uint32_t)b < record->frameCount;
    out.valid = 1;
    return true;
}

// Turns time into a phase, has FramePair pick the frames, then adds the cross-fade. It is not a
// pure query: a successful call stores lastSampleTime and may start a pending fade.
bool Inst::SampleSequence(float t, PoseSample &out)
{
    out = PoseSample{};
    if (!on || sequence == 0)
        return false;
    // While paused, referenceValue stands in for the time, so the pose does not move; with no
    // cycle length it is the phase itself.
    float u = paused ? referenceValue : t;
    float p;
    if (cycleDuration == 0.0f) {
        p = referenceValue;
    } else {
        p = (u - startTime) / cycleDuration;
        if (mode == PLAY_LOOP) {
            p -= std::floor(p);
        } else if (mode == PLAY_PINGPONG) {
            // One cycle covers the way out and back: 0.25 gives phase 0.5 going out, 0.75 gives
            // 0.5 coming back.
            float f = p - std::floor(p);
            p = f < 0.5f ? 2.0f * f : 2.0f - 2.0f * f;
        }
    }
    if (reverse)
        p = 1.0f - p;
    // This clamp is also what makes the remaining modes hold their first or last pose outside the
    // cycle.
    p = p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f;  // NaN counts as 0
    if (!FramePair(p, out))
        return false;
    lastSampleTime = t;
    if (blendStart == kBlendPending)
        blendStart = t;
    float blendTime = LibraryState::Get().blendTime;
    // The saved frame numbers only mean something in the model they came from, so a sequence from
    // another model starts without a fade. A negative blendStart means no fade.
    if (blendStart >= 0.0f && out.model == blendFromModel && blendTime > 0.0f) {
        float b = (t - blendStart) / blendTime;
        if (b >= 0.0f && b < 1.0f) {
            out.pose.frameA2 = blendFrom.frameA;
            out.pose.frameB2 = blendFrom.frameB;
            out.pose.weightA2 = blendFrom.weightA;
            // Smoothstep falling from 1 to 0: a quarter of the way through it is 0.84375, halfway
            // 0.5.
            out.pose.blend = 1.0f - b * b * (3.0f - 2.0f * b);
        }
    }
    return true;
}

// The left factor applies first, so the bolt's node matrix times this result gives back the
// transform. Without an attach bolt, valid sample or node, the transform is used as it is.
Matrix Inst::RootMatrix(const PoseSample &sample)
{
    if (attachBolt != 0 && sample.valid) {
        int node = object->PartNode(sample.model, attachBolt);
        if (node >= 0) {
            Matrix bolt, inverted, out;
            NodeAt(sample.model, node, sample.pose, bolt);
            Matrix::Invert(bolt, inverted);
            return Matrix::Multiply(out, inverted, transform);
        }
    }
    return transform;
}

bool Inst::BoltNodeMatrix(const PoseSample &sample, int bolt, Matrix &out)
{
    if (!sample.valid)
        return false;
    int node = object->PartNode(sample.model, bolt);
    if (node < 0)
        return false;
    NodeAt(sample.model, node, sample.pose, out);
    return true;
}

Matrix Inst::ChildMatrix(float time, const Matrix &m, int bolt)
{
    PoseSample sample;
    Matrix node, out;
    if (SampleSequence(time, sample) && BoltNodeMatrix(sample, bolt, node))
        return Matrix::Multiply(out, node, m);
    return m;
}

// The result stays identity, with no parent applied, whenever the pose, the node or the rate
// cannot be had.
void Inst::BoltMatrixAt(float t, Matrix &out, int bolt, int flags, bool chain)
{
    out = IdentityMatrix();
    PoseSample sample;
    Matrix b;
    if (!SampleSequence(t, sample) || !BoltNodeMatrix(sample, bolt, b))
        return;
    Matrix r = RootMatrix(sample);
    Matrix x;
    if (flags & kBoltPose) {
        Matrix ib, ir;
        switch (flags & 3) {
        case 0: x = b; break;
        case 1: Matrix::Multiply(x, b, r); break;
        case 2: Matrix::Invert(b, x); break;
        default:
            // The inverse of b times r is the inverse of r times the inverse of b, hence the
            // swapped order.
            Matrix::Invert(b, ib);
            Matrix::Invert(r, ir);
            Matrix::Multiply(x, ir, ib);
            break;
        }
    } else {
        if (cycleDuration <= 0.0f)
            return;
        float p = sample.phase;
        int n = frameCount;
        bool late;
        if (mode == PLAY_LOOP) {
            // Keeps both phases of a loop clear of the blend from last frame to first. With 10
            // frames the limit is 0.899, so later phases are measured between 0.898 and 0.899.
            float w = n > 0 ? (float)(n - 1) / (float)n - kRateStep : 0.0f;
            late = p > w;
            if (late)
                p = w;
        } else {
            late = p + kRateStep > 1.0f;
        }
        PoseSample p1, p2;
        Matrix m1, m2;
        // The results can be ignored because a failed call leaves an invalid sample, which
        // BoltNodeMatrix rejects below.
        FramePair(p, p1);
        FramePair(late ? p - kRateStep : p + kRateStep, p2);
        if (!BoltNodeMatrix(p1, bolt, m1) || !BoltNodeMatrix(p2, bolt, m2))
            return;
        Matrix inverted;
        // The step always runs from the earlier phase to the later one; when late, the earlier one
        // is p2.
        if (late) {
            Matrix::Invert(m2, inverted);
            Matrix::Multiply(x, m1, inverted);
        } else {
            Matrix::Invert(m1, inverted);
            Matrix::Multiply(x, m2, inverted);
        }
        if (flags & kBoltRoot)
            Matrix::Multiply(x, x, r);
        if (flags & kBoltInverse) {
            Matrix copy = x;
            Matrix::Invert(copy, x);
        }
        // A cycle of 2 seconds gives 1 / (2 * 0.001) = 500.
        float perSecond = 1.0f / (cycleDuration * kRateStep);
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 3; col++)
                x.m[row * 4 + col] *= perSecond;
        x.MarkIdentity();
    }
    out = x;
    if (chain && parent) {
        // An instance knows its own attach bolt but not the parent's bolt it hangs on; that is in
        // the parent's child list.
        int parentBolt = 0;
        for (const Child &entry : parent->children)
            if (entry.instance == this) {
                parentBolt = entry.bolt;
                break;
            }
        Matrix p;
        parent->BoltMatrixAt(t, p, parentBolt, flags, true);
        if (flags & kBoltInverse)
            Matrix::Multiply(out, p, x);
        else
            Matrix::Multiply(out, x, p);
    }
    out.MarkIdentity();
}

// Only the low 16 bits of the bolt count, and a null out does nothing.
void Inst::GetBoltMatrix(float time, Matrix *out, int bolt, int flags, int chain)
{
    if (out)
        BoltMatrixAt(time, *out, (int)(uint16_t)bolt, flags, chain != 0);
}

// Only queues events: matrix events first, then notes, then the children's. With note events off
// or no pose, the whole subtree below is skipped too.
void Inst::EvaluatePose(float t, std::vector<InstEvent> &events, const Matrix *q)
{
    PoseSample sample;
    if (sequence == 0 || !on || !noteEvents || !SampleSequence(t, sample))
        return;
    eventTime = t;
    if (matrixEvents && (!parent || parent->matrixEvents) && !matrixCallbacks.empty()) {
        std::vector<MatrixCallback> sorted = matrixCallbacks;
        std::stable_sort(sorted.begin(), sorted.end(), [](const MatrixCallback &a, const MatrixCallback &b) {
            return a.bolt != b.bolt ? a.bolt < b.bolt : a.flags < b.flags;
        });
        for (const MatrixCallback &entry : sorted) {
            if (object->PartNode(sample.model, entry.bolt) < 0)
                continue;
            InstEvent event;
            event.callback = entry.callback;
            event.user = userValue;
            event.time = t;
            event.matrixEvent = 1;
            // Not chained, because q already carries the parent's placement and is applied next.
            BoltMatrixAt(t, event.matrix, entry.bolt, entry.flags, false);
            if (q) {
                Matrix inverted;
                if (entry.flags & kBoltInverse) {
                    Matrix::Invert(*q, inverted);
                    Matrix::Multiply(event.matrix, inverted, event.matrix);
                } else {
                    Matrix::Multiply(event.matrix, event.matrix, *q);
                }
            }
            events.push_back(std::move(event));
        }
    }
    // If the phase has dropped below the last collected one, no notes are reported and eventPhase
    // stays put.
    float c = CurrentPhase(t), e = eventPhase;
    if (c >= e) {
        eventPhase = c;
        float base = std::floor(e);
        float k = std::min(kMaxCyclesPerCollection, c - base);
        // Note times are model milliseconds: the phase maps onto the sequence's length at
        // speed 1, so every speed step reaches the notes in the whole sequence.
        float scale = naturalDuration * 1000.0f;
        float from = (e - base) * scale;
        int eos = object->FindNote("EOS");
        const ModelSequence &record = *sample.sequence;
        auto report = [&](int token, const std::string &text) {
            for (const NoteCallback &callback : noteCallbacks)
                if (callback.note == token)
                    events.push_back({callback.callback, userValue, t, text, 0, Matrix{}});
        };
        // One pass per cycle touched. From phase 0.8 to 1.3 with a natural length of 1 second, the
        // first pass takes notes in 800 to 1300 and reports EOS as k drops to 0.3; the second
        // takes 0 to 300 and ends with k at -0.7, without EOS.
        for (;;) {
            float to = k * scale;
            for (int index : record.eventOrder) {
                const SequenceEvent &note = record.events[index];
                // Half-open, so a note exactly on the boundary is left to the next collection and
                // not reported twice.
                if (!(from <= note.time && note.time < to))
                    continue;
                int token = object->FindNote(note.token.c_str());
                if (token != 0)
                    report(token, note.argument);
            }
            k -= 1.0f;
            if (k > kEndOfSequenceSlack && eos != 0)
                report(eos, std::string());
            if (k <= 0.0f)
                break;
            from = 0.0f;
        }
    }
    if (children.empty())
        return;
    Matrix w = RootMatrix(sample);
    if (q)
        Matrix::Multiply(w, w, *q);
    for (const Child &child : std::vector<Child>(children)) {
        Matrix placed = ChildMatrix(t, w, child.bolt);
        child.instance->EvaluatePose(t, events, &placed);
    }
}

// Callbacks run only after the whole tree has been collected, so what they change cannot disturb
// the walk.
void Inst::ProcessEvents(float time)
{
    std::vector<InstEvent> events;
    EvaluatePose(time, events, nullptr);
    for (const InstEvent &event : events) {
        if (!event.callback)
            continue;
        if (event.matrixEvent) {
            Matrix copy = event.matrix;  // the callback must not keep it
            event.callback->Notify(0, event.user, event.time, &copy);
        } else {
            // The text belongs to the local list, so the pointer is good only until this function
            // returns.
            event.callback->Notify(0, event.user, event.time, event.text.c_str());
        }
    }
}

}  // namespace marrow
