/*
 * Turns vantorctl's words into a CommandLine through CLI11, and builds the --help text from the
 * same declarations. CommandLine::parse first hands the words to a registered CommandModule when
 * the first word names one. Otherwise a Declarations object declares every subcommand, and CLI11
 * sorts the words while option callbacks check and store their values. finishParse then checks the
 * positional count, the positionals, the required options and any cross-value check, in that
 * order. Every refusal is a UsageError whose text lands in CommandLine::error, prefixed with the
 * command's name; CLI11's argument mismatches are reworded, and its other errors keep their own
 * wording.
 */
#include <halvik/dottedaddress.h>
#include <halvik/dynamics/stepfigures.h>
#include <halvik/numbers.h>
#include <halvik/vantorctl/commandline.h>
#include <halvik/vantorctl/commandmodule.h>
#include <halvik/vantorctl/historycommand.h>
#include <halvik/vantorctl/recordcommand.h>
#include <halvik/vantorctl/reportcommand.h>
#include <halvik/vantorctl/testcommand.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace halvik::vantorctl {

namespace {

/// A value our checks refuse, worded for the user; CLI11's own errors are reworded to match.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Builds the common refusal wording: refusal("--axis", "az or el", "x") gives --axis must be az or
// el, not "x".
std::string refusal(const std::string& what, const std::string& expected, const std::string& text)
{
    return what + " must be " + expected + ", not \"" + text + "\"";
}

/// A decimal number within the range, never read through the locale.
double numberIn(const std::string& what, NumberRange range, const std::string& text)
{
    // A text that does not parse and a number outside the range get the same message, which names
    // the range through rangeText.
    const std::optional<double> value = halvik::parseNumber(text);
    if (!value || !range.contains(*value)) {
        throw UsageError(refusal(what, "a number from " + halvik::rangeText(range), text));
    }
    return *value;
}

/// A decimal number, checked against a range later.
double anyNumber(const std::string& what, const std::string& text)
{
    // Used where the valid range depends on another option (the axis of step and track), so only
    // the form is checked here; checkAngles tests the range once every option is in.
    const std::optional<double> value = halvik::parseNumber(text);
    if (!value) {
        throw UsageError(refusal(what, "a number", text));
    }
    return *value;
}

/// A whole decimal number within [low, high] (no sign, no blanks), or nothing.
std::optional<long long> wholeIn(const std::string& text, long long low, long long high)
{
    // Both bounds are inclusive: wholeIn("65535", 1, 65535) keeps 65535, while wholeIn("0", 1,
    // 65535) gives nothing.
    const std::optional<long long> value = halvik::parseWholeNumber<long long>(text);
    return value && *value >= low && *value <= high ? value : std::nullopt;
}

long long wholeIn(const std::string& text, long long low, long long high,
                  const std::string& problem)
{
    // problem states what is expected, and the offending text is appended to it, as in: --port
    // must be a UDP port from 1 to 65535, not "0".
    const std::optional<long long> value = wholeIn(text, low, high);
    if (!value) {
        throw UsageError(problem + ", not \"" + text + "\"");
    }
    return *value;
}

void dottedAddress(const std::string& what, const std::string& text)
{
    if (!CommandLine::isDottedAddress(text)) {
        throw UsageError(refusal(what, "a dotted IPv4 address", text));
    }
}

/// CLI11's wording of an option that lacks its value or has one it takes none of, in ours.
std::string argumentMismatch(const std::string& message)
{
    // The option's name is CLI11's message up to its first colon or blank. A message that mentions
    // a flag override (as for --set=yes under disable_flag_override) becomes "takes no value"; any
    // other mismatch becomes "needs a value".
    std::string option = message.substr(0, message.find_first_of(": "));
    if (option[0] != '-') {
        // A flag's error names it without its dashes.
        option.insert(0, "--");
    }
    return option + (message.find("flag override") != std::string::npos ? " takes no value"
                                                                        : " needs a value");
}

// Inclusive ranges of the number options checked with numberIn; delayRange allows up to 3600000
// ms, one hour.
constexpr NumberRange delayRange{0.0, 3600000.0};
constexpr NumberRange circleRange{0.0, 360.0};
constexpr NumberRange overshootRange{0.01, 360.0};
constexpr NumberRange toleranceRange{0.001, 90.0};
// durationRange runs from 1 ms to 600000 ms, ten minutes.
constexpr NumberRange durationRange{1.0, 600000.0};
// rateRange starts above zero, which keeps track's ramp time, |to - from| / rate, finite.
constexpr NumberRange rateRange{0.001, 100000.0};
constexpr NumberRange commandRateRange{0.1, 1000.0};

/// Options shared by several commands: described once under "Options:", left out of each
/// command's synopsis.
const char* const commonGroup = "common";

/// One command: its CLI11 subcommand and the checks that run once CLI11 has sorted the words.
struct CommandDeclaration
{
    // The value finishParse stores in CommandLine::command when this subcommand is the one CLI11
    // parsed.
    Command command = Command::None;
    // Created by app_.add_subcommand and owned by the top-level CLI::App; the declaration only
    // points at it.
    CLI::App* app = nullptr;
    /// In order; each takes its text or throws UsageError.
    std::vector<std::pair<CLI::Option*, std::function<void(const std::string&)>>> positionals;
    /// Options the command cannot run without, with the message that says so.
    std::vector<std::pair<CLI::Option*, std::string>> required;
    /// Checks across several values, after the positionals.
    std::function<void()> finish;
    // Set by Declarations::stats; finishParse refuses a top-level --stats before any command that
    // lacks it.
    bool takesStats = false;
};

/// vantorctl's command line, declared once: parsing, checks and the help text all read it.
class Declarations
{
public:
    // The callbacks it registers keep references to cl and its fields, so cl must outlive this
    // object and any parse through it.
    explicit Declarations(CommandLine& cl);

