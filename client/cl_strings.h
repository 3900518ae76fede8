// The client's string packages: texts a server sends by id with packed arguments, and texts the
// HUD and menus look up by id.
#pragma once
#include <cstdint>

static const int CL_SP_TEXT_MAX = 1024;  // an expanded text, terminator included

// Expands a package text with its packed arguments; returns the length written.
int CL_FormatStringPackage(const char *format, const uint8_t *payload, int length, char *out, int outSize,
                           int *playerCount, int slots[2]);
// Shows a server's print by id, routed by the string's flags; obituary: an obituary message.
void CL_PrintStringPackage(int id, const uint8_t *payload, int length, int obituary);
const char *CL_StringPackageText(int id);  // "" when its package cannot be found
void CL_RegisterDefaultStringPackages(void);
void CL_RegisterConfigStringPackages(void);
void CL_ClearStringPackages(void);  // a new game type or the connection's end: the server's packages are let go
void CL_ResetStringPackages(void);  // the menus: register everything again
