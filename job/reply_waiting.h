#pragma once

#include <cstdint>

#include "job/job_state.h"

struct UpdateJob;

// What one read made of the line, for the request in flight.
enum class ReplyJudgement {
    NONE,     // no answer yet
    ANSWER,   // job.frame holds the answer, job.frame_len its length
    REFUSED,  // the device refused the request: it goes again at once
};

// How a run waits for each reply and what it takes for one: the part of a run
// that the program driving it chooses. The states, their limits, the frames
// and the trace are the state machine's, the same for every driver.
class ReplyWaiting {
public:
    virtual ~ReplyWaiting() = default;

    // The request in job.frame has just gone out, first or again, on the way
    // into `state`.
    virtual void request_sent(const UpdateJob& job, JobState state) = 0;

    // One read into job.frame, its byte count in job.frame_len. The request's
    // limit passes in `limit_left_ms`. While linking, what the line brought
    // is shown with trace_received, as it comes or as it is judged.
    virtual void read_reply(UpdateJob& job, uint32_t limit_left_ms) = 0;

    // What the bytes of the read make, together with what the run kept of
    // earlier reads.
    virtual ReplyJudgement judge(UpdateJob& job) = 0;
};

// The Linking dump: "RX:" and the bytes the line brought.
void trace_received(const uint8_t* bytes, int32_t count);

// The window's waiting, and every job's without one of its own: a pause after
// each link probe, one read as the port's time-outs end it, every non-empty
// read dumped while linking, and each read judged by itself, any valid frame
// the answer.
ReplyWaiting& read_by_read_waiting();
