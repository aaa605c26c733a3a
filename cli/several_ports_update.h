#pragma once

#include "cli/command_line.h"
#include "cli/run_image.h"
#include "job/update_job.h"

// The update of several ports at once: each result as JSON when asked, then
// the summary line. The exit status is the worst of the ports'.
int run_several_ports(const CliOptions& options, const UpdateJob& image_job, const RunImage& image);
