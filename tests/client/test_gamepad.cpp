// Gamepad devices on SDL's virtual pads: joy_virtual with a mapping file beside the program, the
// pad opening after it arrives and its buttons reaching the keys with PlayStation names, the walk
// that in_initjoy starts, motion-only devices skipped, and the joy_ commands' errors.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/platform/sys.h"
#include "support/capture.h"

namespace {

// The program reads gamecontrollerdb.txt beside itself. So that the mapping files the tests write
// never land in the build tree, nor meet another run's, the tests run from a link to this program
// (a copy where the temporary folder is on another file system) in a folder of their own, which
// the environment names; the program started from the build tree runs that one in its place.
const char TEST_FOLDER[] = "DRAVIK_GAMEPAD_TEST_FOLDER";
const char BUILD_FOLDER[] = "DRAVIK_GAMEPAD_BUILD_FOLDER";  // the renderer and sound module's

void RunFromAFolderOfItsOwn(void)
{
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "dvgamepad-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        perror("mkdtemp");
        exit(1);
    }
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);  // as the moved program will see its own path
    if (!ec)
        folder = real.string();
    const fs::path self = fs::canonical("/proc/self/exe"), moved = fs::path(folder) / self.filename();
    fs::create_hard_link(self, moved, ec);
    if (ec)
        fs::copy_file(self, moved, ec);
    if (ec) {
        fprintf(stderr, "cannot place the test program in %s: %s\n", folder.c_str(), ec.message().c_str());
        exit(1);
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    setenv(TEST_FOLDER, folder.c_str(), 1);
    setenv(BUILD_FOLDER, BuildDir().c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/home").c_str(), 0);  // not beside the moved program's parent
    fflush(stdout);
    fflush(stderr);
    execv(moved.c_str(), argv.data());
    perror("execv");
    exit(1);
}

class GamepadEnvironment : public ClientEnvironment {
public:
    std::string RendererFolder() override { return std::string(getenv(BUILD_FOLDER)) + "/"; }
    std::string SoundModule() override { return std::string(getenv(BUILD_FOLDER)) + "/snd_record.so"; }
    void SetUp() override
    {
        const char *folder = getenv(TEST_FOLDER);
        if (!folder)
            RunFromAFolderOfItsOwn();
        if (Sys_ExeDirectory() != std::string(folder) + "/") {
            fprintf(stderr, "the test program runs from %s, not from its folder %s\n", Sys_ExeDirectory(), folder);
            exit(1);
        }
        // The test window never has the focus, and SDL drops pad input for unfocused windows.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
    }
    void TearDown() override
    {
        ClientEnvironment::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(getenv(TEST_FOLDER), ec);  // the running program's file goes with it
    }
};
testing::Environment *const gamepad_env = testing::AddGlobalTestEnvironment(new GamepadEnvironment);

const char PAD_BUTTONS[] = "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                           "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,"
                           "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";

std::vector<std::string> ran_lines;

// The lines the keys queued, without their time words.
std::vector<std::string> RunQueued(void)
{
    ran_lines.clear();
    Cmd_SetHook([](const char *line) { ran_lines.push_back(line); });
    Cbuf_Execute();
    Cmd_SetHook(nullptr);
    for (std::string &line : ran_lines)
        if (line[0] == '+' || line[0] == '-')
            line = line.substr(0, line.rfind(' '));
    return ran_lines;
}

std::string GuidOf(int index)
{
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));
    return guid;
}

// A virtual gamepad attached straight through SDL, with a mapping under its own name.
void AttachPad(const char *name, Uint16 vendor, Uint16 product)
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    std::string mapping = GuidOf(index) + "," + name + "," + PAD_BUTTONS;
    ASSERT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
}

// gamecontrollerdb.txt beside the program (in the tests' own folder) while it lives.
class MappingFile {
public:
    explicit MappingFile(const std::string &line)
    {
        path_ = std::string(Sys_ExeDirectory()) + "gamecontrollerdb.txt";
        FILE *f = fopen(path_.c_str(), "w");
        if (f) {
            fprintf(f, "%splatform:Linux,\n", line.c_str());  // SDL skips lines of other systems
            fclose(f);
        }
    }
    ~MappingFile() { unlink(path_.c_str()); }

private:
    std::string path_;
};

class Gamepad : public testing::Test {
protected:
    void SetUp() override
    {
        cls.key_dest = key_game;
        for (int i = 0; i <= IN_STARTUP_PUMPS; i++)  // past the start-up guard
            IN_PumpEvents();
        RunQueued();
    }

    void TearDown() override
    {
        Cmd_ExecuteString("joy_virtual off");
        IN_CloseGamepad(0);
        while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0))
            SDL_JoystickDetachVirtual(0);
        Cvar_ForceSet("in_initjoy", "1");
    }
};

