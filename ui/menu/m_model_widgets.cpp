// The model widget tags ("marrow", "bmarrow", "mpm"): keywords, bolting, ticking and drawing
// page models, and the player-model preview that steps through the ".mpm" descriptions.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/cl_marrow.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_models_local.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Turns model tags in menu markup into animated models on a page and keeps them posed, placed and
// drawn. M_NewModelWidget parses a tag, then either loads a page model at once or sets up a
// preview whose model is assembled later by PreviewUpdate. Page models belong to the page's array
// and are ticked through their widget or, without one, by M_DrawPageModels; a preview's model
// belongs to its widget. A tick must come before a draw, since ModelTick sets the animation, the
// transform and the screen point that DrawModel and M_BoltedWidgetPos read. Bolted models have an
// owner, which must already be on the page when they are parsed.
typedef char Params[RMF_TOKEN_MAX];
static const float MODEL_QUARTER_TURN = (float)M_PI / 4;
static const float MODEL_FULL_TURN = (float)(2 * M_PI);
static const float PREVIEW_FILL = 0.94f;

static float MenuTime(void) { return (float)M_TimeMs() / 1000.0f; }

// ---------------------------------------------------------------- ticking and drawing

static void ModelTick(MenuModel *m)
{
    float now = MenuTime();
    // The animation starts on the first tick rather than at load, so it begins when the model is
    // first shown. SetPlayerPreview clears the flag to restart a newly assembled model, which also
    // replaces the held pose PoseForBounds left behind.
    if (!m->started) {
        m->started = 1;
        if (m->fixedtime)
            M_ModelPlay(m->object, now, PLAY_HOLD, m->time);
        else
            M_ModelPlay(m->object, now, m->oneshot ? PLAY_ONCE : PLAY_LOOP, 0);
    }
    // The spin is an absolute angle worked out from the clock, not a sum over frames, so skipped
    // ticks do not slow it. A rotate value is therefore an angle per millisecond: 0.001 adds 1 for
    // each second, on top of the fixed rotation.
    float ms = (float)Sys_TimeMillis();
    float angles[3];
    for (int k = 0; k < 3; k++)
        angles[k] = ms * m->rotate[k] + m->rotation[k];
    // The yaw cvar turns the pitch and the pitch cvar the yaw: pages are written for this.
    if (m->rollcvar[0])
        angles[0] += fmodf(Cvar_VariableValue(m->rollcvar), MODEL_FULL_TURN);
    if (m->yawcvar[0])
        angles[1] += fmodf(Cvar_VariableValue(m->yawcvar), MODEL_FULL_TURN);
    if (m->pitchcvar[0])
        angles[2] += fmodf(Cvar_VariableValue(m->pitchcvar), MODEL_FULL_TURN);
    M_SetModelTransform(m->object, m->scale, angles);
    // A bolted model has its transform set but gets no screen point and processes no events here.
    // Code that needs its place on the screen must go up to the root owner, as M_BoltedWidgetPos
    // does.
    if (m->owner)
        return;
    MenuPage *page = m->page;
    if (m->widget) {
        M_WidgetPos(page, m->widget, &m->screenx, &m->screeny);
    } else {
        // Without a widget the point is the sum of the screen's offset, the tag's own offset and
        // the frame's free corner inside its padding. With offsets of 10 and 5, a free corner at
        // 100 and a pad of 8, x is 123.
        MenuScreen *s = page ? page->screen : nullptr;
        MenuFrame *f = page ? page->frame : nullptr;
        m->screenx = (s ? s->offsetx : 0) + m->xoffset + (f ? f->free[0] + f->pad : 0);
        m->screeny = (s ? s->offsety : 0) + m->yoffset + (f ? f->free[1] + f->pad : 0);
    }
    // Events are what lead to ModelNote, so its sounds and end command come from here only while
    // the screen is not ready. Once a control model sets ready, the later ticks of the models on
    // that screen stop asking for them.
    if (page && page->screen && !page->screen->ready)
        M_ModelProcessEvents(m->object, now);
}

