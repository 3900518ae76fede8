// Instance drawing: the entry point, the tree walk with its box cull, the collection of the
// lights that light nodes carry, and the GL state every draw leaves behind.
#include <cstring>

#include "abi/marrow_gl.h"
#include "marrow/box.h"
#include "marrow/gl_constants.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/matrix.h"
#include "marrow/model_data.h"
#include "marrow/object.h"
#include "marrow/render_context.h"
#include "marrow/system.h"
#include "marrow/track_sample.h"

namespace marrow {

// Draws an instance and the instances attached to it by walking the tree from the root down. Draw
// checks the GL table, collects the lights of the tree into a RenderContext, draws the meshes and
// then the shadow, and puts the GL state back to fixed values. The walks share one pattern: sample
// the sequence, build the instance's matrix w from its parent's, combine it with the world matrix
// into d, then recurse with a ChildMatrix made from w. An instance whose sequence cannot be
// sampled ends its walk there, so its children are skipped with it.
static constexpr float kMinLightLevel = 0.01f;

// Every entry the drawing calls except the optional commit; a renderer's table that lacks one
// draws nothing rather than jumping through a null slot.
static bool TableComplete(const GLTable &gl)
{
    return gl.AlphaFunc && gl.Begin && gl.BindTexture && gl.BlendFunc && gl.Color4f && gl.CullFace &&
           gl.DepthMask && gl.DeleteTextures && gl.Disable && gl.Enable && gl.End && gl.GenTextures &&
           gl.LoadMatrixf && gl.MatrixMode && gl.MultMatrixf && gl.Normal3f && gl.PolygonOffset &&
           gl.PopMatrix && gl.PushMatrix && gl.Rotatef && gl.ShadeModel && gl.TexCoord2f && gl.TexEnvf &&
           gl.TexImage2D && gl.TexParameteri && gl.TexGeni && gl.Vertex3f && gl.LightModelfv && gl.Lightf &&
           gl.Lightfv && gl.Materialf && gl.Materialfv;
}

void Inst::Draw(MarrowRenderParams *params)
{
    LibraryState &state = LibraryState::Get();
    GLTable *gl = state.glTable;
    if (!params || !gl || !TableComplete(*gl))
        return;
    // No GL call has been made yet at this point, so returning early needs no state reset.
    if (!on || sequence == 0) {
        renderCache.Reset();
        return;
    }
    state.drawingSystem = system->Index();

    RenderContext context;
    context.params = params;
    context.gl = gl;
    context.system = system;
    context.time = params->time;
    bool shadow = params->shadowMode != 0 && (object->enemy || params->forceShadow);
    // shadowOnly takes effect only when a shadow is due; without one the instance gets its lights
    // and meshes as usual.
    context.rasterOnly = params->shadowOnly && shadow;

    Matrix identity = IdentityMatrix();
    gl->ShadeModel(gl::kSmooth);
    // Lights come first, so that context.lights already holds what the whole walk found when the
    // first DrawMeshes call receives the context.
    if (!params->skipLightCollection && !context.rasterOnly)
        CollectLights(context, identity);
    if (!context.rasterOnly)
        DrawTree(context, identity);
    if (shadow)
        DrawShadow(context);

    // Reset whatever the passes above left switched, since callers rely on these values after a
    // draw and not on the ones they had before it.
    gl->Disable(gl::kBlend);
    gl->Disable(gl::kAlphaTest);
    gl->Disable(gl::kPolygonOffsetFill);
    gl->DepthMask(1);
    gl->Enable(gl::kCullFace);
    gl->CullFace(gl::kBack);
    gl->Enable(gl::kTexture2D);
    gl->Color4f(1, 1, 1, 1);
    gl->ShadeModel(gl::kFlat);
}

void Inst::DrawTree(RenderContext &context, const Matrix &parent)
{
    PoseSample sample;
    if (!SampleSequence(context.time, sample)) {
        renderCache.Reset();
        return;
    }
    Matrix w, d;
    // w places the instance within the tree and d adds the world matrix on top. Children are given
    // w, not d; passing d would apply the world matrix again at each level.
    Matrix::Multiply(w, RootMatrix(sample), parent);
    Matrix::Multiply(d, w, context.params->worldMatrix);
    const ModelBox &box = sample.model->box;
    bool visible = true;
    // An infinite or empty box has no usable corners, so such a model skips the cull and counts as
    // visible.
    if (!box.infinite && !box.empty) {
        float corners[8][3];
        for (int i = 0; i < 8; i++) {
            // The bits of i choose the corner: i = 5 (binary 101) takes maxs x, mins y and maxs z.
            float c[3] = {(i & 1) ? box.maxs[0] : box.mins[0], (i & 2) ? box.maxs[1] : box.mins[1],
                          (i & 4) ? box.maxs[2] : box.mins[2]};
            TransformPoint(d, c, corners[i]);
        }
        visible = !context.params->Cull(&corners[0][0]);
    }
    if (visible)
        DrawMeshes(context, sample, d);
    // The cull covers this instance's own box only. Children may reach outside it, so they are
    // walked even when the parent is not visible.
    for (const Child &child : children)
        child.instance->DrawTree(context, ChildMatrix(context.time, w, child.bolt));
}

void Inst::CollectLights(RenderContext &context, const Matrix &parent)
{
    if (!on || sequence == 0)
        return;
    bool lit = object->hasLights;
    for (const Child &child : children)
        lit = lit || child.instance->object->hasLights;
    if (!lit)
        return;
    PoseSample sample;
    if (!SampleSequence(context.time, sample))
        return;
    Matrix w, d;
    Matrix::Multiply(w, RootMatrix(sample), parent);
    Matrix::Multiply(d, w, context.params->worldMatrix);
    context.walked.push_back(this);

    ModelData *model = sample.model;
    if (object->hasLights) {
        for (int index : model->lightList) {
            if (index < 0 || (size_t)index >= model->nodes.size())
                continue;
            const ModelNode &node = model->nodes[index];
            if (!node.isLight || !node.visibility.Visible(sample.nearestFrame))
                continue;
            // Part 0 means the node belongs to no switchable part, so its light cannot be turned
            // off this way.
            int part = object->PartOfNode(model, index);
            if (part != 0 && !IsPartOn(part))
                continue;
            float level = SampleFloatTrack(node.lightLevel, sample.pose);
            float intensity = SampleFloatTrack(node.intensity, sample.pose);
            // Written as negated comparisons so that a NaN from a track is rejected as well.
            if (!(level >= kMinLightLevel) || !(intensity >= kMinLightLevel))
                continue;
            Vec3 local = SamplePointTrack(node.lightPosition, sample.pose);
            Vec3 color = SamplePointTrack(node.lightColor, sample.pose);
            float position[3];
            TransformPoint(d, local.data(), position);
            float inner = SampleFloatTrack(node.innerRadius, sample.pose);
            float outer = SampleFloatTrack(node.outerRadius, sample.pose);
            // A world light is handed to the system with its outer radius, without inner radius or
            // intensity. Other lights stay in this draw's context and keep both.
            if (node.world) {
                Light light;
                memcpy(light.origin, position, sizeof(position));
                light.radius = outer;
                memcpy(light.color, color.data(), sizeof(light.color));
                system->AddModelLight(light);
            } else {
                DrawLight light;
                light.type = LIGHT_NODE;
                memcpy(light.position, position, sizeof(position));
                memcpy(light.color, color.data(), sizeof(light.color));
                light.inner = inner;
                light.outer = outer;
                light.intensity = intensity;
                context.lights.push_back(light);
            }
        }
    }
    for (const Child &child : children)
        child.instance->CollectLights(context, ChildMatrix(context.time, w, child.bolt));
}

// Merges the model boxes of the tree into one box. World is passed down unchanged and applied to
// each instance's own w, so box gathers points of a single space.
void Inst::BoundsTree(float time, const Matrix &parent, const Matrix &world, Box &box)
{
    PoseSample sample;
    if (!SampleSequence(time, sample))
        return;
    Matrix w, d;
    Matrix::Multiply(w, RootMatrix(sample), parent);
    Matrix::Multiply(d, w, world);
    box.AddTransformed(sample.model->box, d);
    for (const Child &child : children)
        child.instance->BoundsTree(time, ChildMatrix(time, w, child.bolt), world, box);
}

// Follows DrawTree without the box cull: each instance that can be sampled reaches DrawMeshes, and
// a failed sample leaves the render cache as it is.
void Inst::RasterTree(RenderContext &context, const Matrix &parent)
{
    PoseSample sample;
    if (!SampleSequence(context.time, sample))
        return;
    Matrix w, d;
    Matrix::Multiply(w, RootMatrix(sample), parent);
    Matrix::Multiply(d, w, context.params->worldMatrix);
    DrawMeshes(context, sample, d);
    for (const Child &child : children)
        child.instance->RasterTree(context, ChildMatrix(context.time, w, child.bolt));
}

}  // namespace marrow
