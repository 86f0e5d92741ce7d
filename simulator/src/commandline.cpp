/*
 * Turns vantor_sim's arguments into a CommandLine. Declarations registers every option on one
 * CLI11 app, and each option's callback writes straight into the CommandLine it was built for.
 * Each value is parsed and range-checked in its own accept function, which raises UsageError in
 * the user's wording. CommandLine::parse starts from the program's defaults and stores any
 * UsageError text in `error` instead of throwing. usage() builds the help from the same
 * declarations, so option names, ranges and defaults never drift apart.
 */
#include "commandline.h"

#include <halvik/dottedaddress.h>
#include <halvik/numbers.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/error_code.hpp>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace halvik::sim {

namespace {

/// An argument that cannot be used, worded for the user.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Assigns only on success, so a refused text leaves value untouched.
template <typename T> bool wholeNumber(const std::string& text, T& value)
{
    const std::optional<T> parsed = halvik::parseWholeNumber<T>(text);
    if (parsed) {
        value = *parsed;
    }
    return parsed.has_value();
}

/// A finite decimal number within the range, never read through the locale.
bool numberIn(const std::string& text, NumberRange range, double& value)
{
    const std::optional<double> parsed = halvik::parseNumber(text);
    if (!parsed || !range.contains(*parsed)) {
        return false;
    }
    value = *parsed;
    return true;
}

/// Two numbers separated by one comma, each within its range.
bool pairIn(const std::string& text, NumberRange first, double& a, NumberRange second, double& b)
{
    // Only the first comma splits the text; a text without a comma is refused before either half
    // is parsed.
    const auto comma = text.find(',');
    return comma != std::string::npos && numberIn(text.substr(0, comma), first, a) &&
           numberIn(text.substr(comma + 1), second, b);
}

// Bounds the accept functions check against; the help text quotes the same ones through rangeText,
// so documentation and checks agree.
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr NumberRange devicesRange{1.0, 250.0};
constexpr NumberRange fractionRange{0.0, 1.0};
constexpr NumberRange nonNegative{0.0, infinity};
constexpr NumberRange anyFinite{-infinity, infinity};
constexpr NumberRange lagRange{0.0, 10000.0};
constexpr NumberRange servoHzRange{0.1, 1000.0};
constexpr NumberRange dampingRange{0.05, 10.0};

/// CLI11's wording of an option that lacks its value or has one it takes none of, in ours.
std::string argumentMismatch(const std::string& message)
{
    // The option name is the text before the first colon or space. For example, "--port: ..."
    // gives "--port", and a name without a leading dash gets "--".
    std::string option = message.substr(0, message.find_first_of(": "));
    if (option.empty() || option[0] != '-') {
        // A flag's error names it without its dashes.
        option.insert(0, "--");
    }
    return option + (message.find("flag override") != std::string::npos ? " takes no value"
                                                                        : " needs a value");
}

/// The text wrapped into lines of at most `width` columns, each after `indent`, the first after
/// `first` (which may be longer than `indent`).
std::string wrapped(const std::string& text, const std::string& first, const std::string& indent,
                    std::size_t width = 80)
{
    // Greedy wrapping. Words are split on any whitespace, so runs of spaces and newlines inside
    // text collapse to one space. The first word of each line is never moved down, so a word wider
    // than `width` still gets a line of its own.
    std::istringstream words(text);
    std::string result = first;
    std::size_t column = first.size();
    bool lineStarted = false;
    for (std::string word; words >> word;) {
        if (lineStarted && column + 1 + word.size() > width) {
            result += "\n" + indent;
            column = indent.size();
            lineStarted = false;
        }
        if (lineStarted) {
            result += ' ';
            ++column;
        }
        result += word;
        column += word.size();
        lineStarted = true;
    }
    return result + "\n";
}

// These titles are also the keys help() uses to pick each option's group, so an option given
// another group string never appears in the help.
const char* const optionsGroup = "Options:";
const char* const faultsGroup =
    "Faults (fractions from 0 to 1, applied to replies, reproducible with --seed):";

/// vantor_sim's command line, declared once: parsing, checks and the help text all read it.
class Declarations
{
public:
    explicit Declarations(CommandLine& cl);

