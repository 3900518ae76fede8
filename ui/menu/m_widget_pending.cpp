// Creators of the widget classes not built yet: each returns 0, so its tag stays unknown.
#include "ui/menu/m_rows.h"

int M_CreateInput(RmfParser *) { return 0; }
int M_Translate(RmfParser *) { return 0; }
int M_CreateServerBox(RmfParser *) { return 0; }
int M_CreateServerDetail(RmfParser *) { return 0; }
int M_CreatePlayers(RmfParser *) { return 0; }
int M_CreateChat(RmfParser *) { return 0; }
int M_CreateUsers(RmfParser *) { return 0; }
int M_CreateRooms(RmfParser *) { return 0; }
int M_CreateFileBox(RmfParser *) { return 0; }
int M_CreateFileReq(RmfParser *) { return 0; }
int M_CreateListFile(RmfParser *) { return 0; }
int M_CreateBotList(RmfParser *) { return 0; }
int M_CreateBot(RmfParser *) { return 0; }
