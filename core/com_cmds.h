// The engine's own console commands, the mode cvar table and the config writer.
#pragma once
#include <string>

void Com_InitModeCvars(bool dedicated);
void Com_ApplyModeCvarFlags(void);
void Com_RegisterGameCommandStubs(void);
void Com_InitViolenceCvars(void);
void Com_InitMiscCommands(void);
void Com_InitClientCommands(void);
void Com_ExecAutoexec(void);
void Com_CpuInfo(bool print);
void Com_IpList_f(void);
void Com_WriteConfig(bool keysOnly);
// The line the config writer keeps for a key's binding, without its line break; empty when no
// line reads back as the binding.
std::string Com_BindLine(const char *key, const char *binding);
// Notes config.cfg's lines as it is about to run at start: what the writer keeps of them.
void Com_NoteConfigFile(void);
void Com_Error_f(void);
void Com_Subliminal_f(void);

// The client's key table for the config writer: the name of a key and its binding.
typedef const char *(*KeyNameFn)(int keynum);
void Com_SetKeyBindings(KeyNameFn name, const char *const *bindings);

// The speed and memory levels derived from the processor report.
struct CpuLevels {
    int speed_level;
    int memory_mb;
    int memory_level;
};
CpuLevels Com_CpuLevels(int adjusted_mhz, unsigned long long memory_bytes);
