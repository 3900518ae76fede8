// Creators of the widget classes not built yet: each returns 0, so its tag stays unknown.
#include "ui/menu/m_rows.h"

// Gives the widget creators bodies that take nothing from the parser and build nothing. The read
// position stays just after the tag's name, so whoever asked can still deal with the whole tag, as
// RunTagAs does by reporting the keyword and skipping the rest.
int M_CreateText(RmfParser *) { return 0; }
int M_CreateCText(RmfParser *) { return 0; }
int M_CreateList(RmfParser *) { return 0; }
int M_CreateSlider(RmfParser *) { return 0; }
int M_CreateSetKey(RmfParser *) { return 0; }
int M_CreateImage(RmfParser *) { return 0; }
int M_CreateDvCalib(RmfParser *) { return 0; }
int M_CreateHBar(RmfParser *) { return 0; }
int M_CreateVBar(RmfParser *) { return 0; }
int M_CreateTicker(RmfParser *) { return 0; }
int M_CreateHr(RmfParser *) { return 0; }
int M_CreateSelection(RmfParser *) { return 0; }
int M_CreatePopup(RmfParser *) { return 0; }
int M_CreateLoadBox(RmfParser *) { return 0; }
int M_CreateLevelBox(RmfParser *) { return 0; }
int M_CreateMarrow(RmfParser *) { return 0; }
int M_CreateBMarrow(RmfParser *) { return 0; }
int M_CreateMpm(RmfParser *) { return 0; }
