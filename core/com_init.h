// Program entry and start-up shared by both programs.
#pragma once

// The platform main: early switches, folders, then Com_Init; returns 1 on a rejected switch.
int Sys_AppMain(int argc, char **argv);
[[noreturn]] void Com_Init(int argc, char **argv);
void Com_PrintBuildInfo(void);
void Com_ExecDefaultConfigs(bool again);
void Com_Shutdown(void);
// The folder "-datadir" named, "" without one; the file system makes it basedir.
const char *Com_DataDirOverride(void);

static const char *const DRAVIK_VERSION = "DRAVIK V0.2.3 (build 0.2.3)";
