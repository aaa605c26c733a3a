#pragma once

#include <string>
#include <vector>

#include "cli/port_run/run_result.h"

// The line that ends a run of several ports: "3 of 4 ports completed;
// failed: com9 (exit status 2), com7 (1)". Each port's own line said why.
std::string summary_of(const std::vector<RunResult>& results);
