// The text entry widget: history, fitting and maxchars, masking, paste, the cursor, the
// touch text-entry band, and characters refused aloud.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <string>
#include <utility>

#include "client/client.h"
#include "client/client_helpers.h"
#include "client/console.h"
#include "client/keys.h"
#include "core/cmd.h"
#include "menu_data_fixture.h"
#include "support/capture.h"
#include "ui/menu/m_menu.h"

void WriteMenuPages(const TempTree &tree)
{
    rmf::WritePage(tree, "plain", "<input cvar in_plain width 120>");
    rmf::WritePage(tree, "history", "<input cvar in_hist width 120 history>");
    rmf::WritePage(tree, "max8", "<input cvar in_max width 300 maxchars 8>");
    rmf::WritePage(tree, "hidden", "<input cvar in_hidden width 120 hidden>");
    rmf::WritePage(tree, "nocvar", "<input width 120 key ENTER \"echo bound\">");
    rmf::WritePage(tree, "refusing", "<input cvar in_named width 120 maxchars 8 refusals in_msg>");
    rmf::WritePage(tree, "typed", "<input cvar in_typed width 400 maxchars 40 refusals in_typedmsg>");
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuDataEnvironment));

namespace {

class MenuEntry : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        Cvar_Set("cursor_blink_speed", "500");
        Log2D();
    }
    void TearDown() override
    {
        menus.drawing = 0;
        MenuPages::TearDown();
    }
    MenuWidget *Widget(const char *name, int testmode = 0)
    {
        MenuPage *page = Load(name, testmode);
        return page && page->numwidgets ? page->widgets[0] : nullptr;
    }
    static int Key(MenuWidget *w, int key) { return w->cls->key(w->page, w, key); }
    static void Type(MenuWidget *w, const std::string &keys)
    {
        for (char c : keys)
            Key(w, c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
};

TEST_F(MenuEntry, CommandChangesEnterTheHistoryWhichArrowsBrowse)
{
    Cvar_Set("in_hist", "");
    MenuWidget *w = Widget("history");
    ASSERT_NE(w, nullptr);
    for (const char *v : {"one", "two", "three", "four"}) {
        Cvar_Set("in_hist", v);  // as a command would, while the menu is open
        w->cls->update(w->page, w);
    }
    struct Step {
        int key;
        const char *text;
    };
    const Step steps[] = {{K_UPARROW, "three"}, {K_UPARROW, "two"}, {K_DOWNARROW, "three"}, {K_DOWNARROW, "one"}};
    for (const Step &s : steps) {
        EXPECT_EQ(Key(w, s.key), 1);
        EXPECT_STREQ(Cvar_VariableString("in_hist"), s.text);
    }
    // Without the keyword the arrows are ordinary keys: nothing typed, nothing recalled.
    Cvar_Set("in_plain", "abc");
    MenuWidget *plain = Widget("plain");
    Key(plain, K_UPARROW);
    EXPECT_STREQ(Cvar_VariableString("in_plain"), "abc");
}

TEST_F(MenuEntry, TypingBackspaceAndMaxchars)
{
    Cvar_Set("in_max", "");
    MenuWidget *w = Widget("max8");
    ASSERT_NE(w, nullptr);
    Type(w, "abcdefgh");
    EXPECT_STREQ(Cvar_VariableString("in_max"), "abcdefgh");
    Type(w, "i");
    EXPECT_STREQ(Cvar_VariableString("in_max"), "abcdefgh");
    Key(w, K_BACKSPACE);
    EXPECT_STREQ(Cvar_VariableString("in_max"), "abcdefg");
    Type(w, "h");

    // A paste is not held to maxchars: fitting removes only the character at position 8.
    ASSERT_EQ(SDL_SetClipboardText("12345\r\nrest"), 0) << SDL_GetError();
    Key_EventNow(K_LCTRL, true);
    Key(w, 'V');
    Key_EventNow(K_LCTRL, false);
    EXPECT_STREQ(Cvar_VariableString("in_max"), "abcdefgh2345");

    Cvar_Set("in_plain", "");
    MenuWidget *plain = Widget("plain");  // 120 units: 19 characters and the cursor
    Type(plain, std::string(25, 'x'));
    EXPECT_EQ(strlen(Cvar_VariableString("in_plain")), 19u);
}

TEST_F(MenuEntry, HiddenTextShowsAsterisksAndFits)
{
    Cvar_Set("in_hidden", std::string(300, 'p').c_str());
    MenuWidget *w = Widget("hidden", 1);  // test mode: no fitting when the page loads
    ASSERT_NE(w, nullptr);
    Log2D();
    DrawWidget(w->page, w);
    std::vector<DrawnString> drawn = Strings(Log2D());
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0].text, std::string(255, '*'));
    int x, y;
    M_WidgetPos(w->page, w, &x, &y);
    EXPECT_EQ(drawn[0].x, x + 114 - 255 * 6) << "the end of a long text stays in view";

    M_FreeScreen(screen);  // a page loads once per screen
    screen = M_NewScreen("test", 0, 0, 640, 480);
    w = Widget("hidden");
    EXPECT_EQ(strlen(Cvar_VariableString("in_hidden")), 19u);
}

