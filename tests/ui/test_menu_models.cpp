// The menu model widgets on a fake model system (tags, keywords, bolting, note events, the
// transform and its cvars, player assembly, the preview's stepping) and once on the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capture.h"
#include "client/client_helpers.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "marrow/interfaces.h"
#include "menu_log.h"
#include "menu_pages.h"
#include "support/builders/mpm_builder.h"
#include "support/builders/mrb_builder.h"
#include "support/marrow_fake_base.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_models.h"
#include "ui/menu/m_models_local.h"

// Writes the pages the tests load by name and the model files behind them. Each page string holds
// the tags for one test, so a change here shifts the counts and error texts that test expects.
void WriteMenuPages(const TempTree &tree)
{
    // One tag more than the 64 models a page is expected to keep.
    std::string many;
    for (int i = 0; i < 65; i++)
        many += "<bmarrow plain>";
    rmf::WritePage(tree, "m_many", many);
    rmf::WritePage(tree, "m_basic", "<marrow plain oneshot control end \"menu next\" rotate 0 0 0.001>");
    rmf::WritePage(tree, "m_noeos", "<marrow quiet>");
    // The first tag fails on its model name and the second on a keyword after a good model, so one
    // page covers both errors and ends with one model.
    rmf::WritePage(tree, "m_bad", "<marrow nosuch end \"menu back\"><marrow plain bogus 1>");
    // "hand" and "grip" are parts of "plain", while "nohand" and "nonut" are not, so each failing
    // tag has exactly one wrong name. The two blanks do the same for widgets.
    rmf::WritePage(tree, "m_bolt",
                   "<bmarrow plain><marrow plain bgbolt hand grip><marrow plain gbolt nohand grip>"
                   "<marrow plain gbolt hand nonut><blank 10 10 bbolt hand><blank 10 10 bolt nohand>");
    // Neither tag has an earlier model on the page to hang on, so both bolt errors are expected.
    rmf::WritePage(tree, "m_orphan", "<marrow plain gbolt hand grip><blank 4 4 bolt hand>");
    rmf::WritePage(tree, "m_cvars", "<bmarrow plain yaw m_yaw pitch m_pitch roll m_roll scale 2>");
    rmf::WritePage(tree, "p_single", "<mpm alpha>");
    rmf::WritePage(tree, "p_pick", "<mpm p_model p_team cvar2 p_teamidx cvar p_index width 100 height 200>");
    // "cvar" right after the name would be read as the team cvar's name: "cvari" is a model keyword.
    rmf::WritePage(tree, "p_index", "<mpm p_model cvari p_index width 100 height 200>");
    // The content is never parsed under the fakes: only the file names count, since FakePlayer
    // answers from Descs(). A name listed here also needs an entry there to count as loaded.
    for (const char *name : {"alpha", "bravo", "charlie", "delta"})
        tree.WriteFile(std::string("base/marrow/pmodels/") + name + ".mpm", "placeholder");
    // The real model system's model: one triangle whose sequence carries the end note.
    mrb::File logo = mrb::TriangleModel();
    logo.sequences[0].name = "logo";
    logo.sequences[0].events.push_back(mrb::Event{0.0f, 0, "EOS", ""});
    tree.WriteFile("base/marrow/menus/logo.mrb", logo.Build());
    // Has no entry in Descs(), so the fake loader reports it as not loaded. MenuRealModels reads
    // its team, "red", from the built description.
    tree.WriteFile("base/marrow/pmodels/real.mpm", mpm::Description{}.Build());
}

// Registered during static initialisation, before the tests run. googletest takes ownership, so
// the pointer must not be deleted.
static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

// ---------------------------------------------------------------- the fake model system

struct ModelSpec {
    bool eos = true, sound = true;
    // A part's number is its position here plus one, because 0 means not found: in {"hand",
    // "grip"}, hand is 1 and grip is 2.
    std::vector<std::string> parts;
    // Measures 40 by 80 with its origin off centre, so that a mix-up of width, height or offset
    // shows in the expected numbers.
    float mins[3] = {-10, -20, 0}, maxs[3] = {30, 60, 5};
};

