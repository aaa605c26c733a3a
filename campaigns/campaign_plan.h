#pragma once

// A campaign as the command line plans it, before any database sees it: its
// targets in the order given, the wave each falls in, and the share of a
// wave's targets that may fail.

#include <optional>
#include <string>
#include <vector>

// Where a job's device is: a line of the worker that calls itself `host`,
// or a network line any worker without ports serves (`host` empty, `port`
// the URL).
struct CampaignTarget {
    std::string text;  // as given
    std::string host;
    std::string port;
};

// HOST/PORT or an rfc2217:// or tcp:// URL; none, with the reason, for any other form.
std::optional<CampaignTarget> parse_campaign_target(const std::string& text, std::string& error);

// --waves: each entry a count or a share ("10%") of the targets reached by
// the end of that wave, in order. The waves' ends, from 1; the last one is
// every target. Refused, with the reason, when an entry is no count or
// share, a wave would be empty, or the last wave leaves targets out. An
// empty text is one wave.
bool parse_waves(const std::string& text, size_t targets, std::vector<size_t>& ends, std::string& error);

// --halt-above: a share from 0 to 100 %.
bool parse_halt_above(const std::string& text, double& percent, std::string& error);

struct CampaignPlan {
    std::string name;
    std::vector<CampaignTarget> targets;  // in the order given
    std::vector<size_t> wave_ends;        // see parse_waves
    double halt_above = 0;                // percent
};

// The wave (from 1) of the target at `index` (from 0).
int wave_of(const CampaignPlan& plan, size_t index);
