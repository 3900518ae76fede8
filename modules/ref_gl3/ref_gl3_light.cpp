// The world's light for ref_gl3: one texture per lit face, composed on the CPU from the face's
// style blocks whenever a style it uses changes value, and a GLSL 1.20 program that modulates the
// face's texture by its lightmap (or by the shade of its normal where it has none) and adds the
// scene's dynamic lights per pixel.
#include "modules/ref_gl3/ref_gl3_light.h"

#include <SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Drawing runs in a fixed order: GL3Light_Init once per context, then for each view
// GL3Light_Begin, GL3Light_Polygon before a polygon, GL3Light_Coords before each vertex of a lit
// one, and GL3Light_End. Begin composes the lightmaps whose style values changed and uploads the
// dynamic lights; Polygon only binds what Begin prepared. The state is shared through file
// statics: a nonzero program means GLSL drawing is available, and faces runs parallel to
// world.polygons, so one index serves both. The count below must match the array sizes and the
// loop bound in the fragment shader.
static const int MAX_DRAWN_LIGHTS = 32;  // as many as the scene record carries
static const int STYLE_COUNT = 256;      // the client's light styles
// Equals the limit of four in LightmapBlocks, so a face's block count never runs past the value
// arrays sized by this.
static const int BLOCKS = 4;

static const char *const VERTEX_SHADER = R"(#version 120
varying vec3 world_pos;
varying vec3 world_normal;
void main()
{
    world_pos = gl_Vertex.xyz;
    world_normal = gl_Normal;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_MultiTexCoord1;
    gl_FrontColor = gl_Color;
    gl_Position = ftransform();
}
)";

// Lightmap bytes are stored at half range so that a style may brighten them; a luxel of 128 at
// style value 1 shows the texture as painted, 255 twice as bright. A dynamic light adds its
// colour, fading to nothing at its radius, to the faces in front of it.
static const char *const FRAGMENT_SHADER = R"(#version 120
uniform sampler2D diffuse;
uniform sampler2D lightmap;
uniform int has_diffuse;
uniform int has_lightmap;
uniform int light_count;
uniform vec4 light_pos[32];
uniform vec3 light_colour[32];
varying vec3 world_pos;
varying vec3 world_normal;
void main()
{
    vec4 base = has_diffuse != 0 ? texture2D(diffuse, gl_TexCoord[0].st) : vec4(1.0);
    vec3 light = has_lightmap != 0 ? texture2D(lightmap, gl_TexCoord[1].st).rgb * 4.0 : gl_Color.rgb;
    for (int i = 0; i < 32; i++) {
        if (i >= light_count)
            break;
        vec3 d = light_pos[i].xyz - world_pos;
        if (dot(d, world_normal) <= 0.0)
            continue;
        float f = 1.0 - length(d) / light_pos[i].w;
        if (f > 0.0)
            light += light_colour[i] * f;
    }
    gl_FragColor = vec4(base.rgb * light, base.a);
}
)";

// Entry points fetched at run time. They may be called only after LoadFunctions has succeeded; a
// nonzero program implies that, which is why the other functions test program first.
static struct {
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLDELETEPROGRAMPROC DeleteProgram;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLUNIFORM3FVPROC Uniform3fv;
    PFNGLUNIFORM4FVPROC Uniform4fv;
} gl;  // the texture units are GL 1.3's, part of the library's own entries

// Zero until a link succeeds, and zero again after GL3Light_Shutdown.
static GLuint program;
static struct {
    GLint diffuse, lightmap, has_diffuse, has_lightmap, light_count, light_pos, light_colour;
} uniforms;

