// The projected shadow: the ground trace, the smoothed light direction, the silhouette splat
// map with its blur, the blob, the quad under the entity and the ring of shadow textures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "abi/marrow_gl.h"
#include "marrow/box.h"
#include "marrow/chunk_codec.h"
#include "marrow/gl_constants.h"
#include "marrow/inst.h"
#include "marrow/matrix.h"
#include "marrow/render_context.h"
#include "marrow/shadow_map.h"
#include "marrow/system.h"
#include "marrow/vec_math.h"

namespace marrow {

// Draws an instance's shadow as a quad on the ground below it. DrawShadow traces down for height
// and fade, smooths the light direction kept in the render cache, and sets up a projection frame.
// It clears the map and its touched rectangle before RasterTree; Splat marks texels and widens
// that rectangle, which then sizes the quad. Mode 2 blurs the map and uploads it to the next ring
// texture, while mode 1 uses one shared blob. The texture names are globals, tied to the GL
// context that made them.
static constexpr float kTraceDepth = 500.0f;
// Shorter than the trace, so the plane lies slightly above the hit: at fraction 0.5 the hit is 250
// below the origin and the plane 247.5.
static constexpr float kPlaneDepth = 495.0f;
static constexpr float kLightBelow = -0.95f;
static constexpr float kMaxElevation = 0.75f;
static constexpr float kHorizontalShare = 0.6614378f;  // sqrt(0.4375): horizontal part at elevation 0.75
static constexpr float kDirectionSmoothing = 0.95f;
static constexpr float kLiftSlope = 24.75f;
static constexpr float kMaxShadowSize = 60.0f;
static constexpr float kMapUnits = 32.0f;
static constexpr float kPolygonOffset = -3.0f;
static constexpr float kPassAlpha = 0.3333f;
// With a centre of 32, as the divisor 64 in MakeQuad implies, marks fall on texels 2 to 61, which
// leaves every marked texel a full set of neighbours for BlurPass.
static constexpr int kSplatMin = -30, kSplatMax = 29;
static constexpr int kMapCentre = kShadowMapSide / 2;

static uint32_t g_ring[kShadowRingSize];
static int g_ringIndex;
static uint32_t g_blob;

void ShadowMap::Splat(RenderContext &context, const Vec3 &point)
{
    const ShadowFrame &frame = context.frame;
    Vec3 d = point - V3(frame.origin);
    float fu = Dot(d, V3(frame.u)) * frame.scale;
    float fv = Dot(d, V3(frame.v)) * frame.scale;
    // Clamping does not remove a NaN, and converting one to int is undefined.
    if (std::isnan(fu) || std::isnan(fv))
        return;
    // Clamped before the conversion so that no huge value is converted.
    int u = (int)std::clamp(fu, (float)kSplatMin, (float)kSplatMax) + kMapCentre;
    int v = (int)std::clamp(fv, (float)kSplatMin, (float)kSplatMax) + kMapCentre;
    context.shadowMap[v][u] = 255;
    // The rectangle is least u, least v, greatest u, greatest v, all inclusive. Points outside the
    // range were clamped, so they count at the edge.
    int *t = context.touched;
    t[0] = std::min(t[0], u);
    t[1] = std::min(t[1], v);
    t[2] = std::max(t[2], u);
    t[3] = std::max(t[3], v);
}

// Samples the triangle instead of filling it: corners, centroid, edge midpoints, and the points
// halfway from each corner to the opposite edge's midpoint. Large triangles can leave gaps between
// the marks.
void ShadowMap::SplatTriangle(RenderContext &context, const Vec3 &a, const Vec3 &b, const Vec3 &c)
{
    const Vec3 points[10] = {a,
                             b,
                             c,
                             (a + b + c) * 0.33333334f,
                             (a + b) * 0.5f,
                             (b + c) * 0.5f,
                             (a + c) * 0.5f,
                             (a * 2 + b + c) * 0.25f,
                             (b * 2 + a + c) * 0.25f,
                             (c * 2 + a + b) * 0.25f};
    for (const Vec3 &p : points)
        Splat(context, p);
}

void ShadowMap::BlurPass(RenderContext &context)
{
    uint8_t copy[kShadowMapSide][kShadowMapSide];
    // Sums are read from the copy so that texels already blurred do not feed into their
    // neighbours.
    memcpy(copy, context.shadowMap, sizeof(copy));
    const int *t = context.touched;
    for (int v = std::max(t[1], 1); v <= std::min(t[3], kShadowMapSide - 2); v++)
        for (int u = std::max(t[0], 1); u <= std::min(t[2], kShadowMapSide - 2); u++) {
            int sum = 0;
            for (int dv = -1; dv <= 1; dv++)
                for (int du = -1; du <= 1; du++)
                    sum += copy[v + dv][u + du];
            // Nine texels are divided by 8, which brightens a little and needs the cap: nine at
            // 255 give 286, stored as 255, while a lone 255 gives 31.
            context.shadowMap[v][u] = (uint8_t)std::min(255, sum >> 3);
        }
}

void ShadowMap::Blur(RenderContext &context)
{
    BlurPass(context);
    BlurPass(context);
}

static void UploadAlpha(const GLTable &gl, const void *pixels)
{
    // Works on whichever texture is bound, so the caller must bind first.
    gl.TexImage2D(gl::kTexture2D, 0, (int)gl::kAlpha, kShadowMapSide, kShadowMapSide, 0, gl::kAlpha,
                  gl::kUnsignedByte, pixels);
    gl.TexParameteri(gl::kTexture2D, gl::kMinFilter, gl::kLinear);
    gl.TexParameteri(gl::kTexture2D, gl::kMagFilter, gl::kLinear);
    gl.TexParameteri(gl::kTexture2D, gl::kWrapS, gl::kClamp);
    gl.TexParameteri(gl::kTexture2D, gl::kWrapT, gl::kClamp);
}

uint32_t ShadowMap::NextRingTexture(const GLTable &gl)
{
    // A reference, so a name generated below lands in the ring. After kShadowRingSize calls the
    // first texture comes round again and its image is replaced.
    uint32_t &name = g_ring[g_ringIndex];
    g_ringIndex = (g_ringIndex + 1) % kShadowRingSize;
    if (name == 0)
        gl.GenTextures(1, &name);
    return name;
}

uint32_t ShadowMap::BlobTexture(const GLTable &gl)
{
    if (g_blob != 0)
        return g_blob;
    static uint8_t image[kShadowMapSide][kShadowMapSide];
    for (int j = -kMapCentre; j < kMapCentre; j++)
        for (int i = -kMapCentre; i < kMapCentre; i++) {
            float r = std::sqrt((float)(i * i + j * j));
            // Full strength up to radius 9, nothing from 31 on, with a smooth step between: radius
            // 20 gives s = 0.5 and texel 127.
            float s = (31.0f - r) / 22.0f;
            int texel = 0;
            if (s >= 0.0f) {
                float c = std::min(s, 1.0f);
                texel = std::clamp((int)((3.0f - 2.0f * c) * c * c * 255.0f), 0, 255);
            }
            image[j + kMapCentre][i + kMapCentre] = (uint8_t)texel;
        }
    gl.GenTextures(1, &g_blob);
    gl.BindTexture(gl::kTexture2D, g_blob);
    UploadAlpha(gl, image);
    return g_blob;
}

// Deleting needs the context that owns the names to be current. Without a usable table the names
// are just dropped.
void ReleaseShadowTextures(const GLTable *gl)
{
    for (uint32_t &name : g_ring) {
        if (gl && gl->DeleteTextures && name != 0)
            gl->DeleteTextures(1, &name);
        name = 0;
    }
    if (gl && gl->DeleteTextures && g_blob != 0)
        gl->DeleteTextures(1, &g_blob);
    g_blob = 0;
    g_ringIndex = 0;
}

// Drops the names without any GL call, for use when they no longer mean anything. The ring index
// may stay where it is, since all slots are empty and get filled on demand.
void ForgetShadowTextures()
{
    memset(g_ring, 0, sizeof(g_ring));
    g_blob = 0;
}

// The quad's four corners in map units (U, V) and their texture coordinates.
struct ShadowQuad {
    float corner[4][2];
    float st[4][2];
};

static ShadowQuad MakeQuad(const int *t, float margin, int mode)
{
    // Coordinates relative to the map centre, widened by one texel on each side: touched columns
    // 20 to 40 become -13 and 9, which are texture coordinates 19/64 and 41/64.
    float a = (float)(t[0] - 33), b = (float)(t[1] - 33), c = (float)(t[2] - 31), d = (float)(t[3] - 31);
    float m = margin;
    ShadowQuad q;
    if (mode == 2) {
        const float corners[4][2] = {{a - m, b - m}, {a - m, d + m}, {c + m, d + 1}, {c + m, b - 1}};
        const float st[4][2] = {{a / 64 + 0.5f, b / 64 + 0.5f},
                                {a / 64 + 0.5f, d / 64 + 0.5f},
                                {c / 64 + 0.5f, d / 64 + 0.5f},
                                {c / 64 + 0.5f, b / 64 + 0.5f}};
        memcpy(q.corner, corners, sizeof(corners));
        memcpy(q.st, st, sizeof(st));
    } else {
        float hu = ((c + m) - (a - m)) / 2, hv = ((d + m) - (b - m)) / 2;
        float cu = ((a - m) + (c + m)) / 2, cv = ((b - m) + (d + m)) / 2;
        // The blob covers at least 1.5 times the silhouette's half size, and its short side at
        // least 0.9 of the longer half: halves 10 and 4 become 15 and 9.
        float r = 0.9f * std::max(hu, hv);
        float eu = std::max(r, 1.5f * hu), ev = std::max(r, 1.5f * hv);
        const float corners[4][2] = {{cu - eu, cv - ev}, {cu - eu, cv + ev}, {cu + eu, cv + ev}, {cu + eu, cv - ev}};
        const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        memcpy(q.corner, corners, sizeof(corners));
        memcpy(q.st, st, sizeof(st));
    }
    return q;
}

// The two triangles of the quad, in world space on the shadow plane, shifted by (dx, dy).
static void DrawQuad(const GLTable &gl, const ShadowQuad &q, const Vec3 world[4], float dx, float dy)
{
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    gl.Begin(gl::kTriangles);
    for (int i : order) {
        gl.TexCoord2f(q.st[i][0], q.st[i][1]);
        gl.Vertex3f(world[i][0] + dx, world[i][1] + dy, world[i][2]);
    }
    gl.End();
}

// Every early return comes before the first GL call, so a skipped shadow leaves the GL state
// alone. The smoothed light direction may already have moved by then.
void Inst::DrawShadow(RenderContext &context)
{
    const MarrowRenderParams &params = *context.params;
    const GLTable &gl = *context.gl;
    if (!params.trace)
        return;
    Vec3 origin = V3(params.origin);
    Vec3 below = origin - Vec3{0, 0, kTraceDepth};
    float fraction = params.trace(origin.data(), below.data());
    // Written as a negation so that a NaN from the trace is rejected too.
    if (!(fraction >= 0.0f))
        return;
    float alpha = (1.0f - fraction) * params.shadowDarkness;
    float height = origin[2] - fraction * kPlaneDepth;

    float *cached = renderCache.shadowDirection;
    if (params.worldLights && !context.rasterOnly) {
        std::vector<const Light *> near;
        system->World().Query(params.origin, near);
        if (!near.empty()) {
            Vec3 w = Normalize(V3(near[0]->origin) - origin);
            // A light almost straight below is ignored. Others are raised to an elevation of at
            // least 0.75, with the horizontal part rescaled to keep unit length: 0.75 squared plus
            // 0.4375 is 1.
            if (w[2] >= kLightBelow) {
                if (w[2] < kMaxElevation) {
                    float flat = std::sqrt(w[0] * w[0] + w[1] * w[1]);
                    float k = flat > 1e-6f ? kHorizontalShare / flat : 0.0f;
                    w = {w[0] * k, w[1] * k, kMaxElevation};
                }
                Store(cached, V3(cached) * kDirectionSmoothing + w * (1.0f - kDirectionSmoothing));
            }
        }
    }
    // Close to the ground the direction turns towards straight up; the light's own direction
    // applies fully from a fraction of about 0.04, some 20 units of drop.
    float k = std::clamp(fraction * kLiftSlope, 0.0f, 1.0f);
    Vec3 f0 = Normalize(V3(cached) * k + Vec3{0, 0, 1 - k});
    Vec3 projector = origin + f0 * params.shadowDistance;
    float tintAlpha = tint[3] / 255.0f;
    alpha *= tintAlpha * tintAlpha;

    Box box;
    BoundsTree(context.time, IdentityMatrix(), params.worldMatrix, box);
    float size = 0.0f;
    if (box.valid)
        for (int i = 0; i < 3; i++)
            size = std::max(size, box.maxs[i] - box.mins[i]);
    // A quarter of the longest box edge: 100 gives 25, and the cap takes hold from 240. The test
    // below also stops an invalid box, whose size is 0, before the division for the scale.
    size = std::min(size * 0.25f, kMaxShadowSize);
    if (!(size > 0.0f))
        return;

    Vec3 f = origin - projector;
    f = Dot(f, f) < 0.01f ? Vec3{1, 0, 0} : Normalize(f);
    static const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 best = Cross(f, axes[0]);
    // Takes the axis giving the longest cross product, because one nearly parallel to f would
    // leave no usable direction to normalize.
    for (int i = 1; i < 3; i++) {
        Vec3 c = Cross(f, axes[i]);
        if (Length(c) > Length(best))
            best = c;
    }
    Vec3 u = Normalize(best), v = Normalize(Cross(f, u));
    ShadowFrame &frame = context.frame;
    Store(frame.origin, origin);
    Store(frame.direction, f);
    Store(frame.u, u);
    Store(frame.v, v);
    frame.scale = kMapUnits / size;
    frame.height = height;

    memset(context.shadowMap, 0, sizeof(context.shadowMap));
    int *t = context.touched;
    // Starts inverted so that the first mark sets all four limits; a greatest u still at -1
    // afterwards means nothing was drawn.
    t[0] = t[1] = kShadowMapSide;
    t[2] = t[3] = -1;
    uint8_t rasterOnly = context.rasterOnly;
    context.rasterise = 1;
    context.rasterOnly = 1;
    RasterTree(context, IdentityMatrix());
    // Restored before the light vector offset below, which depends on the caller's value.
    context.rasterOnly = rasterOnly;
    context.rasterise = 0;
    if (t[2] < 0)
        return;

    gl.Enable(gl::kTexture2D);
    gl.Enable(gl::kBlend);
    // Source colour is ignored and the ground only darkened: alpha 0.6 leaves 40 percent of it.
    gl.BlendFunc(gl::kZero, gl::kOneMinusSrcAlpha);
    gl.DepthMask(0);
    gl.Enable(gl::kPolygonOffsetFill);
    // The negative offset pulls the quad towards the viewer so that it does not flicker against
    // the ground.
    gl.PolygonOffset(kPolygonOffset, kPolygonOffset);
    gl.Enable(gl::kAlphaTest);
    gl.AlphaFunc(gl::kGreater, 0.0f);
    gl.Disable(gl::kCullFace);
    gl.TexEnvf(gl::kTextureEnv, gl::kTextureEnvMode, gl::kModulate);

    int mode = params.shadowMode;
    if (mode == 2)
        ShadowMap::Blur(context);
    ShadowQuad quad = MakeQuad(t, 16.0f * fraction, mode);
    Vec3 e = context.rasterOnly ? Vec3{params.lightVector[0], params.lightVector[1], 0} : Vec3{};
    Vec3 world[4];
    for (int i = 0; i < 4; i++) {
        float cu = quad.corner[i][0], cv = quad.corner[i][1];
        // Dividing by the scale turns map units back into world units. The origin - projector term
        // moves the shadow away from the light; height comes from the plane alone.
        for (int a = 0; a < 2; a++)
            world[i][a] = origin[a] + (u[a] * cu + v[a] * cv) / frame.scale + (origin[a] - projector[a]) + e[a];
        world[i][2] = height;
    }
    if (mode == 2) {
        uint32_t name = ShadowMap::NextRingTexture(gl);
        gl.BindTexture(gl::kTexture2D, name);
        UploadAlpha(gl, context.shadowMap);
        if (gl.Commit)
            gl.Commit();
        // Three passes at a third of the alpha, one world unit apart along the diagonal, soften
        // the edge. At alpha 0.9 their overlap leaves about 0.7 cubed, or 34 percent, of the
        // ground.
        const float shifts[3] = {0.0f, -1.0f, 1.0f};
        for (float s : shifts) {
            gl.BindTexture(gl::kTexture2D, name);
            gl.Color4f(1, 1, 1, alpha * kPassAlpha);
            DrawQuad(gl, quad, world, s, s);
        }
    } else if (mode == 1) {
        uint32_t name = ShadowMap::BlobTexture(gl);
        if (gl.Commit)
            gl.Commit();
        gl.BindTexture(gl::kTexture2D, name);
        gl.Color4f(1, 1, 1, alpha);
        DrawQuad(gl, quad, world, 0, 0);
    }

    // Sets fixed values, not the ones found on entry, so the code that follows must expect exactly
    // these. Texturing stays enabled.
    gl.Disable(gl::kPolygonOffsetFill);
    gl.DepthMask(1);
    gl.Disable(gl::kBlend);
    gl.Disable(gl::kAlphaTest);
    gl.Enable(gl::kCullFace);
    gl.BlendFunc(gl::kSrcAlpha, gl::kOneMinusSrcAlpha);
    gl.Color4f(1, 1, 1, 1);
}

}  // namespace marrow
