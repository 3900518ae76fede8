// Inert stand-ins for the hooks the manager calls into widget families not built yet (the
// wide-layout chrome, text entry, the server browser, chat, savegames and selections). Each
// family deletes its entries here when it lands.
#include "ui/menu/m_menu.h"

void M_DrawTextEntryOverlay(MenuScreen *, MenuPage *) {}
void M_ServerBrowserFrame(void) {}
void M_ServerListInit(void) {}
void M_ChatClear(void) {}