static void DrawModel(MenuModel *m)
{
    if (!m->object || m->owner)
        return;
    // The part number doubles as a flag: 0 means the model has no such part. A model with a forced
    // camera is drawn through it and ignores distance, which NewPreview sets for a sized preview.
    int camera = M_ModelFindPart(m->object, "forced_camera");
    if (!M_ModelViewportMode(camera != 0))
        return;
    IMarrowInst *inst = M_ModelInstance(m->object);
    if (m->distance > 0 && !camera)
        CL_MarrowDrawMenuModel2(inst, (float)m->screenx, (float)m->screeny, MenuTime(), m->distance);
    else
        CL_MarrowDrawMenuModel(inst, (float)m->screenx, (float)m->screeny, MenuTime(), camera);
    M_ModelViewport(camera != 0);
}

// Receives the notes of a page model's animation; M_NewModelWidget registers it with the model
// record as user data. A sound note plays at once, while the end note marks the screen ready for a
// control model and queues the end command. Other notes are ignored.
static void ModelNote(void *user, int word, const char *text)
{
    MenuModel *m = (MenuModel *)user;
    if (word == NOTE_SOUND) {
        if (text && *text) {
            char sound[M_NAME_MAX + 8];
            Com_sprintf(sound, sizeof(sound), "%s.wav", text);
            CL_SoundStartLocal(sound);
        }
        return;
    }
    if (word != NOTE_EOS)
        return;
    if (m->control && m->page && m->page->screen)
        m->page->screen->ready = 1;
    // The scope object lasts until the function returns, so it has to be declared before the
    // command is queued for the command to carry the right origin.
    CmdServerScope server(M_ServersHand(m->page, m->widget));  // a server's markup or page named it
    if (m->endcmd[0])
        M_QueueCommand(m->endcmd, 1);
}

static void ModelUpdate(MenuPage *, MenuWidget *w)
{
    if (MenuModel *m = (MenuModel *)w->typedata)
        ModelTick(m);
}

// A bolted widget waits for boltvalid, which M_BoltedWidgetPos sets once it has worked out a
// position; before that there is no point to draw at.
static void ModelDraw(MenuPage *, MenuWidget *w, int, int)
{
    MenuModel *m = (MenuModel *)w->typedata;
    if (m && (!(w->flags & WF_BOLTED) || w->boltvalid))
        DrawModel(m);
}

static void ModelFree(MenuWidget *w) { w->typedata = nullptr; }  // the page owns the record

// Handles the models that have no widget: background ones, bolted ones and those whose widget was
// freed on placement. Models with a widget are skipped because ModelUpdate and ModelDraw serve
// them, and doing both would tick and draw them twice.
void M_DrawPageModels(MenuPage *page)
{
    for (int i = 0; i < page->nummodels; i++) {
        MenuModel *m = (MenuModel *)page->models[i];
        if (m && !m->widget) {
            ModelTick(m);
            DrawModel(m);
        }
    }
}

void M_BoltedWidgetPos(MenuPage *, MenuWidget *w)
{
    MenuModel *m = w->boltmodel;
    if (!m || !m->object)
        return;
    MenuModel *root = m;
    // Bolts can be chained, so this climbs to the model that has no owner, the only one in the
    // chain whose screen point ModelTick fills in. The guard bounds the climb at the number of
    // models a page can hold.
    for (int guard = 0; root->owner && guard < M_MAX_MODELS; guard++)
        root = root->owner;
    float at[3];
    M_ModelBoltPos(m->object, w->boltpart, MenuTime(), at);
    // The bolt position is relative to the root's screen point. A part at (12, -5) on a chain
    // whose root stands at (100, 200) puts the widget at (112, 195).
    w->boltx = M_IntFromFloat(at[0]) + root->screenx;
    w->bolty = M_IntFromFloat(at[1]) + root->screeny;
    w->boltvalid = 1;
}

void M_FreePageModel(MenuModel *m)
{
    if (!m)
        return;
    M_FreeMenuModel(m->object);
    Z_Free(m);
}

void M_FreePageModels(MenuPage *page)
{
    // Goes from last to first because a bolted model is appended after its owner, so each one is
    // freed while the model it hangs on still exists.
    for (int i = page->nummodels - 1; i >= 0; i--) {
        M_FreePageModel((MenuModel *)page->models[i]);
        page->models[i] = nullptr;
    }
    page->nummodels = 0;
    page->lastmodel = page->backmodel = nullptr;
}

