// The recording GL function table with its state model.
#include "gl_recorder.h"

static GlRecorder *g_recorder;

static void Record(const char *name, std::vector<double> args)
{
    if (g_recorder)
        g_recorder->log.push_back({name, std::move(args)});
}

static GlStateModel *State() { return g_recorder ? &g_recorder->state : nullptr; }

static void Fault(const std::string &text)
{
    if (g_recorder)
        g_recorder->state.faults.push_back(text);
}

// Only vertex attributes may be given between Begin and End.
static void OutsideOnly(const char *name)
{
    if (State() && State()->inside)
        Fault(std::string(name) + " between Begin and End");
}

static std::vector<double> Four(const float *v) { return {v[0], v[1], v[2], v[3]}; }
static std::vector<double> Sixteen(const float *v) { return std::vector<double>(v, v + 16); }

bool GlStateModel::Enabled(uint32_t capability, bool dflt) const
{
    auto found = capabilities.find(capability);
    return found == capabilities.end() ? dflt : found->second;
}

static int &Depth()
{
    GlStateModel &s = *State();
    return s.matrixMode == 0x1702 ? s.textureDepth : s.modelViewDepth;
}

GlRecorder::GlRecorder()
{
    g_recorder = this;
    table.AlphaFunc = [](uint32_t f, float r) {
        OutsideOnly("AlphaFunc");
        Record("AlphaFunc", {(double)f, r});
    };
    table.Begin = [](uint32_t m) {
        if (State()) {
            if (State()->inside)
                Fault("Begin inside Begin");
            State()->inside = true;
            State()->vertices = 0;
        }
        Record("Begin", {(double)m});
    };
    table.BindTexture = [](uint32_t t, uint32_t n) {
        OutsideOnly("BindTexture");
        if (State())
            State()->boundTexture = n;
        Record("BindTexture", {(double)t, (double)n});
    };
    table.BlendFunc = [](uint32_t s, uint32_t d) {
        OutsideOnly("BlendFunc");
        if (State()) {
            State()->blendSource = s;
            State()->blendDestination = d;
        }
        Record("BlendFunc", {(double)s, (double)d});
    };
    table.Color4f = [](float r, float g, float b, float a) {
        if (State()) {
            float *c = State()->color;
            c[0] = r, c[1] = g, c[2] = b, c[3] = a;
        }
        Record("Color4f", {r, g, b, a});
    };
    table.CullFace = [](uint32_t m) {
        OutsideOnly("CullFace");
        if (State())
            State()->cullFace = m;
        Record("CullFace", {(double)m});
    };
    table.DepthMask = [](uint8_t f) {
        OutsideOnly("DepthMask");
        if (State())
            State()->depthMask = f;
        Record("DepthMask", {(double)f});
    };
    table.DeleteTextures = [](int n, const uint32_t *t) {
        OutsideOnly("DeleteTextures");
        if (State())
            for (int i = 0; i < n; i++)
                if (!State()->liveTextures.erase(t[i]))
                    Fault("DeleteTextures of a name not generated");
        Record("DeleteTextures", {(double)n, (double)t[0]});
    };
    table.Disable = [](uint32_t c) {
        OutsideOnly("Disable");
        if (State())
            State()->capabilities[c] = false;
        Record("Disable", {(double)c});
    };
    table.Enable = [](uint32_t c) {
        OutsideOnly("Enable");
        if (State())
            State()->capabilities[c] = true;
        Record("Enable", {(double)c});
    };
    table.End = [] {
        if (State()) {
            if (!State()->inside)
                Fault("End without Begin");
            else if (State()->vertices % 3 != 0)
                Fault("End after a partial triangle");
            State()->inside = false;
        }
        Record("End", {});
    };
    table.GenTextures = [](int n, uint32_t *t) {
        OutsideOnly("GenTextures");
        for (int i = 0; i < n; i++) {
            t[i] = g_recorder ? g_recorder->nextName++ : 0;
            if (State())
                State()->liveTextures.insert(t[i]);
        }
        Record("GenTextures", {(double)n});
    };
    table.LoadMatrixf = [](const float *m) {
        OutsideOnly("LoadMatrixf");
        if (State() && State()->matrixMode != 0x1702)
            Fault("LoadMatrixf outside the texture matrix mode");
        Record("LoadMatrixf", Sixteen(m));
    };
    table.MatrixMode = [](uint32_t m) {
        OutsideOnly("MatrixMode");
        if (State())
            State()->matrixMode = m;
        Record("MatrixMode", {(double)m});
    };
    table.MultMatrixf = [](const float *m) {
        OutsideOnly("MultMatrixf");
        Record("MultMatrixf", Sixteen(m));
    };
    table.Normal3f = [](float x, float y, float z) { Record("Normal3f", {x, y, z}); };
    table.PolygonOffset = [](float f, float u) {
        OutsideOnly("PolygonOffset");
        Record("PolygonOffset", {f, u});
    };
    table.PopMatrix = [] {
        OutsideOnly("PopMatrix");
        if (State() && --Depth() < 0)
            Fault("PopMatrix below the stack");
        Record("PopMatrix", {});
    };
    table.PushMatrix = [] {
        OutsideOnly("PushMatrix");
        if (State())
            ++Depth();
        Record("PushMatrix", {});
    };
    table.Rotatef = [](float a, float x, float y, float z) {
        OutsideOnly("Rotatef");
        Record("Rotatef", {a, x, y, z});
    };
    table.ShadeModel = [](uint32_t m) {
        OutsideOnly("ShadeModel");
        if (State())
            State()->shadeModel = m;
        Record("ShadeModel", {(double)m});
    };
    table.TexCoord2f = [](float s, float t) { Record("TexCoord2f", {s, t}); };
    table.TexEnvf = [](uint32_t t, uint32_t n, float v) {
        OutsideOnly("TexEnvf");
        Record("TexEnvf", {(double)t, (double)n, v});
    };
    table.TexImage2D = [](uint32_t target, int level, int internal, int w, int h, int border, uint32_t format,
                          uint32_t type, const void *pixels) {
        OutsideOnly("TexImage2D");
        if (g_recorder && format == 0x1906 && pixels && w > 0 && h > 0) {  // GL_ALPHA
            const uint8_t *p = (const uint8_t *)pixels;
            g_recorder->lastAlphaImage.assign(p, p + (size_t)w * h);
        }
        Record("TexImage2D", {(double)target, (double)level, (double)internal, (double)w, (double)h,
                              (double)border, (double)format, (double)type});
    };
    table.TexParameteri = [](uint32_t t, uint32_t n, int v) {
        OutsideOnly("TexParameteri");
        Record("TexParameteri", {(double)t, (double)n, (double)v});
    };
    table.TexGeni = [](uint32_t c, uint32_t n, int v) {
        OutsideOnly("TexGeni");
        Record("TexGeni", {(double)c, (double)n, (double)v});
    };
    table.Vertex3f = [](float x, float y, float z) {
        if (State()) {
            if (!State()->inside)
                Fault("Vertex3f outside Begin and End");
            State()->vertices++;
        }
        Record("Vertex3f", {x, y, z});
    };
    table.LightModelfv = [](uint32_t n, const float *v) {
        OutsideOnly("LightModelfv");
        std::vector<double> args{(double)n};
        for (double x : Four(v))
            args.push_back(x);
        Record("LightModelfv", args);
    };
    table.Lightf = [](uint32_t l, uint32_t n, float v) {
        OutsideOnly("Lightf");
        Record("Lightf", {(double)l, (double)n, v});
    };
    table.Lightfv = [](uint32_t l, uint32_t n, const float *v) {
        OutsideOnly("Lightfv");
        std::vector<double> args{(double)l, (double)n};
        for (double x : Four(v))
            args.push_back(x);
        Record("Lightfv", args);
    };
    table.Materialf = [](uint32_t f, uint32_t n, float v) { Record("Materialf", {(double)f, (double)n, v}); };
    table.Materialfv = [](uint32_t f, uint32_t n, const float *v) {
        std::vector<double> args{(double)f, (double)n};
        for (double x : Four(v))
            args.push_back(x);
        Record("Materialfv", args);
    };
    table.Commit = [] {
        OutsideOnly("Commit");
        Record("Commit", {});
    };
}

GlRecorder::~GlRecorder()
{
    if (g_recorder == this)
        g_recorder = nullptr;
}

std::vector<GlCall> GlRecorder::Calls(const std::string &name) const
{
    std::vector<GlCall> out;
    for (const GlCall &call : log)
        if (call.name == name)
            out.push_back(call);
    return out;
}

std::vector<GlCall> GlRecorder::Calls(const std::string &name, const std::vector<double> &lead) const
{
    std::vector<GlCall> out;
    for (const GlCall &call : log) {
        if (call.name != name || call.args.size() < lead.size())
            continue;
        bool match = true;
        for (size_t i = 0; i < lead.size() && match; i++)
            match = call.args[i] == lead[i];
        if (match)
            out.push_back(call);
    }
    return out;
}

void GlRecorder::Clear()
{
    log.clear();
    state.faults.clear();
}

float GlRecorder::Trace(const float *start, const float *end)
{
    if (!g_recorder)
        return 1.0f;
    g_recorder->traces.push_back({start[0], start[1], start[2], end[0], end[1], end[2]});
    return g_recorder->traceAnswer ? g_recorder->traceAnswer(start, end) : 1.0f;
}
