// ref_gl3: a plain OpenGL renderer so the game can be seen on any desktop (or under Xvfb with
// Mesa). It draws what the client hands it and no more: the map's faces textured and lit by their
// lightmaps and the scene's dynamic lights (ref_gl3_light.cpp; faces without a lightmap shaded by
// their normal), models through the model system or as boxes, beams as lines, the effects'
// particles and quads (ref_gl3_fx.cpp), and the 2D calls. No sky or water effects. A GL 2.1
// compatibility context serves the fixed-function calls that the model system draws with.
#include <SDL.h>
#include <GL/gl.h>
#include <GL/glx.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "abi/marrow_gl.h"
#include "abi/ref.h"
#include "core/collision/cmodel.h"
#include "core/platform/sys_leakcheck.h"
#include "marrow/interfaces.h"
#include "modules/ref_gl3/ref_gl3_fx.h"
#include "modules/ref_gl3/ref_gl3_2d.h"
#include "modules/ref_gl3/ref_gl3_cache.h"
#include "modules/ref_gl3/ref_gl3_image.h"
#include "modules/ref_gl3/ref_gl3_light.h"
#include "modules/ref_gl3/ref_gl3_world.h"
#include "modules/ref_window.h"

#define REF_EXPORT extern "C" __attribute__((visibility("default")))

REF_EXPORT const int Dravik_Module = 1;

static const int RF_MARROW = 0x400000;  // the entity's frame names a model-system instance
static const int RF_BEAM = 0x80;        // a line from origin to old origin in a palette colour
static const int RF_VIEW_WEAPON = 0x15;  // all of minimum light, weapon model and depth hack: the view weapon
static const double VIEW_GUN_DEPTH = 0.3;  // the share of the depth range the view weapon draws in
static const float ENTITY_BOX = 8;      // half size of the box drawn for a plain model
static const float LOOSE_BOX = 2;       // half size of the box drawn for a model-less entity
static const float MODEL_BOX_MAX = 1024;  // an inline model drawn by its bounds is smaller than this
static const int CHAR_SIZE = 8;
static const float FADE_ALPHA = 0.8f;
static const float NEAR_PLANE = 4, FAR_PLANE = 16384;
static const int MAX_IMAGE_SIDE = GL3_MAX_IMAGE_SIDE;

RefImport ri;
static SDL_Window *window;
SDL_GLContext context;
// The client draws in the mode's size; a desktop-fullscreen window may be larger, and the
// picture is stretched over the whole drawable.
int view_width = REF_FALLBACK_WIDTH, view_height = REF_FALLBACK_HEIGHT;
int draw_width = REF_FALLBACK_WIDTH, draw_height = REF_FALLBACK_HEIGHT;
static bool command_added;
static int vsync_active;

static byte game_palette[256][4];
static byte raw_palette[256][4];
static bool raw_palette_set;
static GLuint raw_texture;
static GLuint frame_texture;  // the last finished frame
static int frame_width, frame_height;
static GLuint view_texture;  // the last 3D view, before the 2D on top: the save's snapshot
static int view_texture_width, view_texture_height;  // its storage
static int view_kept_width, view_kept_height;        // 0 while no view is kept
static World world;
static std::string world_name;

static IMarrowSystem *marrow_system;
static marrow::GLTable gl_table;

// The last 3D view drawn: the HUD's name tags are placed by it after the view is done.
static struct {
    bool valid;
    int x, y, width, height;
    float tan_x, tan_y;
    float origin[3], forward[3], right[3], up[3];
} last_view;

static void Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void Printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ri.Print(0, fmt, args);
    va_end(args);
}

static void PrintLine(const char *line) { Printf("%s", line); }

static float Setting(const char *name, const char *value) { return Ref_Setting(ri, name, value); }

// ---------------------------------------------------------------- files and images

GLuint Upload(const byte *rgba, int width, int height, GLuint texture)
{
    if (!texture)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return texture;
}

static void FreeImages(void)
{
    GL3_FreeImages();
    if (context) {
        if (raw_texture)
            glDeleteTextures(1, &raw_texture);
        if (frame_texture)
            glDeleteTextures(1, &frame_texture);
        if (view_texture)
            glDeleteTextures(1, &view_texture);
    }
    raw_texture = frame_texture = view_texture = 0;
    frame_width = frame_height = 0;
    view_texture_width = view_texture_height = view_kept_width = view_kept_height = 0;
}

// The game palette from pics/colormap.pcx; a grey ramp when the file is missing.
static void LoadPalette(void)
{
    for (int i = 0; i < 256; i++) {
        game_palette[i][0] = game_palette[i][1] = game_palette[i][2] = (byte)i;
        game_palette[i][3] = 255;
    }
    const char *name = "pics/colormap.pcx";
    std::vector<byte> rgba;
    int w, h, length = 0;
    std::string error;
    void *file = GL3_LoadWithin(name, GL3_FileBound("pcx"), ri.LoadFile, ri.FreeFile, length, error);
    if (file ? !GL3_DecodePcx((const byte *)file, (size_t)length, rgba, w, h, error, game_palette) : !error.empty())
        Printf("ref_gl3: %s: %s\n", name, error.c_str());
    if (file)
        ri.FreeFile(file);
}

