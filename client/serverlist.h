// The server browser.
#pragma once

void CL_ServerListInit(void);
void CL_ServerListFrame(void);