    /// Parses into the CommandLine given to the constructor; UsageError when the arguments
    /// cannot be used.
    void parse(const std::vector<std::string>& args);
    std::string help() const;

private:
    /// An option with a value that `accept` takes, or refuses with false. `defaultText` is shown
    /// in the help after the description, taken from the value the option replaces.
    void valued(const char* group, const std::string& name, const char* shown,
                const std::string& description, const std::string& defaultText,
                std::function<bool(const std::string&)> accept);
    void flag(const char* group, const std::string& names, bool& target,
              const std::string& description);
    void parseChecked(std::vector<std::string> args);

    CommandLine& cl_;
    CLI::App app_;
};

// Every callback below captures references into cl_, so the CommandLine must outlive this object
// and every parse through it.
Declarations::Declarations(CommandLine& cl)
    : cl_(cl)
{
    SimulatorOptions& o = cl_.simulator;
    app_.name("vantor_sim");
    app_.description(
        "Simulated Vantor pointing devices on loopback. Device i (from 0) listens on "
        "<first-address>+i:<port> and answers HOME, SEAA, TRAA, SEAC, GEAA, CQRE and SIPC; one "
        "socket on 0.0.0.0:<port> receives discovery and IP-change broadcasts (127.255.255.255 "
        "on loopback) for all of them. Runs until SIGINT or SIGTERM.\n"
        "Motion: the speed field (speed x 360 on the wire) is read as field / 3.6 deg/s, so "
        "speed 10 moves at 1000 deg/s; the acceleration field is deg/s^2 (10000 until the first "
        "SEAC). Both axes follow a trapezoidal profile; HOME goes to az 0, el 0 at 1000 deg/s. "
        "GEAA reads back the position with a small seeded noise.");
    // A later value of an option replaces an earlier one; "--verbose=yes" is refused.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.option_defaults()->disable_flag_override();
    // Unknown words are reported by parse(), in our wording.
    app_.allow_extras();
    // Called without a name, this removes CLI11's own help flag, so -h and --help are declared
    // below as ordinary flags that set cl_.help instead of interrupting the parse.
    app_.set_help_flag();

    // wholeNumber stores the number before the range check, so an out-of-range count is written
    // but still refused by the resulting UsageError.
    valued(optionsGroup, "--devices", "N", "number of devices, " + rangeText(devicesRange),
           std::to_string(o.devices), [&o](const std::string& v) {
               return wholeNumber(v, o.devices) && devicesRange.contains(o.devices);
           });
    valued(optionsGroup, "--first-address", "A", "address of the first device", o.firstAddress,
           [&o](const std::string& v) {
               // Four dotted decimal parts, as every address argument takes it: the system's own
               // conversion accepts "127.0.0" on some (Windows).
               o.firstAddress = v;
               return isDottedIPv4(v);
           });
    valued(optionsGroup, "--port", "P", "UDP port of every device; 0 picks a free one",
           std::to_string(o.port), [&o](const std::string& v) { return wholeNumber(v, o.port); });
    // The prefix is stored, and an empty one is refused.
    valued(optionsGroup, "--serial-prefix", "S", "serials are S0001, S0002, ...", o.serialPrefix,
           [&o](const std::string& v) { return !(o.serialPrefix = v).empty(); });
    flag(optionsGroup, "--require-home", o.requireHome,
         "refuse SEAA and TRAA with status 4 until the first HOME");
    // This flag clears a field that defaults to true, so it is a callback rather than a bound
    // flag.
    app_.add_flag_callback(
            "--no-broadcast", [&o] { o.listenBroadcast = false; },
            "no 0.0.0.0 listener: no answers to broadcasts")
        ->group(optionsGroup);
    valued(optionsGroup, "--noise", "DEG", "peak read-back noise in degrees",
           numberText(o.readbackNoise),
           [&o](const std::string& v) { return numberIn(v, nonNegative, o.readbackNoise); });
    valued(optionsGroup, "--backlash", "DEG",
           "reversal dead zone of both axes: the read-back lags by DEG/2 in the direction of the "
           "axis's last move",
           numberText(o.backlash),
           [&o](const std::string& v) { return numberIn(v, nonNegative, o.backlash); });
    valued(optionsGroup, "--offset", "AZ,EL", "fixed pointing offset added to the read-back",
           numberText(o.offset.azimuth) + "," + numberText(o.offset.elevation),
           [&o](const std::string& v) {
               return pairIn(v, anyFinite, o.offset.azimuth, anyFinite, o.offset.elevation);
           });
    valued(optionsGroup, "--lag-ms", "L",
           "each axis starts to follow SEAA, TRAA and HOME L ms after they arrive, " +
               rangeText(lagRange) + "; SEAA and HOME are answered at rest, lag included",
           numberText(o.lagMs),
           [&o](const std::string& v) { return numberIn(v, lagRange, o.lagMs); });
    valued(optionsGroup, "--servo", "HZ,DAMPING",
           "the read-back follows the profile as a second-order servo of natural frequency HZ (" +
               rangeText(servoHzRange) + ") and damping ratio DAMPING (" + rangeText(dampingRange) +
               "; below 1 it overshoots and rings); answers still wait for the profile only",
           o.servo.naturalHz == 0.0
               ? "no servo"
               : numberText(o.servo.naturalHz) + "," + numberText(o.servo.damping),
           [&o](const std::string& v) {
               return pairIn(v, servoHzRange, o.servo.naturalHz, dampingRange, o.servo.damping);
           });
    flag(optionsGroup, "--verbose", cl_.verbose,
         "one line per request and reply on standard error: UTC time, device, peer, header, "
         "payload in hex, what it did");

    FaultOptions& f = o.faults;
    // Makes one accept function per fault field; each captures its target by reference into
    // cl_.simulator.faults.
    const auto fraction = [](double& target) {
        return [&target](const std::string& v) { return numberIn(v, fractionRange, target); };
    };
    valued(faultsGroup, "--drop", "F", "leave out a fraction of replies",
           numberText(f.dropFraction), fraction(f.dropFraction));
    valued(faultsGroup, "--delay-ms", "N", "send every reply N ms late", std::to_string(f.delayMs),
           [&f](const std::string& v) { return wholeNumber(v, f.delayMs); });
    valued(faultsGroup, "--duplicate", "F", "send a fraction of replies twice",
           numberText(f.duplicateFraction), fraction(f.duplicateFraction));
    valued(faultsGroup, "--wrong-code", "F", "answer a fraction with another command code",
           numberText(f.wrongCodeFraction), fraction(f.wrongCodeFraction));
    valued(faultsGroup, "--junk", "F", "precede a fraction of replies with random bytes",
           numberText(f.junkFraction), fraction(f.junkFraction));
    valued(faultsGroup, "--ack-readings", "F",
           "answer a fraction of GEAA with EAGEAA, an acknowledgement without angles",
           numberText(f.acknowledgedReadingFraction), fraction(f.acknowledgedReadingFraction));
    flag(faultsGroup, "--silent", f.silent, "answer nothing");
    valued(faultsGroup, "--seed", "N", "seed of the faults and noise; device i uses N+i",
           std::to_string(f.seed), [&f](const std::string& v) { return wholeNumber(v, f.seed); });

    // Declared last, so help and version are listed at the end of their group.
    flag(optionsGroup, "-h,--help", cl_.help, "this text");
    flag(optionsGroup, "--version", cl_.version, "the version");
}

void Declarations::valued(const char* group, const std::string& name, const char* shown,
                          const std::string& description, const std::string& defaultText,
                          std::function<bool(const std::string&)> accept)
{
    // UsageError is not a CLI::ParseError, so it leaves app_.parse and passes parseChecked's
    // handlers unchanged, carrying the option name and the refused text.
    app_.add_option_function<std::string>(name,
                                          [name, accept](const std::string& value) {
                                              if (!accept(value)) {
                                                  throw UsageError("bad value for " + name + ": " +
                                                                   value);
                                              }
                                          })
        ->type_name(shown)
        ->description(description)
        ->default_str(defaultText)
        ->group(group);
}

void Declarations::flag(const char* group, const std::string& names, bool& target,
                        const std::string& description)
{
    app_.add_flag(names, target, description)->group(group);
}

void Declarations::parse(const std::vector<std::string>& args)
{
    // Options handled before a refused one keep the values they were given.
    try {
        parseChecked(args);
    } catch (const UsageError&) {
        // --help anywhere asks for the help, whatever else is wrong.
        if (!std::any_of(args.begin(), args.end(),
                         [](const std::string& a) { return a == "--help" || a == "-h"; })) {
            throw;
        }
        cl_.help = true;
    }
}

void Declarations::parseChecked(std::vector<std::string> args)
{
    // CLI11's vector overload of parse takes the arguments in reverse order and consumes them,
    // hence the copy taken by value.
    std::reverse(args.begin(), args.end());
    try {
        app_.parse(args);
    } catch (const CLI::ArgumentMismatch& e) {
        throw UsageError(argumentMismatch(e.what()));
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    // allow_extras collects unknown words instead of failing, and only the first one is reported.
    const std::vector<std::string> extra = app_.remaining();
    if (!extra.empty()) {
        throw UsageError("unknown option " + extra.front());
    }
    // The last device must still be an address that exists.
    const SimulatorOptions& o = cl_.simulator;
    const auto first = boost::asio::ip::make_address_v4(o.firstAddress).to_uint();
    if (first > std::numeric_limits<std::uint32_t>::max() - static_cast<unsigned>(o.devices)) {
        throw UsageError("too many devices after " + o.firstAddress);
    }
}

std::string Declarations::help() const
{
    // Each line of the description is wrapped as a paragraph of its own and followed by a blank
    // line.
    std::string text = "Usage: vantor_sim [options]\n\n";
    std::istringstream paragraphs(app_.get_description());
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        text += wrapped(paragraph, "", "") + "\n";
    }
    // Option names are padded to this column. Names that need more than 22 characters get a line
    // of their own, and their description starts on the next line at the same column.
    constexpr std::size_t descriptionColumn = 23;
    for (const char* group : {optionsGroup, faultsGroup}) {
        text += std::string(group) + "\n";
        for (const CLI::Option* option : app_.get_options()) {
            if (option->get_group() != group) {
                continue;
            }
            std::string names;
            // Long names come before short ones, so "-h,--help" is listed as "--help, -h".
            for (const std::string& n : option->get_lnames()) {
                names += (names.empty() ? "--" : ", --") + n;
            }
            for (const std::string& n : option->get_snames()) {
                names += ", -" + n;
            }
            if (!option->get_type_name().empty()) {
                names += " " + option->get_type_name();
            }
            std::string description = option->get_description();
            // The default is shown only when a default string was given.
            if (!option->get_default_str().empty()) {
                description += " (default " + option->get_default_str() + ")";
            }
            std::string first = "  " + names;
            if (first.size() + 1 > descriptionColumn) {
                text += first + "\n";
                first.clear();
            }
            first.resize(descriptionColumn, ' ');
            text += wrapped(description, first, std::string(descriptionColumn, ' '));
        }
        text += "\n";
    }
    // Drops the blank line left after the last group, so the text ends with a single newline.
    text.pop_back();
    return text;
}

/// One device on the devices' own port, unless told otherwise.
CommandLine programDefaults()
{
    // These defaults differ from SimulatorOptions' own (3 devices, port 0); arguments are applied
    // on top of them.
    CommandLine cl;
    cl.simulator.devices = 1;
    cl.simulator.port = 4365;
    return cl;
}

} // namespace

// A refused argument does not throw from here; the caller must check `error`, and the fields
// parsed before the failure keep their values.
CommandLine CommandLine::parse(const std::vector<std::string>& args)
{
    CommandLine cl = programDefaults();
    Declarations declarations(cl);
    try {
        declarations.parse(args);
    } catch (const UsageError& e) {
        cl.error = e.what();
    }
    return cl;
}

std::string CommandLine::usage()
{
    // Built on the program defaults, so the help shows those defaults and not any values given on
    // the command line.
    CommandLine cl = programDefaults();
    return Declarations(cl).help();
}

} // namespace halvik::sim