// ---------------------------------------------------------------- 2D

static float scale_2d = 1;  // DV_Set2DScale: 2D units are this many window units

static void Set2D(void)
{
    glViewport(0, 0, draw_width, draw_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, view_width / scale_2d, view_height / scale_2d, 0, -99999, 99999);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
}

// Every 2D slot draws in units of this scale through the projection, so none scales again.
REF_EXPORT void DV_Set2DScale(float scale)
{
    scale_2d = std::isfinite(scale) && scale > 0 ? scale : 1;
    if (context)
        Set2D();
}

void GL3_2DArea(int *width, int *height, float *pixels_x, float *pixels_y)
{
    *width = (int)(view_width / scale_2d);
    *height = (int)(view_height / scale_2d);
    *pixels_x = scale_2d * (float)draw_width / (float)(view_width > 0 ? view_width : 1);
    *pixels_y = scale_2d * (float)draw_height / (float)(view_height > 0 ? view_height : 1);
}

void Quad(float x, float y, float w, float h, float s0, float t0, float s1, float t1)
{
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(x, y);
    glTexCoord2f(s1, t0);
    glVertex2f(x + w, y);
    glTexCoord2f(s1, t1);
    glVertex2f(x + w, y + h);
    glTexCoord2f(s0, t1);
    glVertex2f(x, y + h);
    glEnd();
}

void TexturedQuad(GLuint texture, float x, float y, float w, float h, float s0, float t0, float s1, float t1)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    Quad(x, y, w, h, s0, t0, s1, t1);
    glDisable(GL_TEXTURE_2D);
}

static void FillRGBA(int x, int y, int w, int h, float r, float g, float b, float a)
{
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, a);
    Quad((float)x, (float)y, (float)w, (float)h);
    glColor4f(1, 1, 1, 1);
}

static Image *FindImage(const char *name) { return GL3_FindImage(name, Gl3Road::Draw); }

static void *GL3_FindPic(const char *name) { return GL3_PictureHandle(name, Gl3Road::Register); }

static void GL3_PicSize(int *width, int *height, const char *name)
{
    Image *image = FindImage(name);
    *width = image ? image->width : -1;
    *height = image ? image->height : -1;
}

static void GL3_StretchPic(int x, int y, int w, int h, const char *name)
{
    if (Image *image = FindImage(name))
        TexturedQuad(image->texture, (float)x, (float)y, (float)w, (float)h);
}