TEST_F(MenuEntry, CursorBlinkAndTheTextEntryBand)
{
    Cvar_Set("in_plain", "abc");
    MenuWidget *w = Widget("plain");
    ASSERT_NE(w, nullptr);
    w->flags |= WF_HOVER;
    menus.drawing = 1;
    menus.clock = 400;  // in the visible half of the blink
    Log2D();
    DrawWidget(w->page, w);
    EXPECT_EQ(Texts(Log2D()), (std::vector<std::string>{"abc", "_"}));
    Cvar_Set("cursor_blink_speed", "0");
    DrawWidget(w->page, w);
    EXPECT_EQ(Texts(Log2D()), std::vector<std::string>{"abc"});

    w->page->focus = w;
    w->page->textentry = 1;
    M_DrawTextEntryOverlay(w->page);
    std::vector<DrawnString> band = Strings(Log2D());
    ASSERT_EQ(band.size(), 2u);  // a steady cursor with blinking off
    EXPECT_EQ(band[0].text, "abc");
    EXPECT_EQ(band[1].text, "_");
    EXPECT_EQ(band[1].x, band[0].x + 18);
}

TEST_F(MenuEntry, WithoutACvarOnlyBindingsAct)
{
    MenuWidget *w = Widget("nocvar");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Key(w, 'A'), 1);
    EXPECT_EQ(M_WidgetKeyEvent(w->page, w, K_ENTER), 1);
    EXPECT_EQ(Queue(), std::vector<std::string>{"echo bound"});
}

