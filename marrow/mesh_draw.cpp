// Mesh drawing: per-mesh material state (tint, blending, culling, fog, texture layers, texture
// matrix, sphere map, billboards), GL or per-vertex lighting, the specular passes, statistics,
// and the splatting of raster mode.
#include <algorithm>
#include <cmath>

#include "abi/marrow_gl.h"
#include "marrow/chunk_codec.h"
#include "marrow/gl_constants.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/light_list.h"
#include "marrow/matrix.h"
#include "marrow/object.h"
#include "marrow/pose_vertices.h"
#include "marrow/render_context.h"
#include "marrow/shadow_map.h"
#include "marrow/skin_list.h"
#include "marrow/texture.h"
#include "marrow/track_sample.h"
#include "marrow/vec_math.h"

namespace marrow {

// Draws the meshes of one instance at one sampled pose. The pose's vertices are decoded once,
// splatted into the shadow map if raster mode asks for it, and then each shown surface sets its
// own GL state, emits its triangles and undoes its matrices. LightList decides between two paths:
// GL lighting, where a specular texture gets a pass before the base layer, and per-vertex
// lighting, where the specular terms stored during the base pass are added by a second one.
// Lighting and billboards work in model space, so the eye is brought there first.
static constexpr float kMinAlpha = 0.01f;
static constexpr float kOpaqueAlpha = 0.99f;
static constexpr float kTintThreshold = 0.1f;
static constexpr float kMinSpecularLevel = 0.051f;
static constexpr float kMaxSpecularEmission = 0.99f;
static constexpr float kMaxShininess = 128.0f;
static constexpr float kDegrees = 57.29578f;

// The decoded pose and the static lists a corner's references read from. A reference outside
// its list reads as zero: models arrive by download.
struct VertexSource {
    // These are references, so the mesh and the decoded vectors must outlive the source.
    const MeshSection &mesh;
    const std::vector<float> &positions, &normals, &texCoords;

