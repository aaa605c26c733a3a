/*
 * Parses the front desk's command line into CliOptions in two stages. While the arguments are
 * read, each option is found in OPTIONS by letter, exact long name or unambiguous long prefix, and
 * apply or one of its helpers sets a field or the action; non-option arguments collect into ports.
 * Only after every argument is read do the cross checks run, so rules linking options hold in any
 * order: a PORT for an update, --format with --image, the records and campaign rules, --boards and
 * --serve with --station, and the trace rules for an update. A refusal returns false with its
 * reason in error.
 */
#include "cli/front_desk/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "station_page/serve_address.h"

namespace {

// POSITIVE serves --timeout, which refuses 0; ZERO_IS_NO_LIMIT serves the link and stall limits,
// where 0 means none.
enum class Seconds { POSITIVE, ZERO_IS_NO_LIMIT };

// Any positive number of seconds, however large, and "inf"; with
// ZERO_IS_NO_LIMIT also 0 for none. Never negative or "nan".
bool parse_seconds(const std::string& text, Seconds kind, double& seconds) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod leaves end on the null of "", so the empty test is what refuses "". Trailing text
    // such as "5s" stops end early, and value >= 0 is false for NaN as well as for negatives.
    if (text.empty() || *end != '\0' || !(value >= 0)) {
        return false;
    }
    // 0 becomes the NO_LIMIT sentinel. seconds is written only on success, so a refused value
    // leaves the previous limit.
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

struct OptionRule {
    const char* long_name;
    char short_name;  // 0 for none
    bool takes_value;
};

// Exact names win over longer names they begin with, so --record, --halt and --trace match
// themselves and not --records, --halt-above or --trace-dir. Table order is the order in which an
// ambiguity's possibilities are listed.
constexpr OptionRule OPTIONS[] = {
    {"help", 'h', false},        {"version", 'V', false},     {"list", 'l', false},
    {"image", 'i', true},        {"link-timeout", 0, true},   {"stall-timeout", 0, true},
    {"timeout", 0, true},        {"trace", 'v', false},       {"quiet", 'q', false},
    {"format", 0, true},         {"verify-only", 0, false},   {"only-if-different", 0, false},
    {"no-reset", 0, false},      {"json", 0, false},          {"trace-dir", 0, true},
    {"pad-byte", 0, true},       {"allow-sparse", 0, false},  {"record", 0, true},
    {"records", 0, true},        {"since", 0, true},          {"until", 0, true},
    {"station", 0, false},       {"boards", 0, true},         {"retries", 0, true},
    {"serve", 0, true},          {"campaign", 0, true},       {"waves", 0, true},
    {"halt-above", 0, true},     {"worker", 0, false},        {"as", 0, true},
    {"campaigns", 0, false},     {"halt", 0, true},           {"resume", 0, true},
};

// The campaigns' actions, each of which rules out the others and an update's.
bool apply_campaign_option(const std::string& name, const std::string& value, CliOptions& options,
                           std::string& error) {
    using Action = CliOptions::Action;
    // These three only store their text and leave the action alone; check_campaigns later refuses
    // them beside the wrong action.
    if (name == "waves" || name == "halt-above" || name == "as") {
        if (value.empty()) {
            error = "--" + name + (name == "as" ? " needs a host name" : " needs a value");
            return false;
        }
        (name == "waves" ? options.waves : name == "as" ? options.worker_host : options.halt_above) = value;
        return true;
    }
    // apply sends only eight names here and the three above have already returned, so anything
    // else is --resume.
    const Action action = name == "campaign"    ? Action::CAMPAIGN
                          : name == "worker"    ? Action::WORKER
                          : name == "campaigns" ? Action::CAMPAIGNS
                          : name == "halt"      ? Action::HALT
                                                : Action::RESUME;
    // After --help or --version a campaign option is accepted and ignored, its name not stored, so
    // those two keep precedence.
    if (options.action == Action::HELP || options.action == Action::VERSION) return true;
    // Repeating the same action is allowed, and a later name replaces the earlier one. Any other
    // action already chosen, LIST and RECORDS included, is refused.
    if (options.action != Action::UPDATE && options.action != action) {
        error = "--campaign, --worker, --campaigns, --halt and --resume exclude each other and --list and --records";
        return false;
    }
    // --worker and --campaigns take no value in OPTIONS, so only the three others need a name.
    const bool named = action == Action::CAMPAIGN || action == Action::HALT || action == Action::RESUME;
    if (named && value.empty()) {
        error = "--" + name + " needs a campaign's name";
        return false;
    }
    options.action = action;
    if (named) options.campaign = value;
    return true;
}

// Campaigns live in the PostgreSQL database that --record names.
bool check_campaigns(const CliOptions& options, std::string& error) {
    using Action = CliOptions::Action;
    const Action action = options.action;
    const bool campaigning = action == Action::CAMPAIGN || action == Action::WORKER || action == Action::CAMPAIGNS ||
                             action == Action::HALT || action == Action::RESUME;
    // These two tests hold for every action, campaign or not, and come before the campaigning
    // test.
    if ((!options.waves.empty() || !options.halt_above.empty()) && action != Action::CAMPAIGN) {
        error = "--waves and --halt-above apply to --campaign only";
        return false;
    }
    if (!options.worker_host.empty() && action != Action::WORKER) {
        error = "--as applies to --worker only";
        return false;
    }
    if (!campaigning) return true;
    // rfind at position 0 is a prefix test: either URL scheme passes, and a file name or anything
    // else fails.
    if (options.record_target.rfind("postgresql://", 0) != 0 && options.record_target.rfind("postgres://", 0) != 0) {
        error = "campaigns live in a PostgreSQL database: name it with --record postgresql://...";
        return false;
    }
    if (options.station) {
        error = "--station takes boards as they come; a campaign's jobs are served by --worker";
        return false;
    }
    // For --campaign the non-option arguments are the targets.
    if (action == Action::CAMPAIGN && options.ports.empty()) {
        error = "--campaign needs its TARGETs: HOST/PORT or network line URLs";
        return false;
    }
    if ((action == Action::HALT || action == Action::RESUME) && !options.ports.empty()) {
        error = "--halt and --resume take the campaign's name alone";
        return false;
    }
    // --campaigns takes no non-option argument, for all campaigns, or one, for the campaign it
    // names.
    if (action == Action::CAMPAIGNS && options.ports.size() > 1) {
        error = "--campaigns shows every campaign, or the one named";
        return false;
    }
    // Only CHECK_ONLY is refused; with --only-if-different a worker still writes.
    if (action == Action::WORKER && options.plan.after_link == AfterLink::CHECK_ONLY) {
        error = "--verify-only writes nothing; a worker updates the devices that do not hold the image yet";
        return false;
    }
    return true;
}

// --record writes the rows, --records reads them back; --since and --until
// bound what --records reads.
bool apply_records_option(const std::string& name, const std::string& value, CliOptions& options,
                          std::string& error) {
    // Each of the four needs a value; "--since=" reaches here empty and is refused.
    if (value.empty()) {
        error = "--" + name + (name == "since" || name == "until" ? " needs a date" : " needs a file or a URL");
        return false;
    }
    if (name == "record") {
        options.record_target = value;
    } else if (name == "records") {
        options.records_source = value;
        // --records takes the action only from the default UPDATE, so after --help, --version,
        // --list or a campaign action it leaves the action as it was.
        if (options.action == CliOptions::Action::UPDATE) options.action = CliOptions::Action::RECORDS;
    } else {
        (name == "since" ? options.since : options.until) = value;
    }
    return true;
}

bool check_records(const CliOptions& options, std::string& error) {
    // This holds for every action, before the RECORDS test below.
    if ((!options.since.empty() || !options.until.empty()) && options.records_source.empty()) {
        error = "--since and --until bound what --records shows";
        return false;
    }
    if (options.action != CliOptions::Action::RECORDS) {
        return true;
    }
    // --record with --records is refused only when reading records is the action.
    if (!options.record_target.empty()) {
        error = "--records shows what is recorded; it records nothing (--record)";
        return false;
    }
    if (!options.ports.empty()) {
        error = "--records shows what is recorded; it takes no PORT";
        return false;
    }
    return true;
}

// --verify-only and --only-if-different each ask for a check after the link;
// asking for both is a contradiction, not a choice of the last.
bool check_after_link(AfterLink after_link, CliOptions& options, std::string& error) {
    // PROGRAM is the starting value: the first of the two flags sets its check, the same flag
    // again is accepted, and the other flag is refused.
    if (options.plan.after_link != AfterLink::PROGRAM && options.plan.after_link != after_link) {
        error = "--verify-only and --only-if-different exclude each other";
        return false;
    }
    options.plan.after_link = after_link;
    return true;
}

// --pad-byte takes a byte as C writes numbers: 255, 0xff or 0377.
bool apply_layout_option(const std::string& name, const std::string& value, CliOptions& options,
                         std::string& error) {
    // allow-sparse takes no value; only pad-byte goes on to the number.
    if (name == "allow-sparse") {
        options.allow_sparse = true;
        return true;
    }
    char* end = nullptr;
    // Base 0 reads 0x as hex, a leading 0 as octal and anything else as decimal: 0377 is 255,
    // 0x100 is 256 and refused, and 09 stops at '9' as octal, so end misses the null and it is
    // refused.
    const unsigned long byte = std::strtoul(value.c_str(), &end, 0);
    // Requiring a digit first refuses the leading space, '+' or '-' that strtoul would otherwise
    // accept.
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || byte > 0xFF) {
        error = "--pad-byte needs a byte, 0 to 255 or 0x00 to 0xff, not '" + value + "'";
        return false;
    }
    options.pad_byte = static_cast<uint8_t>(byte);
    return true;
}

