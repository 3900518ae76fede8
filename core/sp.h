// String packages: localised texts looked up by id.
#pragma once

void SP_Init(void);
void SP_Shutdown(void);
