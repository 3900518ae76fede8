// The recording GL function table.
#include "gl_recorder.h"

static GlRecorder *g_recorder;

// Calls made while no recorder is alive are dropped.
static void Record(const char *name, std::vector<double> args)
{
    if (g_recorder)
        g_recorder->log.push_back({name, std::move(args)});
}

GlRecorder::GlRecorder()
{
    // The table holds plain function pointers, which cannot carry this, so the lambdas reach the
    // recorder through the global.
    g_recorder = this;
    // Floats are widened, not rounded: 0.1f is logged as the double nearest to that float, which
    // differs from 0.1.
    table.AlphaFunc = [](uint32_t f, float r) { Record("AlphaFunc", {(double)f, r}); };
    table.Begin = [](uint32_t m) { Record("Begin", {(double)m}); };
    table.BindTexture = [](uint32_t t, uint32_t n) { Record("BindTexture", {(double)t, (double)n}); };
    table.BlendFunc = [](uint32_t s, uint32_t d) { Record("BlendFunc", {(double)s, (double)d}); };
    table.Color4f = [](float r, float g, float b, float a) { Record("Color4f", {r, g, b, a}); };
    table.CullFace = [](uint32_t m) { Record("CullFace", {(double)m}); };
    table.DepthMask = [](uint8_t f) { Record("DepthMask", {(double)f}); };
    // Only the count and the first name are logged, so deleting textures 4, 5 and 6 gives {3, 4}.
    table.DeleteTextures = [](int n, const uint32_t *t) { Record("DeleteTextures", {(double)n, (double)t[0]}); };
    table.Disable = [](uint32_t c) { Record("Disable", {(double)c}); };
    table.Enable = [](uint32_t c) { Record("Enable", {(double)c}); };
    table.End = [] { Record("End", {}); };
    table.GenTextures = [](int n, uint32_t *t) {
        // Names run on across calls: asking for two gives 1 and 2, and the next call starts at 3.
        for (int i = 0; i < n; i++)
            t[i] = g_recorder ? g_recorder->nextName++ : 0;
        Record("GenTextures", {(double)n});
    };
    table.TexImage2D = [](uint32_t target, int level, int internal, int w, int h, int border, uint32_t format,
                          uint32_t type, const void *) {
        Record("TexImage2D", {(double)target, (double)level, (double)internal, (double)w, (double)h,
                              (double)border, (double)format, (double)type});
    };
    table.TexParameteri = [](uint32_t t, uint32_t n, int v) {
        Record("TexParameteri", {(double)t, (double)n, (double)v});
    };
    table.ShadeModel = [](uint32_t m) { Record("ShadeModel", {(double)m}); };
}

GlRecorder::~GlRecorder()
{
    // A recorder made later may have taken over the global; it must stay in place then.
    if (g_recorder == this)
        g_recorder = nullptr;
}

std::vector<GlCall> GlRecorder::Calls(const std::string &name) const
{
    // The result holds copies, so it stays valid when the log grows or is cleared.
    std::vector<GlCall> out;
    for (const GlCall &call : log)
        if (call.name == name)
            out.push_back(call);
    return out;
}