// --retries takes 0 or more, --boards 1 or more, as decimal counts.
bool apply_count_option(const std::string& name, const std::string& value, CliOptions& options,
                        std::string& error) {
    // The cap keeps a count within int for the cast to retries. An overflowing strtol returns
    // LONG_MAX, above the cap, so it is refused too.
    constexpr long MOST = 1000000000;
    char* end = nullptr;
    const long count = std::strtol(value.c_str(), &end, 10);
    // --boards needs at least 1, while --retries allows 0.
    const long least = name == "boards" ? 1 : 0;
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || count < least ||
        count > MOST) {
        error = "--" + name + " needs a count, " + std::to_string(least) + " or more, not '" + value + "'";
        return false;
    }
    if (name == "boards") {
        options.boards = count;
    } else {
        options.retries = static_cast<int>(count);
    }
    return true;
}

// The option that `name` spells out or, as GNU programs take them, begins
// unambiguously: --verify for --verify-only. Null, with the reason, for none.
const OptionRule* find_long(const std::string& name, std::string& error) {
    // An exact match returns at once, even when other entries begin with the same text; otherwise
    // every entry the name begins is a candidate.
    std::vector<const OptionRule*> candidates;
    for (const OptionRule& rule : OPTIONS) {
        if (name == rule.long_name) {
            return &rule;
        }
        // An empty name collects no candidates, so "--=x" is an unknown option. A name longer than
        // an entry never compares equal to it.
        if (!name.empty() && std::string(rule.long_name).compare(0, name.size(), name) == 0) {
            candidates.push_back(&rule);
        }
    }
    // "--verify" begins only verify-only and selects it; "--re" begins record, records, retries
    // and resume and is refused with those four listed.
    if (candidates.size() == 1) {
        return candidates.front();
    }
    if (candidates.empty()) {
        error = "unknown option --" + name;
        return nullptr;
    }
    error = "option '--" + name + "' is ambiguous; possibilities:";
    for (const OptionRule* rule : candidates) {
        error += " '--" + std::string(rule->long_name) + "'";
    }
    return nullptr;
}