// A lit face's texture and the style values it was last composed with.
struct FaceLight {
    GLuint texture = 0;
    // Not set at construction; it is read only once composed is true.
    float values[BLOCKS][3];
    bool composed = false;
};
// Entry i belongs to world.polygons[i]. Faces without a lightmap keep an entry too, with texture
// 0, so that the indices stay aligned.
static std::vector<FaceLight> faces;
// Kept between calls so that composing many faces reuses one allocation.
static std::vector<uint8_t> scratch;
// Set by GL3Light_Begin for the polygons that follow, and read by GL3Light_Polygon.
static bool use_lightmaps;

template <typename T> static bool Load(T &slot, const char *name)
{
    slot = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return slot != nullptr;
}

static bool LoadFunctions(void)
{
    // Stops at the first missing name, which leaves the later pointers unset; the table is usable
    // only as a whole.
    return Load(gl.CreateShader, "glCreateShader") && Load(gl.ShaderSource, "glShaderSource") &&
           Load(gl.CompileShader, "glCompileShader") && Load(gl.GetShaderiv, "glGetShaderiv") &&
           Load(gl.GetShaderInfoLog, "glGetShaderInfoLog") && Load(gl.DeleteShader, "glDeleteShader") &&
           Load(gl.CreateProgram, "glCreateProgram") && Load(gl.AttachShader, "glAttachShader") &&
           Load(gl.LinkProgram, "glLinkProgram") && Load(gl.GetProgramiv, "glGetProgramiv") &&
           Load(gl.DeleteProgram, "glDeleteProgram") && Load(gl.UseProgram, "glUseProgram") &&
           Load(gl.GetUniformLocation, "glGetUniformLocation") && Load(gl.Uniform1i, "glUniform1i") &&
           Load(gl.Uniform3fv, "glUniform3fv") && Load(gl.Uniform4fv, "glUniform4fv");
}

// Returns 0 on failure with the driver's message in log, cut to 511 characters, and the shader
// object already deleted, so the caller has nothing to release.
static GLuint Compile(GLenum kind, const char *source, std::string &log)
{
    GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[512] = "";
        gl.GetShaderInfoLog(shader, sizeof(text), nullptr, text);
        log = text;
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

bool GL3Light_Init(void (*print)(const char *line))
{
    // A repeated Init first releases the earlier program and textures, so their names are not lost
    // when program is set again.
    GL3Light_Shutdown();
    if (!LoadFunctions()) {
        print("ref_gl3: no GLSL here: the world is drawn without lightmaps and dynamic lights\n");
        return false;
    }
    std::string log;
    GLuint vs = Compile(GL_VERTEX_SHADER, VERTEX_SHADER, log);
    // The fragment shader is tried only after the vertex shader compiled, so log keeps the message
    // of the first failure.
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER, log) : 0;
    if (vs && fs) {
        program = gl.CreateProgram();
        gl.AttachShader(program, vs);
        gl.AttachShader(program, fs);
        gl.LinkProgram(program);
        GLint ok = 0;
        gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            gl.DeleteProgram(program);
            program = 0;
            log = "the program did not link";
        }
    }
    // The shader objects are no longer needed by name: GL keeps an attached shader alive until its
    // program is deleted, so dropping them here leaves the linked program intact.
    if (vs)
        gl.DeleteShader(vs);
    if (fs)
        gl.DeleteShader(fs);
    if (!program) {
        print(("ref_gl3: the world's light program failed (" + log + "): drawn without lightmaps\n").c_str());
        return false;
    }
    // Locations hold only for this link of the program, so they are fetched again after each Init.
    // An array's plain name gives the location of its first element, which is what the array
    // uploads in GL3Light_Begin need.
    uniforms.diffuse = gl.GetUniformLocation(program, "diffuse");
    uniforms.lightmap = gl.GetUniformLocation(program, "lightmap");
    uniforms.has_diffuse = gl.GetUniformLocation(program, "has_diffuse");
    uniforms.has_lightmap = gl.GetUniformLocation(program, "has_lightmap");
    uniforms.light_count = gl.GetUniformLocation(program, "light_count");
    uniforms.light_pos = gl.GetUniformLocation(program, "light_pos");
    uniforms.light_colour = gl.GetUniformLocation(program, "light_colour");
    return true;
}

