#pragma once

// The program's own output: standard output checked as it is written, a line
// on standard error, and the exit status once the output is out.

#include <string>

#include "cli/output/checked_output.h"
#include "cli/output/exit_status.h"

// Results, the list, the help and the trace: every write to it is checked.
CheckedOutput& standard_output();

// One line on standard error, "dfut-cli: " and the text made printable. It
// follows whatever the trace wrote before it, and reaches a reader at once:
// the Windows C runtime buffers a standard error that is not a console.
void say(const std::string& text);

// The status to exit with once standard output has been written out: a
// result, list, help or trace that did not reach it whole is said, and turns
// a status below OUTPUT_LOST into it.
int status_after_output(int status);

// A command line that cannot be run: its reason, a pointer to the help, and
// NOT_STARTED.
int refuse_arguments(const std::string& error);
