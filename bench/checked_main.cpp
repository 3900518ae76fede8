// The main of every benchmark: runs them as the library's own main does, and exits 1 when any of
// them reported an error (SkipWithError), so that a benchmark whose check fails fails its run
// rather than printing "ERROR OCCURRED" under exit status 0.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The value of --name=value among the arguments, "" when absent (read before the library takes
// its own flags out of argv).
std::string FlagValue(int argc, char **argv, const char *name)
{
    std::string value;
    size_t len = strlen(name);
    for (int i = 1; i < argc; i++)
        if (!strncmp(argv[i], "--", 2) && !strncmp(argv[i] + 2, name, len) && argv[i][2 + len] == '=')
            value = argv[i] + 3 + len;
    return value;
}

bool FlagTrue(const std::string &v) { return v == "true" || v == "yes" || v == "1" || v == "always"; }

// Shows the runs as the reporter --benchmark_format names would (json, else the console table)
// and counts those that reported an error.
class CountingReporter : public benchmark::BenchmarkReporter {
public:
    CountingReporter(int argc, char **argv)
    {
        std::string format = FlagValue(argc, argv, "benchmark_format");
        if (format == "json") {
            shown_.reset(new benchmark::JSONReporter);
            return;
        }
        std::string color = FlagValue(argc, argv, "benchmark_color");
        bool colored = color.empty() || color == "auto" ? isatty(STDOUT_FILENO) != 0 : FlagTrue(color);
        bool tabular = FlagTrue(FlagValue(argc, argv, "benchmark_counters_tabular"));
        int options = (colored ? benchmark::ConsoleReporter::OO_Color : 0) |
                      (tabular ? benchmark::ConsoleReporter::OO_Tabular : 0);
        shown_.reset(new benchmark::ConsoleReporter((benchmark::ConsoleReporter::OutputOptions)options));
    }
    bool ReportContext(const Context &context) override
    {
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.error_occurred)
                failed_.push_back(run.benchmark_name() + ": " + run.error_message);
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }
    const std::vector<std::string> &Failed() const { return failed_; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
    std::vector<std::string> failed_;
};

}  // namespace

int main(int argc, char **argv)
{
    CountingReporter reporter(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string &line : reporter.Failed())
        fprintf(stderr, "FAILED CHECK: %s\n", line.c_str());
    return reporter.Failed().empty() ? 0 : 1;
}
