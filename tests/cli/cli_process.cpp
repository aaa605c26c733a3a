/*
 * Turns a CliStart into a ChildStart, starts dfut-cli as a child process, and turns its end into a
 * CliResult, adding a test failure when it does not start or has to be killed; run_cli does both
 * with standard error on a pipe.
 */
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

namespace {

ChildStart child_start(const CliStart& start) {
    ChildStart child;
    child.args = start.arguments;
    // The program goes in front of the arguments as the first argument; an empty program picks the
    // dfut-cli of this build.
    child.args.insert(child.args.begin(), start.program.empty() ? DFUT_CLI_PROGRAM : start.program);
    // An empty port folder leaves the entry as the bare name, with no "=" and no value.
    child.environment = {start.port_folder.empty() ? "DFUT_COMPORTS" : "DFUT_COMPORTS=" + start.port_folder};
    child.working_folder = start.working_folder;
    child.errors = start.standard_error_on_terminal ? ChildStart::Errors::TERMINAL : ChildStart::Errors::PIPE;
    child.as_nobody = start.as_nobody;
    child.input_file = start.input_file;
    child.output_file = start.output_file;
    return child;
}

}  // namespace

CliProcess::CliProcess(const CliStart& start) : ChildProcess(child_start(start)) {
    if (!started()) ADD_FAILURE() << "dfut-cli did not start";
}

CliResult CliProcess::finish(std::chrono::seconds limit) {
    const ChildEnd end = ChildProcess::finish(limit);
    if (end.killed) ADD_FAILURE() << "dfut-cli still running after " << limit.count() << " s; killed";
    return CliResult{end.status, out(), err(), end.took, end.peak_memory_kib};
}

CliResult run_cli(const std::vector<std::string>& arguments, const std::string& port_folder,
                  std::chrono::seconds limit) {
    CliProcess process(CliStart{arguments, port_folder, "", false, false});
    return process.finish(limit);
}
