// Start-up: the early switches, the fixed order of Com_Init, and shutdown.
#include "core/com_init.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/online/chat.h"
#include "core/cmd.h"
#include "core/com_args.h"
#include "core/com_cmds.h"
#include "core/com_frame.h"
#include "core/com_hooks.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/platform/sys_crash.h"
#include "core/shared.h"
#include "core/sp.h"
#include "core/sv_admin.h"
#include "core/zone.h"
#include "server/server.h"

// Takes the program from its argument list to a running main loop, and later closes the core
// again. Sys_AppMain settles folders, portable mode and crash reporting, then passes to Com_Init,
// which runs InitSequence under a catch and enters a loop that must not return. The order in
// InitSequence matters: command line sets come before the filesystem, the filesystem before the
// configs, and the configs before the core cvars are registered. com_dedicatedProgram and the
// client hooks decide which steps the dedicated program skips.
void (*com_programLoop)(void);

// Stays empty unless -datadir named an existing directory; when the switch is repeated, the last
// one wins.
static char datadir_override[256];

const char *Com_DataDirOverride(void) { return datadir_override; }

static const char *const USAGE_LINES[] = {
    "Most interesting commandline arguments:\n",
    "-h or --help: Show this help\n",
    "-basedir <path>\n",
    "  the directory that contains base/ (default: the working directory)\n",
    "-user <path>\n",
    "  the user directory: configs, saves, tal.log (default ./user)\n",
    "-game <mod>, -cddir <path>\n",
    "-portable\n",
    "  keep the engine's own files (console history, stdout.txt) in the binary directory\n",
    "-nostart\n",
    "  do not run the 'start' alias after initialisation\n",
    "+set <cvarname> <value>\n",
    "  Set the given cvar to the given value, e.g. +set vid_fullscreen 0\n",
    "+<command>\n",
    "  run a console command after initialisation, e.g. +map kos1\n",
};

// Matches the whole argument without regard to case: "-HELP" counts, "-helpme" does not.
static bool IsHelpSwitch(const char *arg)
{
    static const char *const switches[] = {"--help", "-h", "-help", "-?", "/?"};
    for (const char *s : switches)
        if (!strcasecmp(arg, s))
            return true;
    return false;
}

// A help switch prints the usage text and ends the program with status 0: help asked for is no error.
static void AnswerHelpSwitch(int argc, char **argv)
{
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; i++) {
        if (argv[i] && IsHelpSwitch(argv[i])) {
            printf("%s\n", DRAVIK_VERSION);
            for (const char *line : USAGE_LINES)
                printf("%s", line);
            fflush(stdout);
            exit(0);
        }
    }
}

// Returns 1 only when -datadir or -cfgdir has a bad or missing value. These checks run before the
// help switch is looked for, so "-datadir" with a missing folder plus "--help" prints the error
// and no usage.
int Sys_AppMain(int argc, char **argv)
{
    char cfgdir[256] = "";
    Sys_EnableDpiAwareness();
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "-portable"))
            sys_portableMode = 1;
        if (!strcmp(argv[i], "-datadir")) {
            if (i == argc - 1) {
                printf("-datadir needs an argument\n");
                return 1;
            }
            // stat follows symbolic links, so a link to a directory is accepted.
            struct stat st;
            if (stat(argv[i + 1], &st) != 0) {
                printf("-datadir %s could not be found\n", argv[i + 1]);
                return 1;
            }
            if (!S_ISDIR(st.st_mode)) {
                printf("-datadir %s is not a directory\n", argv[i + 1]);
                return 1;
            }
            Com_strlcpy(datadir_override, argv[i + 1], sizeof(datadir_override));
        }
        if (!strcmp(argv[i], "-cfgdir")) {
            if (i == argc - 1) {
                printf("-cfgdir needs an argument\n");
                return 1;
            }
            Com_strlcpy(cfgdir, argv[i + 1], sizeof(cfgdir));
        }
    }
    // Answered before standard output moves into the data folder, so the usage reaches the terminal.
    AnswerHelpSwitch(argc, argv);
    // The second argument tells whether the name came from -cfgdir. An empty value counts as not
    // given and falls back to the default name.
    Sys_SetConfigFolder(*cfgdir ? cfgdir : "DRAVIK", *cfgdir != 0);
    if (!sys_portableMode) {
        const char *exedir = Sys_ExeDirectory();
        char marker[MAX_OSPATH * 2];
        // The format puts no separator after exedir, so Sys_ExeDirectory has to return a path that
        // ends in one.
        snprintf(marker, sizeof(marker), "%sdravik-portable.txt", exedir);
        // Kept in a variable because the next snprintf reuses the marker buffer for the second
        // place to look.
        bool found = Sys_IsRegularFile(marker);
        snprintf(marker, sizeof(marker), "%sdravik/dravik-portable.txt", exedir);
        if (found || Sys_IsRegularFile(marker))
            sys_portableMode = 1;
    }
    // The dedicated program skips this and so keeps its output on the terminal. Crash reporting is
    // set up before Com_Init so that it covers the start-up too.
    if (!com_dedicatedProgram) {
        Sys_OpenLogFiles();
        const char *home = sys_portableMode ? Sys_PortableUserDirectory() : Sys_UserDirectory();
        Sys_CrashInit(home ? home : "");
    }
    Com_Init(argc, argv);
}