// A character the field turns away, by its limit or because the menus' Windows-1251 text has no
// byte for it (a Latin-1 letter among them: kept as its own byte it would show as another letter),
// plays the refused sound and says why in the named cvar; the line stays while typing goes on and
// a deletion clears it, never one the page put there. A character typed as text with no key
// reaches the field the keys reach; the text event that follows a typing key puts the system's
// character in place of the key table's, or takes the key's away and refuses it.
TEST_F(MenuEntry, ACharacterTheFieldCannotHoldIsRefusedAloud)
{
    Cvar_Set("in_named", "abcdefg");
    Cvar_Set("in_msg", "");
    Cmd_ExecuteString("menu refusing");
    ASSERT_NE(M_TopScreen(), nullptr);
    ASSERT_EQ(cls.key_dest, key_menu);
    MenuPage *page = M_CurrentPage(M_TopScreen()->frames[0]);
    ASSERT_NE(page, nullptr);
    MenuWidget *w = page->widgets[0];
    page->focus = w;
    const std::string full = "The field holds at most 8 characters", unheld = "That character cannot be typed here";
    struct Step {
        const char *what;
        std::string text, message;
        bool refused;
    };
    auto key = [&](int k) { return [=] { Key(w, k); }; };
    auto text = [](const char *t) { return [=] { Key_TextEvent(t); }; };
    // A key as the platform layer delivers it: the press, its text event, the release.
    auto keyText = [](int k, const char *t, const char *layout) {
        return [=] {
            Cvar_Set("sp_language", layout);
            Key_Event(k, true, true, 0);
            Key_TextEvent(t);
            Key_Event(k, false, true, 0);
            Cvar_Set("sp_language", "0");
        };
    };
    auto paste = [&](const char *clip) {
        return [=] {
            ASSERT_EQ(SDL_SetClipboardText(clip), 0) << SDL_GetError();
            Key_EventNow(K_LCTRL, true);
            Key(w, 'V');
            Key_EventNow(K_LCTRL, false);
        };
    };
    const std::pair<std::function<void()>, Step> steps[] = {
        {key('H'), {"the eighth character", "abcdefgh", "", false}},
        {key('I'), {"a ninth", "abcdefgh", full, true}},
        {key(K_BACKSPACE), {"backspace", "abcdefg", "", false}},
        {text("\xe6\x97\xa5"), {"a CJK character", "abcdefg", unheld, true}},
        {text("\xc3\xa9"), {"a Latin-1 letter", "abcdefg", unheld, true}},
        {text("\xd0\xb6"), {"a Cyrillic letter after it", "abcdefg\xe6", unheld, false}},
        {text("x"), {"text past the limit", "abcdefg\xe6", full, true}},
        {key(K_BACKSPACE), {"a deletion", "abcdefg", "", false}},
        {text("\xe2\x80\x93"), {"an en dash, which the menus draw", "abcdefg\x96", "", false}},
        {key(K_BACKSPACE), {"and its deletion", "abcdefg", "", false}},
        {keyText('T', "\xd1\x91", "0"), {"a Russian keyboard's key: its letter", "abcdefg\xb8", "", false}},
        {key(K_BACKSPACE), {"that letter deleted", "abcdefg", "", false}},
        {keyText(186, "\xc3\xb6", "0"), {"a German keyboard's key: its Latin-1 letter", "abcdefg", unheld, true}},
        {keyText(186, "\xc3\xbc", "1"), {"the key table's Latin-1 letter", "abcdefg", unheld, true}},
        {keyText('2', "@", "0"), {"a key whose text is another character", "abcdefg@", unheld, false}},
        {key(K_BACKSPACE), {"and a deletion", "abcdefg", "", false}},
        {paste("\xd0\xb6\xc3\xb6"), {"a paste of a letter each", "abcdefg\xe6", unheld, true}},
        {key(K_BACKSPACE), {"a deletion after it", "abcdefg", "", false}},
        {[] { Cvar_Set("in_msg", "Saved"); }, {"the page's line", "abcdefg", "Saved", false}},
        {key(K_BACKSPACE), {"a deletion under the page's line", "abcdef", "Saved", false}},
    };
    for (const auto &[act, step] : steps) {
        SCOPED_TRACE(step.what);
        RecordedSoundLog();
        act();
        EXPECT_EQ(Cvar_VariableString("in_named"), step.text);
        EXPECT_EQ(Cvar_VariableString("in_msg"), step.message);
        EXPECT_EQ(RecordedSoundLog().find("invalid.wav") != std::string::npos, step.refused);
    }
    // A typing key's own text event: the key typed the character, its text adds nothing.
    Key_Event('Z', true, true, 0);
    std::string typed = Cvar_VariableString("in_named");
    Key_TextEvent("z");
    Key_Event('Z', false, true, 0);
    EXPECT_EQ(Cvar_VariableString("in_named"), typed);
    M_ForceMenuOff();
}

// Keys and text as the platform layer delivers them with the system's text input on: a key's press,
// the text its layout gives (none for a dead key), its release; and text that comes with no key.
void KeyWithText(int key, const char *text)
{
    Key_KeyboardEvent(key, true, true, 0);
    if (text)
        Key_TextEvent(text);
    Key_KeyboardEvent(key, false, true, 0);
}

int Occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Every road of typed text (a key of another layout, AltGr, a dead key, a compose key, an input
// method, a character the keymap lacks, a paste) gives the same Windows-1251 bytes, or the same
// refusal aloud, in the console line, the chat line and a menu field.
TEST_F(MenuEntry, EveryRoadOfTypedTextGivesTheSameByteInEveryPlace)
{
    const int RALT = 23, LSHIFT = 16, LCTRL = 17, BRACKET = 219, COMMA = 188, QUOTE = 222;
    struct Road {
        const char *what;
        std::function<void()> type;
        std::string bytes;
        int refused;
    };
    auto text = [](const char *t) { return [=] { Key_TextEvent(t); }; };
    const Road roads[] = {
        {"a Russian keyboard's key", [] { KeyWithText('T', "\xd1\x91"); }, "\xb8", 0},
        {"AltGr and a key",
         [] {
             Key_KeyboardEvent(RALT, true, true, 0);
             KeyWithText('E', "\xe2\x82\xac");
             Key_KeyboardEvent(RALT, false, true, 0);
         },
         "\x88", 0},
        {"a dead key and a letter the text has no byte for",
         [] {
             KeyWithText(BRACKET, nullptr);
             KeyWithText('E', "\xc3\xaa");
             KeyWithText('T', "t");
         },
         "t", 1},
        {"a dead key and space: the accent itself",
         [] {
             KeyWithText(BRACKET, nullptr);
             KeyWithText(' ', "^");
         },
         "^", 0},
        {"a dead key whose text comes with no key (an input method composes)",
         [] {
             KeyWithText(BRACKET, nullptr);
             Key_TextEvent("\xd0\x81");
         },
         "\xa8", 0},
        {"compose < <: the keys type nothing, the result with no key",
         [] {
             Key_KeyboardEvent(LSHIFT, true, true, 0);
             KeyWithText(COMMA, nullptr);
             KeyWithText(COMMA, nullptr);
             Key_KeyboardEvent(LSHIFT, false, true, 0);
             Key_TextEvent("\xc2\xab");
         },
         "\xab", 0},
        {"compose e ': a letter the text has no byte for",
         [] {
             KeyWithText('E', nullptr);
             KeyWithText(QUOTE, nullptr);
             Key_TextEvent("\xc3\xa9");
         },
         "", 1},
        {"an input method's commit of two characters", text("\xe6\x97\xa5\xe6\x9c\xac"), "", 2},
        {"an input method's signs Windows-1251 holds", text("\xc2\xab\xe2\x82\xac\xc2\xbb\xe2\x84\x96"),
         "\xab\x88\xbb\xb9", 0},
        {"a character the keymap lacks, and a Ctrl key that typed nothing",
         [] {
             Key_KeyboardEvent(LCTRL, true, true, 0);
             KeyWithText('A', nullptr);
             Key_KeyboardEvent(LCTRL, false, true, 0);
             Key_TextEvent("\xe2\x80\x93");
         },
         "\x96", 0},
        {"a paste", [] {
             ASSERT_EQ(SDL_SetClipboardText("\xd0\x95\xd1\x91 \xc3\xa9"), 0) << SDL_GetError();
             Key_KeyboardEvent(LCTRL, true, true, 0);
             KeyWithText('V', nullptr);
             Key_KeyboardEvent(LCTRL, false, true, 0);
         },
         "\xc5\xb8 ", 1},
    };
    struct Place {
        const char *what;
        std::function<void()> open;
        std::function<std::string()> text;
    };
    const Place places[] = {
        {"the console line",
         [] {
             M_ForceMenuOff();
             cls.key_dest = key_console;
             Con_ClearTyping();
         },
         [] { return std::string(Key_EditLine()); }},
        {"the chat line",
         [] {
             M_ForceMenuOff();
             cls.key_dest = key_message;
             Key_KeyboardEvent(K_ESCAPE, true, true, 0);  // leaves the chat line empty
             Key_KeyboardEvent(K_ESCAPE, false, true, 0);
             cls.key_dest = key_message;
         },
         [] { return std::string(Key_ChatLine()); }},
        {"a menu field",
         [] {
             Cvar_Set("in_typed", "");
             Cvar_Set("in_typedmsg", "");
             Cmd_ExecuteString("menu typed");
             MenuPage *page = M_TopScreen() ? M_CurrentPage(M_TopScreen()->frames[0]) : nullptr;
             ASSERT_NE(page, nullptr);
             page->focus = page->widgets[0];
         },
         [] { return std::string(Cvar_VariableString("in_typed")); }},
    };
    for (const Place &place : places) {
        for (const Road &road : roads) {
            SCOPED_TRACE(std::string(place.what) + ", " + road.what);
            place.open();
            ASSERT_EQ(place.what == places[2].what, cls.key_dest == key_menu);
            RecordedSoundLog();
            PrintCapture capture;
            road.type();
            EXPECT_EQ(place.text(), road.bytes);
            EXPECT_EQ(Occurrences(RecordedSoundLog(), "invalid.wav"), road.refused);
            if (cls.key_dest == key_menu)
                EXPECT_EQ(Cvar_VariableString("in_typedmsg"),
                          std::string(road.refused ? "That character cannot be typed here" : ""));
            else
                EXPECT_EQ(Occurrences(capture.text(), "cannot be typed here ("), road.refused) << capture.text();
        }
    }
    M_ForceMenuOff();
    cls.key_dest = key_game;
}

}  // namespace
