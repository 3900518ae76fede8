// Keys, bindings and the console's line history.
#pragma once

void Key_Init(void);
void Key_Shutdown(void);
void Key_LoadHistory(void);
void Key_SaveHistory(void);
// Releases every key held down (a renderer load may have swallowed the releases).
void Key_ResetStates(void);
