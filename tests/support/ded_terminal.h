// Dravik-ded on a terminal of the test's own: a pseudo-terminal whose far end is the server's
// controlling terminal and its standard input and output, as an operator's would be.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct DedTerminal {
    int master = -1;
    int slave = -1;  // the test's own handle on the terminal, kept with keepSlave
    pid_t pid = -1;
    std::string said;  // what the server wrote to the terminal so far

    // Opens the terminal; with keepSlave the test keeps it open too (slave), to read its modes
    // before the server starts and once it has gone. False when the system gives no terminal.
    bool Open(bool keepSlave = false);
    // Starts the server on the open terminal in folder with args.
    bool Run(const std::string &folder, const std::vector<std::string> &args);
    bool Start(const std::string &folder, const std::vector<std::string> &args) { return Open() && Run(folder, args); }
    // Reads what the server wrote within a tenth of a second; false once the terminal has closed.
    bool Drain();
    ~DedTerminal();
};