void M_DumpPageModels(MenuPage *page)
{
    for (int i = 0; i < page->nummodels; i++) {
        MenuModel *m = (MenuModel *)page->models[i];
        Com_Printf("  model %s%s%s duration %.2f s (once) point %d %d\n", m->name, m->background ? " bg" : "",
                   m->control ? " control" : "", M_ModelDuration(m->object, PLAY_ONCE), m->screenx, m->screeny);
    }
}

// ---------------------------------------------------------------- the player preview

static void ListPlayerModels(PlayerPreview *p, const char *name)
{
    p->nummodels = p->numteams = 0;
    char pattern[FS_PATH_MAX];
    if (name)
        Com_sprintf(pattern, sizeof(pattern), "marrow/pmodels/%s.mpm", name);
    else
        Com_strlcpy(pattern, "marrow/pmodels/*.mpm", sizeof(pattern));
    StringList list;
    StringList_Init(&list);
    FS_ListFiles(&list, pattern, 0, 0);
    for (int i = 0; i < list.count && p->nummodels < PREVIEW_MAX_MODELS; i++) {
        const char *slash = strrchr(list.items[i], '/');
        char file[M_NAME_MAX];
        Com_strlcpy(file, slash ? slash + 1 : list.items[i], sizeof(file));
        M_UpperCase(file);
        char team[M_NAME_MAX] = "";
        // The team is looked up by the file name with its extension, so the extension is cut off
        // only afterwards. A file that yields no team is left out of the list.
        if (!M_PlayerModelTeam(file, team, sizeof(team)))
            continue;
        int t = 0;
        while (t < p->numteams && strcasecmp(p->teams[t], team) != 0)
            t++;
        if (t == p->numteams) {
            // With the team table full, a file of a new team is skipped, but the loop goes on
            // because later files may belong to teams already listed.
            if (p->numteams >= PREVIEW_MAX_TEAMS)
                continue;
            Com_strlcpy(p->teams[t], team, M_NAME_MAX);
            p->teamfirst[t] = p->nummodels;
            p->numteams++;
        }
        if (char *dot = strrchr(file, '.'))
            *dot = 0;
        Com_strlcpy(p->models[p->nummodels], file, M_NAME_MAX);
        p->modelteam[p->nummodels++] = t;
    }
    StringList_Free(&list);
}

// Poses a model at scale 1, turned a quarter on every axis that spins, holding its first frame.
static void PoseForBounds(MenuModel *m, float *mins, float *maxs)
{
    float angles[3];
    for (int k = 0; k < 3; k++)
        angles[k] = m->rotation[k] + (m->rotate[k] != 0 ? MODEL_QUARTER_TURN : 0);
    // Scale 1 gives bounds in the model's own units, which the callers multiply by their scale.
    // The quarter turn stands in for a spinning axis, whose real angle changes all the time.
    M_SetModelTransform(m->object, 1, angles);
    M_ModelPlay(m->object, 0, PLAY_HOLD, 0);
    M_ModelBounds(m->object, 0, mins, maxs);
}