const OptionRule* find_short(char name) {
    for (const OptionRule& rule : OPTIONS) {
        // Entries with short_name 0 have no letter and are skipped.
        if (rule.short_name != 0 && name == rule.short_name) {
            return &rule;
        }
    }
    return nullptr;
}

// Dispatches on the long name, so a letter and its long form act alike. --help always takes the
// action, --version yields only to it, and --list replaces only the default UPDATE.
bool apply(const OptionRule& rule, const std::string& value, CliOptions& options, std::string& error) {
    const std::string name = rule.long_name;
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
    } else if (name == "format") {
        // A word parse_format_word does not know leaves image_format testing false, and is
        // refused.
        options.image_format = parse_format_word(value);
        if (!options.image_format) {
            error = "--format needs bin, hex, srec or elf, not '" + value + "'";
            return false;
        }
    } else if (name == "pad-byte" || name == "allow-sparse") {
        // This and the other delegating branches return the helper's verdict directly.
        return apply_layout_option(name, value, options, error);
    } else if (name == "verify-only") {
        return check_after_link(AfterLink::CHECK_ONLY, options, error);
    } else if (name == "only-if-different") {
        return check_after_link(AfterLink::CHECK_FIRST, options, error);
    } else if (name == "station") {
        options.station = true;
    } else if (name == "serve") {
        // The address is checked here but stored as written.
        if (!parse_serve_address(value)) {
            error = "--serve wants [HOST:]PORT (PORT 0: any free port), not '" + value + "'";
            return false;
        }
        options.serve = value;
    } else if (name == "boards" || name == "retries") {
        return apply_count_option(name, value, options, error);
    } else if (name == "no-reset") {
        // Only after_match changes; after_link stays as --verify-only or --only-if-different left
        // it.
        options.plan.after_match = AfterMatch::STOP;
    } else if (name == "json") {
        options.json = true;
    } else if (name == "campaign" || name == "waves" || name == "halt-above" || name == "worker" || name == "as" ||
               name == "campaigns" || name == "halt" || name == "resume") {
        return apply_campaign_option(name, value, options, error);
    } else if (name == "record" || name == "records" || name == "since" || name == "until") {
        return apply_records_option(name, value, options, error);
    } else if (name == "trace-dir") {
        if (value.empty()) {
            error = "--trace-dir needs a folder";
            return false;
        }
        options.trace_dir = value;
    } else if (name == "trace" || name == "quiet") {
        // Unlike the timeouts, --trace and --quiet conflict instead of the last one winning; the
        // same one twice passes because it matches what is already set.
        const CliOptions::Trace asked = name == "trace" ? CliOptions::Trace::ALWAYS : CliOptions::Trace::NEVER;
        if (options.trace != CliOptions::Trace::WHEN_NOT_A_TERMINAL && options.trace != asked) {
            error = "--quiet and --trace exclude each other: --quiet writes no trace";
            return false;
        }
        options.trace = asked;
    } else {
        // Only the three timeouts are left by now; --timeout refuses 0, while the link and stall
        // limits take it as no limit.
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

// The trace shares standard output with nothing: not with the results of
// --json, nor with the traces of other ports.
bool check_trace(const CliOptions& options, std::string& error) {
    // With --trace-dir, each trace has its own file, so the tests after this one concern only an
    // explicit --trace writing to standard output.
    if (options.trace == CliOptions::Trace::NEVER && !options.trace_dir.empty()) {
        error = "--quiet and --trace-dir exclude each other: --quiet writes no trace";
        return false;
    }
    if (options.trace != CliOptions::Trace::ALWAYS || !options.trace_dir.empty()) {
        return true;
    }
    if (options.json) {
        error = "--trace would share standard output with --json; give the traces a folder with --trace-dir";
        return false;
    }
    if (options.station) {
        error = "--trace with --station needs --trace-dir, so that the slots' traces stay apart";
        return false;
    }
    if (options.ports.size() > 1) {
        error = "--trace with several ports needs --trace-dir, so that their traces stay apart";
        return false;
    }
    return true;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    // The value of an option that takes one: what followed it in the same
    // argument, else the next argument.
    int i = 1;
    // value_for captures i by reference, so taking the next argument advances i and the loop's ++i
    // steps past the value.
    auto value_for = [&](const OptionRule& rule, const std::string& attached, bool has_attached,
                         std::string& value) {
        if (has_attached) {
            value = attached;
            return true;
        }
        if (i + 1 >= argc) {
            error = "option '--" + std::string(rule.long_name) + "' needs a value";
            return false;
        }
        value = argv[++i];
        return true;
    };

    bool options_ended = false;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        // Every non-option argument is kept, so several ports or campaign targets can be given; a
        // lone "-" counts as one.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            options.ports.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            const bool has_attached = equals != std::string::npos;
            // find_long writes its own reason, unknown or ambiguous, so nothing is added on
            // failure.
            const OptionRule* rule =
                find_long(argument.substr(2, has_attached ? equals - 2 : std::string::npos), error);
            if (rule == nullptr) {
                return false;
            }
            if (has_attached && !rule->takes_value) {
                // The error names the full option, so "--verif=1" reports '--verify-only'.
                error = "option '--" + std::string(rule->long_name) + "' takes no value";
                return false;
            }
            std::string value;
            if (rule->takes_value &&
                !value_for(*rule, has_attached ? argument.substr(equals + 1) : "", has_attached, value)) {
                return false;
            }
            if (!apply(*rule, value, options, error)) return false;
        } else {
            // Short options may be grouped ("-vl"); one that takes a value ends the group.
            for (size_t k = 1; k < argument.size(); ++k) {
                const OptionRule* rule = find_short(argument[k]);
                if (rule == nullptr) {
                    error = "unknown option -" + std::string(1, argument[k]);
                    return false;
                }
                std::string value;
                if (rule->takes_value) {
                    // "-ifile" takes "file" as its value; "-vi file" applies -v, then takes the
                    // next argument for -i.
                    const bool has_attached = k + 1 < argument.size();
                    if (!value_for(*rule, argument.substr(k + 1), has_attached, value) ||
                        !apply(*rule, value, options, error)) {
                        return false;
                    }
                    // The rest of this argument was the value, so no more letters are read from
                    // it.
                    break;
                }
                if (!apply(*rule, value, options, error)) return false;
            }
        }
    }
    // Only the default update needs a PORT.
    if (options.action == CliOptions::Action::UPDATE && options.ports.empty()) {
        error = "no PORT given";
        return false;
    }
    // --format describes an --image file, so it is refused without one.
    if (options.image_format && options.image_file.empty()) {
        error = "--format applies to an --image FILE only";
        return false;
    }
    // Records are checked before campaigns, so when both would refuse, the records reason is the
    // one given.
    if (!check_records(options, error) || !check_campaigns(options, error)) {
        return false;
    }
    // --boards and --serve are tested only here, so --station may come anywhere in the line.
    if (options.boards && !options.station) {
        error = "--boards applies to --station only";
        return false;
    }
    if (!options.serve.empty() && !options.station) {
        error = "--serve applies to --station only";
        return false;
    }
    // The trace rules concern only an update; every other action succeeds here without them.
    return options.action != CliOptions::Action::UPDATE || check_trace(options, error);
}