// State shared by all fake objects. SetUp clears the models and the log but not the two counters,
// so a leak in one test would also upset the counts in later ones.
struct Fake {
    // A name present in this map is a model that exists. Indexing the map with a new name
    // therefore creates a model with default values.
    static std::map<std::string, ModelSpec> &Models()
    {
        static std::map<std::string, ModelSpec> models;
        return models;
    }
    static std::vector<std::string> &Log()
    {
        static std::vector<std::string> log;
        return log;
    }
    static int objects, instances;
};
int Fake::objects = 0, Fake::instances = 0;

using marrow_fake::InstBase;
using marrow_fake::ObjectBase;
using marrow_fake::PlayerBase;
using marrow_fake::SystemBase;

class FakeObject;

// Stands in for a model instance by recording what the menu code asks of it, partly in the log and
// partly in fields the tests read back.
class FakeInst final : public InstBase {
public:
    // Only counts itself; CreateInstance puts it in the object's list, and Destroy relies on
    // finding it there.
    explicit FakeInst(FakeObject *o) : object(o) { Fake::instances++; }
    // Logs sequence, mode and phase, with the phase cut to an integer. Time and restart are left
    // out, so a test can't tell them apart from the log.
    void Play(int s, float t, float phase, int restart, int mode, int, int) override
    {
        Fake::Log().push_back("play " + std::to_string(s) + " mode " + std::to_string(mode) + " phase " +
                              std::to_string((int)phase));
    }
    void StartEvents(float) override { Fake::Log().push_back("events"); }
    // Counted rather than logged, since it runs on repeated updates and would break the exact log
    // comparisons.
    void ProcessEvents(float) override { processed++; }
    // Keyed by the numbers FindNote gives out, 1 for EOS and 2 for sound, so a test can fire a
    // note by hand. A second callback for the same note replaces the first.
    void AddNoteCallback(IMarrowCallback *cb, int note) override { notes[note] = cb; }
    // Keeps a copy, so the matrix can be checked after the caller's own has gone. The pointer must
    // not be null.
    void SetTransform(const marrow::Matrix *m) override { transform = *m; }
    void GetBounds(float, const marrow::Matrix *, float *mins, float *maxs, int, int) override;
    // The link is kept on the child alone; the parent holds no list of children and doesn't
    // destroy them.
    void AttachChild(int bolt, IMarrowInst *child, int nut) override
    {
        static_cast<FakeInst *>(child)->parent = this;
        Fake::Log().push_back("attach " + std::to_string(bolt) + " " + std::to_string(nut));
    }
    IMarrowInst *GetParent() override { return parent; }
    void DetachChild(IMarrowInst *child) override { static_cast<FakeInst *>(child)->parent = nullptr; }
    // Places a bolt by its number, so the position reveals which one was asked for: bolt 1 is at
    // (10, 20), bolt 2 at (20, 40).
    void GetBoltMatrix(float, marrow::Matrix *out, int bolt, int, int) override
    {
        *out = {};
        out->m[12] = 10.0f * bolt;
        out->m[13] = 20.0f * bolt;
    }
    float SequenceDuration(int, int, float *) override { return 2.5f; }
    void Draw(MarrowRenderParams *) override { Fake::Log().push_back("draw"); }
    void Destroy() override;

    FakeObject *object;
    FakeInst *parent = nullptr;
    std::map<int, IMarrowCallback *> notes;
    marrow::Matrix transform = {};
    int processed = 0;
};

