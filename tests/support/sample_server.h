// The sample level made into a game folder and the arguments that start Dravik-ded on it.
#pragma once
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/builders/loopback.h"
#include "support/process.h"
#include "support/scoped_env.h"

// Writes what dvsample makes into dir, as a player gets it; fails the test when dvsample fails.
void WriteSampleFolder(TempTree &dir);
// Runs Dravik on the sample folder in dir under xvfb-run (a screen of the given geometry) with
// the GL renderer: extra arguments, then the map (none when empty: the main menu opens) and the
// script (written as base/shots.cfg). The program's output and status; false when no GL window
// could be made there.
bool RunSampleUnderXvfb(TempTree &dir, const std::string &script, const std::string &screen,
                        const std::vector<std::string> &extra, std::string &output, int &status,
                        const std::string &map = "sample");
// Sets what Dravik needs to draw through the GL renderer on the display (SDL on X11, software GL,
// no leak check at exit: the GL and X libraries keep blocks), with its home in dir.
void SetGlClientEnvironment(ScopedEnv &env, const std::string &display, const TempTree &dir);
// Polls Dravik's log in dir (home/DRAVIK/stdout.txt) until it holds the text or timeout_ms pass.
bool AwaitClientLog(const TempTree &dir, const std::string &text, int timeout_ms = 60000);
// The text crash reports a program run in dir left (user/crash/*.txt), each under its name, so
// that a test whose program crashed says where; "" when there are none.
std::string CrashReports(const TempTree &dir);
// Writes the sample data into dir with the deathmatch map list it needs; dvsample's result.
ProcessResult MakeSampleGame(TempTree &dir);
// MakeSampleGame, then the sample level's map as its pak0.pak holds it, for a scripted server to
// send; empty, with the test's failure added, when either is missing.
std::string MakeSampleGameLevel(TempTree &dir);
// Dravik-ded's arguments for deathmatch on the sample level at 127.0.0.1:port; extra comes
// before the map starts.
std::vector<std::string> SampleServerArgs(int port, const std::vector<std::string> &extra = {});
