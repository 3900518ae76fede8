// A built program run as a child whose input the test writes and whose output it watches.
#pragma once
#include <string>
#include <vector>

class LiveProcess {
public:
    // Starts program with args in cwd; its standard input is a pipe the test writes. With
    // own_group the child leads a process group of its own, as a command `timeout` runs does.
    LiveProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                bool own_group = false);
    // Kills a child that is still running.
    ~LiveProcess();
    LiveProcess(const LiveProcess &) = delete;
    LiveProcess &operator=(const LiveProcess &) = delete;

    // Writes text to the child's standard input.
    bool Write(const std::string &text);
    // Closes the child's standard input (end of input).
    void CloseInput();
    // Reads output until it holds text or timeout_ms pass; true when it does.
    bool WaitForOutput(const std::string &text, int timeout_ms = 20000);
    // Sends a signal to the child.
    void Signal(int sig);
    // Sends a signal as `timeout` does when its time is up: to the child, then to the child's
    // process group (started with own_group), each once a thread of the child has taken the one
    // before, so that the two never merge into one. False when one was not taken within 60 s.
    bool SignalAsTimeoutDoes(int sig);
    // True while the child has not ended.
    bool Running();
    // Waits up to timeout_ms for the end; the exit status, 128 + signal, or -1 on time-out.
    int Wait(int timeout_ms = 20000);
    // The child's process id (its own children are found through it).
    int Pid() const { return pid_; }
    // The child's peak resident memory in kilobytes (VmHWM) while it runs; -1 when unknown.
    long PeakResidentKb() const;
    // The child's resident memory in kilobytes (VmRSS) now; -1 when unknown.
    long ResidentKb() const;
    // Standard output and standard error read so far.
    const std::string &Output() const { return output_; }

private:
    void Drain(int timeout_ms);
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = -1;
    std::string output_;
};
