// The watchdog's call tracing of the game module's import table.
#include "abi/game.h"
#include "core/common.h"
#include "core/tracer.h"
#include "server/sv_local.h"

// Every function slot gets its typed wrapper; slot 24 is empty and slot 67 holds a data word.
void SV_WatchdogTraceGameImports(GameImports *imports)
{
    // The slot number is a template argument, so it is fixed at compile time and each slot gets
    // its own instantiation, even where two imports share a signature. The member is passed beside
    // it, which lets the compiler deduce its type. Number and member have to stay paired: if an
    // import is added to or moved within GameImports, its number here must move with it, since
    // nothing in this list compares the two. The table must already be filled in by the time this
    // runs, and the pointer is used without a null test.
    Sys_WatchdogTraceImport<0>(imports->modelindex);
    Sys_WatchdogTraceImport<1>(imports->soundindex);
    Sys_WatchdogTraceImport<2>(imports->effectindex);
    Sys_WatchdogTraceImport<3>(imports->imageindex);
    Sys_WatchdogTraceImport<4>(imports->soundremove);
    Sys_WatchdogTraceImport<5>(imports->addressbanned);
    Sys_WatchdogTraceImport<6>(imports->marrowregisterall);
    Sys_WatchdogTraceImport<7>(imports->setmodel);
    Sys_WatchdogTraceImport<8>(imports->setrendermodel);
    Sys_WatchdogTraceImport<9>(imports->argc);
    Sys_WatchdogTraceImport<10>(imports->argv);
    Sys_WatchdogTraceImport<11>(imports->args);
    Sys_WatchdogTraceImport<12>(imports->bprintf);
    Sys_WatchdogTraceImport<13>(imports->dprintf);
    Sys_WatchdogTraceImport<14>(imports->cprintf);
    Sys_WatchdogTraceImport<15>(imports->clprintf);
    Sys_WatchdogTraceImport<16>(imports->welcomeprint);
    Sys_WatchdogTraceImport<17>(imports->centerprintf);
    Sys_WatchdogTraceImport<18>(imports->cinprintf);
    Sys_WatchdogTraceImport<19>(imports->captionprint);
    Sys_WatchdogTraceImport<20>(imports->captionprintent);
    Sys_WatchdogTraceImport<21>(imports->forceconnotify);
    Sys_WatchdogTraceImport<22>(imports->sound);
    Sys_WatchdogTraceImport<23>(imports->positioned_sound);
    // The numbering jumps from 23 to 25 because the empty slot still takes up a place in the
    // table. Closing the gap would shift every later number by one and put each following import
    // under its neighbour's slot.
    Sys_WatchdogTraceImport<25>(imports->damagetexture);
    Sys_WatchdogTraceImport<26>(imports->getmaterials);
    Sys_WatchdogTraceImport<27>(imports->loadingprogress);
    Sys_WatchdogTraceImport<28>(imports->multicast);
    Sys_WatchdogTraceImport<29>(imports->multicastexclude);
    Sys_WatchdogTraceImport<30>(imports->unicast);
    Sys_WatchdogTraceImport<31>(imports->WriteChar);
    Sys_WatchdogTraceImport<32>(imports->WriteByte);
    Sys_WatchdogTraceImport<33>(imports->WriteShort);
    Sys_WatchdogTraceImport<34>(imports->WriteLong);
    Sys_WatchdogTraceImport<35>(imports->WriteFloat);
    Sys_WatchdogTraceImport<36>(imports->WriteString);
    Sys_WatchdogTraceImport<37>(imports->WritePosition);
    Sys_WatchdogTraceImport<38>(imports->WriteDir);
    Sys_WatchdogTraceImport<39>(imports->WriteAngle);
    Sys_WatchdogTraceImport<40>(imports->SZ_WriteByte);
    Sys_WatchdogTraceImport<41>(imports->SZ_WriteShort);
    Sys_WatchdogTraceImport<42>(imports->SZ_WriteLong);
    Sys_WatchdogTraceImport<43>(imports->ReliableWriteByteToClient);
    Sys_WatchdogTraceImport<44>(imports->ReliableWriteDataToClient);
    Sys_WatchdogTraceImport<45>(imports->DirToByte);
    Sys_WatchdogTraceImport<46>(imports->SendPlayernameColors);
    Sys_WatchdogTraceImport<47>(imports->SP_Register);
    Sys_WatchdogTraceImport<48>(imports->SP_Print);
    Sys_WatchdogTraceImport<49>(imports->SP_Print_Obit);
    Sys_WatchdogTraceImport<50>(imports->SP_SPrint);
    Sys_WatchdogTraceImport<51>(imports->SP_GetStringText);
    Sys_WatchdogTraceImport<52>(imports->trace);
    Sys_WatchdogTraceImport<53>(imports->tracefilter);
    Sys_WatchdogTraceImport<54>(imports->pointcontents);
    Sys_WatchdogTraceImport<55>(imports->regiondistance);
    Sys_WatchdogTraceImport<56>(imports->inPVS);
    Sys_WatchdogTraceImport<57>(imports->inPHS);
    Sys_WatchdogTraceImport<58>(imports->SetAreaPortalState);
    Sys_WatchdogTraceImport<59>(imports->AreasConnected);
    Sys_WatchdogTraceImport<60>(imports->GetMarrow);
    Sys_WatchdogTraceImport<61>(imports->NewPlayerModelInfo);
    Sys_WatchdogTraceImport<62>(imports->LoadMarrowFile);
    Sys_WatchdogTraceImport<63>(imports->ReadLine);
    Sys_WatchdogTraceImport<64>(imports->PreloadMSQ);
    Sys_WatchdogTraceImport<65>(imports->RegisterMSQSequences);
    Sys_WatchdogTraceImport<66>(imports->TurnOffPartsFromMSQ);
    // Slot 67 is passed over for a different reason than slot 24: it is occupied, but by data, and
    // there is no function there to call through a wrapper. The count still includes it, so
    // configstring is 68.
    Sys_WatchdogTraceImport<68>(imports->configstring);
    Sys_WatchdogTraceImport<69>(imports->SZ_Init);
    Sys_WatchdogTraceImport<70>(imports->SZ_Clear);
    Sys_WatchdogTraceImport<71>(imports->SZ_Write);
    Sys_WatchdogTraceImport<72>(imports->error);
    Sys_WatchdogTraceImport<73>(imports->dedicatedprint);
    Sys_WatchdogTraceImport<74>(imports->LoadPlayerDLL);
    Sys_WatchdogTraceImport<75>(imports->UnloadPlayerDLL);
    Sys_WatchdogTraceImport<76>(imports->flrand);
    Sys_WatchdogTraceImport<77>(imports->irand);
    Sys_WatchdogTraceImport<78>(imports->linkentity);
    Sys_WatchdogTraceImport<79>(imports->unlinkentity);
    Sys_WatchdogTraceImport<80>(imports->BoxEdicts);
    Sys_WatchdogTraceImport<81>(imports->Pmove);
    Sys_WatchdogTraceImport<82>(imports->TagMalloc);
    Sys_WatchdogTraceImport<83>(imports->TagFree);
    Sys_WatchdogTraceImport<84>(imports->FreeTags);
    Sys_WatchdogTraceImport<85>(imports->WriteChunk);
    Sys_WatchdogTraceImport<86>(imports->ReadChunk);
    Sys_WatchdogTraceImport<87>(imports->cvar);
    Sys_WatchdogTraceImport<88>(imports->cvar_set);
    Sys_WatchdogTraceImport<89>(imports->cvar_setvalue);
    Sys_WatchdogTraceImport<90>(imports->cvar_forceset);
    Sys_WatchdogTraceImport<91>(imports->cvar_info);
    Sys_WatchdogTraceImport<92>(imports->cvar_value);
    Sys_WatchdogTraceImport<93>(imports->FS_LoadFile);
    Sys_WatchdogTraceImport<94>(imports->FS_FreeFile);
    Sys_WatchdogTraceImport<95>(imports->FS_Gamedir);
    Sys_WatchdogTraceImport<96>(imports->FS_CreatePath);
    Sys_WatchdogTraceImport<97>(imports->FS_FileExists);
    // The last slot is 98. Numbers 0 to 98 make 99 slots, and without 24 and 67 that leaves 97
    // calls, which is a quick check after editing the list.
    Sys_WatchdogTraceImport<98>(imports->AddCommandString);
    // Printed once all the calls above have come back. None of them hands a result to this
    // function, so the line tells that the list was walked to its end, not how each slot fared.
    Com_Printf("sv_watchdog: game imports traced\n");
}

// Instances the game asks the tracer about: the instance and its object's method tables.
void SV_WatchdogTraceInstance(IMarrowInst *instance)
{
    // A null instance is accepted and ignored, so callers can pass on whatever they were given
    // without testing it first.
    if (!instance)
        return;
    // The first argument is the same constant for every instance that comes through here; only the
    // instance pointer varies between calls.
    Sys_WatchdogTraceMarrow(2, instance);
}