static void GL3_PicScaledTinted(int x, int y, const char *name, float scale, const byte *rgba)
{
    Image *image = FindImage(name);
    if (!image)
        return;
    if (rgba)
        glColor4f(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
    TexturedQuad(image->texture, (float)x, (float)y, image->width * scale, image->height * scale);
    glColor4f(1, 1, 1, 1);
}

static void GL3_PicScaled(int x, int y, const char *name, float scale) { GL3_PicScaledTinted(x, y, name, scale, nullptr); }

// The console font holds 16x16 cells.
static void GL3_CharScaled(int x, int y, int c, float scale)
{
    c &= 255;
    if ((c & 127) == ' ' || y <= -CHAR_SIZE * scale)
        return;
    float size = CHAR_SIZE * scale;
    if (Image *font = GL3_ConsoleFont()) {
        float s = (c & 15) / 16.0f, t = (c >> 4) / 16.0f;
        TexturedQuad(font->texture, (float)x, (float)y, size, size, s, t, s + 1 / 16.0f, t + 1 / 16.0f);
    }
}

static void GL3_TileClear(int x, int y, int w, int h, const char *name)
{
    Image *image = FindImage(name);
    if (!image) {
        FillRGBA(x, y, w, h, 0.15f, 0.15f, 0.15f, 1);
        return;
    }
    TexturedQuad(image->texture, (float)x, (float)y, (float)w, (float)h, (float)x / image->width,
                 (float)y / image->height, (float)(x + w) / image->width, (float)(y + h) / image->height);
}

static void GL3_Fill(int x, int y, int w, int h, int c)
{
    const byte *p = game_palette[c & 255];
    FillRGBA(x, y, w, h, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1);
}

static void GL3_FadeScreen(void) { FillRGBA(0, 0, view_width, view_height, 0, 0, 0, FADE_ALPHA); }

// 8-bit frames go through the cinematic palette (or the game's), 32-bit ones are RGBA already.
static void GL3_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits)
{
    if (!data || cols <= 0 || rows <= 0 || cols > MAX_IMAGE_SIDE || rows > MAX_IMAGE_SIDE || (bits != 8 && bits != 32))
        return;
    std::vector<byte> rgba;
    const byte *pixels = data;
    if (bits == 8) {
        const byte(*pal)[4] = raw_palette_set ? raw_palette : game_palette;
        rgba.resize((size_t)cols * (size_t)rows * 4);
        for (size_t i = 0; i < (size_t)cols * (size_t)rows; i++) {
            memcpy(&rgba[i * 4], pal[data[i]], 3);
            rgba[i * 4 + 3] = 255;
        }
        pixels = rgba.data();
    }
    raw_texture = Upload(pixels, cols, rows, raw_texture);
    glBindTexture(GL_TEXTURE_2D, raw_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    TexturedQuad(raw_texture, (float)x, (float)y, (float)w, (float)h);
}

static void GL3_SetPalette(const unsigned char *palette)
{
    raw_palette_set = palette != nullptr;
    if (palette)
        for (int i = 0; i < 256; i++) {
            memcpy(raw_palette[i], palette + i * 3, 3);
            raw_palette[i][3] = 255;
        }
}

// ---------------------------------------------------------------- registration and the world

// The world's textures, named by this registration so that those the last level shared with
// this one stay, and read now rather than at the first frame.
static Image *WorldTexture(int texinfo);

static void NameWorldTextures(void)
{
    for (size_t i = 0; i < world.textures.size(); i++)
        WorldTexture((int)i);
}

static void GL3_BeginRegistration(const char *map)
{
    GL3_CacheBeginRegistration();
    last_view.valid = false;
    view_kept_width = view_kept_height = 0;  // no snapshot of the last level's view
    std::string name = "maps/" + std::string(map ? map : "") + ".bsp";
    if (name == world_name && !world.polygons.empty()) {
        NameWorldTextures();
        return;
    }
    world = World();
    world_name = name;
    if (context)
        GL3Light_NewWorld();
    // Bounded as the collision model bounds it, and read from the loader's buffer with no copy.
    int length = 0;
    std::string error;
    void *file = GL3_LoadWithin(name.c_str(), CM_MAP_FILE_MAX, ri.LoadFile, ri.FreeFile, length, error);
    if (!file) {
        if (error.empty())
            Printf("ref_gl3: couldn't load %s\n", name.c_str());
        else
            Printf("ref_gl3: %s: %s\n", name.c_str(), error.c_str());
        return;
    }
    if (!LoadWorld((const byte *)file, (size_t)length, world, error))
        Printf("ref_gl3: %s: %s\n", name.c_str(), error.c_str());
    ri.FreeFile(file);
    NameWorldTextures();
}

static void *GL3_RegisterSkin(const char *name)
{
    return name && *name ? GL3_PictureHandle(("/" + std::string(name)).c_str(), Gl3Road::Register) : nullptr;
}

static void GL3_SetSky(const char *, float, const float *) {}  // no sky is drawn: nothing to hold
static void GL3_EndRegistration(void) { GL3_CacheEndRegistration(); }

// ---------------------------------------------------------------- 3D

struct DrawParams final : MarrowRenderParams {
    DrawParams()
    {
        time = 0;
        for (int k = 0; k < 3; k++)
            ambient[k] = 1, lightVector[k] = 0, origin[k] = 0, eyePosition[k] = 0;
        lightVector[2] = 1;
        reserved0 = directionalLight = worldLights = specularAllowed = lightsAsDirections = 0;
        glLighting = glLightsAsDirections = glLinearAttenuation = forceShadow = shadowOnly = 0;
        noTextureAnimation = reserved1 = 0;
        shadowDarkness = 0;
        additiveScale = 1;
        shadowDistance = 0;
        trace = nullptr;
        shadowMode = 0;
        maxLights = 0;
        for (int i = 0; i < 16; i++)
            worldMatrix.m[i] = i % 5 == 0 ? 1.0f : 0.0f;
        worldMatrix.identity = 1;
        memset(reserved2, 0, sizeof(reserved2));
        skipLightCollection = 1;
        memset(reserved3, 0, sizeof(reserved3));
        reserved4 = 0;
    }
    uint8_t Cull(const float *) override { return 0; }  // the depth test hides what is out of view
};

static void SetupView(const RefDef &fd)
{
    float sx = (float)draw_width / (float)view_width, sy = (float)draw_height / (float)view_height;
    glViewport((int)lrintf(fd.x * sx), (int)lrintf((view_height - (fd.y + fd.height)) * sy), (int)lrintf(fd.width * sx),
               (int)lrintf(fd.height * sy));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    float fx = tanf(fd.fov_x * (float)M_PI / 360.0f) * NEAR_PLANE;
    float fy = tanf(fd.fov_y * (float)M_PI / 360.0f) * NEAR_PLANE;
    glFrustum(-fx, fx, -fy, fy, NEAR_PLANE, FAR_PLANE);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // x forward, z up in the world; -z forward in GL.
    glRotatef(-90, 1, 0, 0);
    glRotatef(90, 0, 0, 1);
    glRotatef(-fd.view_angles[2], 1, 0, 0);
    glRotatef(-fd.view_angles[0], 0, 1, 0);
    glRotatef(-fd.view_angles[1], 0, 0, 1);
    glTranslatef(-fd.view_origin[0], -fd.view_origin[1], -fd.view_origin[2]);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
}

// A face's shade from its normal: a fixed light from above and aside, so walls differ from floors.
static void ShadeByNormal(const float *n)
{
    float light = 0.55f + 0.25f * n[2] + 0.15f * n[0] + 0.05f * n[1];
    glColor4f(light * 0.9f, light * 0.85f, light * 0.75f, 1);
}

// The texture's image under textures/ (TGA or PNG), looked up once per name.
static Image *WorldTexture(int texinfo)
{
    if (texinfo < 0 || (size_t)texinfo >= world.textures.size() || world.textures[(size_t)texinfo].name.empty())
        return nullptr;
    return GL3_FindImageWithExtensions("textures/" + world.textures[(size_t)texinfo].name, {".tga", ".png"},
                                       Gl3Road::Level);
}

static void DrawWorld(const RefDef &fd)
{
    bool lit = GL3Light_Begin(world, fd, Setting("r_lightmaps", "1") != 0);
    for (size_t i = 0; i < world.polygons.size(); i++) {
        const WorldPolygon &poly = world.polygons[i];
        ShadeByNormal(poly.normal);
        glNormal3fv(poly.normal);
        Image *image = WorldTexture(poly.texinfo);
        if (image) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, image->texture);
        }
        bool lightmap = lit && GL3Light_Polygon(world, i, image != nullptr);
        glBegin(GL_POLYGON);
        for (const auto &v : poly.points) {
            if (image) {
                const float(*vecs)[4] = world.textures[(size_t)poly.texinfo].vecs;
                float s = v[0] * vecs[0][0] + v[1] * vecs[0][1] + v[2] * vecs[0][2] + vecs[0][3];
                float t = v[0] * vecs[1][0] + v[1] * vecs[1][1] + v[2] * vecs[1][2] + vecs[1][3];
                glTexCoord2f(s / (float)image->width, t / (float)image->height);
            }
            if (lightmap)
                GL3Light_Coords(world, i, v.data());
            glVertex3f(v[0], v[1], v[2]);
        }
        glEnd();
        if (image)
            glDisable(GL_TEXTURE_2D);
    }
    if (lit)
        GL3Light_End();
    glColor4f(1, 1, 1, 1);
}

