// The saved command line: stable indices, blanked entries, and its two scans.
#include "core/com_args.h"

#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"

static const int MAX_ARG_LENGTH = 256;

static int com_argc;
static const char *com_argv[MAX_NUM_ARGVS + 1];

void Com_InitArgv(int argc, char **argv)
{
    if (argc > MAX_NUM_ARGVS)
        Com_Error(ERR_FATAL, "argc > MAX_NUM_ARGVS (%d > %d)", argc, MAX_NUM_ARGVS);
    com_argc = argc;
    for (int i = 0; i < argc; i++) {
        if (!argv[i] || strlen(argv[i]) >= MAX_ARG_LENGTH)
            com_argv[i] = "";
        else
            com_argv[i] = argv[i];
    }
}

int Com_Argc(void) { return com_argc; }

const char *Com_Argv(int index)
{
    if (index < 0 || index >= com_argc || !com_argv[index])
        return "";
    return com_argv[index];
}

int Com_FindArg(const char *text)
{
    for (int i = 1; i < com_argc; i++)
        if (!strcmp(text, Com_Argv(i)))
            return i;
    return 0;
}

void Com_ClearArg(int index)
{
    if (index < 0 || index >= com_argc)
        return;
    com_argv[index] = "";
}

void Cbuf_AddCommandLineSets(bool clear)
{
    for (int i = 0; i < com_argc;) {
        if (strcmp(Com_Argv(i), "+set")) {
            i++;
            continue;
        }
        const char *name = Com_Argv(i + 1);
        const char *value = Com_Argv(i + 2);
        // The sets run twice at start-up: the second lets them win over the configs. A cvar that
        // became write-protected in between took its value from the first, and no config can
        // change it: setting it again would only print its refusal.
        const Cvar *var = clear ? Cvar_FindVar(name) : nullptr;
        bool kept = var && (var->flags & CVAR_NOSET) && !strcmp(var->string, value);
        // An empty value is quoted too, or "set" would see only two words.
        bool quote = !*value || strchr(value, ' ');
        std::string line = quote ? std::string("set ") + name + " \"" + value + "\"\n"
                                 : std::string("set ") + name + " " + value + "\n";
        if (!kept)
            Cbuf_AddText(line.c_str());
        if (clear) {
            Com_ClearArg(i);
            Com_ClearArg(i + 1);
            Com_ClearArg(i + 2);
        }
        i += 3;
    }
}

// A command typed on the command line is the terminal's UTF-8, converted as a line piped to the
// console is: into the console's Windows-1251 text, or not run, with a line saying why, when it is
// not UTF-8 or holds a character without a byte (a command missing a letter could do something
// else than meant). The "+set" triples keep their bytes: their values may name files.
static bool CommandLineText(const std::string &raw, std::string &out)
{
    out.clear();
    uint32_t cp;
    for (const char *p = raw.c_str(); *p;) {
        if (!Utf8Next(&p, &cp)) {
            Com_Printf("A command line command that is not UTF-8 was not run\n");
            return false;
        }
        int b = cp < 128 ? (int)cp : Cp1251Typed(cp);  // ASCII, control bytes too, as it was given
        if (b < 0) {
            Com_Printf("A command line command was not run: its character U+%04X cannot be typed here\n", (unsigned)cp);
            return false;
        }
        out += (char)b;
    }
    return true;
}

bool Cbuf_AddCommandLineCommands(void)
{
    if (com_argc < 2)
        return false;
    std::string joined;
    for (int i = 1; i < com_argc; i++) {
        if (i > 1)
            joined += ' ';
        joined += Com_Argv(i);
    }
    bool found = false;
    const char *p = joined.c_str();
    while ((p = strchr(p, '+')) != nullptr) {
        found = true;
        const char *start = p + 1;
        const char *stop = start;
        while (*stop && *stop != '+' && *stop != '-')  // a hyphen anywhere ends the command
            stop++;
        std::string cmd;
        if (CommandLineText(std::string(start, stop), cmd))
            Cbuf_AddText((cmd + "\n").c_str());
        p = stop;
    }
    return found;
}