class FakeObject final : public ObjectBase {
public:
    FakeObject() { Fake::objects++; }
    // Cuts the folder and the extension off, so "marrow/p/plain.mrl" becomes "plain", then looks
    // that up in Models(). Returns 1 when found and 0 otherwise; count() is used because it
    // doesn't add the name.
    int RegisterSequence(const char *path, int) override
    {
        std::string p = path;
        size_t slash = p.find_last_of('/');
        name = p.substr(slash == std::string::npos ? 0 : slash + 1);
        name = name.substr(0, name.find('.'));
        return Fake::Models().count(name) ? 1 : 0;
    }
    // The EOS branch turns the bool into 1 or 0, and "sound" gives 2 or 0, so 0 means not found
    // for both. Indexing adds a default spec for an unknown name, so ask only after a successful
    // registration.
    int FindNote(const char *token) override
    {
        const ModelSpec &s = Fake::Models()[name];
        return std::string(token) == "EOS" ? s.eos : std::string(token) == "sound" && s.sound ? 2 : 0;
    }
    int FindPart(const char *part) override
    {
        const std::vector<std::string> &parts = Fake::Models()[name].parts;
        for (size_t i = 0; i < parts.size(); i++)
            if (parts[i] == part)
                return (int)i + 1;
        return 0;
    }
    int FindMaterial(const char *) override { return 1; }
    int RegisterSkin(int, const char *, intptr_t) override { return 1; }
    IMarrowInst *CreateInstance() override
    {
        insts.push_back(new FakeInst(this));
        return insts.back();
    }
    void Destroy() override
    {
        // Each instance takes itself out of the list as it is destroyed, which is what ends this
        // loop. They must go before the object, because their Destroy uses its list.
        while (!insts.empty())
            insts.back()->Destroy();
        Fake::objects--;
        delete this;
    }
    std::string name;
    // Live instances, owned by this object until each one is destroyed.
    std::vector<FakeInst *> insts;
};

void FakeInst::GetBounds(float, const marrow::Matrix *, float *mins, float *maxs, int, int)
{
    const ModelSpec &s = Fake::Models()[object->name];
    for (int k = 0; k < 3; k++)
        mins[k] = s.mins[k], maxs[k] = s.maxs[k];
}

// Defined after FakeObject because it needs that class's members. The instance must still be in
// the list, as erasing the end iterator is undefined.
void FakeInst::Destroy()
{
    auto &list = object->insts;
    list.erase(std::find(list.begin(), list.end(), this));
    Fake::instances--;
    delete this;
}

class FakeSystem final : public SystemBase {
public:
    IMarrowObject *CreateObject() override { return new FakeObject; }
};

// Player descriptions by file name: team, menu sequence and bolt-ons.
struct Desc {
    std::string team, sequence;
    std::vector<std::string> boltons;
};
// Keys must be in upper case, since FakePlayer raises its name before each lookup. They include
// the extension only if the caller passes it: "ALPHA.MPM" for listed files, "D0" for direct
// assembly.
std::map<std::string, Desc> &Descs()
{
    static std::map<std::string, Desc> descs;
    return descs;
}

class FakePlayer final : public PlayerBase {
public:
    // A null name becomes empty. The cast to unsigned char is needed because toupper is undefined
    // for negative values.
    explicit FakePlayer(const char *n) : name(n ? n : "")
    {
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
    }
    int IsLoaded() override { return Descs().count(name) ? 1 : 0; }
    const char *GetMenuSequence() override { return Descs()[name].sequence.c_str(); }
    int GetTeam(char *out, int capacity) override
    {
        snprintf(out, (size_t)capacity, "%s", Descs()[name].team.c_str());
        return 1;
    }
    int NumBoltons() override { return (int)Descs()[name].boltons.size(); }
    // The index starts at 1, so entry 1 reads boltons[0], and 0 or a number past the count would
    // read outside the vector. Every bolt-on joins its "grip" to the parent's "hand", which
    // "plain" has.
    int GetBoltonEntry(int index, marrow::PlayerModelBolton *out) override
    {
        *out = {};
        out->scale = 2;
        snprintf(out->parentBolt, sizeof(out->parentBolt), "hand");
        snprintf(out->childBolt, sizeof(out->childBolt), "grip");
        snprintf(out->name, sizeof(out->name), "%s", Descs()[name].boltons[(size_t)index - 1].c_str());
        return 1;
    }
    // Deletes the object only when the lowest flag bit is set; with other flags it stays alive.
    void Destroy(int flags) override
    {
        if (flags & 1)
            delete this;
    }
    std::string name;
};

// Never returns null: an unknown name shows up through IsLoaded() instead.
IMarrowPlayerModel *LoadFake(const char *name) { return new FakePlayer(name); }

