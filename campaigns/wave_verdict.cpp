/*
 * Maps job states to the words the queue stores, and decides a campaign's next step when a job
 * ends: it halts first on too many failures, and otherwise moves on only once nothing in the wave
 * is waiting or running.
 */
#include "campaigns/wave_verdict.h"

#include <cstdio>

const char* campaign_job_word(CampaignJobState state) {
    switch (state) {
    case CampaignJobState::WAITING:
        return "waiting";
    case CampaignJobState::RUNNING:
        return "running";
    case CampaignJobState::COMPLETED:
        return "completed";
    case CampaignJobState::FAILED:
        return "failed";
    case CampaignJobState::ALREADY_CURRENT:
        return "already_current";
    case CampaignJobState::UNREACHABLE:
        return "unreachable";
    }
    // Reached only for a value outside the enumerators.
    return "failed";
}

namespace {

// 12.5 as "12.5", 15 as "15".
std::string percent_text(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", percent);
    std::string shown = text;
    // "%.1f" gives "15.0" for 15, trimmed to "15"; "12.5" stays as it is.
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    return shown;
}

}  // namespace

Verdict judge_wave(const CampaignStanding& standing, const WaveCounts& counts, std::string& reason) {
    const long long counted = failures(counts) - standing.forgiven;
    // Cross-multiplied, so no division happens: 20 targets, 3 failures, none forgiven and
    // halt_above 5 give 300 > 100, so HALT; with 2 forgiven, 100 > 100 is false. A wave with no
    // targets never halts.
    if (counts.targets > 0 && counted > 0 &&
        static_cast<double>(counted) * 100 > standing.halt_above * static_cast<double>(counts.targets)) {
        // The reason shows all failures, the forgiven ones included, so the share shown can differ
        // from what was compared.
        const double share = 100.0 * static_cast<double>(failures(counts)) / static_cast<double>(counts.targets);
        reason = "wave " + std::to_string(standing.wave) + ": " + std::to_string(failures(counts)) + " of " +
                 std::to_string(counts.targets) + " failed (" + percent_text(share) + " %), above " +
                 percent_text(standing.halt_above) + " %";
        if (standing.forgiven > 0) reason += " (" + std::to_string(standing.forgiven) + " resumed past)";
        return Verdict::HALT;
    }
    if (!wave_ended(counts)) return Verdict::GO_ON;
    return standing.wave < standing.waves ? Verdict::NEXT_WAVE : Verdict::DONE;
}
