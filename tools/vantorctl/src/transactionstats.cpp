/*
 * Collects per-operation transaction counts and answer times and prints them as a fixed-width
 * table. measure times a call on steady_clock and hands its status to record. record files each
 * call under its operation as a time-out (254), a busy answer (253), or an answered round trip in
 * milliseconds. The totals and percentileMs read across operations. report prints a row per
 * operation plus an "all" row summed from them.
 */
#include <halvik/numbers.h>
#include <halvik/percentile.h>
#include <halvik/vantorctl/transactionstats.h>

#include <iomanip>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>

namespace halvik::vantorctl {

namespace {

constexpr int busyStatus = 253;
constexpr int timeoutStatus = 254;

} // namespace

int TransactionStats::measure(const std::string& operation, const std::function<int()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = call();
    record(operation, std::chrono::steady_clock::now() - start, status);
    return status;
}

void TransactionStats::record(const std::string& operation, std::chrono::nanoseconds duration,
                              int status)
{
    Operation& op = operations[operation];
    ++op.count;
    // Only these two statuses are set apart; every other status, error codes included, counts as
    // an answered round trip.
    if (status == timeoutStatus) {
        ++op.timeouts;
    } else if (status == busyStatus) {
        ++op.busy;
    } else {
        // A time-out lasts the time-out and a busy answer sends nothing: neither is a round trip.
        op.answeredMs.push_back(std::chrono::duration<double, std::milli>(duration).count());
    }
}

std::size_t TransactionStats::count() const
{
    std::size_t n = 0;
    for (const auto& entry : operations) {
        n += entry.second.count;
    }
    return n;
}

std::size_t TransactionStats::timeouts() const
{
    std::size_t n = 0;
    for (const auto& entry : operations) {
        n += entry.second.timeouts;
    }
    return n;
}

std::size_t TransactionStats::busy() const
{
    std::size_t n = 0;
    for (const auto& entry : operations) {
        n += entry.second.busy;
    }
    return n;
}

double TransactionStats::percentileMs(double p, const std::string& operation) const
{
    std::vector<double> values;
    for (const auto& entry : operations) {
        // An empty name gathers every operation's times.
        if (operation.empty() || entry.first == operation) {
            values.insert(values.end(), entry.second.answeredMs.begin(),
                          entry.second.answeredMs.end());
        }
    }
    // p is in percent and percentile takes a fraction, so 99 becomes 0.99. With no answered times,
    // the result is -1.
    return halvik::percentile(std::move(values), p / 100.0).value_or(-1.0);
}

void TransactionStats::reportLine(std::ostream& out, const std::string& name, const Operation& op)
{
    std::ostringstream line;
    // The classic locale keeps digit grouping out of the numbers, so columns keep their widths.
    line.imbue(std::locale::classic());
    line << "stats: " << std::left << std::setw(20) << name << std::right << std::setw(7)
         << op.count;
    for (const double p : {50.0, 99.0, 100.0}) {
        const std::optional<double> ms = halvik::percentile(op.answeredMs, p / 100.0);
        // An operation with no answered times prints "-" for p50, p99 and max.
        line << std::setw(10) << (ms ? halvik::fixedText(*ms, 3) : std::string("-"));
    }
    line << std::setw(11) << op.timeouts << std::setw(6) << op.busy;
    out << line.str() << '\n';
}

void TransactionStats::report(std::ostream& out) const
{
    std::ostringstream header;
    // These widths match reportLine's (20, 7, three of 10, 11, 6), so each header sits over its
    // column.
    header << "stats: " << std::left << std::setw(20) << "operation" << std::right << std::setw(7)
           << "count" << std::setw(10) << "p50 ms" << std::setw(10) << "p99 ms" << std::setw(10)
           << "max ms" << std::setw(11) << "time-outs" << std::setw(6) << "busy";
    out << header.str() << '\n';
    Operation all;
    for (const auto& [name, op] : operations) {
        reportLine(out, name, op);
        // The all row pools the raw times rather than combining per-operation percentiles.
        all.answeredMs.insert(all.answeredMs.end(), op.answeredMs.begin(), op.answeredMs.end());
        all.count += op.count;
        all.timeouts += op.timeouts;
        all.busy += op.busy;
    }
    reportLine(out, "all", all);
    out.flush();
}

} // namespace halvik::vantorctl