TEST_F(Gamepad, VirtualPadOpensAndItsCrossIsKey193)
{
    PrintCapture capture;
    Cmd_ExecuteString("joy_virtual ps");
    EXPECT_TRUE(capture.contains("joy_virtual: Virtual DualShock 4\n")) << capture.text();
    ASSERT_EQ(SDL_NumJoysticks(), 1);

    MappingFile db(GuidOf(0) + ",Virtual DualShock 4," + PAD_BUTTONS);
    int frames = 0;
    while (!IN_GamepadOpen() && frames < IN_REOPEN_PUMPS) {
        IN_PumpEvents();
        frames++;
    }
    ASSERT_TRUE(IN_GamepadOpen()) << capture.text();
    EXPECT_LE(frames, IN_REOPEN_PUMPS);
    EXPECT_TRUE(capture.contains("- Gamepad init attempt -\n1 joysticks were found.\n"));
    EXPECT_TRUE(capture.contains("Trying joystick 1, 'Virtual DualShock 4'\n"));
    EXPECT_TRUE(capture.contains("Enabled as Gamepad.\n"));
    EXPECT_TRUE(capture.contains("Sensors not found: Gyro, Accelerometer\n"));
    EXPECT_TRUE(capture.contains("Gamepad: no buttons bound, the standard layout is set (menus/dv_pad.cfg)\n"));
    IN_PumpEvents();
    EXPECT_STREQ(Cvar_VariableString("joy_status"), "Virtual DualShock 4 (PlayStation)");
    EXPECT_EQ(IN_LabelStyle(), 2);
    std::vector<std::string> queued = RunQueued();
    EXPECT_NE(std::find(queued.begin(), queued.end(), "exec menus/dv_pad.cfg"), queued.end());

    Key_SetBinding(193, "+pad");
    Cmd_ExecuteString("joy_vbutton 0 1");
    IN_PumpEvents();
    Cmd_ExecuteString("joy_vbutton 0 0");
    IN_PumpEvents();
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"+pad 193", "-pad 193"}));
    EXPECT_STREQ(IN_PadKeyName(193), "Pad Cross");

    // The stick reaches the pump's axes; a value beyond the range is limited.
    Cmd_ExecuteString("joy_vaxis 0 99999");
    IN_PumpEvents();
    EXPECT_EQ(in_state.axes[0], 32767);

    // Unplugging it closes it and pauses the game.
    Cvar_Set("paused", "0");
    capture.clear();
    Cmd_ExecuteString("joy_virtual off");
    IN_PumpEvents();
    EXPECT_FALSE(IN_GamepadOpen());
    EXPECT_TRUE(capture.contains("- Gamepad disconnected -\n"));
    EXPECT_EQ(Cvar_VariableValue("paused"), 1);
    Cvar_Set("paused", "0");
    Key_SetBinding(193, "");
}

// A pad that opens while a load the server's text started pumps the events sets its standard
// layout as the player's own: the server's text may not exec what binds keys.
TEST_F(Gamepad, ItsStandardLayoutIsThePlayersInsideAServersLine)
{
    Cmd_ExecuteString("joy_virtual ps");
    ASSERT_EQ(SDL_NumJoysticks(), 1);
    MappingFile db(GuidOf(0) + ",Virtual DualShock 4," + PAD_BUTTONS);
    std::vector<RanLine> ran = RunInsideServersLine([] {
        for (int frames = 0; !IN_GamepadOpen() && frames <= IN_REOPEN_PUMPS; frames++)
            IN_PumpEvents();
    });
    ASSERT_TRUE(IN_GamepadOpen());
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran[0].line, "exec menus/dv_pad.cfg");
    for (const RanLine &r : ran)
        EXPECT_FALSE(r.server) << r.line;
}

