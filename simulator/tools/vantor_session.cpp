// A short scripted session against Vantors: discovery by broadcast, then home, set the
// acceleration, a move, a read-back, a tracked move sampled while it runs and one refused move
// on every device found. Prints what happened; exits 1 when a device misbehaves.
#include <halvik/numbers.h>
#include <halvik/vantor.h>
#include <halvik/vantormanager.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool session(const std::string& address, unsigned short port)
{
    using halvik::Vantor;
    bool ok = true;
    // Any status other than expected marks the step and clears ok for the rest of the session.
    auto report = [&](const std::string& what, int status, int expected, const std::string& extra) {
        const bool good = status == expected;
        ok = ok && good;
        std::cout << "  " << what << ": " << Vantor::StatusText(status) << extra
                  << (good ? "" : "   <-- unexpected") << '\n';
    };

    std::cout << "device " << address << ":" << port << '\n';
    Vantor vantor(address, port);
    auto start = Clock::now();
    report("Home", vantor.Home(), 0, " (" + std::to_string(msSince(start)) + " ms)");
    report("SetAcceleration(10000)", vantor.SetAcceleration(10000), 0, "");

    start = Clock::now();
    const int moved = vantor.SetApertureAngles(270.5, 30.25, 10);
    report("SetApertureAngles(270.5, 30.25, 10)", moved, 0,
           " (" + std::to_string(msSince(start)) + " ms)");
    double az = 0;
    double el = 0;
    const int read = vantor.GetApertureAngles(az, el);
    report("GetApertureAngles", read, 0,
           " az " + halvik::fixedText(az, 2) + " el " + halvik::fixedText(el, 2));
    // Checked only when the read succeeded; either axis more than 0.1 degrees off the target fails
    // the session.
    if (read == 0 && (std::fabs(az - 270.5) > 0.1 || std::fabs(el - 30.25) > 0.1)) {
        std::cout << "  read-back is off the target   <-- unexpected\n";
        ok = false;
    }

    report("SetAcceleration(1000)", vantor.SetAcceleration(1000), 0, "");
    start = Clock::now();
    report("TrackApertureAngles(90, -20, 1)", vantor.TrackApertureAngles(90, -20, 1), 0,
           " (answered at once)");
    // Five samples 400 ms apart cover about two seconds after the tracked command; each must only
    // return 0, its angles are printed, not checked.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int status = vantor.GetApertureAngles(az, el);
        report("  after " + std::to_string(msSince(start)) + " ms", status, 0,
               " az " + halvik::fixedText(az, 2) + " el " + halvik::fixedText(el, 2));
    }
    // An azimuth of 400 must be refused with status 2; any other status, 0 included, counts as
    // unexpected.
    report("SetApertureAngles(400, 0, 10)", vantor.SetApertureAngles(400, 0, 10), 2,
           " (refused as it should be)");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::string broadcast = "127.255.255.255";
    unsigned short port = 4365;
    std::size_t expect = 0;
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value, advancing i, and parses it as the type of out (an
        // empty string when none is left); on failure out keeps its old value and false sends the
        // option to the bad-argument branch.
        auto number = [&](auto& out) {
            const auto value = halvik::parseWholeNumber<std::remove_reference_t<decltype(out)>>(
                i + 1 < argc ? argv[++i] : "");
            out = value.value_or(out);
            return value.has_value();
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << "Usage: vantor_session [--broadcast ADDRESS] [--port P] [--expect N] "
                         "[ADDRESS...]\n"
                         "Runs a short scripted session on each ADDRESS, or else on every Vantor "
                         "that answers a\nbroadcast (default 127.255.255.255:4365); exits 1 "
                         "when fewer than N answer or a\ndevice misbehaves.\n";
            return 0;
        }
        // A --broadcast with no value starts with "--" and so falls through to the bad-argument
        // branch.
        if (arg == "--broadcast" && i + 1 < argc) {
            broadcast = argv[++i];
        } else if ((arg == "--port" && number(port)) || (arg == "--expect" && number(expect))) {
        } else if (arg.rfind("--", 0) != 0) {
            addresses.push_back(arg);
        } else {
            std::cerr << "vantor_session: bad argument " << arg << '\n';
            return 2;
        }
    }

    try {
        if (addresses.empty()) {
            halvik::VantorManager manager(broadcast, port);
            // A time-out is how a discovery window ends; only busy would mean it did not run.
            manager.FindVantors(500, true, nullptr);
            const halvik::VantorMap found = manager.GetVantors();
            std::cout << "discovery on " << broadcast << ":" << port << ": " << found.size()
                      << (found.size() == 1 ? " Vantor" : " Vantors") << " found\n";
            for (const auto& [serial, address] : found) {
                std::cout << "  " << serial << " at " << address << '\n';
                addresses.push_back(address);
            }
        }
        // expect defaults to 0, so the count check only bites when --expect is given; it also
        // counts explicitly named addresses.
        bool ok = addresses.size() >= expect;
        for (const auto& address : addresses) {
            // session runs before the &&, so every address gets its session even after a failure.
            ok = session(address, port) && ok;
        }
        std::cout << (ok ? "session: all devices behaved" : "session: FAILED") << std::endl;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "vantor_session: " << e.what() << '\n';
        return 1;
    }
}