    Vec3 Position(int16_t ref) const { return Fetch3(ref, positions, mesh.positions); }
    Vec3 Normal(int16_t ref) const { return Fetch3(ref, normals, mesh.normals); }
    std::array<float, 2> TexCoord(int16_t ref) const
    {
        // The sign selects the list: 0 and up index the decoded pose, negative values the static
        // list through their complement, so -1 is static entry 0 and -3 is entry 2.
        if (ref < 0) {
            size_t i = (size_t)~ref;
            return i < mesh.texCoords.size() ? mesh.texCoords[i] : std::array<float, 2>{};
        }
        size_t i = (size_t)ref;
        return 2 * i + 1 < texCoords.size() ? std::array<float, 2>{texCoords[2 * i], texCoords[2 * i + 1]}
                                            : std::array<float, 2>{};
    }

private:
    static Vec3 Fetch3(int16_t ref, const std::vector<float> &decoded, const std::vector<Vec3> &statics)
    {
        if (ref < 0) {
            size_t i = (size_t)~ref;
            return i < statics.size() ? statics[i] : Vec3{};
        }
        size_t i = (size_t)ref;
        // The test is on the last of the three floats, so a list that ends in the middle of a
        // vertex reads as zero too.
        return 3 * i + 2 < decoded.size() ? Vec3{decoded[3 * i], decoded[3 * i + 1], decoded[3 * i + 2]} : Vec3{};
    }
};

static const Corner *CornerAt(const MeshSection &mesh, uint16_t index)
{
    return index < mesh.corners.size() ? &mesh.corners[index] : nullptr;
}

// An empty track stands for slot 0 at every frame.
static uint8_t ByteAt(const ByteTrack &track, int frame) { return track.values.empty() ? 0 : track.At(frame); }
static Vec3 VectorAt(const VectorTrack &track, const BlendState &pose) { return SamplePointTrack(track, pose); }

// Whether the surface's node is drawn at this pose (node present, part on, visible).
static bool SurfaceShown(Inst &instance, const ModelData &model, const Surface &surface, int nearestFrame)
{
    // DrawMeshes indexes model.nodes with meshNode right after this function returned true and
    // relies on this range check.
    if (surface.meshNode < 0 || (size_t)surface.meshNode >= model.nodes.size())
        return false;
    // Part 0 is not subject to switching; nodes of other parts are drawn only while their part is
    // on.
    int part = instance.object->PartOfNode(&model, surface.meshNode);
    if (part != 0 && !instance.IsPartOn(part))
        return false;
    return model.nodes[surface.meshNode].visibility.Visible(nearestFrame);
}

// The loaded texture of a layer's skin list at a slot, or null.
static std::shared_ptr<Texture> LayerTexture(SkinList *list, int slot)
{
    if (!list)
        return nullptr;
    std::shared_ptr<Texture> texture = SkinList::Texture(list, slot, true);
    // A texture that is not loaded counts as absent, so the surface falls back to its material
    // colour.
    return texture && texture->loaded ? texture : nullptr;
}

static void Materialfv4(const GLTable &gl, uint32_t name, float a, float b, float c, float d)
{
    float v[4] = {a, b, c, d};
    gl.Materialfv(gl::kFrontAndBack, name, v);
}

void Inst::DrawMeshes(RenderContext &context, const PoseSample &sample, const Matrix &drawing)
{
    ModelData &model = *sample.model;
    // Returns before any GL call, so a model without meshes leaves the GL state untouched.
    if (!model.hasMeshes)
        return;
    const MarrowRenderParams &params = *context.params;
    const GLTable &gl = *context.gl;
    LibraryState &state = LibraryState::Get();
    const MeshSection &mesh = model.mesh;

    std::vector<float> positions, normals, texCoords;
    DecodePoseVertices(model, sample.pose, positions, normals, texCoords);
    VertexSource source{mesh, positions, normals, texCoords};
    Matrix inverse;
    // The inverse takes world-side points into model space, where the undecorated vertex positions
    // can be compared with the eye directly.
    Matrix::Invert(drawing, inverse);
    Vec3 eye = TransformVec(inverse, V3(params.eyePosition));

    // With rasterise alone the surfaces are splatted and then drawn as usual; rasterOnly stops
    // before lighting and GL, even if nothing was splatted.
    if (context.rasterOnly || context.rasterise) {
        for (const Surface &surface : mesh.surfaces) {
            if (!context.rasterise || !SurfaceShown(*this, model, surface, sample.nearestFrame))
                continue;
            // Indices left over after the last full triple are dropped.
            for (size_t k = 0; k + 3 <= surface.triangles.size(); k += 3) {
                Vec3 p[3];
                for (int j = 0; j < 3; j++) {
                    const Corner *corner = CornerAt(mesh, surface.triangles[k + j]);
                    // No GL matrix applies to splatting, so the drawing matrix is applied here by
                    // hand.
                    p[j] = TransformVec(drawing, corner ? source.Position(corner->position) : Vec3{});
                }
                ShadowMap::SplatTriangle(context, p[0], p[1], p[2]);
            }
        }
        if (context.rasterOnly)
            return;
    }

    LightList lighting;
    // Must run before useGL, the ambient and the lights are read below.
    lighting.Assemble(*this, context, model, drawing, inverse);
    gl.PushMatrix();
    gl.MultMatrixf(drawing.m);
    gl.TexEnvf(gl::kTextureEnv, gl::kTextureEnvMode, gl::kModulate);

    // A negative determinant means that the matrix mirrors the model, which reverses the winding
    // of its triangles; the culled side is swapped below to match.
    float det = Determinant3(drawing);
    Vec3 tintColor{tint[0] / 255.0f, tint[1] / 255.0f, tint[2] / 255.0f};
    float tintAlpha = tint[3] / 255.0f;
    Vec3 offWhite = tintColor - Vec3{1, 1, 1};
    // Compares the squared distance from white, so slight tints are ignored: 255, 255, 204 gives
    // 0.04 and is skipped, while 255, 255, 153 gives 0.16 and is applied.
    bool tinted = Dot(offWhite, offWhite) > kTintThreshold;
    bool specularAllowed = object->specular && params.specularAllowed;
    // GL transforms light positions by the current modelview matrix when they are set, so the
    // model-space lights can only be given after the drawing matrix is in place.
    if (lighting.useGL)
        lighting.SetupGL(context);

    std::vector<Vec3> specularColors;
    for (const Surface &surface : mesh.surfaces) {
        // The unsigned cast turns a negative material index into a huge one, so a single
        // comparison rejects both ends.
        if ((uint32_t)surface.material >= model.materials.size() ||
            !SurfaceShown(*this, model, surface, sample.nearestFrame))
            continue;
        // Marked before the alpha test, so a surface faded out completely still counts as used in
        // the usage report.
        if ((size_t)surface.meshNode < model.nodeUsage.size())
            model.nodeUsage[surface.meshNode] = 1;
        const ModelMaterial &material = model.materials[surface.material];
        const MaterialLayer &base = material.layers[0], &shine = material.layers[1];
        const ModelNode &node = model.nodes[surface.meshNode];
        const BlendState &pose = sample.pose;

        float alpha0 = SampleFloatTrack(material.alpha, pose);
        float alpha = alpha0 * tintAlpha;
        // The negated test skips NaN as well. Like the checks before it, it leaves the loop body
        // before any matrix is pushed, which keeps pushes and pops balanced.
        if (!(alpha >= kMinAlpha))
            continue;

        std::shared_ptr<Texture> texture;
        if (SkinList *list = object->LayerTextures(&model, surface.material, 0)) {
            int offset = 0;
            int materialId = object->MaterialOfModel(&model, surface.material);
            if (materialId != 0) {
                int part = object->PartOfNode(&model, surface.meshNode);
                // A skin chosen for this material on this very part wins over the one chosen for
                // part 0. The slot found shifts the animated frame, so frame 2 with skin slot 3
                // reads slot 5; a negative slot counts as 0.
                auto found = skins.find({materialId, part});
                if (found == skins.end() && part != 0)
                    found = skins.find({materialId, 0});
                if (found != skins.end())
                    offset = std::max(0, object->SkinSlot(found->second));
            }
            texture = LayerTexture(list, ByteAt(base.skinFrame, sample.nearestFrame) + offset);
        }
        bool textured = texture && base.textured;
        // White lets the texture show in its own colours, since texturing multiplies the two.
        Vec3 color = textured ? Vec3{1, 1, 1} : VectorAt(material.color, pose);
        if (tinted)
            color = {color[0] * tintColor[0], color[1] * tintColor[1], color[2] * tintColor[2]};

        float emission = SampleFloatTrack(material.emission, pose);
        float m = 1.0f;
        bool fogOff = false;
        // Additive blending adds the colour whatever its alpha, so fading has to darken the colour
        // instead. Alpha 0.8 with additiveScale 0.5 becomes 0.4, which moves into m for the
        // per-vertex colours while alpha returns to 1.
        if (material.blendMode == 1) {
            float s = params.additiveScale;
            if (s < 1.0f) {
                alpha *= s;
                fogOff = true;
            }
            if (alpha < 1.0f) {
                m = alpha;
                alpha = 1.0f;
            }
        }
        bool blend = material.forceBlend || alpha < kOpaqueAlpha || material.blendMode != 0;

        if (material.twoSided) {
            gl.Disable(gl::kCullFace);
        } else {
            gl.Enable(gl::kCullFace);
            // Faces turned away from the viewer are culled; under a mirroring matrix these are the
            // ones GL takes for front faces.
            gl.CullFace(det < 0.0f ? gl::kFront : gl::kBack);
        }
        if (blend) {
            gl.Enable(gl::kBlend);
            if (material.blendMode == 1)
                gl.BlendFunc(gl::kOne, gl::kOne);
            else
                gl.BlendFunc(gl::kSrcAlpha, gl::kOneMinusSrcAlpha);
            // Blended surfaces do not write depth, so they cannot hide what is drawn behind them
            // later; the alpha test drops fully transparent pixels.
            gl.DepthMask(0);
            gl.Enable(gl::kPolygonOffsetFill);
            gl.PolygonOffset(state.polygonOffsetFactor, state.polygonOffsetUnits);
            gl.Enable(gl::kAlphaTest);
            gl.AlphaFunc(gl::kGreater, 0.0f);
        } else {
            // Everything the blended branch sets is reset here, because an earlier surface may
            // have left it on.
            gl.Disable(gl::kBlend);
            gl.DepthMask(1);
            gl.Disable(gl::kPolygonOffsetFill);
            gl.Disable(gl::kAlphaTest);
        }
        if (fogOff)
            gl.Disable(gl::kFog);
        if (textured) {
            gl.Enable(gl::kTexture2D);
            texture->Bind(base.wrapS, base.wrapT);
        } else {
            gl.Disable(gl::kTexture2D);
        }
        // While generation is on, GL computes the texture coordinates itself and ignores those
        // given with the vertices.
        if (base.sphereMap) {
            gl.TexGeni(gl::kS, gl::kTextureGenMode, gl::kSphereMap);
            gl.TexGeni(gl::kT, gl::kTextureGenMode, gl::kSphereMap);
            gl.Enable(gl::kTextureGenS);
            gl.Enable(gl::kTextureGenT);
        }
        bool textureMatrix = textured && !base.noTextureMatrix && !params.noTextureAnimation;
        if (textureMatrix) {
            Matrix tm = SampleMatrixTrack(base.textureMatrix, pose, sample.adjacent);
            gl.MatrixMode(gl::kTexture);
            gl.PushMatrix();
            gl.LoadMatrixf(tm.m);
            // Back to the modelview stack at once, because the billboard code below pushes and
            // multiplies there.
            gl.MatrixMode(gl::kModelView);
        }

        float gloss = SampleFloatTrack(material.gloss, pose);
        float level = SampleFloatTrack(material.specularLevel, pose);
        bool specular = specularAllowed && gloss > 0.0f && level >= kMinSpecularLevel && emission < kMaxSpecularEmission;
        // A gloss of 0.5 gives exponent 32 and a GL shininess of 128, the highest that GL accepts;
        // beyond that the shininess call is left out.
        float exponent = std::exp2(10.0f * gloss);
        Vec3 specularColor = VectorAt(material.specularColor, pose);

        std::shared_ptr<Texture> specularTexture;  // GL lighting's second layer
        if (lighting.useGL) {
            if (specular)
                specularTexture = LayerTexture(object->LayerTextures(&model, surface.material, 1),
                                               ByteAt(shine.skinFrame, sample.nearestFrame));
            float shininess = 4.0f * exponent;
            // With a specular texture the first pass carries the highlights alone: black diffuse
            // and no emission leave just the specular light, which the texture then colours. The
            // base layer is added by the second pass.
            if (specularTexture) {
                gl.Enable(gl::kTexture2D);
                specularTexture->Bind(shine.wrapS, shine.wrapT);
                gl.Color4f(1, 1, 1, alpha);
                gl.Enable(gl::kPolygonOffsetFill);
                // The sign is the reverse of the one used for blended surfaces, which sets this
                // pass apart in depth from the base pass, drawn with no offset.
                gl.PolygonOffset(-state.polygonOffsetFactor, -state.polygonOffsetUnits);
                Materialfv4(gl, gl::kAmbientAndDiffuse, 0, 0, 0, alpha);
                Materialfv4(gl, gl::kEmission, 0, 0, 0, 0);
            } else {
                Materialfv4(gl, gl::kAmbientAndDiffuse, color[0], color[1], color[2], alpha);
                Materialfv4(gl, gl::kEmission, emission * color[0], emission * color[1], emission * color[2], alpha);
            }
            if (specular) {
                if (shininess <= kMaxShininess)
                    gl.Materialf(gl::kFrontAndBack, gl::kShininess, shininess);
                Materialfv4(gl, gl::kSpecular, specularColor[0] * level, specularColor[1] * level,
                            specularColor[2] * level, alpha0);
            } else {
                gl.Materialf(gl::kFrontAndBack, gl::kShininess, 0.0f);
                Materialfv4(gl, gl::kSpecular, 0, 0, 0, 0);
            }
        }

        std::shared_ptr<Texture> specularTexture2;  // per-vertex lighting's specular pass
        bool storeSpecular = !lighting.useGL && specular;
        if (storeSpecular) {
            // One zeroed entry for each triangle index, since the vector still holds the previous
            // surface's values.
            specularColors.assign(surface.triangles.size(), Vec3{});
            specularTexture2 = LayerTexture(object->LayerTextures(&model, surface.material, 1),
                                            ByteAt(shine.skinFrame, sample.nearestFrame));
            // The texture supplies the colour of the highlight, so the material's own is replaced
            // by white.
            if (specularTexture2)
                specularColor = {1, 1, 1};
            specularColor = specularColor * params.additiveScale;
        }

        // An additive material counts as fully emissive whatever its track says: emission 0.3
        // gives 1 there and 0.3 elsewhere. With a specular texture under GL lighting the value is
        // held back for the base pass.
        float emissive = std::max(material.blendMode == 1 ? 1.0f : 0.0f, emission);
        if (!specularTexture && emissive > 0.0f)
            Materialfv4(gl, gl::kEmissiveStrength, emissive, 0, 0, 0);
        // Commit is optional in the table. Where present, it is called after a pass's state is
        // complete and before its glBegin.
        if (gl.Commit)
            gl.Commit();

        Matrix nodeMatrix, nodeInverse;
        // GL applies the last matrix first: vertices go from model space into the node's space,
        // turn there about its origin and come back. The eye is taken into the same space to get
        // the viewing direction.
        if (node.billboard) {
            model.NodeMatrixBlended(surface.meshNode, pose, nodeMatrix);
            Matrix::Invert(nodeMatrix, nodeInverse);
            Vec3 v = Normalize(TransformVec(nodeInverse, eye));
            gl.PushMatrix();
            gl.MultMatrixf(nodeMatrix.m);
            // An eye on the node's +z axis gives 90 - 90 = 0 degrees and one on +x gives 180 - 90
            // = 90, so the node's +z side turns towards the eye.
            gl.Rotatef(std::atan2(-v[2], -v[0]) * -kDegrees - 90.0f, 0, 1, 0);
            // An eye 45 degrees above the horizontal gives -45, which tilts the +z side up to it.
            if (node.billboardPitch)
                gl.Rotatef(std::atan2(-v[1], std::sqrt(v[0] * v[0] + v[2] * v[2])) * kDegrees, 1, 0, 0);
            gl.MultMatrixf(nodeInverse.m);
        }

        // The triangles, with normals (GL lighting) or lit colours.
        auto emitTriangles = [&](bool litByGL, bool perVertex) {
            gl.Begin(gl::kTriangles);
            for (size_t i = 0; i < surface.triangles.size(); i++) {
                const Corner *corner = CornerAt(mesh, surface.triangles[i]);
                // A missing corner still emits a vertex, at the origin, so that the following
                // vertices stay grouped in their own triangles.
                Vec3 p = corner ? source.Position(corner->position) : Vec3{};
                Vec3 n = corner ? source.Normal(corner->normal) : Vec3{};
                std::array<float, 2> uv = corner ? source.TexCoord(corner->texCoord) : std::array<float, 2>{};
                if (litByGL) {
                    gl.Normal3f(n[0], n[1], n[2]);
                } else if (perVertex) {
                    float c[3], spec[3];
                    LightVertices(c, p.data(), n.data(), lighting.ambient, lighting.lights, specular, eye.data(),
                                  exponent, level, specularColor.data(), spec);
                    float rgb[3];
                    for (int k = 0; k < 3; k++)
                        rgb[k] = std::clamp(color[k] * (c[k] + emission) * m, 0.0f, 1.0f);
                    gl.Color4f(rgb[0], rgb[1], rgb[2], alpha);
                    // Stored by index position, so the specular pass can read it back in the same
                    // order without lighting the vertex again.
                    if (storeSpecular)
                        specularColors[i] = V3(spec);
                }
                gl.TexCoord2f(uv[0], uv[1]);
                gl.Vertex3f(p[0], p[1], p[2]);
            }
            gl.End();
        };
        emitTriangles(lighting.useGL, !lighting.useGL);

        // Counted once for each surface, however many passes it takes.
        int triangles = (int)(surface.triangles.size() / 3);
        state.frameStats[STAT_MESHES]++;
        state.frameStats[STAT_TRIANGLES] += triangles;
        state.trianglesTotal += triangles;

        // Second pass of GL lighting: adds the lit base layer on top of the highlights. Specular
        // is switched off here, or the highlights would be added twice.
        if (lighting.useGL && specularTexture) {
            gl.Disable(gl::kPolygonOffsetFill);
            if (textured) {
                gl.Enable(gl::kTexture2D);
                texture->Bind(base.wrapS, base.wrapT);
            } else {
                gl.Disable(gl::kTexture2D);
            }
            gl.Enable(gl::kBlend);
            gl.BlendFunc(gl::kOne, gl::kOne);
            gl.DepthMask(0);
            Materialfv4(gl, gl::kAmbientAndDiffuse, color[0], color[1], color[2], alpha0);
            Materialfv4(gl, gl::kEmission, emission * color[0], emission * color[1], emission * color[2], alpha0);
            gl.Materialf(gl::kFrontAndBack, gl::kShininess, 0.0f);
            Materialfv4(gl, gl::kSpecular, 0, 0, 0, 0);
            if (emissive > 0.0f)
                Materialfv4(gl, gl::kEmissiveStrength, emissive, 0, 0, 0);
            if (gl.Commit)
                gl.Commit();
            emitTriangles(true, false);
            gl.Disable(gl::kBlend);
            gl.DepthMask(1);
            gl.Disable(gl::kPolygonOffsetFill);
        }

        // Second pass of per-vertex lighting: adds the stored highlights over the base. It emits
        // the same positions under the same matrices as the first pass, so both cover the same
        // pixels.
        if (storeSpecular) {
            if (specularTexture2) {
                gl.Enable(gl::kTexture2D);
                specularTexture2->Bind(shine.wrapS, shine.wrapT);
            } else {
                gl.Disable(gl::kTexture2D);
            }
            gl.Enable(gl::kBlend);
            gl.BlendFunc(gl::kOne, gl::kOne);
            gl.DepthMask(0);
            gl.Enable(gl::kPolygonOffsetFill);
            gl.PolygonOffset(state.polygonOffsetFactor, state.polygonOffsetUnits);
            if (gl.Commit)
                gl.Commit();
            gl.Begin(gl::kTriangles);
            for (size_t i = 0; i < surface.triangles.size(); i++) {
                const Corner *corner = CornerAt(mesh, surface.triangles[i]);
                Vec3 p = corner ? source.Position(corner->position) : Vec3{};
                std::array<float, 2> uv = corner ? source.TexCoord(corner->texCoord) : std::array<float, 2>{};
                const Vec3 &s = specularColors[i];
                // LightVertices does not limit the specular term, so it is clamped here; with
                // one-to-one blending the alpha of 1 does not weight the colour.
                gl.Color4f(std::clamp(s[0], 0.0f, 1.0f), std::clamp(s[1], 0.0f, 1.0f), std::clamp(s[2], 0.0f, 1.0f),
                           1.0f);
                gl.TexCoord2f(uv[0], uv[1]);
                gl.Vertex3f(p[0], p[1], p[2]);
            }
            gl.End();
            gl.Disable(gl::kBlend);
            gl.BlendFunc(gl::kSrcAlpha, gl::kOneMinusSrcAlpha);
            gl.Disable(gl::kPolygonOffsetFill);
            gl.DepthMask(1);
        }

        // Popped only after the last pass, so each pass shares the billboard and texture matrices,
        // and while the modelview stack is still the current one.
        if (node.billboard)
            gl.PopMatrix();
        if (textureMatrix) {
            gl.MatrixMode(gl::kTexture);
            gl.PopMatrix();
            gl.MatrixMode(gl::kModelView);
        }
        if (base.sphereMap) {
            gl.Disable(gl::kTextureGenS);
            gl.Disable(gl::kTextureGenT);
        }
        if (fogOff)
            gl.Enable(gl::kFog);
    }

    // GL lighting was turned on once for the whole instance, so it is turned off after the last
    // surface and does not affect what is drawn next.
    if (lighting.useGL)
        LightList::DisableGL(gl);
    gl.PopMatrix();
}

}  // namespace marrow
