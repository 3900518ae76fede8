// ref_gl3's effects: palette particles as points, and the scene record's quads as camera-facing
// (or, with their normal, oriented) quads with their colour and alpha, textured when the sprite
// has a picture, and line quads as lines; chains are walked along their links.
// Everything goes through vertex arrays gathered per texture and blend (lines per blend and
// width), one draw call each: a burst of thousands of particles is a handful of calls, and the
// arrays keep their storage from frame to frame.
#include "modules/ref_gl3/ref_gl3_fx.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

static const float PARTICLE_POINT_SIZE = 3;
static const int CHAIN_WALK_MAX = 8192;  // a chain never holds more quads than the particle pool
static const float DEG_TO_RAD = 0.017453292f;
static const size_t BATCH_MAX = 64;  // kinds of texture, blend and width gathered before they are drawn

enum Blend { BLEND_ALPHA, BLEND_ADD, BLEND_SUBTRACT };

struct FxVertex {
    float xyz[3];
    float st[2];
    uint8_t rgba[4];
};

// One draw call's worth: quads of one texture and blend, or lines of one blend and width.
struct FxBatch {
    bool lines;
    unsigned texture;
    Blend blend;
    float width;
    std::vector<FxVertex> vertices;
};

static float view_right[3], view_up[3];
static std::vector<FxBatch> batches;  // kept across frames: only the first frames allocate
static size_t batches_used;
static std::vector<FxVertex> points;
static std::string sprite_name;  // the last sprite looked up, and its texture
static unsigned sprite_texture;
static bool sprite_known;

static void ViewAxes(const float *angles)
{
    float p = angles[0] * DEG_TO_RAD, y = angles[1] * DEG_TO_RAD, r = angles[2] * DEG_TO_RAD;
    float sp = sinf(p), cp = cosf(p), sy = sinf(y), cy = cosf(y), sr = sinf(r), cr = cosf(r);
    view_right[0] = -sr * sp * cy + cr * sy;
    view_right[1] = -sr * sp * sy - cr * cy;
    view_right[2] = -sr * cp;
    view_up[0] = cr * sp * cy + sr * sy;
    view_up[1] = cr * sp * sy - sr * cy;
    view_up[2] = cr * cp;
}

static void BeginTranslucent(void)
{
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
}

static void EndTranslucent(void)
{
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
    glLineWidth(1);
    glPointSize(1);
}

// Points one array of vertices at GL; textured vertices carry their coordinates too.
static void UseArrays(const std::vector<FxVertex> &v, bool textured)
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(FxVertex), v[0].xyz);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(FxVertex), v[0].rgba);
    if (textured) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, sizeof(FxVertex), v[0].st);
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