// The box an entity is drawn as: an inline model built around its own origin (the sample's
// player model) shows its bounds; anything else the plain box of that half size at its origin.
static void EntityBox(const SceneEntity &e, float plain, float half[3], float centre[3])
{
    for (int k = 0; k < 3; k++)
        half[k] = plain, centre[k] = 0;
    const std::string *name = GL3_ModelName(e.model);
    if (!name || name->size() < 2 || (*name)[0] != '*')
        return;
    long n = strtol(name->c_str() + 1, nullptr, 10);
    if (n <= 0 || (size_t)n >= world.models.size())
        return;
    const WorldModel &m = world.models[(size_t)n];
    for (int k = 0; k < 3; k++)
        if (!(m.mins[k] < 0 && m.maxs[k] > 0 && m.maxs[k] - m.mins[k] < MODEL_BOX_MAX))
            return;
    for (int k = 0; k < 3; k++) {
        half[k] = (m.maxs[k] - m.mins[k]) / 2;
        centre[k] = (m.maxs[k] + m.mins[k]) / 2;
    }
}

static void DrawBox(const SceneEntity &e, float plain)
{
    static const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    float half[3], centre[3];
    EntityBox(e, plain, half, centre);
    glPushMatrix();
    glTranslatef(e.origin[0], e.origin[1], e.origin[2]);
    glRotatef(e.angles[1], 0, 0, 1);
    glRotatef(-e.angles[0], 0, 1, 0);
    glRotatef(-e.angles[2], 1, 0, 0);
    glTranslatef(centre[0], centre[1], centre[2]);
    for (const auto &n : normals) {
        ShadeByNormal(n);
        int a = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2, b = (a + 1) % 3, c = (a + 2) % 3;
        float s = n[a] * half[a];
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        glBegin(GL_QUADS);
        for (const auto &k : corners) {
            float p[3];
            p[a] = s;
            p[b] = k[0] * half[b];
            p[c] = k[1] * half[c];
            glVertex3f(p[0], p[1], p[2]);
        }
        glEnd();
    }
    glPopMatrix();
    glColor4f(1, 1, 1, 1);
}

static void DrawBeam(const SceneEntity &e)
{
    const byte *p = game_palette[e.skin_number & 255];
    glColor4f(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1);
    glLineWidth(2);
    glBegin(GL_LINES);
    glVertex3f(e.origin[0], e.origin[1], e.origin[2]);
    glVertex3f(e.old_origin[0], e.old_origin[1], e.old_origin[2]);
    glEnd();
    glColor4f(1, 1, 1, 1);
}

// A view weapon's plain model is drawn as a pistol of boxes behind its origin, the muzzle:
// slide, frame, grip, trigger guard, barrel end; x forward, y left, z up, in units.
struct GunBox {
    float mins[3], maxs[3];
    float grey;
};
static const GunBox view_gun_boxes[] = {
    {{-11, -1.1f, -0.2f}, {-0.4f, 1.1f, 1.6f}, 0.42f},
    {{-10.5f, -0.9f, -1.4f}, {-1.5f, 0.9f, -0.2f}, 0.3f},
    {{-11.5f, -0.95f, -7}, {-7.5f, 0.95f, -1.4f}, 0.22f},
    {{-7.5f, -0.35f, -3.4f}, {-4, 0.35f, -2.8f}, 0.3f},
    {{-0.4f, -0.5f, 0.2f}, {0, 0.5f, 1.2f}, 0.15f},
};

