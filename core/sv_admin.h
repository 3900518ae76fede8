// Operator commands for bots, deathmatch flags, IP filters and map lists.
#pragma once

void Com_InitServerCommands(void);
