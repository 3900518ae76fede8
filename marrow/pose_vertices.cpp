// Pose vertex decoding; the blend-from and frame-B lists are scratch vectors kept per thread.
#include "marrow/pose_vertices.h"

#include <algorithm>

namespace marrow {

// Decodes frame A into the list, and frame B weighted in when the pair differs.
template <class Decode>
static void DecodeList(size_t floats, int a, int b, float w, std::vector<float> &out, Decode decode)
{
    // Kept between calls to reuse its storage, and one per thread so that parallel decodes do not
    // overwrite each other.
    thread_local std::vector<float> other;
    out.assign(floats, 0.0f);
    if (floats == 0)
        return;
    decode(a, out.data());
    // Written as a negation so that a NaN weight also keeps frame A alone. With w 0.75, values 2
    // and 6 mix to 1.5 + 1.5 = 3.
    if (a == b || !(w < 1.0f))
        return;
    other.assign(floats, 0.0f);
    decode(b, other.data());
    for (size_t i = 0; i < floats; i++)
        out[i] = out[i] * w + other[i] * (1.0f - w);
}

void DecodeFrameVertices(const ModelData &model, int a, int b, float w, std::vector<float> &positions,
                         std::vector<float> &normals, std::vector<float> &texCoords)
{
    // Counts are in vertices, the lists in floats: 10 positions need 30 floats, 10 texture
    // coordinates need 20.
    const uint32_t *counts = model.mesh.animatedCounts;
    DecodeList((size_t)counts[MESH_POSITIONS] * 3, a, b, w, positions,
               [&](int frame, float *out) { model.VertexPositions(frame, out); });
    DecodeList((size_t)counts[MESH_NORMALS] * 3, a, b, w, normals,
               [&](int frame, float *out) { model.VertexNormals(frame, out); });
    DecodeList((size_t)counts[MESH_TEXCOORDS] * 2, a, b, w, texCoords,
               [&](int frame, float *out) { model.VertexTexCoords(frame, out); });
}

static void BlendInto(std::vector<float> &values, const std::vector<float> &from, float blend)
{
    size_t n = std::min(values.size(), from.size());
    // Moves each value towards the other list: blend 0.25 takes 4 towards 8 and gives 5; blend 1
    // would give 8.
    for (size_t i = 0; i < n; i++)
        values[i] += (from[i] - values[i]) * blend;
}

void DecodePoseVertices(const ModelData &model, const BlendState &pose, std::vector<float> &positions,
                        std::vector<float> &normals, std::vector<float> &texCoords)
{
    DecodeFrameVertices(model, pose.frameA, pose.frameB, pose.weightA, positions, normals, texCoords);
    // A zero, negative or NaN blend skips the second decode altogether.
    if (!(pose.blend > 0.0f))
        return;
    // Separate from the scratch list in DecodeList, which the nested decode overwrites while these
    // results are still needed.
    thread_local std::vector<float> p2, n2, t2;
    DecodeFrameVertices(model, pose.frameA2, pose.frameB2, pose.weightA2, p2, n2, t2);
    BlendInto(positions, p2, pose.blend);
    BlendInto(normals, n2, pose.blend);
    BlendInto(texCoords, t2, pose.blend);
}

}  // namespace marrow
