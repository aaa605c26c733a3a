/*
 * Runs dfut-cli as a child to its end and turns the child's end report into a ChildRun; the
 * port-and-timeout form only builds an argument list and hands it to the list form.
 */
#include "bench/cli_run.h"

namespace bench {

namespace {

// Beyond any update a benchmark times; a run still going then is killed.
constexpr std::chrono::hours RUN_LIMIT{1};

}  // namespace

ChildRun run_cli(const std::string& program, const std::string& port, double timeout_seconds, ErrorOutput errors) {
    std::vector<std::string> arguments{port};
    // Inserted at the front, so the child sees --timeout before the port: 2.5 gives the arguments
    // --timeout, 2.500000 and then the port.
    if (timeout_seconds > 0) arguments.insert(arguments.begin(), {"--timeout", std::to_string(timeout_seconds)});
    return run_cli(program, arguments, errors);
}

ChildRun run_cli(const std::string& program, const std::vector<std::string>& arguments, ErrorOutput errors) {
    ChildStart start;
    start.args = {program};
    start.args.insert(start.args.end(), arguments.begin(), arguments.end());
    start.errors = errors == ErrorOutput::CAPTURED ? ChildStart::Errors::WITH_OUTPUT : ChildStart::Errors::INHERITED;
    ChildProcess child(start);
    const ChildEnd end = child.finish(RUN_LIMIT);
    ChildRun run;
    run.status = end.status;
    run.started = child.started_at();
    run.wall = end.took;
    run.cpu = Seconds(end.cpu_seconds);
    run.peak_memory_kib = end.peak_memory_kib;
    run.output = child.timed_out();
    return run;
}

}  // namespace bench