    /// Parses into the CommandLine given to the constructor; UsageError or a CLI11 error when
    /// the arguments cannot be used.
    void parse(std::vector<std::string> args);
    // Reads the declarations only, so it needs no parse first.
    std::string help() const;

private:
    // The returned reference stays valid while more commands are added, because commands_ holds
    // each declaration through a unique_ptr.
    CommandDeclaration& command(const char* name, Command command, const char* description);
    // A positional taken as text; accept runs later in finishParse, only once the argument count
    // is known to be right.
    void positional(CommandDeclaration& c, const char* name, const char* shown,
                    std::function<void(const std::string&)> accept);
    // The value reaches the program only through accept, called by CLI11's option callback; under
    // the TakeLast policy a repeated option yields its last value.
    CLI::Option* option(CommandDeclaration& c, const char* names, const char* shown,
                        std::function<void(const std::string&)> accept);
    // A number option checked by numberIn and stored straight into target.
    CLI::Option* number(CommandDeclaration& c, const char* name, const char* shown,
                        NumberRange range, double& target);
    void port(CommandDeclaration& c);
    void stats(CommandDeclaration& c);
    void broadcast(CommandDeclaration& c);
    // Runs the checks that follow CLI11's parse, for the one command that was parsed.
    void finishParse(const CommandDeclaration& c);
    /// "move: " while a command is being read, so that its errors name it.
    std::string commandPrefix() const;
    // The command's entry in --help: its positionals, then its own options, wrapped.
    std::string synopsis(const CommandDeclaration& c) const;

