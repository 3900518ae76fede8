// Message boxes of the game program.
#pragma once

#include <SDL.h>
#include <signal.h>

// Shows an error box when a display exists; the caller has already printed the text. The box
// runs in a child process: SIGINT, SIGTERM or SIGHUP while it is up ends the box, anything it
// started and the program (status 1), as the fatal error that shows it would.
void Sys_MessageBox(const char *title, const char *text);

// While a dialog is up, SIGINT, SIGTERM and SIGHUP only mark the quit (SDL's own handler would
// queue an event nobody reads until the dialog ends); the old handlers come back afterwards.
struct Sys_DialogSignals {
    static const int COUNT = 3;
    struct sigaction old[COUNT];
    bool caught[COUNT] = {};

    Sys_DialogSignals();
    ~Sys_DialogSignals();
};

// True once a quit signal came while Sys_DialogSignals stood.
bool Sys_DialogSignalled(void);

// SDL's box, called in the box's child (as Sys_ShowBoxInChild's `show`): where one of the
// processes SDL draws its box in is closed by force (killed, or its window's connection killed),
// the child ends at once and no other of SDL's boxes follows; Sys_ShowBoxInChild then counts the
// box as closed.
int Sys_ShowSdlBox(const SDL_MessageBoxData *box, int *answer);

// Shows the box through `show` in a child process with its own process group, which also dies
// with this process: SDL's box waits in an event loop no signal reaches (on X11 in a process it
// forks itself). Until the box ends, quitAsked is polled; when it says so, the box and all it
// started are ended and *quit is set. SDL's result, its error set where it failed; a box whose
// process was ended from outside (a desktop's force quit) counts as closed (0, *answer -1, as its
// window's close button answers), and what it started goes with it.
int Sys_ShowBoxInChild(int (*show)(const SDL_MessageBoxData *, int *), const SDL_MessageBoxData *box, int *answer,
                       bool (*quitAsked)(void), bool *quit);