void GL3Light_NewWorld(void)
{
    // Needs the context that made the textures to be current. Clearing the list also forgets the
    // composed flags, so the next GL3Light_Begin builds each lightmap anew.
    for (FaceLight &f : faces)
        if (f.texture)
            glDeleteTextures(1, &f.texture);
    faces.clear();
}

void GL3Light_Shutdown(void)
{
    GL3Light_NewWorld();
    if (program)
        gl.DeleteProgram(program);
    program = 0;
}

// The value of a style this frame: 1 without the client's table.
static void StyleValue(const RefDef &fd, int style, float out[3])
{
    for (int c = 0; c < 3; c++)
        out[c] = fd.light_styles && style < STYLE_COUNT ? fd.light_styles[style].rgb[c] : 1.0f;
    // An infinite or NaN value would carry into the sum in Compose, where converting NaN to an
    // integer is undefined; such a channel counts as dark instead.
    for (int c = 0; c < 3; c++)
        if (!std::isfinite(out[c]))
            out[c] = 0;
}

// The face's blocks weighed by their styles' values, at half range (see the fragment program).
static void Compose(const World &world, const WorldPolygon &poly, FaceLight &face, const float values[BLOCKS][3])
{
    // The blocks lie one after another in the lighting data, each luxels * 3 bytes of RGB.
    // ReadLightmap has already checked that all of them fit, so the index below needs no test of
    // its own.
    size_t luxels = (size_t)poly.light_width * (size_t)poly.light_height;
    int blocks = LightmapBlocks(poly);
    scratch.assign(luxels * 3, 0);
    for (size_t i = 0; i < luxels * 3; i++) {
        float sum = 0;
        for (int b = 0; b < blocks; b++)
            sum += world.lighting[(size_t)poly.light_offset + (size_t)b * luxels * 3 + i] * values[b][i % 3];
        // Halving leaves headroom that the shader's factor of 4 turns back into brightness. Bytes
        // of 200 at value 1 and 100 at value 0.5 sum to 250 and are stored as 125, which the
        // shader reads as about 1.96. Sums past 510 saturate at 255.
        sum *= 0.5f;
        scratch[i] = (uint8_t)(sum <= 0 ? 0 : sum >= 255 ? 255 : (int)(sum + 0.5f));
    }
    // The texture object and its filters are set up once; later compositions only replace the
    // image. The missing mipmaps are why the minifying filter is plain GL_LINEAR.
    if (!face.texture) {
        glGenTextures(1, &face.texture);
        glBindTexture(GL_TEXTURE_2D, face.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else
        glBindTexture(GL_TEXTURE_2D, face.texture);
    // Rows are tightly packed: a width of 5 gives 15 bytes, while GL's default alignment of 4
    // would step 16 bytes per row and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, poly.light_width, poly.light_height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 scratch.data());
    // Remembered so that GL3Light_Begin can skip this face until one of its styles changes.
    memcpy(face.values, values, sizeof(face.values));
    face.composed = true;
}

bool GL3Light_Begin(const World &world, const RefDef &fd, bool lightmaps)
{
    if (!program)
        return false;
    use_lightmaps = lightmaps;
    // Catches the first use and a changed polygon count. Two maps with equal counts look alike
    // here, so GL3Light_NewWorld must be called when the map changes.
    if (faces.size() != world.polygons.size()) {
        GL3Light_NewWorld();
        faces.resize(world.polygons.size());
    }
    if (lightmaps)
        for (size_t i = 0; i < world.polygons.size(); i++) {
            const WorldPolygon &poly = world.polygons[i];
            int blocks = LightmapBlocks(poly);
            if (!blocks)
                continue;
            // Cleared in full because the comparison below covers all four blocks; the unused ones
            // must hold the same bytes each frame.
            float values[BLOCKS][3] = {};
            for (int b = 0; b < blocks; b++)
                StyleValue(fd, poly.styles[b], values[b]);
            if (!faces[i].composed || memcmp(values, faces[i].values, sizeof(values)) != 0)
                Compose(world, poly, faces[i], values);
        }
    // glUniform calls act on the program in use, so this has to come before them. The samplers
    // read unit 0 for the face's texture and unit 1 for its lightmap.
    gl.UseProgram(program);
    gl.Uniform1i(uniforms.diffuse, 0);
    gl.Uniform1i(uniforms.lightmap, 1);
    float pos[MAX_DRAWN_LIGHTS][4], colour[MAX_DRAWN_LIGHTS][3];
    int n = 0;
    for (int i = 0; fd.lights && i < fd.light_count && n < MAX_DRAWN_LIGHTS; i++) {
        const SceneLight &l = fd.lights[i];
        // The intensity serves as the radius the shader divides by, so zero, negative and infinite
        // values are skipped; the negated test also catches NaN. A skipped light takes up none of
        // the 32 slots.
        if (!(l.intensity > 0) || !std::isfinite(l.intensity))
            continue;
        memcpy(pos[n], l.origin, sizeof(l.origin));
        pos[n][3] = l.intensity;
        memcpy(colour[n], l.color, sizeof(l.color));
        n++;
    }
    gl.Uniform1i(uniforms.light_count, n);
    // Only the first n entries of the arrays were filled. With none, the count of 0 already ends
    // the shader's loop before it reads a light.
    if (n) {
        gl.Uniform4fv(uniforms.light_pos, n, &pos[0][0]);
        gl.Uniform3fv(uniforms.light_colour, n, &colour[0][0]);
    }
    return true;
}

bool GL3Light_Polygon(const World &world, size_t i, bool textured)
{
    gl.Uniform1i(uniforms.has_diffuse, textured ? 1 : 0);
    // A lightmap is used only if this view wants them, GL3Light_Begin has composed one for the
    // face, and the polygon still has style blocks.
    bool lit = use_lightmaps && i < faces.size() && faces[i].texture && LightmapBlocks(world.polygons[i]);
    gl.Uniform1i(uniforms.has_lightmap, lit ? 1 : 0);
    if (lit) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, faces[i].texture);
        // Unit 0 is made active again so that the caller's own texture binds reach the face's
        // texture and not the lightmap.
        glActiveTexture(GL_TEXTURE0);
    }
    return lit;
}