    // Every callback writes its result into this CommandLine.
    CommandLine& cl_;
    // The top-level parser; each command is a subcommand of it.
    CLI::App app_;
    // In declaration order, which is also the order in which help() lists the commands.
    std::vector<std::unique_ptr<CommandDeclaration>> commands_;
};

CommandDeclaration& Declarations::command(const char* name, Command command,
                                          const char* description)
{
    auto c = std::make_unique<CommandDeclaration>();
    c->command = command;
    // The subcommand takes on app_'s option defaults (TakeLast, no flag override), which the
    // constructor sets before it declares any command.
    c->app = app_.add_subcommand(name, description);
    // Unknown words are reported by finishParse, in our wording.
    c->app->allow_extras();
    // A command's --help prints the whole text, as vantorctl --help does.
    c->app->set_help_flag();
    // Bound to the same cl_.help as the top-level flag. It has no description, so help() lists
    // only the top-level -h, --help.
    c->app->add_flag("-h,--help", cl_.help)->group(commonGroup);
    // Ownership moves into commands_; references returned by earlier calls stay valid because only
    // the pointers move.
    commands_.push_back(std::move(c));
    return *commands_.back();
}

void Declarations::positional(CommandDeclaration& c, const char* name, const char* shown,
                              std::function<void(const std::string&)> accept)
{
    // Kept as text: the check runs once the count of arguments is known to be right.
    c.positionals.emplace_back(c.app->add_option(name)->type_name(shown), std::move(accept));
}

CLI::Option* Declarations::option(CommandDeclaration& c, const char* names, const char* shown,
                                  std::function<void(const std::string&)> accept)
{
    // The option has no variable of its own, so CLI11 converts nothing and every check on the text
    // is done by accept.
    return c.app->add_option_function<std::string>(names, std::move(accept))->type_name(shown);
}

CLI::Option* Declarations::number(CommandDeclaration& c, const char* name, const char* shown,
                                  NumberRange range, double& target)
{
    const std::string what = name;
    // target is captured by reference; it is a field of cl_, so it outlives the parse.
    return option(c, name, shown, [what, range, &target](const std::string& text) {
        target = numberIn(what, range, text);
    });
}

void Declarations::port(CommandDeclaration& c)
{
    option(c, "--port", "P",
           [this](const std::string& text) {
               // The text is range-checked as a whole number before the narrowing cast, so the
               // cast to uint16_t cannot wrap.
               cl_.port = static_cast<std::uint16_t>(
                   wholeIn(text, 1, 65535, "--port must be a UDP port from 1 to 65535"));
           })
        ->group(commonGroup)
        ->description("device port of get, home, move, accel, run-path and rotctld\n"
                      "(default 4365); broadcast port of discover and set-ip");
}

void Declarations::stats(CommandDeclaration& c)
{
    // Marks the command as one that accepts --stats, which finishParse checks.
    c.takesStats = true;
    // Sets the same field as the top-level --stats, so the flag works before or after the
    // command's name. It has no description, so help() lists only the top-level one.
    c.app->add_flag("--stats", cl_.stats)->group(commonGroup);
}

void Declarations::broadcast(CommandDeclaration& c)
{
    // Not in the common group, so it appears in the synopsis of discover and set-ip. The text is
    // stored before the check.
    option(c, "--broadcast", "ADDR", [this](const std::string& text) {
        cl_.broadcast = text;
        dottedAddress("--broadcast", text);
    });
}

Declarations::Declarations(CommandLine& cl)
    : cl_(cl)
{
    app_.name("vantorctl");
    app_.description(
        "Command-line client of the Vantor pointing device (UDP/IPv4, device port 4365).\n"
        "Device commands print the status text of the device library on standard output,\n"
        "for instance \"Error 0x00: No Error.\", and exit with the status code.");
    // help() appends the footer at the end of --help, after the options.
    app_.footer(R"(Numbers are read and written with a decimal point whatever the locale.

Exit status:
  0      success
  1-8    the device's status code (its error reply; any other code a device
         sends passes through unchanged)
  64     usage error: unknown command or option, wrong arguments, a value out of
         range, an address that is not dotted IPv4, a record address that cannot
         be read
  65     run-path left out rows whose values cannot be sent
  66     an input file cannot be read, or is not a results file (or a test
         plan; the plan's file, line and key are named); report, history,
         record sync: no record there
  69     no device answered the discovery, or the link failed (socket, send), or
         rotctld cannot listen on its port
  73     an output file (results file, picture) cannot be written, or test
         cannot open or write its record (nor, later, its spool)
  75     record sync: writes still wait in the spool
  80     test: a measurement failed and every test completed
  130    test: interrupted (Ctrl+C, SIGTERM)
  253    busy: the client had a transaction in progress
  254    time-out: no answer from the device
  255    another error of the client, or a reading answered without angles
         (nothing is recorded from it))");
    // A later value of an option replaces an earlier one; "--set=yes" is refused.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Makes a value on a flag, such as "--set=yes", a CLI11 ArgumentMismatch, which
    // argumentMismatch words as "takes no value".
    app_.option_defaults()->disable_flag_override();
    // Unknown words before the command, and an unknown command word itself, stay in
    // app_.remaining() for parse to report in its own wording, instead of CLI11 raising an error.
    app_.allow_extras();
    // At most one command. Zero is allowed so that --help and --version work alone; parse refuses
    // a missing command otherwise.
    app_.require_subcommand(0, 1);
    // Removes CLI11's own help flag, so -h only sets cl_.help and the parse goes on rather than
    // stopping at a help request.
    app_.set_help_flag();
    // The top-level --stats, for the form vantorctl --stats COMMAND; finishParse checks it against
    // the command.
    app_.add_flag("--stats", cl_.stats)
        ->description("after a device command or run-path, write to standard error the\n"
                      "round-trip time of its transactions (p50, p99, max, per operation)\n"
                      "and the count of time-outs and busy answers");
    app_.add_flag("-h,--help", cl_.help)->description("this text");
    app_.add_flag("--version", cl_.version)->description("the version");

    // Shared by every command that takes ADDR: it stores the text first, then refuses anything
    // that is not dotted IPv4.
    const auto address = [this](const std::string& text) {
        cl_.address = text;
        dottedAddress("ADDR", text);
    };

    CommandDeclaration& discover =
        command("discover", Command::Discover,
                R"(Broadcast the discovery query through every network interface that can
broadcast (255.255.255.255 from each interface's address, port 4365), or
only to ADDR, and list the devices that answer within MS milliseconds
(default 1500): serial, IP and the interface that heard it, as a table or
as a JSON array of {"serial": ..., "ip": ..., "interface": ...}. A device
whose address lies outside its interface's subnet is flagged: change its IP.)");
    broadcast(discover);
    port(discover);
    // Whole milliseconds from 1 to 3600000; the value is range-checked before the cast to
    // unsigned.
    option(discover, "--timeout", "MS", [this](const std::string& text) {
        cl_.timeoutMs = static_cast<unsigned>(
            wholeIn(text, 1, 3600000, "--timeout must be milliseconds from 1 to 3600000"));
    });
    discover.app->add_flag("--json", cl_.json);

    CommandDeclaration& get =
        command("get", Command::Get,
                "Read the aperture angles; prints the status text, then \"AZ EL\" in degrees.");
    // get declares only ADDR here; its --port and --stats are added by the loops at the end of the
    // constructor.
    positional(get, "ADDR", "ADDR", address);

    CommandDeclaration& home = command("home", Command::Home, "Move to the home position.");
    positional(home, "ADDR", "ADDR", address);

    CommandDeclaration& move =
        command("move", Command::Move,
                R"(Point at AZ (0 to 655.35) and EL (-327.68 to 327.67) degrees with speed S
(0.01 to 182.04, default 10): TrackApertureAngles, which is answered at once,
or with --set SetApertureAngles, which is answered when the device is there.)");
    positional(move, "ADDR", "ADDR", address);
    positional(move, "AZ", "AZ", [this](const std::string& text) {
        // Checked against the device's azimuth field. finishParse runs this check only after
        // ADDR's, because the checks run in declaration order.
        cl_.azimuth = numberIn("AZ", azimuthField, text);
    });
    positional(move, "EL", "EL", [this](const std::string& text) {
        cl_.elevation = numberIn("EL", elevationField, text);
    });
    // Left out, the speed keeps the CommandLine default of 10.
    number(move, "--speed", "S", speedField, cl_.speed);
    move.app->add_flag("--set", cl_.set);

    CommandDeclaration& accel =
        command("accel", Command::Accel, "Set the acceleration (0.01 to 5000000).");
    positional(accel, "ADDR", "ADDR", address);
    positional(accel, "A", "A", [this](const std::string& text) {
        cl_.acceleration = numberIn("A", accelerationField, text);
    });

    CommandDeclaration& setIp =
        command("set-ip", Command::SetIp,
                R"(Ask the device with this serial, by broadcast through every interface (or
to ADDR only), to take the IPv4 address NEWADDR. A device that changes its
address may not answer (time-out, 254): run discover to see where it is.)");
    // An empty word is the only SERIAL refused here; any other text is kept as given.
    positional(setIp, "SERIAL", "SERIAL", [this](const std::string& text) {
        cl_.serial = text;
        if (text.empty()) {
            throw UsageError("SERIAL must not be empty");
        }
    });
    positional(setIp, "NEWADDR", "NEWADDR", [this](const std::string& text) {
        cl_.newAddress = text;
        dottedAddress("NEWADDR", text);
    });
    // set-ip gets --broadcast here; its --port and --stats are added with the device commands
    // below.
    broadcast(setIp);

    CommandDeclaration& runPath =
        command("run-path", Command::RunPath,
                R"(Set the acceleration A (default 10000), then run the path file as Quorvel's
Execute Path does: rows without a speed use S (default 10), rows without a
dwell time wait MS (default 100) before reading the position and MS2
(--delay2, default 100) before the next command; a dwell time replaces both.
Writes the timing log on standard output, the results file
a<A>_s<S>_d<MS>ms.csv in the current directory and "Current error: " with the
summed pointing errors. Exits with the first failed transaction's status.
A row whose azimuth, elevation or speed the device's fields cannot hold
(not a number, inf, nan, beyond the ranges of move) is not sent: its line
of FILE is named on standard error, its actual cells stay empty and the
run goes on; the exit status is then 65.)");
    positional(runPath, "ADDR", "ADDR", address);
    // The file name is only stored; the file itself is not looked at here.
    positional(runPath, "FILE", "FILE.csv",
               [this](const std::string& text) { cl_.inputFile = text; });
    number(runPath, "--speed", "S", speedField, cl_.speed);
    number(runPath, "--accel", "A", accelerationField, cl_.acceleration);
    // Both waits take fractional milliseconds here, from 0 to one hour.
    number(runPath, "--delay", "MS", delayRange, cl_.delayMs);
    number(runPath, "--delay2", "MS2", delayRange, cl_.delay2Ms);
    runPath.app->add_flag("--set", cl_.set);

    CommandDeclaration& plot =
        command("plot", Command::Plot,
                R"(Draw a results file: targets and actual positions on an azimuth/elevation
chart with each row's error between them, and the per-row errors below
(default size 1200x900 pixels). Needs no display. A trace file of step or
track is drawn as position and target against time with its figures; a
step's with the band of --tolerance DEG around the target (default: the
tolerance the trace file names, else 0.05) and its settling time marked.)");
    positional(plot, "RESULTS", "RESULTS.csv",
               [this](const std::string& text) { cl_.inputFile = text; });
    // The option pointer is kept so that finishParse can insist it was given and synopsis shows it
    // without brackets.
    CLI::Option* output = option(plot, "-o,--output", "FILE.svg|FILE.png",
                                 [this](const std::string& text) { cl_.outputFile = text; });
    plot.required.emplace_back(output, "-o FILE.svg or -o FILE.png is required");
    option(plot, "--size", "WxH", [this](const std::string& text) {
        // Split at the first 'x': "1200x900" gives 1200 and 900, each of which must be from 200 to
        // 10000. A text without an 'x' is refused outright.
        const auto x = text.find('x');
        const std::optional<long long> width =
            x == std::string::npos ? std::nullopt : wholeIn(text.substr(0, x), 200, 10000);
        const std::optional<long long> height =
            x == std::string::npos ? std::nullopt : wholeIn(text.substr(x + 1), 200, 10000);
        if (!width || !height) {
            throw UsageError(refusal("--size", "WIDTHxHEIGHT, each from 200 to 10000", text));
        }
        cl_.width = static_cast<int>(*width);
        cl_.height = static_cast<int>(*height);
    });
    option(plot, "--tolerance", "DEG", [this](const std::string& text) {
        cl_.tolerance = numberIn("--tolerance", toleranceRange, text);
        // Lets plot tell an explicit --tolerance from the 0.05 default, which a trace file's own
        // tolerance takes the place of.
        cl_.toleranceGiven = true;
    });
    // Runs after the required check, so outputFile has been given.
    plot.finish = [this] {
        // The suffix test ignores case, so Chart.PNG passes.
        std::string lower = cl_.outputFile;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto endsWith = [&](const std::string& suffix) {
            // The name must be longer than its suffix, so ".svg" on its own is refused.
            return lower.size() > suffix.size() &&
                   lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        if (!endsWith(".svg") && !endsWith(".png")) {
            throw UsageError("the output file must end in .svg or .png, not \"" + cl_.outputFile +
                             "\"");
        }
    };

    CommandDeclaration& statistics =
        command("stats", Command::Stats,
                R"(Pointing statistics of a results file: rows read back; per axis (azimuth
the short way round, and cross-elevation: azimuth x cos(elevation)) the
bias (mean of actual - target), standard deviation, RMS and largest error;
the file's two sums as the "Current error: " line adds them; the angle on
the sky between target and actual (mean, RMS, 95th percentile, max); and
for every target visited more than once its repeatability (2 x standard
deviation) and, when approached from both sides, its reversal error
(mean from above - mean from below). A table, or one JSON object.)");
    positional(statistics, "RESULTS", "RESULTS.csv",
               [this](const std::string& text) { cl_.inputFile = text; });
    statistics.app->add_flag("--json", cl_.json);

    // A reference into cl_, captured by the make-path callbacks below.
    PatternOptions& pattern = cl_.pattern;
    CommandDeclaration& makePath =
        command("make-path", Command::MakePath,
                R"(Write a test pattern on standard output as a path file for Load Path and
run-path:
  grid --az FROM:TO:STEP --el FROM:TO:STEP     serpentine raster
  repeat --targets AZ,EL;AZ,EL;... [--passes N] [--bidirectional
         [--overshoot DEG]]   N passes (default 3) over the targets; with
         --bidirectional each is approached from both sides through
         points DEG (default 1) beyond it on each axis, the first on the
         side away from the previous target
  steps --center AZ,EL --sizes S1,S2,...     steps away and back on each
         axis in both directions, for settle time
--speed S and --dwell MS (whole ms, needs --speed) add those columns. The
last point is written twice: a run reads the last row's position at once
after its command, and the repeated row makes that reading a settled one.)");
    positional(makePath, "PATTERN", "PATTERN",
               [&pattern](const std::string& text) { pattern.pattern = text; });
    // Makes a callback that stores an option's text unparsed in target; the FROM:TO:STEP and list
    // forms are checked by makePathText in finish.
    const auto text = [](std::string& target) {
        return [&target](const std::string& value) { target = value; };
    };
    option(makePath, "--az", "FROM:TO:STEP", text(pattern.azimuthRange));
    option(makePath, "--el", "FROM:TO:STEP", text(pattern.elevationRange));
    option(makePath, "--targets", "AZ,EL;...", text(pattern.targets));
    option(makePath, "--passes", "N", [&pattern](const std::string& value) {
        pattern.passes = static_cast<int>(
            wholeIn(value, 1, 10000, "--passes must be a whole number from 1 to 10000"));
    });
    makePath.app->add_flag("--bidirectional", pattern.bidirectional);
    number(makePath, "--overshoot", "DEG", overshootRange, pattern.overshoot);
    option(makePath, "--center", "AZ,EL", text(pattern.center));
    option(makePath, "--sizes", "S1,S2,...", text(pattern.sizes));
    // Sets cl_.speed as well as the pattern's speed, with the same range as move's --speed.
    option(makePath, "--speed", "S", [this, &pattern](const std::string& value) {
        cl_.speed = numberIn("--speed", speedField, value);
        pattern.speed = cl_.speed;
    });
    // Whole milliseconds only, then stored in the pattern as a double.
    option(makePath, "--dwell", "MS", [&pattern](const std::string& value) {
        pattern.dwellMs = static_cast<double>(
            wholeIn(value, 0, 3600000, "--dwell must be whole milliseconds from 0 to 3600000"));
    });
    makePath.finish = [&pattern] {
        std::string path;
        std::string problem;
        // Builds the whole path only to learn whether the options make one. The text is dropped
        // here, and problem becomes the usage error.
        if (!makePathText(pattern, path, problem)) {
            throw UsageError(problem);
        }
    };

    CommandDeclaration& rotctld =
        command("rotctld", Command::Rotctld,
                R"(Serve Hamlib's rotctld protocol on HOST:PORT (default 127.0.0.1:4533) and
drive the device at ADDR with it, so that Gpredict, rotctl (-m 2) and other
Hamlib programs point it. Set position is TrackApertureAngles at speed S
(default 10), or SetApertureAngles with --set (answered on arrival, which
may take longer than a client waits); get position GetApertureAngles; park
Home; stop reads the position and tracks to it. Azimuth -180 to 0 is taken
as 180 to 360. Positions outside az 0 to 360 and el -35 to 35 (or the
limits given, azimuth 0 to 360) are refused with nothing sent. Requests
closer than --deadband degrees (default 0) to the last target on both axes
are answered without being sent. Runs until Ctrl+C; one line per connection
and per failed device command on standard error. Anyone who can reach the
listening port can point the device: listen on another address than
127.0.0.1 only on a network you trust.)");
    positional(rotctld, "ADDR", "ADDR", address);
    option(rotctld, "--listen", "HOST:PORT", [this](const std::string& value) {
        const auto colon = value.rfind(':');
        cl_.listenHost = value.substr(0, colon == std::string::npos ? 0 : colon);
        const std::optional<long long> listenPort =
            colon == std::string::npos ? std::nullopt : wholeIn(value.substr(colon + 1), 0, 65535);
        if (!listenPort || !CommandLine::isDottedAddress(cl_.listenHost)) {
            throw UsageError(refusal("--listen",
                                     "HOST:PORT with a dotted IPv4 address and a TCP port "
                                     "from 0 to 65535",
                                     value));
        }
        cl_.listenPort = static_cast<std::uint16_t>(*listenPort);
    });
    rotctld.app->add_flag("--set", cl_.set);
    number(rotctld, "--speed", "S", speedField, cl_.speed);
    // The azimuth limits stay within one turn and the elevation limits within the device's
    // elevation field; finish checks that each pair is in order.
    number(rotctld, "--az-min", "DEG", circleRange, cl_.minAzimuth);
    number(rotctld, "--az-max", "DEG", circleRange, cl_.maxAzimuth);
    number(rotctld, "--el-min", "DEG", elevationField, cl_.minElevation);
    number(rotctld, "--el-max", "DEG", elevationField, cl_.maxElevation);
    // A deadband from 0 to 360 degrees.
    number(rotctld, "--deadband", "DEG", circleRange, cl_.deadband);
    rotctld.finish = [this] {
        // The limits must be strictly in order, so equal limits are refused too.
        if (cl_.minAzimuth >= cl_.maxAzimuth) {
            throw UsageError("--az-min must be below --az-max");
        }
        if (cl_.minElevation >= cl_.maxElevation) {
            throw UsageError("--el-min must be below --el-max");
        }
    };

    // Declares the options that step and track share on whichever command it is given.
    const auto axisOption = [this](CommandDeclaration& c) {
        CLI::Option* o = option(c, "--axis", "az|el", [this](const std::string& text) {
            if (text != "az" && text != "el") {
                throw UsageError(refusal("--axis", "az or el", text));
            }
            cl_.axis = text == "az" ? dynamics::Axis::Azimuth : dynamics::Axis::Elevation;
        });
        c.required.emplace_back(o, "--axis az or --axis el is required");
        // Checked against the axis's field once the axis is known.
        for (const auto& [name, target] : {std::pair{"--from", &cl_.from}, {"--to", &cl_.to}}) {
            // Copied out of the structured binding, so that the callback keeps its pointer to
            // cl_.from or cl_.to after the loop ends.
            double* value = target;
            const std::string what = name;
            CLI::Option* angle = option(c, name, "DEG", [what, value](const std::string& text) {
                *value = anyNumber(what, text);
            });
            // Each of --from and --to must be given.
            c.required.emplace_back(angle, what + " DEG is required");
        }
        // Any number is accepted here; checkAngles tests it against the other axis's field.
        option(c, "--hold", "DEG",
               [this](const std::string& text) { cl_.hold = anyNumber("--hold", text); });
        number(c, "--speed", "S", speedField, cl_.speed);
    };
    // The angles in the axis's field, the hold in the other's, the step beyond the tolerance.
    const auto checkAngles = [this] {
        // Runs as finish, after every option has been read, so the axis and tolerance are final
        // whatever order they came in.
        const bool azimuth = cl_.axis == dynamics::Axis::Azimuth;
        const NumberRange field = azimuth ? azimuthField : elevationField;
        const NumberRange other = azimuth ? elevationField : azimuthField;
        const char* name = azimuth ? "azimuth" : "elevation";
        for (const auto& [what, value] : {std::pair{"--from", cl_.from}, {"--to", cl_.to}}) {
            if (!field.contains(value)) {
                throw UsageError(std::string(what) + " must be an " + name + " from " +
                                 halvik::rangeText(field) + ", not " + halvik::numberText(value));
            }
        }
        // An unset hold needs no check.
        if (cl_.hold && !other.contains(*cl_.hold)) {
            throw UsageError(std::string("--hold must be an ") +
                             (azimuth ? "elevation" : "azimuth") + " from " +
                             halvik::rangeText(other) + ", not " + halvik::numberText(*cl_.hold));
        }
        // dynamics::StepPlan judges the step against the tolerance in use, either the one given or
        // 0.05.
        if (!dynamics::StepPlan{cl_.axis, cl_.from, cl_.to, cl_.tolerance}.largerThanTolerance()) {
            throw UsageError("the step from --from to --to must be larger than the tolerance (" +
                             halvik::numberText(cl_.tolerance) + ")");
        }
    };
    // Adds -o and --json to step and track; the trace file is optional.
    const auto traceOutput = [this](CommandDeclaration& c) {
        option(c, "-o,--output", "TRACE.csv",
               [this](const std::string& text) { cl_.outputFile = text; });
        c.app->add_flag("--json", cl_.json);
    };

    CommandDeclaration& step =
        command("step", Command::Step,
                R"(Step response of one axis: point it at --from (TrackApertureAngles, the
other axis at --hold or where it reads), wait until both axes are steady
(their readings stay within a band of the tolerance, default 0.05 deg,
for 200 ms, longer at low speeds), send --to (TrackApertureAngles, or
SetApertureAngles with --set: no readings until it arrives, so no dead
and rise time), then read the angles as fast as the device answers for
MS milliseconds, or until settled plus 250 ms (or a quarter of the time
so far) and at most 20 s. Prints deadTimeMs (to the first reading beyond
the tolerance from where the axis rested), riseTimeMs (10 % to 90 % of
the way from there to --to), settlingTimeMs (to the moment after which
every reading stays within the tolerance of --to), overshootDeg,
peakSpeedDegPerS, finalErrorDeg, startErrorDeg (where the axis rested
minus --from: an offset or backlash), samples and sampleIntervalMsMedian
(the resolution of every time), as a table or one JSON object. -o writes
the trace: time in ms since the command, azimuth, elevation and the
targets, the 100 ms before the command included. At most 20000 readings
are kept, thinned out evenly on long runs; the figures use every one.)");
    positional(step, "ADDR", "ADDR", address);
    axisOption(step);
    number(step, "--tolerance", "DEG", toleranceRange, cl_.tolerance);
    // Stored as an optional, so leaving out --accel stays distinct from any value.
    option(step, "--accel", "A", [this](const std::string& text) {
        cl_.stepAcceleration = numberIn("--accel", accelerationField, text);
    });
    step.app->add_flag("--set", cl_.set);
    // From 1 ms to ten minutes; unset, the length is left to the run.
    option(step, "--duration", "MS", [this](const std::string& text) {
        cl_.durationMs = numberIn("--duration", durationRange, text);
    });
    traceOutput(step);
    // step's only cross-value check is the angle check.
    step.finish = checkAngles;

