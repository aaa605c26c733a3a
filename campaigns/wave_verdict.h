#pragma once

// Whether a campaign goes on after one of its jobs ended: the wave under
// way judged against the campaign's threshold.

#include <string>

// A job's state, as the queue keeps it and the report counts it.
enum class CampaignJobState { WAITING, RUNNING, COMPLETED, FAILED, ALREADY_CURRENT, UNREACHABLE };

const char* campaign_job_word(CampaignJobState state);  // "waiting", ..., "already_current", "unreachable"

// The jobs of one wave, by state.
struct WaveCounts {
    long long targets = 0;
    long long waiting = 0;
    long long running = 0;
    long long completed = 0;
    long long failed = 0;
    long long already_current = 0;
    long long unreachable = 0;
};

// A device that did not take the image: it failed, or was never reached.
inline long long failures(const WaveCounts& counts) { return counts.failed + counts.unreachable; }

inline bool wave_ended(const WaveCounts& counts) { return counts.waiting + counts.running == 0; }

struct CampaignStanding {
    int wave = 1;  // under way, from 1
    int waves = 1;
    double halt_above = 0;  // percent of the wave's targets that may fail
    long long forgiven = 0;  // failures of this wave an operator resumed past
};

enum class Verdict { GO_ON, HALT, NEXT_WAVE, DONE };

// The wave's failures beyond those forgiven, above the threshold: HALT (at
// once, so that no further job of the wave starts either), with the reason
// ("wave 2: 3 of 20 failed (15 %), above 5 %"). Else, once the wave has
// ended, the next wave or, after the last, DONE.
Verdict judge_wave(const CampaignStanding& standing, const WaveCounts& counts, std::string& reason);
