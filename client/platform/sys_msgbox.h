// Message boxes of the game program.
#pragma once

// Shows an error box when a display exists; the caller has already printed the text.
void Sys_MessageBox(const char *title, const char *text);