// Makes the model at index the current one: assembles it, fits or bolts it, then writes the choice
// back to the cvars. While fromcvar is set, a listed model named by the model cvar overrides
// index. An index outside the list changes nothing but that flag.
static void SetPlayerPreview(MenuWidget *w, PlayerPreview *p, int index)
{
    // What it writes is made from the index and the team chosen (and, the first time, the model
    // named): by their writers' hand, the player's pick the player's, a server's the server's.
    const Cvar *chosen = w->cvar, *teamindex = p->teamindexcvar[0] ? Cvar_FindVar(p->teamindexcvar) : nullptr;
    // Must be read before fromcvar is cleared below, since the model cvar counts as a source only
    // for the write in which it picked the model.
    const Cvar *named = p->fromcvar ? Cvar_FindVar(p->modelcvar) : nullptr;
    if (p->fromcvar) {
        p->fromcvar = 0;
        const char *want = Cvar_VariableString(p->modelcvar);
        for (int i = 0; i < p->nummodels; i++)
            if (strcasecmp(p->models[i], want) == 0) {
                index = i;
                break;
            }
    }
    if (index < 0 || index >= p->nummodels)
        return;
    p->current = index;
    p->team = p->modelteam[index];
    if (MenuModel *m = p->model) {
        M_FreeMenuModel(m->object);
        char name[M_NAME_MAX + 8];
        Com_sprintf(name, sizeof(name), "%s.mpm", p->models[index]);
        m->object = M_AssembleMenuPlayer(name, MenuTime());
        m->started = 0;
        if (m->object && !p->owner) {
            float mins[3], maxs[3];
            PoseForBounds(m, mins, maxs);
            float bw = maxs[0] - mins[0], bh = maxs[1] - mins[1];
            // Bounds under one unit are not used as divisors; the scale and offsets then stay as
            // they were.
            if (bw >= 1 && bh >= 1) {
                float W = (float)w->width * w->scale, H = (float)w->height * w->scale;
                // The tighter side decides the scale, and the offsets centre the model while
                // making up for bounds that do not start at zero. In a 200 by 300 box with bounds
                // from (-20, -50) to (20, 50), the ratios are 5 and 3, so the scale is 3 * 0.94 =
                // 2.82 and the offsets come to 100 and 150.
                m->scale = fminf(W / bw, H / bh) * PREVIEW_FILL;
                w->xoff = m->xoffset = M_IntFromFloat((W - m->scale * bw) * 0.5f - mins[0] * m->scale);
                w->yoff = m->yoffset = M_IntFromFloat((H - m->scale * bh) * 0.5f - mins[1] * m->scale);
            }
        } else if (m->object && p->owner->object && m->bolt[0]) {
            M_AttachMenuModel(p->owner->object, M_ModelFindPart(p->owner->object, m->bolt), m->object,
                              M_ModelFindPart(m->object, m->nut));
        }
    }
    // A single preview shows one fixed file and has no choice to publish, so it writes no cvars.
    if (p->single)
        return;
    const std::initializer_list<const Cvar *> from = {chosen, teamindex, named};
    // Writing back the real index, and the team index below, replaces an out-of-range value with
    // the one in use. PreviewUpdate then finds cvar and preview equal on the next frame and does
    // not reload the model.
    if (w->cvar)
        M_SetCvarValueDerived(from, w->cvar->name, (float)index);
    const char *team = p->teams[p->team];
    M_SetCvarDerived(from, p->modelcvar, p->models[index]);
    if (p->teamcvar[0])
        M_SetCvarDerived(from, p->teamcvar, team);
    if (p->teamindexcvar[0]) {
        M_SetCvarValueDerived(from, p->teamindexcvar, (float)p->team);
        char image[M_NAME_MAX + 8], icon[M_NAME_MAX + 16];
        Com_sprintf(image, sizeof(image), "%s_image", p->teamindexcvar);
        Com_sprintf(icon, sizeof(icon), "teamicons/%s", team);
        M_SetCvarDerived(from, image, icon);
    }
}

// Steps off either end come round to the other, but this is no modulo. With 5 entries, -1 gives 4,
// while 5 and 7 both give 0. An empty list gives 0, so callers check the count before using the
// result as an index.
static int Wrap(float value, int count)
{
    int v = M_IntFromFloat(value);
    if (count <= 0)
        return 0;
    if (v < 0)
        return count - 1;
    return v >= count ? 0 : v;
}

// Notices changed cvars by comparing them with the model and team now shown. The team index goes
// first, because a new team moves the preview to that team's first model and rewrites the model
// index that is tested next.
static void PreviewUpdate(MenuPage *, MenuWidget *w)
{
    PlayerPreview *p = (PlayerPreview *)w->typedata;
    if (p && p->nummodels > 0) {
        if (p->teamindexcvar[0]) {
            int t = Wrap(Cvar_VariableValue(p->teamindexcvar), p->numteams);
            if (p->numteams > 0 && t != p->team)
                SetPlayerPreview(w, p, p->teamfirst[t]);
        }
        if (w->cvar) {
            int i = Wrap(w->cvar->value, p->nummodels);
            if (i != p->current) {
                if (p->current >= 0 && p->teamcvar[0]) {
                    // Keeps stepping in the direction the value moved until the model's team
                    // matches the team cvar. With teams X, Y, X, Y and model 0 shown, a value of 1
                    // lands on Y and moves on to 2; a value of -1 wraps to 3 and steps back to 2.
                    // If no team matches, the loop goes once round and ends where it began.
                    int step = w->cvar->value > (float)p->current ? 1 : -1;
                    const char *team = Cvar_VariableString(p->teamcvar);
                    for (int n = 0; n < p->nummodels && strcasecmp(p->teams[p->modelteam[i]], team) != 0; n++)
                        i = (i + step + p->nummodels) % p->nummodels;
                }
                SetPlayerPreview(w, p, i);
            }
        } else if (p->current < 0) {
            SetPlayerPreview(w, p, 0);
        }
    }
    Cvar_Set("menu_semaphore", "0");
    if (p && p->model && p->model->object)
        ModelTick(p->model);
}