void GL3Light_Coords(const World &world, size_t i, const float *p)
{
    // Call only for a polygon on which GL3Light_Polygon returned true: ReadLightmap gives a
    // lightmap only to faces with a valid texinfo, so the lookup below stays in range.
    const WorldPolygon &poly = world.polygons[i];
    const float(*vecs)[4] = world.textures[(size_t)poly.texinfo].vecs;
    float c[2];
    for (int a = 0; a < 2; a++)
        c[a] = p[0] * vecs[a][0] + p[1] * vecs[a][1] + p[2] * vecs[a][2] + vecs[a][3];
    // Luxel centres sit on the grid points: half a luxel in from the texture's edge.
    float s = ((c[0] - poly.light_mins[0]) / poly.light_unit[0] + 0.5f) / (float)poly.light_width;
    // With mins 32, unit 16 and height 5, a coordinate of 64 gives (2 + 0.5) / 5 = 0.5, the centre
    // of the third luxel.
    float t = ((c[1] - poly.light_mins[1]) / poly.light_unit[1] + 0.5f) / (float)poly.light_height;
    glMultiTexCoord2f(GL_TEXTURE1, s, t);
}

void GL3Light_End(void)
{
    if (!program)
        return;
    // Unit 1 is emptied and unit 0 left active, as fixed-function drawing elsewhere expects to
    // bind there.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    gl.UseProgram(0);
}
