#pragma once

#include <cstdint>
#include <string>

#include "job/update_job.h"
#include "job/update_run.h"
#include "line_waiting/gathering_waiting.h"

// A slot's look at its line between boards: link probes, and nothing else, so
// that a board on the line is never written or reset by the look. The probe
// is the run's own link probe; a device in its update mode answers it, a
// board that runs its image or has been taken off does not.
struct LineProbe {
    LineProbe() = default;
    ~LineProbe() { delete[] job.frame; }
    LineProbe(const LineProbe&) = delete;
    LineProbe& operator=(const LineProbe&) = delete;

    UpdateJob job{};
    GatheringWaiting replies{};
};

// Opens `path` for probing: STARTED, or, with the port closed, why not (the
// system's error of a port not opened is left in GetLastError).
RunStart open_line_probe(LineProbe& probe, const std::string& path);

// Sends one probe and waits at most `wait_ms` for the answer: whether the
// line answered (a refusal is an answer too).
bool probe_answered(LineProbe& probe, uint32_t wait_ms);

void close_line_probe(LineProbe& probe);