static void PreviewDraw(MenuPage *, MenuWidget *w, int, int)
{
    PlayerPreview *p = (PlayerPreview *)w->typedata;
    if (p && p->model && !p->owner)
        DrawModel(p->model);
}

// Loads nothing itself. Setting both indexes to -1 makes the next PreviewUpdate see a change, and
// fromcvar makes it take up the model the cvar names by then.
static void PreviewReshow(MenuPage *, MenuWidget *w)
{
    if (PlayerPreview *p = (PlayerPreview *)w->typedata) {
        p->fromcvar = 1;
        p->team = p->current = -1;
    }
}

static void PreviewFree(MenuWidget *w)
{
    // Unlike a page model, the preview's model is not in the page's array, so M_FreePageModels
    // does not reach it and it has to be freed here along with the preview record.
    if (PlayerPreview *p = (PlayerPreview *)w->typedata) {
        M_FreePageModel(p->model);
        Z_Free(p);
    }
    w->typedata = nullptr;
}

const MenuWidgetClass m_model_class = {"marrow", nullptr, nullptr, nullptr, nullptr,
                                       ModelUpdate, ModelDraw, nullptr, nullptr, ModelFree};
const MenuWidgetClass m_preview_class = {"marrow",      nullptr,     nullptr, nullptr, PreviewReshow,
                                         PreviewUpdate, PreviewDraw, nullptr, nullptr, PreviewFree};

// ---------------------------------------------------------------- the tags

static const char *const model_keywords[] = {
    "cvari", "cvar2",  "bgbolt", "gbolt",  "scale", "rotate", "rotation", "yaw",   "pitch",
    "roll",  "time",   "oneshot", "control", "animate", "end",  "mousex",   "mousey", "xoff",
    "yoff",  "width",  "height", "tint",   "atint", "key",    "tip"};
static_assert(sizeof(model_keywords) / sizeof(model_keywords[0]) == 25);

// Tells whether the word after an "mpm" name is a keyword or the optional second name. A keyword
// added to the parser must be added to the table too, or it would be taken for that name when it
// comes directly after the first.
static int IsModelKeyword(const char *word)
{
    for (const char *k : model_keywords)
        if (strcasecmp(k, word) == 0)
            return 1;
    return 0;
}

