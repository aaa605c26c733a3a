#pragma once

#include <string>

// --campaigns: every campaign (or the one named), its state and each wave's
// jobs by state, as a table or as one JSON line a campaign. The exit status.
int show_campaigns(const std::string& database, const std::string& name, bool json);
