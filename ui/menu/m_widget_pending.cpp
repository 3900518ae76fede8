// Creators of the widget classes not built yet: each returns 0, so its tag stays unknown.
#include "ui/menu/m_rows.h"

int M_CreateText(RmfParser *) { return 0; }
int M_CreateCText(RmfParser *) { return 0; }
int M_CreateList(RmfParser *) { return 0; }
int M_CreateSlider(RmfParser *) { return 0; }
int M_CreateInput(RmfParser *) { return 0; }
int M_CreateSetKey(RmfParser *) { return 0; }
int M_CreateDvCalib(RmfParser *) { return 0; }
int M_CreateHBar(RmfParser *) { return 0; }
int M_CreateVBar(RmfParser *) { return 0; }
int M_CreateTicker(RmfParser *) { return 0; }
int M_CreateHr(RmfParser *) { return 0; }
int M_CreatePopup(RmfParser *) { return 0; }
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
