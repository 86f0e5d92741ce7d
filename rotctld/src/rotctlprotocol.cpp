/*
 * Turns one rotctld request line into a Request and builds the text replies sent back.
 * parseRequest skips an optional extended-response prefix, takes the command as a backslash-led
 * word or a single character, and splits the rest on whitespace. It then looks the command up in
 * commandForms to fix the verb, the long name echoed in replies and the expected argument count.
 * formatReply and dumpStateReply use the request's separator to pick the plain reply or the
 * extended one, which echoes the command and ends with an RPRT line. hamlibError maps a device
 * status onto the Hamlib number those replies carry.
 */
#include "rotctlprotocol.h"

#include <halvik/numbers.h>

#include <array>
#include <cmath>

namespace halvik::rotctld::protocol {

namespace {

// One row of the command table; lookup takes the first row that matches, so the two quit rows
// differ only in their short letter.
struct CommandForm
{
    char shortForm; // 0: long form only
    const char* longForm;
    Verb verb;
    std::size_t argumentCount;
};

// Hamlib's own names, so that both forms and the extended reply read as rotctld's.
constexpr std::array<CommandForm, 8> commandForms{{
    {'P', "set_pos", Verb::SetPosition, 2},
    {'p', "get_pos", Verb::GetPosition, 0},
    {'S', "stop", Verb::Stop, 0},
    {'K', "park", Verb::Park, 0},
    {'_', "get_info", Verb::GetInfo, 0},
    {0, "dump_state", Verb::DumpState, 0},
    {'q', "quit", Verb::Quit, 0},
    {'Q', "quit", Verb::Quit, 0},
}};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits on runs of whitespace and drops empty words: "  10\t 20 " gives {"10", "20"}, while an
// empty or all-blank input gives an empty vector.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) {
            ++i;
        }
        if (i > start) {
            result.emplace_back(text.substr(start, i - start));
        }
    }
    return result;
}

// Errors travel negated: error 6 gives "RPRT -6\n", and 0 stays "RPRT 0\n".
std::string replyEnd(int error)
{
    return "RPRT " + std::to_string(error == 0 ? 0 : -error) + "\n";
}

} // namespace

bool parseAngle(std::string_view text, double& value)
{
    // Trackers running under a decimal-comma locale print "174,46".
    const std::optional<double> parsed = parseTypedNumber(text);
    // On failure, value is left as it was.
    if (!parsed) {
        return false;
    }
    value = *parsed;
    return true;
}

Request parseRequest(std::string_view line)
{
    Request request;
    std::size_t i = 0;
    while (i < line.size() && isSpace(line[i])) {
        ++i;
    }
    // An empty or all-blank line keeps verb None, which the session skips without sending a reply.
    if (i == line.size()) {
        return request;
    }
    const char prefix = line[i];
    // '+' asks for the extended reply with a newline between its lines; ';', '|' and ',' are used
    // as the separator themselves.
    if (prefix == '+' || prefix == ';' || prefix == '|' || prefix == ',') {
        request.separator = prefix == '+' ? '\n' : prefix;
        ++i;
    }
    std::string command;
    // A backslash starts a long name that runs to the next whitespace; otherwise the next
    // character alone is the command, so "P10 20" reads as P with arguments "10" and "20".
    if (i < line.size() && line[i] == '\\') {
        const std::size_t start = ++i;
        while (i < line.size() && !isSpace(line[i])) {
            ++i;
        }
        command = std::string(line.substr(start, i - start));
    } else if (i < line.size()) {
        command = std::string(1, line[i++]);
    }
    request.arguments = words(line.substr(i));
    // Unknown unless a row matches, with the name as sent, so the extended reply echoes it.
    request.verb = Verb::Unknown;
    request.name = command;
    for (const CommandForm& form : commandForms) {
        // The nonzero check keeps a NUL byte sent as a short command from matching the dump_state
        // row.
        if ((command.size() == 1 && command[0] == form.shortForm && form.shortForm != 0) ||
            command == form.longForm) {
            request.verb = form.verb;
            request.name = form.longForm;
            request.badArguments = request.arguments.size() != form.argumentCount;
            break;
        }
    }
    // Angles are read only once the count is two, so indexes 0 and 1 are in range.
    if (request.verb == Verb::SetPosition && !request.badArguments) {
        request.badArguments = !parseAngle(request.arguments[0], request.azimuth) ||
                               !parseAngle(request.arguments[1], request.elevation);
    }
    return request;
}

// A status of 0 maps to Ok and 253 to 255 to their own numbers; a status of 3 gives Rejected, sent
// as "RPRT -9".
int hamlibError(int deviceStatus)
{
    switch (deviceStatus) {
    case 0:
        return hamlib::Ok;
    case 253:
        return hamlib::BusBusy;
    case 254:
        return hamlib::Timeout;
    case 255:
        return hamlib::Io;
    default:
        // The device's own error replies (1-8 and any other code it sends).
        return hamlib::Rejected;
    }
}

std::string formatReply(const Request& request, int error,
                        const std::vector<std::pair<std::string, std::string>>& values)
{
    const bool get = request.verb == Verb::GetPosition || request.verb == Verb::GetInfo;
    if (request.separator == 0) {
        // A set command, or a get that failed, gets only the RPRT line; a successful get lists its
        // texts one per line with no RPRT.
        if (!get || error != 0) {
            return replyEnd(error);
        }
        std::string text;
        for (const auto& value : values) {
            text += value.second + '\n';
        }
        return text;
    }
    // With separator ';', set_pos 10 20 and error 0 give "set_pos: 10 20;RPRT 0\n".
    std::string text = request.name + ':';
    for (const std::string& argument : request.arguments) {
        text += ' ' + argument;
    }
    text += request.separator;
    // Values appear only on success; a failed get echoes the command and ends with its error.
    if (error == 0) {
        for (const auto& value : values) {
            text += value.first + ": " + value.second + request.separator;
        }
    }
    return text + replyEnd(error);
}

std::string dumpStateReply(const Request& request, const AnnouncedLimits& limits)
{
    const std::string minAz = fixedText(limits.minAzimuth, 6);
    const std::string maxAz = fixedText(limits.maxAzimuth, 6);
    const std::string minEl = fixedText(limits.minElevation, 6);
    const std::string maxEl = fixedText(limits.maxElevation, 6);
    // Model 2 is Hamlib's network rotator, the backend that reads this.
    if (request.separator == 0) {
        return "1\n2\nmin_az=" + minAz + "\nmax_az=" + maxAz + "\nmin_el=" + minEl +
               "\nmax_el=" + maxEl + "\nsouth_zero=0\nrot_type=AzEl\ndone\n";
    }
    const char s = request.separator;
    return std::string("dump_state:") + s + "rotctld Protocol Ver: 1" + s + "Rotor Model: 2" + s +
           "Minimum Azimuth: " + minAz + s + "Maximum Azimuth: " + maxAz + s +
           "Minimum Elevation: " + minEl + s + "Maximum Elevation: " + maxEl + s + "South Zero: 0" +
           s + "rot_type=AzEl" + s + "done" + s + replyEnd(0);
}

} // namespace halvik::rotctld::protocol
