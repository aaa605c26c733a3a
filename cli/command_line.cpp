/*
 * Turns argv into CliOptions. Each argument is either an option, looked up by exact long name or
 * by short letter in OPTIONS, or the one PORT, and apply sets the matching field or action.
 * Options may come in any order: where two set the action, --help beats --version and --list
 * whatever their order, and --version beats --list. On failure the function returns false with the
 * reason in error, and CliOptions may already hold the options read before it.
 */
#include "cli/command_line.h"

#include <cstdlib>
#include <cstring>

namespace {

// POSITIVE is for --timeout, where 0 is refused; ZERO_IS_NO_LIMIT is for the link and stall
// limits, where 0 means none.
enum class Seconds { POSITIVE, ZERO_IS_NO_LIMIT };

// Any positive number of seconds, however large, and "inf"; with
// ZERO_IS_NO_LIMIT also 0 for none. Never negative or "nan".
bool parse_seconds(const std::string& text, Seconds kind, double& seconds) {
    char* end = nullptr;
    // strtod also reads "inf", exponents and hex floats; end marks where it stopped.
    const double value = std::strtod(text.c_str(), &end);
    // The empty check matters because strtod leaves end on the terminating null of "", so "" would
    // otherwise pass as 0. Trailing text such as "5s" leaves end on 's', and NaN fails value >= 0
    // just as a negative does.
    if (text.empty() || *end != '\0' || !(value >= 0)) {
        return false;
    }
    // 0 is stored as the NO_LIMIT sentinel, not as 0. seconds is written only on success, so a
    // refused value leaves the old limit in place.
    if (value == 0) {
        if (kind == Seconds::POSITIVE) {
            return false;
        }
        seconds = CliOptions::NO_LIMIT;
        return true;
    }
    seconds = value;
    return true;
}

struct OptionSpec {
    const char* long_name;
    char short_name;  // 0 for none
    bool takes_value;
};

// Both lookups scan this table, and apply dispatches on long_name, so -v and --trace reach the
// same branch.
constexpr OptionSpec OPTIONS[] = {
    {"help", 'h', false},        {"version", 'V', false},     {"list", 'l', false},
    {"image", 'i', true},        {"link-timeout", 0, true},   {"stall-timeout", 0, true},
    {"timeout", 0, true},        {"trace", 'v', false},       {"quiet", 'q', false},
};

// Exact matches only: an abbreviation such as --time is an unknown option here.
const OptionSpec* find_long(const std::string& name) {
    for (const OptionSpec& spec : OPTIONS) {
        if (name == spec.long_name) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* find_short(char name) {
    for (const OptionSpec& spec : OPTIONS) {
        // The 0 test keeps entries with no short form out of any match.
        if (spec.short_name != 0 && name == spec.short_name) {
            return &spec;
        }
    }
    return nullptr;
}

// For the action, order does not matter where help is concerned: -V -h and -h -V both give HELP,
// and --list replaces only the default UPDATE. --trace and --quiet both write options.trace, so
// the last one given wins.
bool apply(const OptionSpec& spec, const std::string& value, CliOptions& options, std::string& error) {
    const std::string name = spec.long_name;
    if (name == "help") {
        options.action = CliOptions::Action::HELP;
    } else if (name == "version") {
        if (options.action != CliOptions::Action::HELP) options.action = CliOptions::Action::VERSION;
    } else if (name == "list") {
        if (options.action == CliOptions::Action::UPDATE) options.action = CliOptions::Action::LIST;
    } else if (name == "image") {
        if (value.empty()) {
            error = "--image needs a file name";
            return false;
        }
        options.image_file = value;
    } else if (name == "trace") {
        options.trace = CliOptions::Trace::ALWAYS;
    } else if (name == "quiet") {
        options.trace = CliOptions::Trace::NEVER;
    } else {
        // Only the three timeouts reach here, since every other table name is matched above;
        // --timeout refuses 0, while the other two take it as no limit.
        const bool total = name == "timeout";
        double& limit = total ? options.timeout_s : name == "link-timeout" ? options.link_timeout_s
                                                                           : options.stall_timeout_s;
        if (!parse_seconds(value, total ? Seconds::POSITIVE : Seconds::ZERO_IS_NO_LIMIT, limit)) {
            error = "--" + name + (total ? " needs a positive number of seconds, or inf"
                                         : " needs a number of seconds, 0 or inf for no limit") +
                    ", not '" + value + "'";
            return false;
        }
    }
    return true;
}

bool take_port(const std::string& argument, CliOptions& options, std::string& error) {
    // A second non-option argument is an error rather than replacing the first.
    if (!options.port.empty()) {
        error = "only one PORT, not also '" + argument + "'";
        return false;
    }
    options.port = argument;
    return true;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    // The value of an option that takes one: what followed it in the same
    // argument, else the next argument.
    int i = 1;
    // value_for captures i by reference, so taking the next argument advances i, and the loop's
    // ++i then steps past the value instead of reading it as a PORT.
    auto value_for = [&](const OptionSpec& spec, const std::string& attached, bool has_attached,
                         std::string& value) {
        if (has_attached) {
            value = attached;
            return true;
        }
        // The option was the last argument, so there is no value to take.
        if (i + 1 >= argc) {
            error = "option '--" + std::string(spec.long_name) + "' needs a value";
            return false;
        }
        value = argv[++i];
        return true;
    };

    bool options_ended = false;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" and everything after "--" count as PORT arguments, even if they begin with
        // '-'.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            if (!take_port(argument, options, error)) return false;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument[1] == '-') {
            // Only the first '=' splits: "--image=a=b" gives the name image and the value "a=b",
            // and the length equals - 2 drops the leading "--".
            const size_t equals = argument.find('=');
            const bool has_attached = equals != std::string::npos;
            const OptionSpec* spec = find_long(argument.substr(2, has_attached ? equals - 2 : std::string::npos));
            if (spec == nullptr) {
                // With no '=', substr(0, npos) quotes the whole argument.
                error = "unknown option " + argument.substr(0, equals);
                return false;
            }
            if (has_attached && !spec->takes_value) {
                error = "option '--" + std::string(spec->long_name) + "' takes no value";
                return false;
            }
            std::string value;
            if (spec->takes_value &&
                !value_for(*spec, has_attached ? argument.substr(equals + 1) : "", has_attached, value)) {
                return false;
            }
            if (!apply(*spec, value, options, error)) return false;
        } else {
            // Short options may be grouped ("-vl"); one that takes a value ends the group.
            for (size_t k = 1; k < argument.size(); ++k) {
                const OptionSpec* spec = find_short(argument[k]);
                if (spec == nullptr) {
                    error = "unknown option -" + std::string(1, argument[k]);
                    return false;
                }
                std::string value;
                if (spec->takes_value) {
                    // "-ifile" takes "file" as the value, while "-vi file" applies -v and then
                    // takes the next argument for -i.
                    const bool has_attached = k + 1 < argument.size();
                    if (!value_for(*spec, argument.substr(k + 1), has_attached, value) ||
                        !apply(*spec, value, options, error)) {
                        return false;
                    }
                    // The rest of this argument was the value, so no more letters are read from
                    // it.
                    break;
                }
                // Options without a value are applied with an empty string.
                if (!apply(*spec, value, options, error)) return false;
            }
        }
    }
    // Only an update needs a PORT; help, version and list run without one and accept one if given.
    if (options.action == CliOptions::Action::UPDATE && options.port.empty()) {
        error = "no PORT given";
        return false;
    }
    return true;
}
