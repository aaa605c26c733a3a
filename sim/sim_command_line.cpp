/*
 * Turns dfut-sim's arguments into a SimCommandLine. Each argument is looked up by its exact name
 * in a table of known options, and that option's handler parses its value, if it takes one, into
 * the device, fault or board-line settings. Every parser fails through reject, which throws
 * std::invalid_argument naming the option; the caller prints it and exits with status 2. Options
 * are applied left to right, so a repeated option overwrites the earlier one, and --help and
 * --version only set flags for the caller to act on.
 */
#include "sim/sim_command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace sim {

// Printed whole by the caller for --help; the option table below is what the parser actually
// accepts, and the two are matched by hand.
const char* const kSimUsage =
    "Usage: dfut-sim [OPTION]...\n"
    "Simulates the device at the far end of a serial line on a pseudo-terminal.\n"
    "Prints the terminal's path as the first line, serves until SIGINT or SIGTERM,\n"
    "then prints a summary of what it received and how it answered: counts, the flash\n"
    "write time spent, and the CRC it reported for each region asked about.\n"
    "\n"
    "  --link PATH            make PATH (e.g. a port folder's com1) a symbolic link to\n"
    "                         the terminal; removed on exit\n"
    "  --pace                 take the time a 115200 baud 8E1 line would (11 bits a\n"
    "                         byte) to receive each request and send each reply\n"
    "  --reply-at MS          spend MS ms (fractions allowed, e.g. 10.5) writing each\n"
    "                         program block: its acknowledgement starts MS ms after\n"
    "                         the block's last byte arrived\n"
    "  --flash-ms MS          the same as --reply-at\n"
    "  --flash-in FILE        start with FILE's bytes in the flash from 0x08004000; the\n"
    "                         rest is erased (0xFF), as is all of it without this\n"
    "  --flash-out FILE       on exit, write the flash from 0x08004000 to the end of the\n"
    "                         highest byte written or of the last verified region\n"
    "  --echo                 the line returns every byte sent to the device as it\n"
    "                         arrives, before the reply to it, like an RS-485 adapter\n"
    "                         without echo suppression\n"
    "  --echo-only            the line returns every byte and no device answers, like a\n"
    "                         loopback plug\n"
    "\n"
    "A production slot's line of boards:\n"
    "  --boards N             N boards, one after another: once a board has answered\n"
    "                         its reset it leaves, the line stays quiet, then the next\n"
    "                         erased board answers; after the N-th the line stays quiet.\n"
    "                         --flash-out FILE writes each board's flash to FILE.1,\n"
    "                         FILE.2, ...\n"
    "  --swap-ms MS           the quiet time between two boards (default 0)\n"
    "  --failing-boards LIST  these boards (e.g. 2,5; counted from 1) refuse every\n"
    "                         program block and keep answering link probes until\n"
    "                         taken off\n"
    "  --take-off-ms MS       a failing board is taken off MS ms after its first\n"
    "                         refused block (default 2000)\n"
    "  --failing-once LIST    these boards report a wrong CRC to their first verify\n"
    "                         query only\n"
    "  --crc-failing LIST     these boards take every block but report a wrong CRC\n"
    "                         to every verify query, and are taken off like failing\n"
    "                         boards after their first\n"
    "  --fleeting LIST        these boards answer one link probe, then are taken off\n"
    "                         before anything else reaches them\n"
    "\n"
    "Faults (P is a probability per reply, 0 to 1):\n"
    "  --drop P               send no reply\n"
    "  --corrupt P            change one byte of the reply\n"
    "  --split P              send the reply in two parts, 40 ms apart\n"
    "  --reply-split-at N     send every reply longer than N bytes in two parts, 40 ms\n"
    "                         apart, the first N bytes first\n"
    "  --answer-twice         send every reply twice, back to back\n"
    "  --delay P:MS           hold the reply back for MS ms; input meanwhile waits\n"
    "  --delay-block K:MS     hold back the reply to the K-th program block for MS ms\n"
    "  --exceptions P         carry out the request but answer with an exception reply,\n"
    "                         04 AB 01 (the verify query keeps its CRC reply)\n"
    "  --refuse-blocks P      write nothing of a program block and answer at once with\n"
    "                         the exception reply\n"
    "  --refuse P             carry out nothing of any request, link probe, verify\n"
    "                         query and reset included, and answer with the exception\n"
    "                         reply\n"
    "  --exception-code N     the exception code in the three replies above, from 1 to\n"
    "                         255 (default 1, illegal function; 4: server device\n"
    "                         failure)\n"
    "  --wrong-crc            report a wrong CRC in every verify reply\n"
    "  --noise N              send N random bytes on power-on\n"
    "  --noise-bursts K:N     answer the first K link probes with N random bytes\n"
    "  --noise-before-replies N\n"
    "                         send N random bytes just before every reply\n"
    "  --power-on-delay MS    stay deaf until MS ms after the first byte heard, as if\n"
    "                         plugged in late\n"
    "  --die-after-blocks K   after answering K program blocks, hang up the line and exit\n"
    "  --stop-reading-after-blocks K\n"
    "                         after answering K program blocks, stop reading the line\n"
    "                         but acknowledge the K-th block again every 100 ms\n"
    "  --seed N               seed for the faults' random choices (default 1)\n"
    "\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 when stopped by a signal or after dying as asked, 1 on a system\n"
    "error, 2 on a bad option.\n";