static void DrawViewGun(const SceneEntity &e)
{
    static const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    glDepthRange(0, VIEW_GUN_DEPTH);
    glPushMatrix();
    glTranslatef(e.origin[0], e.origin[1], e.origin[2]);
    glRotatef(e.angles[1], 0, 0, 1);
    glRotatef(-e.angles[0], 0, 1, 0);
    glRotatef(-e.angles[2], 1, 0, 0);
    for (const GunBox &box : view_gun_boxes) {
        for (const auto &n : normals) {
            float light = box.grey * (0.75f + 0.25f * n[2] - 0.1f * n[1]);  // lit from above, a little from the right
            glColor4f(light, light, light * 1.05f, 1);
            int a = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2, b = (a + 1) % 3, c = (a + 2) % 3;
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            glBegin(GL_QUADS);
            for (const auto &k : corners) {
                float p[3];
                p[a] = n[a] > 0 ? box.maxs[a] : box.mins[a];
                p[b] = k[0] ? box.maxs[b] : box.mins[b];
                p[c] = k[1] ? box.maxs[c] : box.mins[c];
                glVertex3f(p[0], p[1], p[2]);
            }
            glEnd();
        }
    }
    glPopMatrix();
    glDepthRange(0, 1);
    glColor4f(1, 1, 1, 1);
}

// Draws one model-system instance; the drawing leaves the fixed state the library expects.
static void DrawInstance(const SceneEntity &e, const RefDef &fd)
{
    if (!marrow_system)
        return;
    IMarrowInst *inst = marrow_system->FindInstance(e.frame);
    if (!inst)
        return;
    DrawParams params;
    params.time = fd.render_time;
    memcpy(params.origin, e.origin, sizeof(params.origin));
    memcpy(params.eyePosition, fd.view_origin, sizeof(params.eyePosition));
    inst->Draw(&params);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
}

static void KeepView(const RefDef &fd)
{
    const float k = (float)M_PI / 180;
    float p = fd.view_angles[0] * k, y = fd.view_angles[1] * k, r = fd.view_angles[2] * k;
    float sp = sinf(p), cp = cosf(p), sy = sinf(y), cy = cosf(y), sr = sinf(r), cr = cosf(r);
    const float forward[3] = {cp * cy, cp * sy, -sp};
    const float right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    const float up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    memcpy(last_view.forward, forward, sizeof(forward));
    memcpy(last_view.right, right, sizeof(right));
    memcpy(last_view.up, up, sizeof(up));
    memcpy(last_view.origin, fd.view_origin, sizeof(last_view.origin));
    last_view.x = fd.x;
    last_view.y = fd.y;
    last_view.width = fd.width;
    last_view.height = fd.height;
    last_view.tan_x = tanf(fd.fov_x * (float)M_PI / 360.0f);
    last_view.tan_y = tanf(fd.fov_y * (float)M_PI / 360.0f);
    last_view.valid = std::isfinite(last_view.tan_x) && std::isfinite(last_view.tan_y) && last_view.tan_x > 0 &&
                      last_view.tan_y > 0;
}

bool GL3_ProjectPoint(const float *point, float *x, float *y)
{
    if (!last_view.valid || !point)
        return false;
    float d[3] = {point[0] - last_view.origin[0], point[1] - last_view.origin[1], point[2] - last_view.origin[2]};
    auto dot = [&](const float *v) { return d[0] * v[0] + d[1] * v[1] + d[2] * v[2]; };
    float depth = dot(last_view.forward);
    if (!(depth > NEAR_PLANE))  // behind the eye (or at it): nowhere on screen
        return false;
    float sx = dot(last_view.right) / (depth * last_view.tan_x), sy = dot(last_view.up) / (depth * last_view.tan_y);
    if (!std::isfinite(sx) || !std::isfinite(sy))
        return false;
    *x = (last_view.x + last_view.width * (1 + sx) / 2) / scale_2d;
    *y = (last_view.y + last_view.height * (1 - sy) / 2) / scale_2d;
    return true;
}

// Copies a rectangle of the back buffer into the texture, made or resized to its size first;
// the texture is left bound.
static void CopyBackBuffer(GLuint &texture, int &texture_width, int &texture_height, int x, int y, int width,
                           int height)
{
    if (!texture)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (texture_width != width || texture_height != height) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        texture_width = width;
        texture_height = height;
    }
    glReadBuffer(GL_BACK);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
}

