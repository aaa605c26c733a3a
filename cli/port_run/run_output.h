#pragma once

// What a run on one port tells as it goes: its lines for the person (the
// image line, a try's line) and, after every tick, the job for a progress
// line. Each kind of output (one port, one of several, a station's slot) is
// a table of operations over a state of its own.

#include <string>

#include "cli/output/checked_output.h"
#include "job/update_job.h"

struct RunOutputOperations {
    void (*line)(void* state, const std::string& text);
    // What the line's far end said of the line (a server that confirmed
    // other settings): a line like any other, unless the output says such
    // things once for all its runs.
    void (*notice)(void* state, const std::string& text);
    void (*progress)(void* state, const UpdateJob& job);
    // The run is over: a progress line drawn ends here. Null for an output
    // that draws none of its own.
    void (*finish_progress)(void* state);
};

struct RunOutput {
    const RunOutputOperations* operations;
    void* state;
    // Where the run's trace goes, when it is to be checked: flushed after
    // every tick, so that each tick's lines reach their reader before the run
    // goes on and a failed write shows with its reason. Null for none.
    CheckedOutput* trace = nullptr;
};

inline void output_line(RunOutput& output, const std::string& text) {
    output.operations->line(output.state, text);
}

inline void output_notice(RunOutput& output, const std::string& text) {
    output.operations->notice(output.state, text);
}

inline void output_progress(RunOutput& output, const UpdateJob& job) {
    if (output.trace != nullptr) {
        flush_checked(*output.trace);
    }
    output.operations->progress(output.state, job);
}

inline void finish_progress(RunOutput& output) {
    if (output.operations->finish_progress != nullptr) {
        output.operations->finish_progress(output.state);
    }
}