    CommandDeclaration& track =
        command("track", Command::Track,
                R"(Tracking error of one axis along a ramp: point it at --from and wait
until steady as step does (--tolerance), then send TrackApertureAngles
with the ramp's point at --rate deg/s toward --to, at most N times a
second (--hz, default 10, as a tracker does) with at least one reading
between two commands, until the ramp's end. Prints the error (reading -
ramp) from the first second on: mean, RMS and largest, the lag in ms that
explains it best, startErrorDeg, the command rate achieved and the
readings, as a table or one JSON object; no reading from the first second
on is a time-out (254). -o writes the trace as step does.)");
    positional(track, "ADDR", "ADDR", address);
    axisOption(track);
    number(track, "--rate", "DEG_PER_S", rateRange, cl_.rate);
    number(track, "--hz", "N", commandRateRange, cl_.commandsPerSecond);
    number(track, "--tolerance", "DEG", toleranceRange, cl_.tolerance);
    traceOutput(track);
    // number() registered --rate on track; fetching it by name lets it be marked required, so the
    // default rate of 1 never reaches a track run.
    CLI::Option* rate = track.app->get_option("--rate");
    track.required.emplace_back(rate, "--rate DEG_PER_S is required");
    track.finish = [this, checkAngles] {
        checkAngles();
        // The ramp's length in time: from 0 to 10 at --rate 5 gives 2 s and passes; at --rate 10
        // it gives 1 s and is refused, since the error is measured from the first second on.
        const double seconds = std::fabs(cl_.to - cl_.from) / cl_.rate;
        if (seconds <= 1.0) {
            throw UsageError("the ramp lasts " + halvik::fixedText(seconds, 3) +
                             " s; the error is measured from its first second on: a longer "
                             "ramp or a lower --rate");
        }
    };

    // The device commands: port and round-trip statistics.
    for (CommandDeclaration* c : {&get, &home, &move, &accel, &runPath, &rotctld, &step, &track}) {
        // Every command that takes ADDR gets --port; discover declared its own above.
        port(*c);
    }
    // For set-ip, --port is the broadcast port.
    port(setIp);
    for (CommandDeclaration* c : {&get, &home, &move, &accel, &setIp, &runPath}) {
        // Only these six take --stats. rotctld, step, track, discover, plot, stats and make-path
        // refuse it: after the command's name as an unknown option, before it in finishParse.
        stats(*c);
    }
}

