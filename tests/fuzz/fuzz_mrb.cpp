// Reads a model file as a download may deliver it, then walks what the reader accepted:
// node matrices, per-frame vertex data and the animation chunks behind them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "marrow/chunk_codec.h"
#include "marrow/host.h"
#include "marrow/model_data.h"

static void Quiet(void *, const char *) {}
static void Fatal(void *, const char *) { abort(); }  // a malformed file must never get here

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The initialiser of a local static runs on the first call only, so the host is in place
    // before the first Parse and is not set again for later inputs.
    static const bool hosted = [] {
        marrow::HostServices host{};
        host.print = Quiet;
        host.fatal = Fatal;
        marrow::SetHost(&host);
        return true;
    }();
    (void)hosted;
    marrow::ModelData model;
    model.bytes.assign(data, data + size);
    std::string error;
    // A refusal is a good outcome for malformed bytes, so the error text is dropped; the walk
    // below runs only on models the reader accepted.
    if (!model.Parse("fuzz/model.mrb", error))
        return 0;
    int frames = (int)model.frameCount;
    // Both ends are overshot on purpose: 10 frames give -1, 0, 5, 9 and 13.
    const int probes[] = {-1, 0, frames / 2, frames - 1, frames + 3};
    // The rotating indices give each node another mix of frames: with 10 frames, node 0 gets -1
    // and 5, with 0 as frameA2.
    for (size_t n = 0; n < model.nodes.size() && n < 64; n++) {
        marrow::BlendState pose(probes[n % 5], probes[(n + 2) % 5], 0.25f);
        pose.frameA2 = probes[(n + 1) % 5];
        pose.blend = 0.5f;
        marrow::Matrix m;
        model.NodeMatrixBlended((int)n, pose, m);
        model.nodes[n].visibility.Visible(probes[n % 5]);
    }
    const marrow::MeshSection &mesh = model.mesh;
    // Three floats for each animated vertex of the three groups, so counts of 4, 2 and 0 give 18,
    // plus 3 spare that keep the buffer from being empty when all counts are zero. The cast makes
    // the sum run in size_t.
    std::vector<float> out(((size_t)mesh.animatedCounts[0] + mesh.animatedCounts[1] +
                            mesh.animatedCounts[2]) * 3 + 3);
    for (int frame : {probes[1], probes[2], probes[4]}) {
        model.VertexPositions(frame, out.data());
        model.VertexNormals(frame, out.data());
        model.VertexTexCoords(frame, out.data());
    }
    for (const marrow::ModelMaterial &mat : model.materials)
        marrow::SamplePointTrack(mat.color, marrow::BlendState(probes[2], probes[4], 0.5f));
    return 0;
}
