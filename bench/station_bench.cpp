// The test station at scale, measured from the outside:
// (1) a short plan on 50 simulated devices at once against the same plan on one device alone, in
//     the same run (target: at most 1.5 times as long);
// (2) `vantorctl history --measurement` over 100 000 stored runs against the same aggregate
//     (count, mean, sum of squares, min, max, the newest limits, a 20-bin histogram: the same
//     statements) computed by the sqlite3 shell on the same file (target: no slower).
#include "support/arguments.h"
#include "support/childprocess.h"
#include "support/stats.h"
#include "support/table.h"

#include <halvik/numbers.h>
#include <halvik/simulator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace halvik::bench;

namespace {

// The plan that manyDevices writes to plan.toml and passes to every vantorctl test run: an azimuth
// accuracy test over two targets and a pointing test over four sky targets, with short dwells, so
// one run stays brief.
const char* const shortPlan = R"(name = "bench"
version = "1"

[[test]]
name = "az accuracy"
kind = "accuracy"
axis = "az"
targets = [40, 80]
cycles = 1
overshoot = 2
speed = 30
dwellMs = 50
limits.reversal = { max = 0.1 }

[[test]]
name = "sky"
kind = "pointing"
targets = [[100, 10], [120, -10], [140, 20], [160, 0]]
speed = 30
dwellMs = 50
limits.skyMax = { max = 0.1 }
)";

/// Wall seconds of a program run to its end; its exit status in status.
double timed(const std::string& program, const std::vector<std::string>& args, int& status,
             const std::string& output = "/dev/null")
{
    // The time covers the whole child, including its start-up and exit. spawn throws if the output
    // file cannot be opened. wait sets status to -1 when the child did not exit normally.
    const auto start = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn(program, args, {}, output);
    child->wait(&status);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string fixed(double v, int decimals)
{
    return halvik::fixedText(v, decimals);
}

// One simulator process serves all 50 devices on one UDP port. Each round times vantorctl on the
// first device alone and then on all 50, back to back, so slow drift in the machine affects both
// series alike. Both runs write to the same many.sqlite.
void manyDevices(const std::string& folder, int rounds)
{
    constexpr int devices = 50;
    const std::string plan = folder + "/plan.toml";
    std::ofstream(plan) << shortPlan;
    // The port is chosen here and handed to both the simulator and every vantorctl run, so they
    // meet on it.
    const std::uint16_t port = halvik::sim::Simulator::freeUdpPort();
    auto simulator =
        ChildProcess::spawn(HALVIK_VANTOR_SIM_PROGRAM,
                            {"--devices", std::to_string(devices), "--first-address", "127.32.7.2",
                             "--port", std::to_string(port), "--no-broadcast"},
                            {});
    // A fixed wait with no readiness check: if the simulator is slower to bind, the runs fail and
    // are counted in failures instead of stalling.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Offsets 0 to 49 from the same base that the simulator was given as --first-address, so index
    // 0 is the device that the single run uses.
    std::vector<std::string> all;
    for (int i = 0; i < devices; ++i) {
        all.push_back(
            halvik::sim::Simulator::offsetAddress("127.32.7.2", static_cast<unsigned>(i)));
    }
    std::vector<double> one, fifty;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        int status = 0;
        std::vector<std::string> args{
            "test", plan, "--port", std::to_string(port), "--db", folder + "/many.sqlite"};
        // single copies args before the 50 addresses are appended, so only the all-device run gets
        // them.
        std::vector<std::string> single = args;
        single.push_back(all.front());
        one.push_back(timed(HALVIK_VANTORCTL_PROGRAM, single, status));
        // Any nonzero status counts as a failure, including the -1 for a child ended by a signal.
        failures += status != 0;
        args.insert(args.end(), all.begin(), all.end());
        fifty.push_back(timed(HALVIK_VANTORCTL_PROGRAM, args, status));
        failures += status != 0;
    }
    simulator->stop();
    // A ratio of medians, for example 1.2 s over 0.9 s gives 1.33, which passes only if no run
    // failed.
    const double ratio = median(fifty) / median(one);
    printRow("Station: short plan (2 tests, 6 readings), one device alone",
             fixed(median(one), 2) + " s (median of " + std::to_string(rounds) + ")");
    printRow("Station: the same plan on 50 devices at once, one process, one record",
             fixed(median(fifty), 2) + " s (median of " + std::to_string(rounds) + ")" +
                 (failures ? ", " + std::to_string(failures) + " runs did not pass" : ""));
    printRow("Station: 50 devices / one device", fixed(ratio, 2), "<= 1.5",
             verdict(ratio <= 1.5 && failures == 0));
}