void Declarations::parse(std::vector<std::string> args)
{
    // CLI11 reads a dash followed by anything but a digit as a short option; a number such as
    // "-.5" stays an argument, as "-0.5".
    for (std::string& arg : args) {
        // "-.5" becomes "-0.5" only when the whole word parses as a number, so an option word such
        // as "-.x" is left alone.
        if (arg.size() > 1 && arg[0] == '-' && arg[1] == '.' && halvik::parseNumber(arg)) {
            arg.insert(1, "0");
        }
    }
    // CLI11's vector overload of parse takes the words in reverse order, last word first.
    std::reverse(args.begin(), args.end());
    try {
        app_.parse(args);
    } catch (const UsageError& e) {
        // Errors raised by option callbacks during CLI11's parse are prefixed with the command
        // being read, as in move: --speed must be a number from ...
        throw UsageError(commandPrefix() + e.what());
    } catch (const CLI::ArgumentMismatch& e) {
        throw UsageError(commandPrefix() + argumentMismatch(e.what()));
    }

    // Words before the command that are no option of vantorctl, or an unknown command.
    const std::vector<std::string> before = app_.remaining();
    // Only the first stray word is reported; a leading dash tells an unknown option from an
    // unknown command.
    if (!before.empty()) {
        const std::string& word = before.front();
        throw UsageError((word[0] == '-' ? "unknown option " : "unknown command ") + word);
    }
    // require_subcommand(0, 1) leaves at most one subcommand parsed.
    const auto parsed = std::find_if(commands_.begin(), commands_.end(),
                                     [](const auto& c) { return c->app->parsed(); });
    if (parsed == commands_.end()) {
        // Without a command, the words are usable only when they ask for --help or --version.
        if (!cl_.help && !cl_.version) {
            throw UsageError("no command given");
        }
        return;
    }
    finishParse(**parsed);
}

