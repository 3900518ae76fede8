// Sockets on 127.0.0.1 for tests and fuzz targets.
#include "builders/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens IPv4 sockets on the loopback address and reports the port the system chose. Each function
// leaves sin_port at zero, so bind picks a free port, and getsockname then reads it back in
// network order. LoopbackListen and OpenLoopbackUdp hand the open descriptor to the caller, who
// must close it.
int LoopbackListen(int backlog, int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    if (bind(fd, (sockaddr *)&sin, sizeof(sin)) != 0 || (backlog >= 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, (sockaddr *)&sin, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sin.sin_port);
    return fd;
}

int FreeLoopbackPort(int type)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    bind(fd, (sockaddr *)&sin, len);
    getsockname(fd, (sockaddr *)&sin, &len);
    close(fd);
    return ntohs(sin.sin_port);
}

int OpenLoopbackUdp(int *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    if (bind(fd, (sockaddr *)&sin, sizeof(sin)) != 0) {
        close(fd);
        return -1;
    }
    getsockname(fd, (sockaddr *)&sin, &len);
    *port = ntohs(sin.sin_port);
    // The present flags are read first so that O_NONBLOCK is added to them; a receive with nothing
    // queued then fails at once instead of waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}
