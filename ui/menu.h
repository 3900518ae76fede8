// The menus and the HUD as the client calls them.
#pragma once

void M_Init(void);
void M_Shutdown(void);
void M_MenuOff_f(void);  // closes all menus
void M_Draw(void);