// Handles the keywords special to models, with their parameters, and returns 1; 0 means the word
// was not one of them and nothing was read, so the caller can try the common keywords.
static int ModelKeyword(RmfParser *parser, MenuModel *m, MenuWidget *w, const char *kw)
{
    Params p[3];
    char *names[] = {m->yawcvar, m->pitchcvar, m->rollcvar};
    static const char *const axes[] = {"yaw", "pitch", "roll"};
    for (int i = 0; i < 3; i++)
        if (strcasecmp(kw, axes[i]) == 0) {
            RMF_ReadParams(parser, p, 1);
            Com_strlcpy(names[i], p[0], M_NAME_MAX);
            return 1;
        }
    if (strcasecmp(kw, "scale") == 0) {
        RMF_ReadParams(parser, p, 1);
        // Order matters in the markup. On a screen scaled by 1.5, "scale 2" gives 3; after a bolt
        // keyword it gives 2, as a bolted model leaves out the screen's scale; before one it is
        // lost, because the bolt keyword resets the scale to 1.
        m->scale = (float)atof(p[0]) * (m->bolt[0] ? 1 : parser->screen->scale);
        w->scale = m->scale;
    } else if (strcasecmp(kw, "oneshot") == 0) {
        m->oneshot = 1;
    } else if (strcasecmp(kw, "control") == 0) {
        m->control = 1;
    } else if (strcasecmp(kw, "animate") == 0) {
        m->animate = 1;
    } else if (strcasecmp(kw, "time") == 0) {
        RMF_ReadParams(parser, p, 1);
        m->time = (float)atof(p[0]);
        // The separate flag lets a time of 0 mean holding the first frame, which the time value
        // alone could not tell from no time given.
        m->fixedtime = 1;
    } else if (strcasecmp(kw, "rotate") == 0 || strcasecmp(kw, "rotation") == 0) {
        float *out = strcasecmp(kw, "rotate") == 0 ? m->rotate : m->rotation;
        RMF_ReadParams(parser, p, 3);
        for (int k = 0; k < 3; k++)
            out[k] = (float)atof(p[k]);
    } else if (strcasecmp(kw, "mousex") == 0 || strcasecmp(kw, "mousey") == 0) {
        RMF_ReadParams(parser, p, 2);
        w->flags |= WF_ACTIVE;
    } else if (strcasecmp(kw, "gbolt") == 0 || strcasecmp(kw, "bgbolt") == 0) {
        RMF_ReadParams(parser, p, 2);
        Com_strlcpy(m->bolt, p[0], sizeof(m->bolt));
        Com_strlcpy(m->nut, p[1], sizeof(m->nut));
        m->scale = w->scale = 1;
        // Chooses the owner later on: the page's background model for "bgbolt", the model most
        // recently added for "gbolt".
        m->boltbackground = strcasecmp(kw, "bgbolt") == 0;
    } else if (strcasecmp(kw, "end") == 0) {
        RMF_ReadParams(parser, p, 1);
        Com_strlcpy(m->endcmd, p[0], sizeof(m->endcmd));
    } else if (strcasecmp(kw, "cvar2") == 0) {
        RMF_ReadParams(parser, p, 1);
        Com_strlcpy(m->cvar2, p[0], sizeof(m->cvar2));
        if (!parser->testmode && p[0][0])
            M_BindWidgetCvar(parser, p[0], "0", 0);
    } else {
        return 0;
    }
    return 1;
}

static void ParseModelKeywords(RmfParser *parser, MenuModel *m, MenuWidget *w)
{
    char word[RMF_TOKEN_MAX];
    for (;;) {
        int type = RMF_Token(parser, word);
        if (type == RMF_END)
            return;
        if (type == RMF_CONTROL) {
            // An opening bracket starts the next tag, so it is put back for whoever reads that
            // tag. Any other control token ends this one and is consumed.
            if (word[0] == '<')
                RMF_UngetToken(parser);
            return;
        }
        // The model's own keywords are tried first, so its "scale", with the bolt rule, wins over
        // any common keyword of that name.
        if (ModelKeyword(parser, m, w, word) || M_ParseCommonKeyword(parser, w, word))
            continue;
        RMF_Error(parser, "Unrecognised marrow keyword");
        return;
    }
}

// For a model that never reached the page's array, where nothing else would free it. The widget's
// pointer is cleared before the widget is freed, so that it does not lead to the freed record.
static void FreeModelTag(MenuModel *m, MenuWidget *w)
{
    M_FreeMenuModel(m->object);
    Z_Free(m);
    if (w) {
        w->typedata = nullptr;
        M_FreeWidget(w);
    }
}