// Runs the menu code on the fakes and checks after each test that every object and instance has
// been released.
class MenuModels : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        M_SetMenuModelSystem(&system);
        M_SetPlayerModelLoader(LoadFake);
        Fake::Models().clear();
        Fake::Log().clear();
        // Naming a model here is what makes it registrable. "plain" has both notes and two parts,
        // "quiet" lacks the end note and has no parts.
        Fake::Models()["plain"].parts = {"hand", "grip"};
        Fake::Models()["quiet"].eos = false;
        Descs().clear();
        Descs()["ALPHA.MPM"] = {"red", "marrow/p/plain.mrl", {}};
        Descs()["BRAVO.MPM"] = {"blue", "marrow/p/plain.mrl", {}};
        Descs()["CHARLIE.MPM"] = {"red", "marrow/p/plain.mrl", {}};
        Descs()["DELTA.MPM"] = {"blue", "marrow/p/plain.mrl", {}};
    }
    void TearDown() override
    {
        // Must come first: the models have to be freed through the fakes before the counters are
        // checked and the fakes are uninstalled.
        MenuPages::TearDown();  // frees the screen, its pages and their models
        EXPECT_EQ(Fake::objects, 0) << "every object destroyed with its page";
        EXPECT_EQ(Fake::instances, 0);
        // The system is a member of this fixture, so the global pointer has to be cleared before
        // the fixture dies.
        M_SetMenuModelSystem(nullptr);
        M_SetPlayerModelLoader(nullptr);
    }
    static MenuModel *ModelOf(MenuPage *page, int i) { return (MenuModel *)page->models[i]; }
    // The cast holds only while the fake system is installed, because then each instance comes
    // from FakeObject.
    static FakeInst *InstOf(MenuModel *m) { return static_cast<FakeInst *>(M_ModelInstance(m->object)); }
    FakeSystem system;
};

TEST_F(MenuModels, SixtyFifthModelIsRefused)
{
    MenuPage *page = Load("m_many");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->nummodels, 64);
    EXPECT_EQ(Fake::objects, 64);
    EXPECT_EQ(page->backmodel, ModelOf(page, 0));
    // Index 63 is the 64th model, so the refused one has not replaced the last model kept.
    EXPECT_EQ(page->lastmodel, ModelOf(page, 63));
    EXPECT_EQ(page->numwidgets, 0) << "background models keep no widget";
}

TEST_F(MenuModels, ModelTagPlaysOnceHoldsTheScreenAndEndsWithItsCommand)
{
    MenuPage *page = Load("m_basic");
    ASSERT_EQ(page->nummodels, 1);
    MenuModel *m = ModelOf(page, 0);
    ASSERT_EQ(page->numwidgets, 1);
    MenuWidget *w = page->widgets[0];
    EXPECT_EQ(w->typedata, m);
    EXPECT_EQ(screen->animpending, 1);
    // The widget takes the bounds of the model: (-10, -20) to (30, 60).
    EXPECT_EQ(w->width, 40);
    EXPECT_EQ(w->height, 80);
    // The offsets are the negated minimums, 10 and 20, which bring the model's top left corner to
    // the widget's origin.
    EXPECT_EQ(w->xoff, 10);
    EXPECT_EQ(w->yoff, 20);
    // Drops whatever loading logged, so the comparison below covers the update alone.
    Fake::Log().clear();
    // Cleared by hand so that the 1 seen after the end note can only come from that note.
    screen->ready = 0;
    w->cls->update(page, w);
    EXPECT_EQ(Fake::Log(), (std::vector<std::string>{"play 1 mode 1 phase 0", "events"}));
    EXPECT_EQ(InstOf(m)->processed, 1) << "events run while the screen waits";
    w->cls->update(page, w);
    EXPECT_EQ(Fake::Log().size(), 2u) << "played once";
    // The end note frees the screen and queues the end command; the sound note plays a sound.
    RecordedSoundLog();
    // Note 2 is the sound note; its text is the sound name without the extension, and the menu
    // code adds ".wav".
    InstOf(m)->notes[2]->Notify(0, 2, 0, "menu/whoosh");
    EXPECT_EQ(RecordedSoundLog(), "S_StartLocalSound menu/whoosh.wav\n");
    InstOf(m)->notes[1]->Notify(0, 1, 0, nullptr);
    EXPECT_EQ(screen->ready, 1);
    EXPECT_EQ(Queue(), std::vector<std::string>{"menu next"});
}

