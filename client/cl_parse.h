// Reading server messages in both protocols, the precache step and downloads.
#pragma once

// Tal protocol.
void CL_Tal_RegisterCvars(void);
bool CL_TalProtocol(void);  // the connection or demo speaks the Tal protocol
void CL_Tal_Precache(int spawncount);

// Protocol 34.
void CL_ParseServerMessage(void);  // hands Tal messages to the Tal parser
void CL_RegisterSounds(void);
void CL_ParseClientinfo(int player);

// Downloads.
void CL_RequestDownloads(int spawncount);  // the download walk from the models configstring
void CL_Download_f(void);
