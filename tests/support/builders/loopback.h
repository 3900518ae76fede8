// Sockets on 127.0.0.1 for tests and fuzz targets that play a peer: TCP listeners, UDP ends
// and ports with nobody behind them.
#pragma once

#include <sys/socket.h>

// Opens a TCP socket bound to 127.0.0.1 on a port the system picks and listening with
// the given backlog (backlog < 0: bound only). Returns the socket (-1 on failure) and
// stores the port.
int LoopbackListen(int backlog, int *port);
// A port on 127.0.0.1 that was free a moment ago (bound and closed again): nobody is behind it.
int FreeLoopbackPort(int type = SOCK_DGRAM);
// A non-blocking UDP socket bound to 127.0.0.1 on a port the system picks, stored in *port;
// -1 on failure.
int OpenLoopbackUdp(int *port);