std::string Declarations::commandPrefix() const
{
    // Empty until CLI11 has entered a subcommand, so errors in the top-level words carry no
    // prefix.
    for (const auto& c : commands_) {
        if (c->app->parsed()) {
            return c->app->get_name() + ": ";
        }
    }
    return {};
}

void Declarations::finishParse(const CommandDeclaration& c)
{
    const std::string name = c.app->get_name();
    // Set first, so cl.command names the command even when a later check fails.
    cl_.command = c.command;
    // Counts only the top-level --stats. A --stats after the name of a command without it stays
    // among that command's remaining words and is refused below.
    if (app_.get_option("--stats")->count() > 0 && !c.takesStats) {
        throw UsageError("--stats applies to the device commands and run-path, not to " + name);
    }
    try {
        // A negative number such as -5 is an argument; any other word starting with a dash that
        // CLI11 did not place is an option the command does not have.
        std::size_t extraArguments = 0;
        for (const std::string& word : c.app->remaining()) {
            // A lone "-" counts as an argument. For a word such as "--speedx=5", only the part
            // before '=' is named in the error.
            if (word.size() > 1 && word[0] == '-') {
                throw UsageError("unknown option " + word.substr(0, word.find('=')));
            }
            ++extraArguments;
        }
        // With --help, only unknown options are refused; the count, the required options and the
        // finish check are skipped.
        if (cl_.help) {
            return;
        }
        std::size_t given = extraArguments;
        std::string expected;
        for (const auto& [option, accept] : c.positionals) {
            given += option->count();
            expected += " " + option->get_name();
        }
        // Too many words show up as extras and too few as unfilled positionals; both cases get the
        // same message.
        if (extraArguments > 0 || given != c.positionals.size()) {
            throw UsageError(
                "expects" + (expected.empty() ? std::string(" no arguments") : expected) +
                ", got " + std::to_string(given) + " argument" + (given == 1 ? "" : "s"));
        }
        // Runs in declaration order, so ADDR is checked before the numbers that follow it.
        for (const auto& [option, accept] : c.positionals) {
            accept(option->as<std::string>());
        }
        // Comes after the positionals, so a bad ADDR is reported before a missing option.
        for (const auto& [option, message] : c.required) {
            if (option->count() == 0) {
                throw UsageError(message);
            }
        }
        // Runs last, so cross-value checks can rely on every value and required option being in.
        if (c.finish) {
            c.finish();
        }
    } catch (const UsageError& e) {
        // Every check made here gets the command's name as a prefix, matching what commandPrefix
        // adds to callback errors.
        throw UsageError(name + ": " + e.what());
    }
}