static void NewPreview(RmfParser *parser, MenuModel *m, MenuWidget *w, const char *second)
{
    PlayerPreview *p = (PlayerPreview *)Z_Malloc(sizeof(PlayerPreview));
    // With only a name given, that name is a description file. With a second name, a widget cvar
    // or a second cvar, the first name is instead a cvar holding the chosen model.
    p->single = !second[0] && !w->cvar && !m->cvar2[0];
    if (!p->single) {
        // The player's pick sets these: a server's markup names only what its text may set.
        char image[M_NAME_MAX + 8];
        Com_sprintf(image, sizeof(image), "%s_image", m->cvar2);
        // The image cvar is checked as well because SetPlayerPreview writes it under this derived
        // name. If one name is refused the widget is marked dropped, and none of the names is
        // bound.
        if (!M_MarkupMayName(parser, m->name) || !M_MarkupMayName(parser, second) ||
            !M_MarkupMayName(parser, m->cvar2) || (m->cvar2[0] && !M_MarkupMayName(parser, image)))
            w->dropped = 1;
        Com_strlcpy(p->modelcvar, m->name, sizeof(p->modelcvar));
        Com_strlcpy(p->teamcvar, second, sizeof(p->teamcvar));
        Com_strlcpy(p->teamindexcvar, m->cvar2, sizeof(p->teamindexcvar));
        // The page's own, as a widget's cvar.
        const char *const names[] = {m->name, second, m->cvar2[0] ? image : ""};
        for (const char *name : names)
            if (!w->dropped && !parser->testmode && name[0])
                M_BindWidgetCvar(parser, name, "", 0);
    }
    // Nothing is assembled during parsing. These values make the first PreviewUpdate load a model,
    // the one the cvar names if it is listed.
    p->team = p->current = -1;
    p->fromcvar = 1;
    w->typedata = p;
    if (!parser->testmode) {
        Cvar_GetInternal("menu_semaphore", "0", 0);
        ListPlayerModels(p, p->single ? m->name : nullptr);
    }
    if (m->bolt[0])
        m->owner = p->owner = m->boltbackground ? parser->page->backmodel : parser->page->lastmodel;
    p->model = m;
    // Only a sized preview with a choice takes part in the page's flow and is linked to its
    // widget, so ModelTick places it by the widget. The others stay out of the flow and are placed
    // by the frame corner and their offsets.
    if (m->bolt[0] || p->single || !w->width || !w->height) {
        w->flags |= WF_NOFLOW;
    } else {
        m->distance = 1.0f;
        w->scale = parser->screen->scale;
        w->minheight = w->height;
        m->widget = w;
    }
    // Comes last because placement can free the widget, after which it must not be touched.
    M_PlaceWidget(parser, w);
}

// Bolts a new model to its owner; 0 (reported) when it cannot.
static int BoltToOwner(RmfParser *parser, MenuModel *m)
{
    MenuModel *owner = m->boltbackground ? parser->page->backmodel : parser->page->lastmodel;
    if (!owner) {
        RMF_Error(parser, "Could not owning marrow model");
        return 0;
    }
    int bolt = M_ModelFindPart(owner->object, m->bolt);
    if (!bolt) {
        RMF_Error(parser, "Could not find bolt %s", m->bolt);
        RMF_Error(parser, "Invalid marrow model");
        return 0;
    }
    int nut = M_ModelFindPart(m->object, m->nut);
    if (!nut) {
        RMF_Error(parser, "Could not find nut %s", m->nut);
        RMF_Error(parser, "Invalid marrow model");
        return 0;
    }
    // Both parts have been found by now, so a failure above leaves the two models unconnected and
    // the new one can simply be freed.
    M_AttachMenuModel(owner->object, bolt, m->object, nut);
    m->owner = owner;
    return 1;
}

// A free-standing "marrow" model sizes and offsets its widget from its bounds.
static void FitWidget(MenuModel *m, MenuWidget *w)
{
    float mins[3], maxs[3];
    PoseForBounds(m, mins, maxs);
    // A value of 0 counts as not given, so numbers from the markup win. Offsets are scaled but
    // sizes stay in model units: at scale 2 with bounds from (-10, -20) to (30, 40), the offsets
    // are 20 and 40 and the size is 40 by 60.
    if (w->xoff == 0)
        w->xoff = M_IntFromFloat(-mins[0] * m->scale);
    if (w->yoff == 0)
        w->yoff = M_IntFromFloat(-mins[1] * m->scale);
    if (w->width == 0)
        w->width = M_IntFromFloat(maxs[0] - mins[0]);
    if (w->height == 0)
        w->height = M_IntFromFloat(maxs[1] - mins[1]);
}

static void AddToPage(RmfParser *parser, MenuModel *m, MenuWidget *w, int keepwidget)
{
    MenuPage *page = parser->page;
    if (page->nummodels >= M_MAX_MODELS) {
        RMF_Error(parser, "Too many marrow models");
        FreeModelTag(m, w);
        return;
    }
    page->models[page->nummodels++] = m;
    // Every added model becomes the last one, backgrounds included, while the background model
    // stays the first one given. Later bolts on the page attach to these two.
    page->lastmodel = m;
    if (m->background && !page->backmodel)
        page->backmodel = m;
    // Pairs with ModelNote, which sets the screen's ready flag when this model's animation reaches
    // its end.
    if (m->control)
        parser->screen->animpending = 1;
    if (!keepwidget) {
        M_FreeWidget(w);
        return;
    }
    m->widget = w;
    w->typedata = m;
    int before = page->numwidgets;
    M_PlaceWidget(parser, w);
    // An unchanged widget count is the sign that the widget was not kept. The model stays on the
    // page, and with no widget M_DrawPageModels takes over drawing it.
    if (page->numwidgets == before)
        m->widget = nullptr;  // the placement freed it
}