namespace {

// The message reads "option: problem", e.g. "--drop: '2' is not a probability from 0 to 1"; being
// [[noreturn]], callers need no return after it.
[[noreturn]] void reject(const std::string& option, const std::string& problem) {
    throw std::invalid_argument(option + ": " + problem);
}

uint64_t parse_count(const std::string& option, const std::string& text, uint64_t max) {
    // strtoull sets errno to ERANGE on overflow but leaves it untouched otherwise, so it is
    // cleared first to leave no stale ERANGE from earlier calls.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a leading minus and wraps the value, so '-' is refused outright; an empty
    // text would parse as 0 with end already at '\0', so it is refused too; *end catches trailing
    // characters such as "5x", and value > max enforces the caller's cap.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value > max) {
        reject(option, "'" + text + "' is not a whole number from 0 to " + std::to_string(max));
    }
    return value;
}

double parse_probability(const std::string& option, const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected along with values below 0 or above 1.
    if (text.empty() || *end != '\0' || !(value >= 0 && value <= 1)) {
        reject(option, "'" + text + "' is not a probability from 0 to 1");
    }
    return value;
}

// "A:B" into its two halves.
std::pair<std::string, std::string> split_pair(const std::string& option, const std::string& text) {
    // Only the first colon splits, so "0.5:20:3" gives "0.5" and "20:3", and the second half then
    // fails its own number parse.
    size_t colon = text.find(':');
    if (colon == std::string::npos) reject(option, "'" + text + "' lacks the ':' between its two values");
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// 24 hours, 86,400,000 ms: the largest whole or fractional millisecond value any option takes.
constexpr uint64_t MAX_MILLISECONDS = 24ull * 3600 * 1000;
// 1 MiB, 1,048,576 bytes: the cap on every noise option's byte count.
constexpr uint64_t MAX_NOISE_BYTES = 1u << 20;

std::chrono::milliseconds parse_milliseconds(const std::string& option, const std::string& text) {
    return std::chrono::milliseconds(parse_count(option, text, MAX_MILLISECONDS));
}

// Milliseconds with a fraction, kept to the microsecond.
std::chrono::microseconds parse_fractional_milliseconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The same negated range test as for probabilities, so NaN and negatives fail, as does
    // anything above a day.
    if (text.empty() || *end != '\0' || !(value >= 0 && value <= MAX_MILLISECONDS)) {
        reject(option, "'" + text + "' is not a number of milliseconds");
    }
    // Milliseconds times 1000, rounded to the nearest microsecond: "10.5" becomes 10500 us.
    return std::chrono::microseconds(std::llround(value * 1000));
}

uint8_t parse_exception_code(const std::string& option, const std::string& text) {
    // parse_count already caps the value at 255, so after 0 is refused the code is 1 to 255 and
    // the narrowing cast keeps it whole.
    uint64_t code = parse_count(option, text, std::numeric_limits<uint8_t>::max());
    if (code == 0) reject(option, "0 is not an exception code");
    return static_cast<uint8_t>(code);
}