// The view's rectangle is copied aside before the HUD and menus are drawn over it, so the
// snapshot a save takes shows the game and not the panels.
static void KeepViewPixels(const RefDef &fd)
{
    float sx = (float)draw_width / (float)view_width, sy = (float)draw_height / (float)view_height;
    auto clamp = [](float v, int limit) { return v < 0 ? 0 : v > (float)limit ? limit : (int)lrintf(v); };
    int x0 = clamp((float)fd.x * sx, draw_width), x1 = clamp(((float)fd.x + (float)fd.width) * sx, draw_width);
    int y0 = clamp(((float)view_height - ((float)fd.y + (float)fd.height)) * sy, draw_height);
    int y1 = clamp(((float)view_height - (float)fd.y) * sy, draw_height);
    view_kept_width = view_kept_height = 0;
    if (x1 <= x0 || y1 <= y0)
        return;
    int width = x1 - x0, height = y1 - y0;
    CopyBackBuffer(view_texture, view_texture_width, view_texture_height, x0, y0, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    view_kept_width = width;
    view_kept_height = height;
}

void GL3_DrawView(RefDef *fd, const FxSceneRecord *effects)
{
    if (!fd || !context || fd->width <= 0 || fd->height <= 0)
        return;
    KeepView(*fd);
    SetupView(*fd);
    DrawWorld(*fd);
    if (marrow_system)
        marrow_system->BeginFrame();
    // Only entities flagged as beams are lines; one without a model (a debris piece whose model
    // did not load) is a small box where it is, never a line to the world's origin.
    for (int i = 0; fd->entities && i < fd->entity_count; i++) {
        const SceneEntity &e = fd->entities[i];
        if (e.render_flags & RF_MARROW)
            DrawInstance(e, *fd);
        else if (e.render_flags & RF_BEAM)
            DrawBeam(e);
        else if ((e.render_flags & RF_VIEW_WEAPON) == RF_VIEW_WEAPON && e.model)
            DrawViewGun(e);
        else
            DrawBox(e, e.model ? ENTITY_BOX : LOOSE_BOX);
    }
    if (marrow_system) {
        marrow_system->EndFrame();
        marrow_system->EndRenderFrame();
    }
    GL3Fx_DrawParticles(*fd);
    if (effects)
        GL3Fx_DrawEffects(*effects);
    Set2D();
    if (fd->blend[3] > 0)
        FillRGBA(fd->x, fd->y, fd->width, fd->height, fd->blend[0], fd->blend[1], fd->blend[2], fd->blend[3]);
    KeepViewPixels(*fd);
}

static void GL3_RenderFrame(RefDef *fd) { GL3_DrawView(fd, nullptr); }

unsigned GL3_SpriteTexture(const char *name)
{
    if (!name || !*name)
        return 0;
    Image *image = GL3_FindImageWithExtensions(name, {".tga", ".png"}, Gl3Road::Level);
    return image ? image->texture : 0;
}

const unsigned char (*GL3_Palette(void))[4] { return game_palette; }

// ---------------------------------------------------------------- frames and read-back

// SDL's idea of the drawable; on X the server's own, which differs where a fullscreen request
// found no window manager to carry it out.
static void MeasureDrawable(void)
{
    if (window)
        SDL_GL_GetDrawableSize(window, &draw_width, &draw_height);
    Display *display = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    unsigned int w = 0, h = 0;
    if (display && drawable) {
        glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
        glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
        if (w > 0 && h > 0 && w <= (unsigned)MAX_IMAGE_SIDE && h <= (unsigned)MAX_IMAGE_SIDE)
            draw_width = (int)w, draw_height = (int)h;
    }
}

static void GL3_BeginFrame(float)
{
    if (!context)
        return;
    GL3_CacheBeginFrame();
    MeasureDrawable();
    glDrawBuffer(GL_BACK);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Set2D();
}

// The finished frame is copied aside before the swap: the front buffer of a hidden or covered
// window (and the back buffer after a swap) hold nothing reliable to read back later.
static void KeepFrame(void)
{
    CopyBackBuffer(frame_texture, frame_width, frame_height, 0, 0, draw_width, draw_height);
}

static void GL3_EndFrame(void)
{
    if (!context)
        return;
    KeepFrame();
    if (window)
        SDL_GL_SwapWindow(window);
}

static int GL3_EndWorldPass(void) { return 0; }

// The frame last shown, bottom row first, `width` x `height` from its lower left corner; what
// lies beyond the frame is black.
static void ReadFrame(byte *pixels, int width, int height, int components)
{
    memset(pixels, 0, (size_t)width * (size_t)height * (size_t)components);
    if (!frame_texture || frame_width <= 0 || frame_height <= 0)
        return;
    std::vector<byte> frame((size_t)frame_width * (size_t)frame_height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, frame_texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    for (int y = 0; y < height && y < frame_height; y++)
        for (int x = 0; x < width && x < frame_width; x++) {
            const byte *in = &frame[((size_t)y * (size_t)frame_width + (size_t)x) * 4];
            byte *out = &pixels[((size_t)y * (size_t)width + (size_t)x) * (size_t)components];
            memcpy(out, in, (size_t)components);
            if (components == 4)
                out[3] = 255;
        }
}

static std::vector<byte> TexturePixels(GLuint texture, int width, int height)
{
    std::vector<byte> pixels((size_t)width * (size_t)height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// A whole picture into `width` x `height`, each output pixel the mean of the source pixels it covers.
static void ScalePicture(const std::vector<byte> &in, int in_width, int in_height, byte *out, int width, int height)
{
    for (int y = 0; y < height; y++) {
        int sy0 = (int)((long long)y * in_height / height), sy1 = (int)((long long)(y + 1) * in_height / height);
        sy1 = sy1 > sy0 ? sy1 : sy0 + 1;
        for (int x = 0; x < width; x++) {
            int sx0 = (int)((long long)x * in_width / width), sx1 = (int)((long long)(x + 1) * in_width / width);
            sx1 = sx1 > sx0 ? sx1 : sx0 + 1;
            uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (int sy = sy0; sy < sy1; sy++)
                for (int sx = sx0; sx < sx1; sx++, n++)
                    for (int c = 0; c < 3; c++)
                        sum[c] += in[((size_t)sy * (size_t)in_width + (size_t)sx) * 4 + (size_t)c];
            byte *p = &out[((size_t)y * (size_t)width + (size_t)x) * 4];
            for (int c = 0; c < 3; c++)
                p[c] = (byte)(sum[c] / n);
            p[3] = 255;
        }
    }
}

// A read of the client's screen or of the drawable (or larger) is the frame as shown, for
// screenshots; a smaller one is a snapshot: the last 3D view scaled down, or the whole frame
// before any view.
static void GL3_TalReadPixels(byte *rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0)
        return;
    if (!context) {
        memset(rgba, 0, (size_t)width * (size_t)height * 4);
        return;
    }
    if ((width >= view_width && height >= view_height) || (width >= draw_width && height >= draw_height)) {
        ReadFrame(rgba, width, height, 4);
    } else if (view_texture && view_kept_width > 0) {
        ScalePicture(TexturePixels(view_texture, view_kept_width, view_kept_height), view_kept_width,
                     view_kept_height, rgba, width, height);
    } else if (frame_texture && frame_width > 0) {
        ScalePicture(TexturePixels(frame_texture, frame_width, frame_height), frame_width, frame_height, rgba,
                     width, height);
    } else {
        memset(rgba, 0, (size_t)width * (size_t)height * 4);
    }
}

static void Screenshot_f(void)
{
    if (!context)
        return;
    int width = frame_width ? frame_width : draw_width, height = frame_height ? frame_height : draw_height;
    std::vector<byte> pixels((size_t)width * (size_t)height * 3);
    ReadFrame(pixels.data(), width, height, 3);
    // The writer takes the top row first.
    size_t row = (size_t)width * 3;
    for (int y = 0; y < height / 2; y++)
        std::swap_ranges(pixels.begin() + (long)(y * row), pixels.begin() + (long)((y + 1) * row),
                         pixels.begin() + (long)((height - 1 - y) * row));
    // The writer names files inside the game folder's scrnshot/, which must exist first; so must
    // the game folder, which nothing has written to yet before the first level or save.
    std::string game = ri.GameDir() ? ri.GameDir() : ".", folder = game + "/scrnshot";
    mkdir(game.c_str(), 0755);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        Printf("ref_gl3: couldn't create %s: %s\n", folder.c_str(), strerror(errno));
    ri.WriteScreenshot(width, height, 3, pixels.data());
}

// ---------------------------------------------------------------- the model system

#define GL_SLOT(slot, entry) gl_table.slot = entry;

static void FillGLTable(void)
{
    gl_table = marrow::GLTable{};
    GL_SLOT(AlphaFunc, glAlphaFunc)
    GL_SLOT(Begin, glBegin)
    GL_SLOT(BindTexture, glBindTexture)
    GL_SLOT(BlendFunc, glBlendFunc)
    GL_SLOT(Color4f, glColor4f)
    GL_SLOT(CullFace, glCullFace)
    GL_SLOT(DepthMask, glDepthMask)
    GL_SLOT(DeleteTextures, glDeleteTextures)
    GL_SLOT(Disable, glDisable)
    GL_SLOT(Enable, glEnable)
    GL_SLOT(End, glEnd)
    GL_SLOT(GenTextures, glGenTextures)
    GL_SLOT(LoadMatrixf, glLoadMatrixf)
    GL_SLOT(MatrixMode, glMatrixMode)
    GL_SLOT(MultMatrixf, glMultMatrixf)
    GL_SLOT(Normal3f, glNormal3f)
    GL_SLOT(PolygonOffset, glPolygonOffset)
    GL_SLOT(PopMatrix, glPopMatrix)
    GL_SLOT(PushMatrix, glPushMatrix)
    GL_SLOT(Rotatef, glRotatef)
    GL_SLOT(ShadeModel, glShadeModel)
    GL_SLOT(TexCoord2f, glTexCoord2f)
    GL_SLOT(TexEnvf, glTexEnvf)
    GL_SLOT(TexImage2D, glTexImage2D)
    GL_SLOT(TexParameteri, glTexParameteri)
    GL_SLOT(TexGeni, glTexGeni)
    GL_SLOT(Vertex3f, glVertex3f)
    GL_SLOT(LightModelfv, glLightModelfv)
    GL_SLOT(Lightf, glLightf)
    GL_SLOT(Lightfv, glLightfv)
    GL_SLOT(Materialf, glMaterialf)
    GL_SLOT(Materialfv, glMaterialfv)
}

// The system's textures live in our context: they go before the context or the system does.
static void ReleaseSystem(void)
{
    if (!marrow_system)
        return;
    if (context)
        marrow_system->ReleaseTextures();
    marrow_system->SetGLTable(nullptr);
    marrow_system = nullptr;
}

static int GL3_TalAttachModelSystem(int, int, IMarrowSystem *system)
{
    if (system == marrow_system)
        return 0;
    ReleaseSystem();
    if (!system)
        return 0;
    if (!context)
        return -1;
    FillGLTable();
    marrow_system = system;
    marrow_system->SetGLTable(&gl_table);
    return 0;
}

// ---------------------------------------------------------------- life cycle

static int GL3_WindowFlags(void)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    return SDL_WINDOW_OPENGL;
}

static void GL3_DestroyContext(void)
{
    if (!context)
        return;
    ReleaseSystem();
    GL3Light_Shutdown();
    FreeImages();
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    context = nullptr;
    window = nullptr;
}

static int GL3_CreateContext(void *handle)
{
    GL3_DestroyContext();
    window = static_cast<SDL_Window *>(handle);
    if (!window)
        return 0;
    context = SDL_GL_CreateContext(window);
    if (!context) {
        Printf("ref_gl3: couldn't create an OpenGL context: %s\n", SDL_GetError());
        window = nullptr;
        return 0;
    }
    SDL_GL_MakeCurrent(window, context);
    Sys_KeepGlDriverForLeakCheck();
    int want = Ref_IntSetting(ri, "r_vsync", "1");
    vsync_active = want && SDL_GL_SetSwapInterval(1) == 0 ? 1 : 0;
    if (!want)
        SDL_GL_SetSwapInterval(0);
    MeasureDrawable();
    Printf("GL_VENDOR: %s\nGL_RENDERER: %s\nGL_VERSION: %s\n", (const char *)glGetString(GL_VENDOR),
           (const char *)glGetString(GL_RENDERER), (const char *)glGetString(GL_VERSION));
    LoadPalette();
    GL3Light_Init(PrintLine);
    return 1;
}

static void GL3_DrawableSize(int *width, int *height)
{
    if (window)
        SDL_GL_GetDrawableSize(window, width, height);
    else
        *width = view_width, *height = view_height;
}

static int GL3_VSyncActive(void) { return vsync_active; }

static int GL3_Init(void)
{
    int mode = Ref_Mode(ri);
    int kind = Ref_IntSetting(ri, "vid_fullscreen", "0");
    int w, h;
    Ref_WindowSize(ri, mode, &w, &h);
    if (!ri.CreateWindow(kind, &w, &h) || !context)
        return 0;
    view_width = w;
    view_height = h;
    ri.AddCommand("screenshot", Screenshot_f);
    command_added = true;
    return 1;
}

static void GL3_Shutdown(void)
{
    if (command_added)
        ri.RemoveCommand("screenshot");
    command_added = false;
    GL3_DestroyContext();
    GL3_FreeModels();
    world = World();
    world_name.clear();
}

REF_EXPORT TalRefExports *DV_GetTalRefExports(void)
{
    static TalRefExports tal;
    tal.TalAttachModelSystem = GL3_TalAttachModelSystem;
    tal.TalReadPixels = GL3_TalReadPixels;
    tal.TalRenderFrame = GL3Fx_TalRenderFrame;
    GL3_Fill2DSlots(&tal);
    return &tal;
}

REF_EXPORT RefExport GetRefAPI(RefImport imports)
{
    ri = imports;
    command_added = false;
    RefExport re = {};
    re.api_version = REF_API_VERSION;
    re.sdl_version = SDL_MAJOR_VERSION;
    re.Init = GL3_Init;
    re.Shutdown = GL3_Shutdown;
    re.WindowFlags = GL3_WindowFlags;
    re.CreateContext = GL3_CreateContext;
    re.DrawableSize = GL3_DrawableSize;
    re.DestroyContext = GL3_DestroyContext;
    re.VSyncActive = GL3_VSyncActive;
    re.BeginRegistration = GL3_BeginRegistration;
    re.RegisterModel = GL3_RegisterModel;
    re.RegisterSkin = GL3_RegisterSkin;
    re.SetSky = GL3_SetSky;
    re.EndRegistration = GL3_EndRegistration;
    re.RenderFrame = GL3_RenderFrame;
    re.FindPic = GL3_FindPic;
    re.PicSize = GL3_PicSize;
    re.PicScaled = GL3_PicScaled;
    re.StretchPic = GL3_StretchPic;
    re.CharScaled = GL3_CharScaled;
    re.TileClear = GL3_TileClear;
    re.Fill = GL3_Fill;
    re.FadeScreen = GL3_FadeScreen;
    re.StretchRaw = GL3_StretchRaw;
    re.SetPalette = GL3_SetPalette;
    re.BeginFrame = GL3_BeginFrame;
    re.EndFrame = GL3_EndFrame;
    re.EndWorldPass = GL3_EndWorldPass;
    re.PicScaledTinted = GL3_PicScaledTinted;
    return re;
}