TEST_F(MenuModels, FailuresAreReported)
{
    MenuPage *page = Load("m_noeos");
    EXPECT_TRUE(MenuErrors::Has("Could not find EOS note token"));
    EXPECT_EQ(page->nummodels, 1) << "the model stays";
    // Emptied so that an error from the first page can't satisfy the checks on the second.
    MenuErrors::List().clear();
    page = Load("m_bad");
    EXPECT_TRUE(MenuErrors::Has("Invalid marrow model"));
    // The end command is queued by the load itself, without an update or a note, because a model
    // that failed to load can never reach its end note.
    EXPECT_EQ(Queue(), std::vector<std::string>{"menu back"});
    EXPECT_TRUE(MenuErrors::Has("Unrecognised marrow keyword"));
    EXPECT_EQ(page->nummodels, 1);
}

TEST_F(MenuModels, BoltingModelsAndWidgets)
{
    MenuPage *page = Load("m_bolt");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(MenuErrors::Has("Could not find bolt nohand"));
    EXPECT_TRUE(MenuErrors::Has("Could not find nut nonut"));
    EXPECT_TRUE(MenuErrors::Has("Could not find part to bolt to"));
    // Of the four model tags only the background and the properly bolted child remain; the two
    // with a wrong bolt or nut are dropped.
    ASSERT_EQ(page->nummodels, 2);
    MenuModel *back = ModelOf(page, 0), *child = ModelOf(page, 1);
    EXPECT_EQ(child->owner, back);
    EXPECT_EQ(InstOf(child)->parent, InstOf(back));
    EXPECT_EQ(child->scale, 1.0f);
    // The bbolt blank follows the background model's hand (part 1: at 10, 20).
    MenuWidget *blank = nullptr;
    for (int i = 0; i < page->numwidgets; i++)
        if (page->widgets[i]->flags & WF_BOLTED)
            blank = page->widgets[i];
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->flags & WF_BACKBOLT);
    EXPECT_EQ(blank->boltmodel, back);
    // Set by hand, since nothing is drawn here. With the hand at (10, 20) the blank should land at
    // 100 + 10 = 110 and 50 + 20 = 70.
    back->screenx = 100, back->screeny = 50;
    M_BoltedWidgetPos(page, blank);
    EXPECT_EQ(blank->boltx, 110);
    EXPECT_EQ(blank->bolty, 70);
    EXPECT_EQ(blank->boltvalid, 1);

    MenuErrors::List().clear();
    Load("m_orphan");
    EXPECT_TRUE(MenuErrors::Has("Could not owning marrow model"));
    EXPECT_TRUE(MenuErrors::Has("No marrow model to bolt to"));
}

TEST_F(MenuModels, CvarsTurnTheModelWithYawAndPitchCrossed)
{
    MenuPage *page = Load("m_cvars");
    MenuModel *m = ModelOf(page, 0);
    EXPECT_EQ(m->scale, 2.0f);
    // Only the yaw cvar is set: it turns the pitch axis (the third row tips by sin).
    Cvar_Set("m_yaw", std::to_string(0.5 + 2 * M_PI).c_str());  // reduced modulo a full turn
    Cvar_Set("m_pitch", "0");
    Cvar_Set("m_roll", "0");
    M_DrawPageModels(page);
    // A reference into the fake, so it would show later draws as well.
    const marrow::Matrix &x = InstOf(m)->transform;
    // The scale of 2 multiplies the rotation: 2 * cos(0.5) is about 1.755 and 2 * sin(0.5) about
    // 0.959. The tolerance covers the six decimals to_string keeps in the cvar.
    EXPECT_NEAR(x.m[0], 2 * cosf(0.5f), 1e-4);
    EXPECT_NEAR(x.m[2], -2 * sinf(0.5f), 1e-4) << "pitch = yaw cvar";
    EXPECT_NEAR(x.m[1], 0, 1e-4);
    EXPECT_EQ(x.identity, 0);
    Cvar_Set("m_yaw", "0");
    Cvar_Set("m_pitch", "0.5");
    M_DrawPageModels(page);
    EXPECT_NEAR(InstOf(m)->transform.m[1], 2 * sinf(0.5f), 1e-4) << "yaw = pitch cvar";
    EXPECT_NEAR(InstOf(m)->transform.m[2], 0, 1e-4);
    Cvar_Set("m_pitch", "0");
    // With the identity flag set, no matrix is passed, and the instance should still receive one
    // marked as identity.
    M_SetModelTransform(m->object, 1, nullptr);
    EXPECT_EQ(InstOf(m)->transform.identity, 1);

    PrintCapture capture;
    M_DumpPageModels(page);
    // The 2.50 comes from the fake's fixed SequenceDuration.
    EXPECT_EQ(capture.text(), "  model plain bg duration 2.50 s (once) point 0 0\n");
}

