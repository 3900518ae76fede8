// The game-data check and import at first start.
#pragma once

// Start-up's check for the game data, before the file system starts.
void Import_CheckGameData(void);
// 1 when "<folder>/base/pak0.pak" (or its upper-case form) opens; 0 for a null or empty folder.
int Import_HasGameData(const char *folder);