void Com_PrintBuildInfo(void)
{
    printf("\n%s\n", DRAVIK_VERSION);
    for (size_t i = 0; i < strlen(DRAVIK_VERSION); i++)
        putchar('=');
    printf("\n");
    if (!com_dedicatedProgram) {
        printf("Client build options:\n");
        printf(" - cURL HTTP downloads\n");
        printf(" + DVsnd (OpenAL Soft) audio module\n");
        printf(" - Systemwide installation\n");
    }
    printf(" + XDG directory support\n");
    printf("Platform: %s\n", "Linux");
    printf("Architecture: %s\n", sizeof(void *) == 8 ? "x86_64" : "x86");
    fflush(stdout);
}

// Later lines override earlier ones: if default.cfg sets a cvar to 1, config.cfg to 2 and the
// command line to 3, it ends at 3 when again is true and at 2 otherwise. The lines are only queued
// until the Cbuf_Execute at the end.
void Com_ExecDefaultConfigs(bool again)
{
    Cvar_FullSet("dv_default_renderer", "gl3", CVAR_NOSET);
    Cvar_FullSet("dv_default_msaa", "8", CVAR_NOSET);
    Cbuf_AddText("exec default.cfg\n");
    Com_NoteConfigFile();
    Cbuf_AddText("exec config.cfg\n");
    if (again)
        Cbuf_AddCommandLineSets(true);
    Cbuf_Execute();
}

// The frame code in com_frame.cpp finds many of these by name, so a rename has to be made there
// too. The defaults of timescale and fixedtime give real time: with 1 and 0, a pass of 16000
// microseconds stays 16000.
static void RegisterCoreCvars(void)
{
    Cvar_GetInternal("host_speeds", "0", 0);
    Cvar_GetInternal("log_stats", "0", 0);
    Cvar_GetInternal("developer", "0", 0);
    Cvar_GetInternal("timescale", "1", 0);
    Cvar_GetInternal("fixedtime", "0", 0);
    Cvar_GetInternal("logfile", "0", 0);
    Cvar_GetInternal("showtrace", "0", 0);
    Cvar_GetInternal("dedicated", com_dedicatedProgram ? "1" : "0", CVAR_NOSET);
    Cvar_GetInternal("version", "1.07fx86F", CVAR_SERVERINFO | CVAR_NOSET);
    if (!com_dedicatedProgram) {
        Cvar_GetInternal("cl_maxfps", "30", 0);
        Cvar_GetInternal("busywait", "1", CVAR_ARCHIVE);
        Cvar_GetInternal("cl_async", "1", CVAR_ARCHIVE);
        Cvar_GetInternal("timedemo", "0", 0);
        Cvar_GetInternal("vid_maxfps", "0", CVAR_ARCHIVE);
    }
}

