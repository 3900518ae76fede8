// marrow::ShadowMap: the 64 x 64 alpha map of a silhouette shadow: splats, blur, and the
// library-wide ring of shadow texture names with the blob texture.
#pragma once
#include "abi/marrow_gl.h"
#include "marrow/model_data.h"
#include "marrow/render_context.h"

namespace marrow {

inline constexpr int kShadowRingSize = 16;

class ShadowMap {
public:
    // Marks the texel under the point (projected on the context's shadow frame).
    static void Splat(RenderContext &context, const Vec3 &point);
    // Ten splats over a triangle: corners, centroid, edge midpoints, inner points.
    static void SplatTriangle(RenderContext &context, const Vec3 &a, const Vec3 &b, const Vec3 &c);
    // One 3 x 3 pass over the touched rectangle: each texel the sum of its nine, over 8.
    static void BlurPass(RenderContext &context);
    // Two passes (the outermost texels of the map stay).
    static void Blur(RenderContext &context);
    // The next name of the ring (generated the first time its slot is used).
    static uint32_t NextRingTexture(const GLTable &gl);
    // The blob texture, built and uploaded once.
    static uint32_t BlobTexture(const GLTable &gl);
};

// Deletes the ring and blob textures through the table (null: only forgets the ring).
void ReleaseShadowTextures(const GLTable *gl);
// Forgets every shadow texture name without deleting (the renderer's textures are gone).
void ForgetShadowTextures();

}  // namespace marrow
