// TCP listeners on 127.0.0.1 for tests and fuzz targets that play the server side.
#pragma once

// Opens a TCP socket bound to 127.0.0.1 on a port the system picks and listening with
// the given backlog (backlog < 0: bound only). Returns the socket (-1 on failure) and
// stores the port.
int LoopbackListen(int backlog, int *port);
