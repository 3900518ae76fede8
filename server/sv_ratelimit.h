// Limits on answering connectionless requests: query budgets per sender and for the whole server,
// the lockout of senders that keep sending wrong remote-console passwords, and the ration of
// console lines that packets from outside may cause.
#pragma once
#include "core/net/net.h"

// 1 when a status, info, ping or GameSpy reply may go to this sender at time now (ms); spends
// one request of the sender's and of the global budget.
int SV_QueryAllowed(NetAddress from, int now);
// 1 when a connect from this sender may be looked at now: its own budget of sv_query_rate a
// second, apart from the queries, so that a browser's pings never cost a player the join.
int SV_ConnectAllowed(NetAddress from, int now);
// 1 while remote-console packets from this sender are to be ignored.
int SV_RconIgnored(NetAddress from, int now);
// Records the outcome of a remote-console password check: a wrong one counts towards the lockout
// (which prints one line when it starts), a right one forgets the sender's earlier mistakes.
void SV_RconChecked(NetAddress from, int now, int valid);
// 1 when a console line about a packet from this sender may be printed at time now (ms): a few
// per sender and a few more for all senders within a window, so that nobody fills the log.
// The line that first goes over a sender's share is replaced by one notice.
int SV_PrintAllowed(NetAddress from, int now);
// Forgets every sender and refills the global budget.
void SV_RateLimitReset(void);
// Whether senders on 127.x and ::1 are the local machine, never limited (the in-process loopback
// always is). A test program may define its own, to let them stand in for remote hosts.
bool SV_RateLimitLoopbackIsLocal(void);