std::string Declarations::synopsis(const CommandDeclaration& c) const
{
    // The positionals appear by their shown names, such as ADDR or FILE.csv.
    std::vector<std::string> words{c.app->get_name()};
    for (const auto& [option, accept] : c.positionals) {
        words.push_back(option->get_type_name());
    }
    for (const CLI::Option* option : c.app->get_options()) {
        // Positionals are already in words; the common group (help, port, stats) is described once
        // under Options instead.
        if (option->get_positional() || option->get_group() == commonGroup) {
            continue;
        }
        const std::vector<std::string>& shortNames = option->get_snames();
        // A short name, when there is one, stands for the option, so plot's output appears as -o
        // FILE.svg|FILE.png.
        std::string word = shortNames.empty() ? option->get_name() : "-" + shortNames.front();
        if (!option->get_type_name().empty()) {
            word += " " + option->get_type_name();
        }
        // Options listed in required appear bare; all others appear in brackets.
        const bool required = std::any_of(c.required.begin(), c.required.end(),
                                          [&](const auto& r) { return r.first == option; });
        words.push_back(required ? word : "[" + word + "]");
    }
    // Wrapped at 80 columns, continued under the first argument.
    const std::string indent(2 + c.app->get_name().size() + 1, ' ');
    std::string text = "  " + words.front();
    std::size_t column = text.size();
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Starts a new line before any word that would take the running column count past 80.
        if (column + 1 + words[i].size() > 80) {
            text += "\n" + indent;
            column = indent.size() - 1;
        }
        text += " " + words[i];
        column += 1 + words[i].size();
    }
    return text + "\n";
}