static void InitSequence(int argc, char **argv)
{
    // Needed for a caller that enters through Com_Init directly; after Sys_AppMain it finds
    // nothing, as a match there has already ended the program.
    AnswerHelpSwitch(argc, argv);
    Com_PrintBuildInfo();
    Com_InitRand();
    Com_SeedRandom((unsigned)Sys_TimeMillis());
    Z_Init();
    Com_InitArgv(argc, argv);
    Swap_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    const ComClientHooks &cl = Com_ClientHooks();
    if (cl.key_init)
        cl.key_init();
    Cvar_SetServerStateQuery(Com_ServerState);
    // First of two passes over the +set arguments. "game" must be known before the filesystem
    // starts; the second pass, in Com_ExecDefaultConfigs, puts back what the configs changed.
    Cbuf_AddCommandLineSets(false);
    Cbuf_Execute();
    Cvar *game = Cvar_GetInternal("game", "", CVAR_SERVERINFO | CVAR_LATCH);
    Cvar_SetUserGameName(game->string);
    if (!com_dedicatedProgram && cl.check_game_data)
        cl.check_game_data();
    FS_InitFilesystem();
    Sys_CrashFollowUserdir();  // a crash in the rest of the start-up is reported where later ones are
    Com_ExecDefaultConfigs(true);
    // RegisterCoreCvars has not yet created "dedicated", so the program's own flag is tested
    // beside it.
    Com_InitModeCvars(com_dedicatedProgram || Cvar_VariableValue("dedicated") != 0);
    Cmd_AddCommand("z_stats", Z_Stats_f);
    Cmd_AddCommand("error", Com_Error_f);
    Cmd_AddCommand("subliminal", Com_Subliminal_f);
    RegisterCoreCvars();
    if (Cvar_VariableValue("developer"))
        Com_Printf("Developer Mode: this mode is intended for customer support.\n");
    if (Cvar_VariableValue("dedicated"))
        Cmd_AddCommand("quit", Com_Quit);
    Sys_PlatformInit();
    Com_CpuInfo(true);
    Com_InitMiscCommands();
    SP_Init();
    NET_Startup();
    Com_IpList_f();
    Netchan_Init();
    Com_InitViolenceCvars();
    SV_Init();
    Com_InitServerCommands();
    SG_InitCommands();
    GSC_Init();
    // The game program run with "dedicated" set starts no client either. The Cbuf_Execute runs
    // what the client's init queued before the command line's own commands are added.
    if (!com_dedicatedProgram && !Cvar_VariableValue("dedicated") && cl.init) {
        cl.init();
        Cbuf_Execute();
    }
    Com_RegisterGameCommandStubs();
    Com_ApplyModeCvarFlags();
    if (!com_dedicatedProgram && cl.end_loading_plaque)
        cl.end_loading_plaque();
    // With a command such as "+map kos1" the start alias is skipped, and the queued text waits for
    // the loop: Com_MainLoop runs it in the first frame that has its packet flag set.
    if (!Cbuf_AddCommandLineCommands()) {
        if (!Com_FindArg("-nostart"))
            Cbuf_AddText(Cvar_VariableValue("dedicated") ? "dedicated_start\n" : "start\n");
        Cbuf_Execute();
    }
    Com_Printf("====== Talon Reach Initialized ======\n\n");
}

void Com_Init(int argc, char **argv)
{
    try {
        InitSequence(argc, argv);
    } catch (const ComErrorJump &jump) {
        // Unlike in Com_Frame, an error here is fatal: recovery runs first, then Sys_Error reports
        // the stored message, as a half-finished start-up cannot carry a main loop.
        Com_ErrorRecover(jump);
        Sys_Error("Error during initialization: %s", Com_LastError());
    }
    if (com_programLoop)
        com_programLoop();
    Com_MainLoop();
}

void Com_Shutdown(void)
{
    SV_GameSpyShutdown();
    GSC_Shutdown();
    // Written before FS_Shutdown, while the filesystem is still up.
    FS_WritePakList();
    SP_Shutdown();
    FS_Shutdown();
    Cvar_Shutdown();
    const ComClientHooks &cl = Com_ClientHooks();
    if (cl.key_shutdown)
        cl.key_shutdown();
    Cmd_FreeAliases();
}