// "2,5" into its board numbers, each from 1.
std::set<uint32_t> parse_boards(const std::string& option, const std::string& text) {
    std::set<uint32_t> boards;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // Takes the text up to the next comma, or to the end after the last one; an empty piece,
        // as in "2,,5" or "2,", fails parse_count because it is empty.
        std::string number = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint64_t board = parse_count(option, number, std::numeric_limits<uint32_t>::max());
        if (board == 0) reject(option, "boards are counted from 1");
        // A std::set, so "2,2,5" yields {2, 5} and the numbers come out sorted whatever their
        // order on the line.
        boards.insert(static_cast<uint32_t>(board));
        if (comma == std::string::npos) return boards;
        start = comma + 1;
    }
}

// One row of the option table: whether the next argument is consumed as a value, and the handler
// that stores it, given the option's name so its error messages can name it.
struct KnownOption {
    const char* name;
    bool takes_value;
    std::function<void(SimCommandLine&, const std::string& name, const std::string& value)> apply;
};

const std::vector<KnownOption>& known_options() {
    using Line = SimCommandLine;
    using Text = const std::string&;
    // Built once, on the first call, and reused for every later lookup.
    static const std::vector<KnownOption> options = {
        {"--link", true, [](Line& line, Text, Text value) { line.link_path = value; }},
        {"--pace", false, [](Line& line, Text, Text) { line.device.paced = true; }},
        {"--reply-at", true,
         [](Line& line, Text name, Text value) {
             // --reply-at and --flash-ms write the same field, so whichever comes later on the
             // line wins.
             line.device.flash_write_time = parse_fractional_milliseconds(name, value);
         }},
        {"--flash-ms", true,
         [](Line& line, Text name, Text value) {
             line.device.flash_write_time = parse_fractional_milliseconds(name, value);
         }},
        {"--flash-in", true, [](Line& line, Text, Text value) { line.flash_in = value; }},
        {"--flash-out", true, [](Line& line, Text, Text value) { line.flash_out = value; }},
        {"--echo", false, [](Line& line, Text, Text) { line.device.echo = Echo::AndDevice; }},
        {"--echo-only", false, [](Line& line, Text, Text) { line.device.echo = Echo::Only; }},
        {"--drop", true,
         [](Line& line, Text name, Text value) { line.device.faults.drop = parse_probability(name, value); }},
        {"--corrupt", true,
         [](Line& line, Text name, Text value) { line.device.faults.corrupt = parse_probability(name, value); }},
        {"--split", true,
         [](Line& line, Text name, Text value) { line.device.faults.split = parse_probability(name, value); }},
        {"--reply-split-at", true,
         [](Line& line, Text name, Text value) {
             // Capped at the 32-bit maximum; 0 leaves replies unsplit.
             line.device.faults.reply_split_at = parse_count(name, value, std::numeric_limits<uint32_t>::max());
         }},
        {"--answer-twice", false, [](Line& line, Text, Text) { line.device.faults.answer_twice = true; }},
        {"--delay", true,
         [](Line& line, Text name, Text value) {
             auto [probability, milliseconds] = split_pair(name, value);
             line.device.faults.delay = parse_probability(name, probability);
             // --delay and --delay-block share delay_time, so the MS of whichever comes later
             // applies to both kinds of delay.
             line.device.faults.delay_time = parse_milliseconds(name, milliseconds);
         }},
        {"--delay-block", true,
         [](Line& line, Text name, Text value) {
             auto [block, milliseconds] = split_pair(name, value);
             // Blocks are counted from 1 here; 0 is accepted and means no block is held back.
             line.device.faults.delay_block = parse_count(name, block, std::numeric_limits<uint32_t>::max());
             line.device.faults.delay_time = parse_milliseconds(name, milliseconds);
         }},
        {"--exceptions", true,
         [](Line& line, Text name, Text value) { line.device.faults.exception = parse_probability(name, value); }},
        {"--refuse-blocks", true,
         [](Line& line, Text name, Text value) {
             line.device.faults.refuse_blocks = parse_probability(name, value);
         }},
        {"--refuse", true,
         [](Line& line, Text name, Text value) { line.device.faults.refuse = parse_probability(name, value); }},
        {"--exception-code", true,
         [](Line& line, Text name, Text value) {
             line.device.faults.exception_code = parse_exception_code(name, value);
         }},
        {"--wrong-crc", false, [](Line& line, Text, Text) { line.device.faults.wrong_verify_crc = true; }},
        {"--noise", true,
         [](Line& line, Text name, Text value) {
             line.device.faults.power_on_noise = parse_count(name, value, MAX_NOISE_BYTES);
         }},
        {"--noise-before-replies", true,
         [](Line& line, Text name, Text value) {
             line.device.faults.noise_before_replies = parse_count(name, value, MAX_NOISE_BYTES);
         }},
        {"--noise-bursts", true,
         [](Line& line, Text name, Text value) {
             auto [bursts, bytes] = split_pair(name, value);
             line.device.faults.noise_bursts =
                 static_cast<uint32_t>(parse_count(name, bursts, std::numeric_limits<uint32_t>::max()));
             line.device.faults.noise_burst_bytes = parse_count(name, bytes, MAX_NOISE_BYTES);
         }},
        {"--power-on-delay", true,
         [](Line& line, Text name, Text value) { line.device.faults.power_on_delay = parse_milliseconds(name, value); }},
        {"--die-after-blocks", true,
         [](Line& line, Text name, Text value) {
             // 0, the default, means the device never hangs up.
             line.device.faults.die_after_blocks = parse_count(name, value, std::numeric_limits<uint32_t>::max());
         }},
        {"--stop-reading-after-blocks", true,
         [](Line& line, Text name, Text value) {
             line.device.faults.stop_reading_after_blocks =
                 parse_count(name, value, std::numeric_limits<uint32_t>::max());
         }},
        {"--seed", true,
         [](Line& line, Text name, Text value) {
             // The seed may use the full 64-bit range.
             line.device.faults.seed = parse_count(name, value, std::numeric_limits<uint64_t>::max());
         }},
        {"--boards", true,
         [](Line& line, Text name, Text value) {
             // 0 leaves board mode off, since the caller only switches to per-board handling when
             // this is above 0.
             line.device.line.boards = static_cast<uint32_t>(parse_count(name, value, std::numeric_limits<uint32_t>::max()));
         }},
        {"--swap-ms", true,
         [](Line& line, Text name, Text value) { line.device.line.swap_time = parse_milliseconds(name, value); }},
        {"--take-off-ms", true,
         [](Line& line, Text name, Text value) { line.device.line.take_off_time = parse_milliseconds(name, value); }},
        {"--failing-boards", true,
         [](Line& line, Text name, Text value) { line.device.line.failing = parse_boards(name, value); }},
        {"--failing-once", true,
         [](Line& line, Text name, Text value) { line.device.line.failing_once = parse_boards(name, value); }},
        {"--crc-failing", true,
         [](Line& line, Text name, Text value) { line.device.line.crc_failing = parse_boards(name, value); }},
        {"--fleeting", true,
         [](Line& line, Text name, Text value) { line.device.line.fleeting = parse_boards(name, value); }},
        {"--help", false, [](Line& line, Text, Text) { line.help = true; }},
        {"--version", false, [](Line& line, Text, Text) { line.version = true; }},
    };
    return options;
}

}  // namespace

SimCommandLine parse_sim_command_line(int argc, const char* const* argv) {
    SimCommandLine line;
    // Arguments are read strictly as names followed, where needed, by a value; there is no
    // "--name=value" form, and the argument after a value-taking option is consumed as its value
    // even if it starts with "--".
    for (int i = 0; i < argc; ++i) {
        std::string name = argv[i];
        // "-h" is the only short form; it is renamed before lookup so it goes through the --help
        // entry.
        if (name == "-h") name = "--help";
        const KnownOption* option = nullptr;
        for (const KnownOption& candidate : known_options()) {
            // A plain scan of the whole table; names are unique, so at most one entry matches.
            if (name == candidate.name) option = &candidate;
        }
        if (option == nullptr) reject(name, "unknown option");
        std::string value;
        if (option->takes_value) {
            // A value-taking option as the last argument has nothing to consume and is rejected.
            if (i + 1 >= argc) reject(name, "needs a value");
            // The index is advanced here, so the value is never looked up as an option itself.
            value = argv[++i];
        }
        option->apply(line, name, value);
    }
    return line;
}

}  // namespace sim