static void EndArrays(void)
{
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void GL3Fx_DrawParticles(const RefDef &fd)
{
    if (!fd.particles || fd.particle_count <= 0)
        return;
    const unsigned char(*palette)[4] = GL3_Palette();
    points.clear();
    for (int i = 0; i < fd.particle_count; i++) {
        const SceneParticle &p = fd.particles[i];
        const unsigned char *c = palette[p.color & 255];
        float a = !(p.alpha > 0) ? 0 : p.alpha > 1 ? 1 : p.alpha;
        points.push_back({{p.origin[0], p.origin[1], p.origin[2]}, {0, 0},
                          {c[0], c[1], c[2], (uint8_t)lrintf(a * 255)}});
    }
    BeginTranslucent();
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPointSize(PARTICLE_POINT_SIZE);
    UseArrays(points, false);
    glDrawArrays(GL_POINTS, 0, (GLsizei)points.size());
    EndArrays();
    EndTranslucent();
}

static Blend BlendOf(uint16_t flags)
{
    if (flags & FXQ_SUBTRACTIVE)
        return BLEND_SUBTRACT;
    return flags & FXQ_ADDITIVE ? BLEND_ADD : BLEND_ALPHA;
}

static void ApplyBlend(Blend blend)
{
    if (blend == BLEND_SUBTRACT)
        glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
    else if (blend == BLEND_ADD)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Consecutive quads of a burst share their sprite: the name is looked up when it changes.
static unsigned SpriteTexture(const char *name)
{
    if (!name || !*name)
        return 0;
    if (!sprite_known || sprite_name != name) {
        sprite_name = name;
        sprite_texture = GL3_SpriteTexture(name);
        sprite_known = true;
    }
    return sprite_texture;
}

static void DrawBatch(const FxBatch &b)
{
    if (b.vertices.empty())
        return;
    ApplyBlend(b.blend);
    if (b.texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, b.texture);
    }
    if (b.lines)
        glLineWidth(b.width);
    UseArrays(b.vertices, b.texture != 0);
    glDrawArrays(b.lines ? GL_LINES : GL_QUADS, 0, (GLsizei)b.vertices.size());
    if (b.texture)
        glDisable(GL_TEXTURE_2D);
}

static void DrawBatches(void)
{
    for (size_t i = 0; i < batches_used; i++)
        DrawBatch(batches[i]);
    batches_used = 0;
}

static FxBatch &BatchFor(bool lines, unsigned texture, Blend blend, float width)
{
    for (size_t i = batches_used; i-- > 0;) {  // the newest first: a burst fills one batch
        FxBatch &b = batches[i];
        if (b.lines == lines && b.texture == texture && b.blend == blend && b.width == width)
            return b;
    }
    if (batches_used == BATCH_MAX)
        DrawBatches();  // a frame of that many kinds draws in steps
    if (batches_used == batches.size())
        batches.emplace_back();
    FxBatch &b = batches[batches_used++];
    b.lines = lines;
    b.texture = texture;
    b.blend = blend;
    b.width = width;
    b.vertices.clear();
    return b;
}

static void Perpendicular(const float *n, float *out)
{
    // The axis least along the normal, made perpendicular to it.
    float a[3] = {0, 0, 0};
    int k = fabsf(n[0]) <= fabsf(n[1]) && fabsf(n[0]) <= fabsf(n[2]) ? 0 : fabsf(n[1]) <= fabsf(n[2]) ? 1 : 2;
    a[k] = 1;
    float d = a[0] * n[0] + a[1] * n[1] + a[2] * n[2];
    float len = 0;
    for (int i = 0; i < 3; i++) {
        out[i] = a[i] - d * n[i];
        len += out[i] * out[i];
    }
    len = len > 0 ? 1 / sqrtf(len) : 0;
    for (int i = 0; i < 3; i++)
        out[i] *= len;
}

static void AddLine(const FxSceneQuad &q)
{
    FxBatch &b = BatchFor(true, 0, BlendOf(q.flags), q.cosOrWidth >= 1 ? q.cosOrWidth : 1);
    const uint8_t *c = q.rgba;
    b.vertices.push_back({{q.origin[0], q.origin[1], q.origin[2]}, {0, 0}, {c[0], c[1], c[2], c[3]}});
    b.vertices.push_back({{q.extent[0], q.extent[1], q.extent[2]}, {0, 0}, {c[0], c[1], c[2], c[3]}});
}

static void AddQuad(const FxSceneQuad &q)
{
    float right[3], up[3];
    if (q.flags & FXQ_ORIENTED) {
        Perpendicular(q.normal, right);
        up[0] = q.normal[1] * right[2] - q.normal[2] * right[1];
        up[1] = q.normal[2] * right[0] - q.normal[0] * right[2];
        up[2] = q.normal[0] * right[1] - q.normal[1] * right[0];
    } else {
        memcpy(right, view_right, sizeof(right));
        memcpy(up, view_up, sizeof(up));
    }
    // Turned by the quad's rotation within its plane; the extent is the half size.
    float c = q.cosOrWidth, s = q.sinOrZero, w = q.extent[0], h = q.extent[1];
    float a[3], b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = (c * right[i] + s * up[i]) * w;
        b[i] = (-s * right[i] + c * up[i]) * h;
    }
    FxBatch &batch = BatchFor(false, SpriteTexture(q.sprite), BlendOf(q.flags), 0);
    static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto &k : corners) {
        FxVertex v = {{q.origin[0] + k[0] * a[0] + k[1] * b[0], q.origin[1] + k[0] * a[1] + k[1] * b[1],
                       q.origin[2] + k[0] * a[2] + k[1] * b[2]},
                      {(k[0] + 1) / 2, (1 - k[1]) / 2},
                      {q.rgba[0], q.rgba[1], q.rgba[2], q.rgba[3]}};
        batch.vertices.push_back(v);
    }
}