// dv_menudump lists a page's models under its frame's line, before the widgets.
TEST_F(MenuModels, MenuDumpListsThePageModelsBeforeTheWidgets)
{
    Cmd_ExecuteString("menu m_bolt");
    // Runs what the menu command left in the command buffer; the screen is looked for only after
    // that.
    Cbuf_Execute();
    ASSERT_NE(M_TopScreen(), nullptr);
    PrintCapture out;
    Cmd_ExecuteString("dv_menudump");
    const std::string &text = out.text();
    size_t frame = text.find(" page m_bolt\n"), model = text.find("  model plain bg duration ");
    size_t widget = text.find("  blank ");
    EXPECT_NE(frame, std::string::npos) << text;
    EXPECT_NE(model, std::string::npos) << text;
    EXPECT_NE(widget, std::string::npos) << text;
    EXPECT_TRUE(frame < model && model < widget) << text;
    // The models of this page count in TearDown's check for zero objects, so the menu has to be
    // closed here.
    M_ForceMenuOff();
}

TEST_F(MenuModels, SingleModelPreviewWritesNoCvar)
{
    // A marker value: a preview of one fixed model should leave it as it is, even after an update.
    Cvar_Set("p_model", "untouched");
    MenuPage *page = Load("p_single");
    ASSERT_EQ(page->numwidgets, 1);
    MenuWidget *w = page->widgets[0];
    EXPECT_TRUE(w->flags & WF_NOFLOW);
    w->cls->update(page, w);
    PlayerPreview *p = (PlayerPreview *)w->typedata;
    EXPECT_EQ(p->nummodels, 1);
    EXPECT_EQ(p->current, 0);
    EXPECT_NE(p->model->object, nullptr);
    EXPECT_STREQ(Cvar_VariableString("p_model"), "untouched");
    EXPECT_STREQ(Cvar_VariableString("menu_semaphore"), "0");
}

// Returns the position of a name in the preview's list, or -1. The match is exact, and the listed
// names are in upper case without the extension.
int IndexOf(const PlayerPreview *p, const char *name)
{
    for (int i = 0; i < p->nummodels; i++)
        if (strcmp(p->models[i], name) == 0)
            return i;
    return -1;
}

TEST_F(MenuModels, PreviewWrapsItsIndex)
{
    Cvar_Set("p_model", "");
    Cvar_Set("p_index", "-1");
    MenuPage *page = Load("p_index");
    MenuWidget *w = page->widgets[0];
    PlayerPreview *p = (PlayerPreview *)w->typedata;
    ASSERT_EQ(p->nummodels, 4) << "REAL.MPM does not load as a fake description";
    w->cls->update(page, w);
    EXPECT_EQ(p->current, 3) << "-1 shows the last model";
    EXPECT_STREQ(Cvar_VariableString("p_model"), p->models[3]);
    EXPECT_STREQ(Cvar_VariableString("p_index"), "3");
    // One past the last index, 3, so it should wrap to 0.
    Cvar_Set("p_index", "4");
    w->cls->update(page, w);
    EXPECT_EQ(p->current, 0) << "the count shows the first";
    // Fitted into 100 x 200: bounds 40 x 80 scale by min(2.5, 2.5) * 0.94.
    EXPECT_NEAR(p->model->scale, 2.35f, 1e-4);
    // The scaled width is 2.35 * 40 = 94, leaving 3 on each side; adding the scaled left bound,
    // 23.5, gives 26.5, cut to 26.
    EXPECT_EQ(w->xoff, (int)((100 - 2.35f * 40) * 0.5f + 10 * 2.35f));
}

