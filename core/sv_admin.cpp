// Operator commands (the filters and lists arrive with their own work).
#include "core/sv_admin.h"

void Com_InitServerCommands(void) {}