// Builds a 100 000-run record and then times vantorctl's aggregate against the shell running
// equivalent statements, in interleaved rounds.
void history(const std::string& folder, int rounds)
{
    const std::string db = folder + "/history.sqlite";
    int status = 0;
    // The schema as vantorctl makes it, then 100 000 runs of ten figures each by the shell.
    timed(HALVIK_VANTORCTL_PROGRAM, {"history", "--db", db}, status);
    // Two recursive CTEs give 100 000 runs and, cross-joined with k = 0 to 9, 1 000 000
    // measurements, all in one transaction. Values lie between 0.1 and 0.1999. For id 1 and k 0:
    // (7919 % 1000) / 10000 = 0.0919, so the value is 0.1919. Only figure0 is renamed, which
    // leaves 100 000 reversal rows.
    const std::string fill =
        "PRAGMA journal_mode=WAL; BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO runs (id, serial, address, station, operator, plan_name, plan_version, "
        "plan_sha256, software_version, started_utc, ended_utc, outcome, reason) SELECT i, "
        "printf('VNT%06d', i), '127.0.0.2', 'bench', 'bench', 'acceptance', '1', '', '0.1.0', "
        "printf('2026-01-01T00:00:%06d', i), '', 'PASS', '' FROM n;"
        "WITH RECURSIVE f(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM f WHERE k < 9) "
        "INSERT INTO measurements (run_id, test, name, value, unit, low, high, marginal_low, "
        "marginal_high, outcome) SELECT r.id, 'azimuth accuracy', 'figure' || f.k, "
        "0.1 + ((r.id * 7919 + f.k * 104729) % 1000) / 10000.0, 'deg', NULL, 0.25, NULL, 0.2, "
        "'PASS' FROM runs r, f;"
        "UPDATE measurements SET name = 'reversal' WHERE name = 'figure0';"
        "COMMIT;";
    // The status is not checked. A failed fill would still be timed, against a smaller record.
    timed("/usr/bin/sqlite3", {db, fill}, status);
    const std::string where =
        "FROM measurements WHERE test = 'azimuth accuracy' AND name = 'reversal' AND value IS "
        "NOT NULL";
    // The shell runs the statements vantorctl runs, the histogram's lower edge and bin width
    // written in as vantorctl binds them from its first statement.
    const std::string range = folder + "/range.txt";
    // The shell's default separator is '|', so range.txt holds "min|width". With the values above,
    // the width is about 0.005.
    timed("/usr/bin/sqlite3", {db, "SELECT MIN(value), (MAX(value) - MIN(value)) / 20 " + where},
          status, range);
    std::string low = "0", width = "1";
    {
        std::ifstream in(range);
        std::getline(in, low, '|');
        std::getline(in, width);
    }
    // Three statements: the aggregate, the newest run's limits (run_id descending, first row), and
    // a per-bin count where bin = integer part of (value - low) / width.
    const std::string shell =
        "SELECT COUNT(value), AVG(value), MIN(value), MAX(value), SUM(value * value) " + where +
        "; SELECT low, high, marginal_low, marginal_high, unit FROM measurements WHERE test = "
        "'azimuth accuracy' AND name = 'reversal' ORDER BY run_id DESC LIMIT 1;"
        "SELECT CAST((value - " +
        low + ") / " + width + " AS INTEGER) AS bin, COUNT(*) " + where + " GROUP BY bin;";
    // The same command on an empty record: what starting vantorctl (Qt, its SQL driver) costs.
    const std::string empty = folder + "/empty.sqlite";
    // This untimed first run means the timed start-up rounds open a record that already exists.
    timed(HALVIK_VANTORCTL_PROGRAM, {"history", "--db", empty}, status);
    std::vector<double> ours, theirs, start;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        // The status of this run is overwritten by the next call, so start-up runs never add to
        // failures.
        start.push_back(timed(
            HALVIK_VANTORCTL_PROGRAM,
            {"history", "--measurement", "azimuth accuracy.reversal", "--db", empty, "--json"},
            status));
        ours.push_back(
            timed(HALVIK_VANTORCTL_PROGRAM,
                  {"history", "--measurement", "azimuth accuracy.reversal", "--db", db, "--json"},
                  status));
        failures += status != 0;
        theirs.push_back(timed("/usr/bin/sqlite3", {db, shell}, status));
        failures += status != 0;
    }
    // For example, 40 ms for vantorctl against 50 ms for the shell gives 0.8, which passes.
    const double ratio = median(ours) / median(theirs);
    printRow("History: vantorctl history --measurement over 100 000 runs (1 000 000 measurements)",
             fixed(median(ours) * 1000, 1) + " ms (median of " + std::to_string(rounds) + ")");
    printRow("History: the same aggregate by the sqlite3 shell on the same file",
             fixed(median(theirs) * 1000, 1) + " ms" +
                 (failures ? ", " + std::to_string(failures) + " runs failed" : ""));
    printRow("History: vantorctl history --measurement on an empty record (start-up)",
             fixed(median(start) * 1000, 1) + " ms");
    printRow("History: vantorctl / sqlite3", fixed(ratio, 2), "<= 1",
             verdict(ratio <= 1.0 && failures == 0));
}

} // namespace

int main(int argc, char** argv)
{
    // --rounds defaults to 5. Both benchmarks use the same count.
    const int rounds = argument(argc, argv, "--rounds", 5);
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array, not a literal
    // pointer.
    char folder[] = "/tmp/halvik-station-bench.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    // Both benchmarks put their files in the one temporary folder, which is removed only after
    // both have returned.
    manyDevices(folder, rounds);
    history(folder, rounds);
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}