// Returns 0 only for a tag that is not a model tag. A model that fails to load or bolt still gives
// 1, because its tag has been read and the error reported.
int M_NewModelWidget(RmfParser *parser, const char *tag)
{
    int mpm = strcasecmp(tag, "mpm") == 0;
    if (!mpm && strcasecmp(tag, "marrow") != 0 && strcasecmp(tag, "bmarrow") != 0)
        return 0;
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    char second[RMF_TOKEN_MAX] = "";
    if (mpm) {
        int type = RMF_Token(parser, second);
        if (type != RMF_WORD || IsModelKeyword(second)) {
            // The word belongs to the keyword parser, so it goes back; the end of the text is not
            // a token to return. In "mpm", a name and "scale 2", the second name stays empty and
            // "scale" is read again as a keyword.
            if (type != RMF_END)
                RMF_UngetToken(parser);
            second[0] = 0;
        }
    }
    // The record has to come zeroed: fields such as started, bolt and owner are tested later
    // without being set here.
    MenuModel *m = (MenuModel *)Z_Malloc(sizeof(MenuModel));
    Com_strlcpy(m->name, p[0], sizeof(m->name));
    m->page = parser->page;
    m->background = strcasecmp(tag, "bmarrow") == 0;
    m->scale = parser->screen->scale;
    MenuWidget *w = M_AllocWidget(parser, mpm ? &m_preview_class : &m_model_class, 1);
    w->scale = m->scale;
    ParseModelKeywords(parser, m, w);
    if (mpm) {
        NewPreview(parser, m, w, second);
        return 1;
    }
    int noeos = 0;
    m->object = M_LoadMenuModel(m->name, &noeos);
    if (!m->object) {
        RMF_Error(parser, "Invalid marrow model");
        // The end command would normally follow the animation's end note. A model that did not
        // load has no such note, so the command is queued now and whatever the page hangs on it
        // still happens.
        if (!parser->testmode && m->endcmd[0])
            M_QueueCommand(m->endcmd, 1);
        FreeModelTag(m, w);
        return 1;
    }
    if (noeos)
        RMF_Error(parser, "Could not find EOS note token");
    M_ModelSetNoteFunc(m->object, ModelNote, m);
    // Copied before FitWidget fills in missing offsets, so the model keeps the markup's own
    // numbers for when it is placed without a widget.
    m->xoffset = w->xoff;
    m->yoffset = w->yoff;
    if (m->bolt[0]) {
        if (!BoltToOwner(parser, m)) {
            FreeModelTag(m, w);
            return 1;
        }
        AddToPage(parser, m, w, 0);
        return 1;
    }
    // A background model needs no widget, so it is neither fitted nor placed in the flow.
    int keep = !m->background;
    if (keep)
        FitWidget(m, w);
    AddToPage(parser, m, w, keep);
    return 1;
}

int M_CreateMarrow(RmfParser *parser) { return M_NewModelWidget(parser, "marrow"); }
int M_CreateBMarrow(RmfParser *parser) { return M_NewModelWidget(parser, "bmarrow"); }
int M_CreateMpm(RmfParser *parser) { return M_NewModelWidget(parser, "mpm"); }

// Ties any widget to a part of a model already on the page, chosen by the same last or background
// rule as model bolts. A missing model or part is reported and gives 0, with the widget left
// unchanged. The widget only borrows the model, which the page owns.
int M_BoltWidgetToModel(RmfParser *parser, MenuWidget *w, const char *part, int background)
{
    MenuPage *page = parser->page;
    MenuModel *m = background ? page->backmodel : page->lastmodel;
    if (!m) {
        RMF_Error(parser, "No marrow model to bolt to");
        return 0;
    }
    int bolt = 0;
    if (m->object) {
        bolt = M_ModelFindPart(m->object, part);
        if (!bolt) {
            RMF_Error(parser, "Could not find part to bolt to");
            return 0;
        }
    }
    w->boltpart = bolt;
    w->boltmodel = m;
    w->flags |= WF_BOLTED | (background ? WF_BACKBOLT : 0);
    return 1;
}
