// The client console.
#pragma once

void Con_Init(void);
void Con_Print(const char *text);  // printed text for the console's scrollback
