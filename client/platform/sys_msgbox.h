// Message boxes of the game program.
#pragma once

// Shows an error box when a display exists; the caller has already printed the text. The box
// runs in a child process: SIGINT, SIGTERM or SIGHUP while it is up ends the box, anything it
// started and the program (status 1), as the fatal error that shows it would.
void Sys_MessageBox(const char *title, const char *text);
