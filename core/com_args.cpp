// The saved command line: stable indices, blanked entries, and its two scans.
#include "core/com_args.h"

#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"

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
        std::string cmd(start, stop);
        cmd += "\n";
        Cbuf_AddText(cmd.c_str());
        p = stop;
    }
    return found;
}
