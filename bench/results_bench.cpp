// Results files at overnight scale: a seeded results file of a million rows, read by
// `vantorctl stats` and `vantorctl plot` as users run them, beside a few lines of Python with the
// csv module computing one axis's bias and RMS over the same file. Each program is a child
// process: wall time from start to exit, peak resident memory from wait4. Several runs take
// turns; times are medians, memory the largest seen.

#include "support/arguments.h"
#include "support/childprocess.h"
#include "support/stats.h"
#include "support/table.h"

#include <halvik/numbers.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef HALVIK_VANTORCTL_PROGRAM
#error "HALVIK_VANTORCTL_PROGRAM names the vantorctl program"
#endif
#ifndef HALVIK_BENCH_PYTHON_STATS
#error "HALVIK_BENCH_PYTHON_STATS names the Python script"
#endif

namespace {

using halvik::bench::ChildProcess;

/// A day of repeated passes over a 200-target path: actual positions a few hundredths of a
/// degree off, now and then a row that was never read back, as a stopped run leaves it.
void writeResultsFile(const std::string& name, int rows)
{
    FILE* f = std::fopen(name.c_str(), "w");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + name);
    }
    std::mt19937_64 random(27);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::fputs("\"SetPointAz\",\"SetPointEl\",\"SetPointSpeed\",\"SetDwellTime(ms)\",\"ActualAz\","
               "\"ActualEl\"\n",
               f);
    for (int i = 0; i < rows; ++i) {
        const int step = i % 200;
        const double az = 10.0 + 1.7 * step;
        const double el = -20.0 + 0.35 * step;
        if (i % 5000 == 4999) {
            std::fprintf(f, "\"%g\",\"%g\",\"10\",\"100\",\"\",\"\"\n", az, el);
            continue;
        }
        std::fprintf(f, "\"%g\",\"%g\",\"10\",\"100\",\"%g\",\"%g\"\n", az, el, az + noise(random),
                     el + noise(random));
    }
    if (std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + name);
    }
}

struct Run
{
    std::vector<double> seconds;
    long peakKb = 0;
    bool failed = false;
};

void runOnce(Run& run, const std::string& program, const std::vector<std::string>& args)
{
    const auto started = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn(program, args, {"QT_QPA_PLATFORM=offscreen"});
    int exitStatus = 0;
    const ChildProcess::Usage usage = child->wait(&exitStatus);
    run.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    run.peakKb = std::max(run.peakKb, usage.maxResidentKb);
    run.failed = run.failed || exitStatus != 0;
}

std::string describe(const Run& run)
{
    return halvik::fixedText(halvik::bench::median(run.seconds), 2) + " s, peak memory " +
           halvik::fixedText(static_cast<double>(run.peakKb) / 1024.0, 1) + " MiB" +
           (run.failed ? " (the program FAILED)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace halvik::bench;
    const int rows = argument(argc, argv, "--rows", 1000000);
    const int runs = argument(argc, argv, "--runs", 3);

    char directory[] = "/tmp/halvik-bench-results-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::cerr << "results: cannot make a temporary directory" << std::endl;
        return 1;
    }
    const std::string file = std::string(directory) + "/overnight.csv";
    const std::string picture = std::string(directory) + "/overnight.png";
    std::cerr << "results: writing " << rows << " rows" << std::endl;
    writeResultsFile(file, rows);
    struct stat info
    {};
    ::stat(file.c_str(), &info);

    Run python;
    Run stats;
    Run plot;
    for (int i = 0; i < runs; ++i) {
        std::cerr << "results: run " << i + 1 << " of " << runs << std::endl;
        runOnce(python, "/usr/bin/env", {"python3", HALVIK_BENCH_PYTHON_STATS, file});
        runOnce(stats, HALVIK_VANTORCTL_PROGRAM, {"stats", file});
        runOnce(plot, HALVIK_VANTORCTL_PROGRAM, {"plot", file, "--output", picture});
    }
    ::unlink(file.c_str());
    ::unlink(picture.c_str());
    ::rmdir(directory);

    const std::string what = "Results file of " + grouped(rows) + " rows (" +
                             halvik::fixedText(static_cast<double>(info.st_size) / 1e6, 1) +
                             " MB): ";
    const double statsTime = median(stats.seconds);
    const double plotTime = median(plot.seconds);
    const double pythonTime = median(python.seconds);
    const double statsMiB = static_cast<double>(stats.peakKb) / 1024.0;
    const double plotMiB = static_cast<double>(plot.peakKb) / 1024.0;
    printRow(what + "Python csv script, one axis's bias and RMS", describe(python));
    printRow(what + "`vantorctl stats`", describe(stats), "peak <= 100 MiB",
             verdict(!stats.failed && statsMiB <= 100.0));
    printRow(what + "`vantorctl plot` (PNG)", describe(plot), "peak <= 150 MiB",
             verdict(!plot.failed && plotMiB <= 150.0));
    printRow("Results file: time stats / Python script",
             halvik::fixedText(statsTime / pythonTime, 2), "<= 1",
             verdict(!stats.failed && statsTime <= pythonTime));
    printRow("Results file: time plot / stats", halvik::fixedText(plotTime / statsTime, 2), "<= 2",
             verdict(!plot.failed && plotTime <= 2.0 * statsTime));
    return 0;
}