std::string Declarations::help() const
{
    // Indents every non-empty line of a text; empty lines get no indent, so they carry no trailing
    // blanks.
    const auto indented = [](const std::string& text, const std::string& indent) {
        std::string result;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            result += (line.empty() ? "" : indent) + line + "\n";
        }
        return result;
    };
    std::string text = "Usage: vantorctl [--stats] COMMAND ARGUMENTS [OPTIONS]\n"
                       "       vantorctl --help | --version\n\n" +
                       app_.get_description() + "\n\nCommands:\n";
    // Declared commands come first, in declaration order, then the module commands in
    // commandModules() order.
    for (const auto& c : commands_) {
        text += synopsis(*c) + indented(c->app->get_description(), "      ");
    }
    for (const CommandModule& m : commandModules()) {
        text += std::string("  ") + m.synopsis + "\n" + indented(m.description, "      ");
    }

    // The options shared by the commands, then vantorctl's own.
    std::vector<const CLI::Option*> options;
    for (const auto& c : commands_) {
        for (const CLI::Option* option : c->app->get_options()) {
            const bool listed =
                std::any_of(options.begin(), options.end(), [&](const CLI::Option* o) {
                    return o->get_name() == option->get_name();
                });
            // A common option counts only when it has a description, which leaves out each
            // command's own -h and --stats. Only the first option with a given name is listed, so
            // --port, declared on many commands, appears once.
            if (option->get_group() == commonGroup && !option->get_description().empty() &&
                !listed) {
                options.push_back(option);
            }
        }
    }
    // Then the top-level --stats, -h/--help and --version.
    for (const CLI::Option* option : app_.get_options()) {
        options.push_back(option);
    }
    text += "\nOptions:\n";
    for (const CLI::Option* option : options) {
        std::string names;
        // Long names come first, so -h,--help appears as "--help, -h".
        for (const std::string& n : option->get_lnames()) {
            names += (names.empty() ? "--" : ", --") + n;
        }
        for (const std::string& n : option->get_snames()) {
            names += (names.empty() ? "-" : ", -") + n;
        }
        if (!option->get_type_name().empty()) {
            names += " " + option->get_type_name();
        }
        const std::string description = indented(option->get_description(), std::string(15, ' '));
        // Names of up to 12 characters are padded so that descriptions start at column 15; a
        // longer name gets a single space. The description is indented by 15 on every line, and
        // the first line's indent is cut because that line follows the names.
        text += "  " + names + std::string(13 - std::min<std::size_t>(names.size(), 12), ' ') +
                description.substr(15);
    }
    return text + "\n" + app_.get_footer() + "\n";
}

} // namespace

bool CommandLine::isDottedAddress(const std::string& text)
{
    // The rule itself is isDottedIPv4 of dottedaddress.h; CommandLine only exposes it.
    return isDottedIPv4(text);
}

const std::vector<CommandModule>& commandModules()
{
    // Built on the first call. This order is the order in which --help lists the modules and in
    // which CommandLine::parse tries them.
    static const std::vector<CommandModule> modules{testCommand(), reportCommand(),
                                                    historyCommand(), recordCommand()};
    return modules;
}

CommandLine CommandLine::parse(const std::vector<std::string>& args)
{
    CommandLine cl;
    for (const CommandModule& m : commandModules()) {
        // A module is matched only by an exact first word. Its remaining words, even --help, go to
        // it as they are, and "vantorctl --stats test ..." is not a module call but refused as the
        // unknown command test.
        if (!args.empty() && args.front() == m.name) {
            cl.command = Command::Module;
            cl.moduleName = m.name;
            cl.moduleArgs.assign(args.begin() + 1, args.end());
            return cl;
        }
    }
    // Declarations keeps references to cl, which lives until the return.
    Declarations declarations(cl);
    try {
        declarations.parse(args);
    } catch (const UsageError& e) {
        // The message is stored rather than thrown, and cl is returned with whatever fields were
        // set before the failure.
        cl.error = e.what();
    } catch (const CLI::ParseError& e) {
        // Any other CLI11 parse error keeps CLI11's own wording.
        cl.error = e.what();
    }
    return cl;
}

std::string CommandLine::usage()
{
    // A fresh CommandLine serves only as the target the declarations need; the help text depends
    // on no parsed value.
    CommandLine cl;
    return Declarations(cl).help();
}

} // namespace halvik::vantorctl
