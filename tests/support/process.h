// Runs a built program in a folder and collects its output and exit status.
#pragma once
#include <string>
#include <vector>

struct ProcessResult {
    int status;          // exit status, or 128 + signal
    std::string output;  // standard output and standard error together
};

// The folder of the build tree's programs (one level above the test executables).
std::string BuildDir(void);
// Runs program with args in cwd, standard input closed, killed after timeout_s seconds.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, int timeout_s = 60);

// A fresh empty folder, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    // Writes a file below the folder, creating its directories.
    void write(const std::string &relative, const std::string &contents) const;
    // Reads a file below the folder; "" when missing.
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;

private:
    std::string path_;
};
