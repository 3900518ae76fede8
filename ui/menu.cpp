// The menu manager (stand-in until the menus land: no menu ever opens).
#include "ui/menu.h"

void M_Init(void) {}
void M_Shutdown(void) {}
void M_MenuOff_f(void) {}
void M_Draw(void) {}