TEST_F(Gamepad, LabelsFollowThePadTypeAndTheCvar)
{
    struct Case {
        const char *arg, *name;
        int style;
        const char *south, *left_trigger;
    } cases[] = {
        {"ps", "Virtual DualShock 4", 2, "Pad Cross", "Pad L2"},
        {"nintendo", "Virtual Switch Pro", 3, "Pad B", "Pad ZL"},
        {"xbox", "Virtual Xbox", 1, "Pad A", "Pad LT"},
        {"", "Virtual Xbox", 1, "Pad A", "Pad LT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        PrintCapture capture;
        Cmd_ExecuteString((std::string("joy_virtual ") + c.arg).c_str());
        EXPECT_TRUE(capture.contains(std::string("joy_virtual: ") + c.name + "\n")) << capture.text();
        IN_CloseGamepad(0);
        IN_OpenGamepad(0);
        ASSERT_TRUE(IN_GamepadOpen()) << capture.text();
        EXPECT_EQ(IN_LabelStyle(), c.style);
        EXPECT_STREQ(IN_PadKeyName(193), c.south);
        EXPECT_STREQ(IN_PadKeyName(246), c.left_trigger);
    }
    EXPECT_EQ(IN_PadKeyName(241), nullptr);  // SDL2 has no misc buttons 2 to 6
    EXPECT_EQ(IN_PadKeyName(27), nullptr);
    EXPECT_STREQ(IN_PadKeyName(253), "Pad D-pad Right");

    // A forced style wins over the pad's type.
    Cvar_Set("joy_labels", "3");
    IN_PumpEvents();
    EXPECT_EQ(IN_LabelStyle(), 3);
    EXPECT_STREQ(IN_PadKeyName(195), "Pad Y");
    Cvar_Set("joy_labels", "7");
    IN_PumpEvents();
    EXPECT_EQ(IN_LabelStyle(), 0);
    EXPECT_STREQ(IN_PadKeyName(194), "Pad B");
    Cvar_Set("joy_labels", "-1");
    IN_PumpEvents();
    EXPECT_EQ(IN_LabelStyle(), 1);
}

TEST_F(Gamepad, WalkStartsWhereInitjoySays)
{
    AttachPad("First Pad", 0x1234, 0x0001);
    AttachPad("Second Pad", 0x1234, 0x0002);
    ASSERT_EQ(SDL_NumJoysticks(), 2);
    std::string first = SDL_JoystickNameForIndex(0), second = SDL_JoystickNameForIndex(1);
    struct Case {
        const char *initjoy;
        const std::string *opened;  // null: none
    } cases[] = {{"1", &first}, {"2", &second}, {"3", &first}, {"0", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initjoy);
        IN_CloseGamepad(0);
        Cvar_ForceSet("in_initjoy", c.initjoy);
        PrintCapture capture;
        IN_OpenGamepad(1);
        if (!c.opened) {
            EXPECT_FALSE(IN_GamepadOpen());
            EXPECT_EQ(capture.text(), "");
            continue;
        }
        ASSERT_TRUE(IN_GamepadOpen()) << capture.text();
        EXPECT_EQ(IN_GamepadName(), *c.opened);
        EXPECT_FALSE(capture.contains(c.opened == &first ? "'Second Pad'" : "'First Pad'")) << capture.text();
    }
}

TEST_F(Gamepad, MotionOnlyDevicesAreSkipped)
{
    AttachPad("Left Pad IMU", 0x1234, 0x0003);
    AttachPad("IMU Travel Pad", 0x1234, 0x0004);
    PrintCapture capture;
    IN_CloseGamepad(0);
    IN_OpenGamepad(0);
    ASSERT_TRUE(IN_GamepadOpen()) << capture.text();
    EXPECT_STREQ(IN_GamepadName(), "IMU Travel Pad");
    EXPECT_TRUE(capture.contains("Trying joystick 1, 'Left Pad IMU'\nSkipping IMU device.\n"
                                 "Trying joystick 2, 'IMU Travel Pad'\n"))
        << capture.text();
}

TEST_F(Gamepad, JoystickWithoutMappingGetsAdvice)
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = 3;
    desc.nbuttons = 4;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x0005;
    desc.name = "Plain Stick";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    if (SDL_IsGameController(index))
        GTEST_SKIP() << "this SDL maps every virtual joystick";
    PrintCapture capture;
    IN_CloseGamepad(0);
    IN_OpenGamepad(0);
    EXPECT_FALSE(IN_GamepadOpen());
    EXPECT_TRUE(capture.contains("To identify joystick as Gamepad, provide its config by either:\n"));
    EXPECT_TRUE(capture.contains("SDL_GAMECONTROLLERCONFIG='" + GuidOf(index) +
                                 ",Plain Stick,leftx:a0,lefty:a1,rightx:a2,righty:a3,back:b1,...'\n"))
        << capture.text();

    // Its line in the mapping file makes it a gamepad.
    MappingFile db(GuidOf(index) + ",Plain Stick,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,rightx:a2,");
    capture.clear();
    IN_OpenGamepad(0);
    EXPECT_TRUE(IN_GamepadOpen());
    EXPECT_TRUE(capture.contains("1 mappings loaded from gamecontrollerdb.txt\nTrying joystick 1, 'Plain Stick'\n"))
        << capture.text();
}

TEST_F(Gamepad, CommandsWithoutAPad)
{
    PrintCapture capture;
    Cmd_ExecuteString("joy_calibrate");
    Cmd_ExecuteString("joy_vbutton 0 1");
    Cmd_ExecuteString("joy_vaxis 1");
    EXPECT_EQ(capture.text(), "joy_calibrate: no gamepad with a gyro\n"
                              "joy_vbutton: no virtual gamepad (joy_virtual)\n"
                              "usage: joy_vaxis <axis> <value>\n");
    // A button the virtual pad does not have is SDL's error.
    Cmd_ExecuteString("joy_virtual");
    capture.clear();
    Cmd_ExecuteString("joy_vbutton 99 1");
    EXPECT_TRUE(capture.contains("joy_vbutton: ")) << capture.text();
    // The virtual pad has no sensors, so there is nothing to calibrate.
    IN_CloseGamepad(0);
    IN_OpenGamepad(0);
    ASSERT_TRUE(IN_GamepadOpen());
    capture.clear();
    Cmd_ExecuteString("joy_calibrate");
    EXPECT_EQ(capture.text(), "joy_calibrate: no gamepad with a gyro\n");
}

}  // namespace