TEST_F(MenuModels, PreviewStepsWithinTheChosenTeam)
{
    // Red: alpha and charlie; blue: bravo and delta (in whatever order the folder lists them).
    Cvar_Set("p_model", "ALPHA");
    Cvar_Set("p_team", "red");
    Cvar_Set("p_teamidx", "0");
    MenuPage *page = Load("p_pick");
    MenuWidget *w = page->widgets[0];
    PlayerPreview *p = (PlayerPreview *)w->typedata;
    ASSERT_EQ(p->numteams, 2);
    w->cls->update(page, w);
    // Looked up by name because the folder order isn't fixed, so no index can be written into the
    // test.
    int alpha = IndexOf(p, "ALPHA"), charlie = IndexOf(p, "CHARLIE");
    ASSERT_EQ(p->current, alpha) << "the model cvar chooses first";
    // Asks for the very next index, as a step forward would. With two red models the next red one
    // after alpha is charlie in any order, wrapping past the end if need be.
    Cvar_SetValue("p_index", (float)(alpha + 1));
    w->cls->update(page, w);
    EXPECT_EQ(p->current, charlie) << "stepping forward skips the blue models";
    EXPECT_STREQ(Cvar_VariableString("p_model"), "CHARLIE");
    EXPECT_STREQ(Cvar_VariableString("p_teamidx_image"), "teamicons/red");
    // Choosing the other team by index jumps to its first model.
    int blue = strcmp(p->teams[0], "blue") == 0 ? 0 : 1;
    // Only the team index changes; p_team still says red, so the update has to notice the new
    // index and bring the other cvars in line.
    Cvar_SetValue("p_teamidx", (float)blue);
    w->cls->update(page, w);
    EXPECT_EQ(p->current, p->teamfirst[blue]);
    EXPECT_STREQ(Cvar_VariableString("p_team"), "blue");
    EXPECT_STREQ(Cvar_VariableString("p_teamidx_image"), "teamicons/blue");
}

TEST_F(MenuModels, BoltOnsNestAtMostFiveLevels)
{
    // Builds a chain of six, D0 to D5, each naming the next as its bolt-on. Without a depth limit
    // all six would be created, so a count of 5 proves the limit and not the end of the chain.
    for (int i = 0; i < 6; i++)
        Descs()["D" + std::to_string(i)] = {"red", "marrow/p/plain.mrl", {"d" + std::to_string(i + 1)}};
    MenuModelObject *m = M_AssembleMenuPlayer("d0", 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Fake::objects, 5) << "depths 0 to 4";
    int attaches = 0;
    // rfind with position 0 tests whether the line starts with "attach". Five nested models need
    // four joins.
    for (const std::string &line : Fake::Log())
        attaches += line.rfind("attach", 0) == 0;
    EXPECT_EQ(attaches, 4);
    // Freeing the top model must release the whole chain, as the count of 0 below confirms.
    M_FreeMenuModel(m);
    EXPECT_EQ(Fake::objects, 0);
    EXPECT_EQ(M_AssembleMenuPlayer("unknown", 0), nullptr);
    // The description loads but its sequence is not in Models(), so registration fails midway; the
    // zero count below shows that the object made for it was freed.
    Descs()["BROKEN"] = {"red", "marrow/p/missing.mrl", {}};
    EXPECT_EQ(M_AssembleMenuPlayer("broken", 0), nullptr);
    EXPECT_EQ(Fake::objects, 0);
}

// Installs neither fake. It depends on the other fixture's TearDown having reset both hooks to
// null.
class MenuRealModels : public MenuPages {};

TEST_F(MenuRealModels, ModelLoadsThroughTheMenuModelSystem)
{
    int noeos = 0;
    // The bare name finds the logo.mrb that WriteMenuPages put under marrow/menus.
    MenuModelObject *m = M_LoadMenuModel("logo", &noeos);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(noeos, 0) << "the sequence carries the end note";
    EXPECT_NE(M_ModelInstance(m), nullptr);
    M_ModelPlay(m, 0, 1, 0);
    M_FreeMenuModel(m);
    EXPECT_EQ(M_LoadMenuModel("missing", &noeos), nullptr);
    char team[64] = "";
    EXPECT_EQ(M_PlayerModelTeam("REAL.MPM", team, sizeof(team)), 1);
    EXPECT_STREQ(team, "red");
}

}  // namespace
