// The menu entry points the client calls that no widget family has taken over yet: the server
// list's feeds.
#include "ui/menu.h"

void M_ServerListClear(void) {}
void M_ServerListInfo(NetAddress, const char *) {}
void M_ServerListPing(NetAddress, int) {}
void M_ServerListStatus(NetAddress, const char *) {}
