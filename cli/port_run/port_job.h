#pragma once

// A port's job as dfut-cli holds it, for a run or for a station's probes
// between boards: the job record and the waiting that gathers each reply
// across reads. The window's job keeps its frame buffer for the program's
// life; dfut-cli makes a job for every run and probe, so the buffer is
// allocated and freed here, with the record.

#include "job/update_job.h"
#include "line_waiting/gathering_waiting.h"

struct PortJob {
    PortJob();
    ~PortJob();
    PortJob(const PortJob&) = delete;
    PortJob& operator=(const PortJob&) = delete;

    UpdateJob job{};
    GatheringWaiting replies{};
};

// The waiting starts afresh, for a port opened again.
void restart_waiting(PortJob& port_job);