static void AddSceneQuad(const FxSceneQuad &q)
{
    if (q.flags & FXQ_LINE)
        AddLine(q);
    else
        AddQuad(q);
}

void GL3Fx_DrawEffects(const FxSceneRecord &scene)
{
    ViewAxes(scene.view_angles);
    batches_used = 0;
    sprite_known = false;  // textures come and go with registration
    BeginTranslucent();
    for (int i = 0; scene.quads && i < scene.quad_count; i++)
        if (scene.quads[i])
            AddSceneQuad(*scene.quads[i]);
    for (int i = 0; scene.chains && i < scene.chain_count; i++) {
        int n = 0;
        for (const FxSceneQuad *q = scene.chains[i] ? scene.chains[i]->first : nullptr; q && n < CHAIN_WALK_MAX;
             q = q->next, n++)
            AddSceneQuad(*q);
    }
    DrawBatches();
    EndArrays();
    EndTranslucent();
}

// The record's view and entities as the base renderer's view, then the effects on top.
void GL3Fx_TalRenderFrame(const void *record)
{
    const FxSceneRecord *s = static_cast<const FxSceneRecord *>(record);
    if (!s)
        return;
    static SceneEntity entities[FX_SCENE_MAX_ENTITIES];
    static SceneLight lights[FX_SCENE_MAX_LIGHTS];
    RefDef fd;
    memset(&fd, 0, sizeof(fd));
    fd.x = s->x;
    fd.y = s->y;
    fd.width = s->width;
    fd.height = s->height;
    fd.fov_x = s->fov_x;
    fd.fov_y = s->fov_y;
    memcpy(fd.view_origin, s->view_origin, sizeof(fd.view_origin));
    memcpy(fd.view_angles, s->view_angles, sizeof(fd.view_angles));
    memcpy(fd.blend, s->blend, sizeof(fd.blend));
    fd.render_time = s->time;
    fd.rd_flags = s->rd_flags;
    fd.area_bits = s->area_bits;
    fd.light_styles = s->light_styles;
    int n = s->entities && s->entity_count > 0 ? s->entity_count : 0;
    n = n > FX_SCENE_MAX_ENTITIES ? FX_SCENE_MAX_ENTITIES : n;
    for (int i = 0; i < n; i++) {
        const FxSceneEntity &e = *s->entities[i];
        SceneEntity &out = entities[i];
        memset(&out, 0, sizeof(out));
        out.model = e.model;
        memcpy(out.angles, e.angles, sizeof(out.angles));
        memcpy(out.origin, e.origin, sizeof(out.origin));
        out.frame = e.frame;
        out.old_frame = e.old_frame;
        out.back_lerp = e.back_lerp;
        out.skin_number = e.skin_number;
        out.alpha = e.alpha;
        out.skin = e.skin;
        out.render_flags = e.flags;
    }
    fd.entity_count = n;
    fd.entities = entities;
    int l = s->lights && s->light_count > 0 ? s->light_count : 0;
    l = l > FX_SCENE_MAX_LIGHTS ? FX_SCENE_MAX_LIGHTS : l;
    for (int i = 0; i < l; i++)
        memcpy(&lights[i], &s->lights[i], sizeof(lights[i]));
    fd.light_count = l;
    fd.lights = lights;
    GL3_DrawView(&fd, s);
}
