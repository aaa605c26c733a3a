// parse_command_line on its own: what each accepted line sets, field by
// field, and the exact reason for lines it refuses. The process tests check
// that a run starts as asked; these check every option the parse leaves.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/front_desk/command_line.h"

namespace {

// Every field, so that a case also fails when the line sets one it should not.
std::string fields(const CliOptions& o) {
    // Builds one line naming every field's value, so that one string comparison checks them all
    // and a failure shows each field side by side. The enums are printed as integers, and each
    // port is quoted with a trailing space, so that {"com4", "com5"} reads "ports=['com4' 'com5'
    // ]" and an empty or spaced name stays visible.
    std::ostringstream out;
    out << "action=" << static_cast<int>(o.action) << " ports=[";
    for (const std::string& port : o.ports) out << "'" << port << "' ";
    // An unset optional prints "-", so an unset pad byte differs from pad byte 0: "--pad-byte=0x0"
    // must give "pad=0", not "pad=-".
    out << "] image='" << o.image_file << "' format=" << (o.image_format ? format_word(*o.image_format) : "-")
        << " pad=" << (o.pad_byte ? std::to_string(*o.pad_byte) : "-") << " sparse=" << o.allow_sparse
        << " after_link=" << static_cast<int>(o.plan.after_link)
        << " after_match=" << static_cast<int>(o.plan.after_match) << " link=" << o.link_timeout_s
        << " stall=" << o.stall_timeout_s << " total=" << o.timeout_s << " trace=" << static_cast<int>(o.trace)
        << " trace_dir='" << o.trace_dir << "' json=" << o.json << " record='" << o.record_target << "' records='"
        << o.records_source << "' since='" << o.since << "' until='" << o.until << "'"
        << " retries=" << o.retries << " station=" << o.station
        << " boards=" << (o.boards ? std::to_string(*o.boards) : "-");
    return out.str();
}

// Lays the arguments out as main would receive them, with the program's name first. For {"com4"},
// argc is 2 and argv is {"dfut-cli", "com4"}.
bool parse(const std::vector<std::string>& arguments, CliOptions& options, std::string& error) {
    std::vector<const char*> argv{"dfut-cli"};
    // The pointers come from the caller's strings, which outlive the parse call because arguments
    // is held by reference.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), options, error);
}

// One line the parse must accept, with the options it must leave.
struct AcceptedLine {
    std::vector<std::string> arguments;
    // Edits a default CliOptions, so that each case writes only the fields its line changes, and
    // every other field is checked against its default.
    std::function<void(CliOptions&)> expected;  // applied to the defaults
};

TEST(CommandLine, AcceptedLinesSetExactlyWhatTheyAsk) {
    using A = CliOptions::Action;
    using T = CliOptions::Trace;
    // Both 0 and inf give NO_LIMIT for the link and stall limits. For the whole-run limit only inf
    // does: the refused lines reject --timeout=0.
    const double NONE = CliOptions::NO_LIMIT;
    const AcceptedLine lines[] = {
        {{"com4"}, [](CliOptions& o) { o.ports = {"com4"}; }},
        {{"com4", "com5", "/dev/ttyUSB0"}, [](CliOptions& o) { o.ports = {"com4", "com5", "/dev/ttyUSB0"}; }},
        // "-" alone is a name, not an option; after "--" everything is a PORT.
        {{"-", "--", "-q", "--json", "--"}, [](CliOptions& o) { o.ports = {"-", "-q", "--json", "--"}; }},
        {{"--link-timeout", "2.5", "com4", "--stall-timeout=0", "--timeout=inf"},
         [&](CliOptions& o) {
             // Options and the PORT may come in any order. The "=value" form and the separate-word
             // form give the same result.
             o.ports = {"com4"};
             o.link_timeout_s = 2.5;
             o.stall_timeout_s = NONE;
             o.timeout_s = NONE;
         }},
        {{"--link-timeout=0", "--stall-timeout", "1e3", "--timeout", "0.25", "com4"},
         [&](CliOptions& o) {
             o.ports = {"com4"};
             o.link_timeout_s = NONE;
             // The value is read as a floating-point number, so "1e3" becomes 1000 seconds.
             o.stall_timeout_s = 1000;
             o.timeout_s = 0.25;
         }},
        // A value is taken as it is, also when it looks like an option.
        {{"-i", "-q", "com4"},
         [](CliOptions& o) {
             o.ports = {"com4"};
             // -i takes the next word as its value, even though "-q" would otherwise be an option.
             o.image_file = "-q";
         }},
        {{"-qi-", "com4", "--format=srec", "--pad-byte", "0377", "--allow"},
         [](CliOptions& o) {
             // In the bundle "-qi-", -q sets the trace to NEVER, and -i takes the rest of the
             // bundle, "-", as its file. "0377" gives 0xFF (octal 377 is 255), which matches "08"
             // being refused below. "--form" and "--allow" are accepted as unambiguous beginnings
             // of longer names.
             o.ports = {"com4"};
             o.trace = T::NEVER;
             o.image_file = "-";
             o.image_format = ImageFormat::SREC;
             o.pad_byte = 0xFF;
             o.allow_sparse = true;
         }},
        {{"--image=a.hex", "--pad-byte=0x0", "--form", "elf", "com4"},
         [](CliOptions& o) {
             o.ports = {"com4"};
             o.image_file = "a.hex";
             o.image_format = ImageFormat::ELF;
             o.pad_byte = 0;
         }},
        // The exact name wins over the longer one it begins.
        {{"--trace", "com4"},
         [](CliOptions& o) {
             // "--trace" begins "--trace-dir" too, but as an exact name it is not ambiguous;
             // "--tr" is refused below.
             o.ports = {"com4"};
             o.trace = T::ALWAYS;
         }},
        {{"-vv", "--verify", "--no-r", "com4"},
         [](CliOptions& o) {
             // "-vv" gives the same ALWAYS trace as --trace. The two abbreviated options together
             // set checking only and stopping on a match.
             o.ports = {"com4"};
             o.trace = T::ALWAYS;
             o.plan.after_link = AfterLink::CHECK_ONLY;
             o.plan.after_match = AfterMatch::STOP;
         }},
        {{"--only-if-different", "--only-if-different", "--json", "--trace-dir", "t", "com4", "com5"},
         [](CliOptions& o) {
             // Giving --only-if-different twice is accepted and leaves the same plan as giving it
             // once.
             o.ports = {"com4", "com5"};
             o.plan.after_link = AfterLink::CHECK_FIRST;
             o.json = true;
             o.trace_dir = "t";
         }},
        {{"--trace", "--trace-dir=t", "--json", "com4", "com5"},
         [](CliOptions& o) {
             o.ports = {"com4", "com5"};
             o.trace = T::ALWAYS;
             o.trace_dir = "t";
             o.json = true;
         }},
        {{"--station", "--boards=12", "--retries", "2", "com4", "com5"},
         [](CliOptions& o) {
             o.ports = {"com4", "com5"};
             // --boards is accepted here only because --station is present; without it the line is
             // refused.
             o.station = true;
             o.boards = 12;
             o.retries = 2;
         }},
        {{"--retries=0", "--stat", "com4"},
         [](CliOptions& o) {
             // --retries=0 needs no expected change, so the test also pins the default retry count
             // at 0. "--stat" begins only --station, whereas "--st" also begins --stall-timeout.
             o.ports = {"com4"};
             o.station = true;
         }},
        // Help before version before the list, whatever their order; none needs a PORT,
        // and they do not look at the trace's contradictions.
        {{"-lVh"}, [](CliOptions& o) { o.action = A::HELP; }},
        {{"--list", "--vers"}, [](CliOptions& o) { o.action = A::VERSION; }},
        {{"--json", "-l", "--trace"},
         [](CliOptions& o) {
             // --list takes no PORT, and --json and --trace are still recorded.
             o.action = A::LIST;
             o.json = true;
             o.trace = T::ALWAYS;
         }},
        {{"--record", "b.db", "com4", "com5"},
         [](CliOptions& o) {
             o.ports = {"com4", "com5"};
             o.record_target = "b.db";
         }},
        {{"--record=postgresql://h/db", "--campaign", "fw-2", "--waves=1,100%", "--halt-above", "5", "a/com1",
          "rfc2217://g:4001"},
         [](CliOptions& o) {
             // With --campaign the positional words are the campaign's targets, not local ports,
             // and the --record value must be a PostgreSQL URL.
             o.action = A::CAMPAIGN;
             o.record_target = "postgresql://h/db";
             o.campaign = "fw-2";
             o.waves = "1,100%";
             o.halt_above = "5";
             o.ports = {"a/com1", "rfc2217://g:4001"};
         }},
        {{"--worker", "--as=gw-7", "--record=postgres://h/db"},
         [](CliOptions& o) {
             // A worker needs no PORT; --as supplies its host name.
             o.action = A::WORKER;
             o.record_target = "postgres://h/db";
             o.worker_host = "gw-7";
         }},
        {{"--records=postgres://h/db", "--json", "--until", "2026-12-13", "--since=2026-12-01"},
         [](CliOptions& o) {
             // --records takes no PORT. --since and --until are kept as the given strings,
             // whatever their order on the line.
             o.action = A::RECORDS;
             o.records_source = "postgres://h/db";
             o.json = true;
             o.since = "2026-12-01";
             o.until = "2026-12-13";
         }},
    };
    // Each line is parsed into fresh options, so no field carries over from an earlier case. The
    // joined arguments label any failure.
    for (const AcceptedLine& line : lines) {
        std::string shown;
        for (const std::string& argument : line.arguments) shown += " " + argument;
        CliOptions options;
        std::string error;
        EXPECT_TRUE(parse(line.arguments, options, error)) << shown << ": " << error;
        CliOptions expected;
        line.expected(expected);
        // Equal strings mean the parsed options and the expected ones agree on every printed
        // field.
        EXPECT_EQ(fields(options), fields(expected)) << shown;
    }
}

// A line the parse must refuse, with its exact reason.
struct RefusedLine {
    std::vector<std::string> arguments;
    // nullptr marks a line that must be accepted. It stands beside a refused line that differs
    // only in where "--" falls, so the reason is shown to come from that placement.
    const char* reason;
};

// The reasons the process tests do not already see: the edges of each rule.
TEST(CommandLine, RefusedLinesSayWhy) {
    // Each reason is compared word for word, so any change of wording in the parser's messages
    // fails here.
    const RefusedLine lines[] = {
        {{"--=3", "com4"}, "unknown option --"},
        {{"--", "com4", "-x"}, nullptr},  // accepted: a control for the one below
        {{"-x", "--", "com4"}, "unknown option -x"},
        {{"--tr", "com4"}, "option '--tr' is ambiguous; possibilities: '--trace' '--trace-dir'"},
        {{"--ver", "com4"}, "option '--ver' is ambiguous; possibilities: '--version' '--verify-only'"},
        {{"--json=no", "com4"}, "option '--json' takes no value"},
        {{"com4", "--timeout"}, "option '--timeout' needs a value"},
        {{"com4", "-qi"}, "option '--image' needs a value"},
        {{"--", "--trace-dir"}, nullptr},
        {{"com4", "--trace-dir"}, "option '--trace-dir' needs a value"},
        {{"--trace-dir=", "com4"}, "--trace-dir needs a folder"},
        {{"--timeout=0", "com4"}, "--timeout needs a positive number of seconds, or inf, not '0'"},
        {{"--timeout=-inf", "com4"}, "--timeout needs a positive number of seconds, or inf, not '-inf'"},
        {{"--link-timeout=nan", "com4"}, "--link-timeout needs a number of seconds, 0 or inf for no limit, not 'nan'"},
        {{"--link-timeout=", "com4"}, "--link-timeout needs a number of seconds, 0 or inf for no limit, not ''"},
        {{"--stall-timeout=5s", "com4"}, "--stall-timeout needs a number of seconds, 0 or inf for no limit, not '5s'"},
        {{"--pad-byte=-1", "com4"}, "--pad-byte needs a byte, 0 to 255 or 0x00 to 0xff, not '-1'"},
        {{"--pad-byte= 1", "com4"}, "--pad-byte needs a byte, 0 to 255 or 0x00 to 0xff, not ' 1'"},
        {{"--pad-byte=08", "com4"}, "--pad-byte needs a byte, 0 to 255 or 0x00 to 0xff, not '08'"},
        {{"--only-if-different", "--verify-only", "com4"}, "--verify-only and --only-if-different exclude each other"},
        {{"-q", "--trace", "com4"}, "--quiet and --trace exclude each other: --quiet writes no trace"},
        {{"-q", "--trace-dir=t", "--json", "com4"},
         "--quiet and --trace-dir exclude each other: --quiet writes no trace"},
        {{"--json"}, "no PORT given"},
        {{"--boards=3", "com4"}, "--boards applies to --station only"},
        {{"--serve=8080", "com4"}, "--serve applies to --station only"},
        {{"--station", "--serve=localhost", "com4"}, "--serve wants [HOST:]PORT (PORT 0: any free port), not 'localhost'"},
        {{"--station", "--boards=0", "com4"}, "--boards needs a count, 1 or more, not '0'"},
        {{"--retries=-1", "com4"}, "--retries needs a count, 0 or more, not '-1'"},
        {{"--retries=2x", "com4"}, "--retries needs a count, 0 or more, not '2x'"},
        {{"--st", "com4"}, "option '--st' is ambiguous; possibilities: '--stall-timeout' '--station'"},
        {{"--station", "--trace", "com4"},
         "--trace with --station needs --trace-dir, so that the slots' traces stay apart"},
        {{"--", "--json"}, nullptr},
        {{"-i", "a.bin", "--format=bin", "--image="}, "--image needs a file name"},
        {{"--recor", "b.db"}, "option '--recor' is ambiguous; possibilities: '--record' '--records'"},
        {{"--record=", "com4"}, "--record needs a file or a URL"},
        {{"--since", "2026-12-01", "com4"}, "--since and --until bound what --records shows"},
        {{"--records", "b.db", "com4"}, "--records shows what is recorded; it takes no PORT"},
        {{"--records", "b.db", "--record", "c.db"}, "--records shows what is recorded; it records nothing (--record)"},
        {{"--records", "b.db", "--until="}, "--until needs a date"},
        {{"--record=b.db", "--campaign=x", "a/com1"},
         "campaigns live in a PostgreSQL database: name it with --record postgresql://..."},
        {{"--record=postgresql://h/db", "--campaign=x"}, "--campaign needs its TARGETs: HOST/PORT or network line URLs"},
        {{"--record=postgresql://h/db", "--campaign="}, "--campaign needs a campaign's name"},
        {{"--record=postgresql://h/db", "--waves=1", "com4"}, "--waves and --halt-above apply to --campaign only"},
        {{"--record=postgresql://h/db", "--as=h", "--campaigns"}, "--as applies to --worker only"},
        {{"--record=postgresql://h/db", "--worker", "--halt=x"},
         "--campaign, --worker, --campaigns, --halt and --resume exclude each other and --list and --records"},
        {{"--record=postgresql://h/db", "--worker", "--station", "com4"},
         "--station takes boards as they come; a campaign's jobs are served by --worker"},
        {{"--record=postgresql://h/db", "--worker", "--verify-only", "com4"},
         "--verify-only writes nothing; a worker updates the devices that do not hold the image yet"},
        {{"--record=postgresql://h/db", "--resume=x", "y"}, "--halt and --resume take the campaign's name alone"},
        {{"--record=postgresql://h/db", "--campaigns", "x", "y"}, "--campaigns shows every campaign, or the one named"},
    };
    for (const RefusedLine& line : lines) {
        std::string shown;
        for (const std::string& argument : line.arguments) shown += " " + argument;
        CliOptions options;
        std::string error;
        const bool accepted = parse(line.arguments, options, error);
        // A control line: acceptance is required, and the error text is shown only if the parse
        // fails.
        if (line.reason == nullptr) {
            EXPECT_TRUE(accepted) << shown << ": " << error;
        } else {
            // A refusal must both return false and set the exact reason; either one alone fails
            // the case.
            EXPECT_FALSE(accepted) << shown;
            EXPECT_EQ(error, line.reason) << shown;
        }
    }
}

}  // namespace
