// Beside the window's read-by-read path: a run whose driver brings a waiting
// of its own (dfut-cli) hears its replies through it, counts what it sends
// again and why, and stops once the same request was refused
// REFUSALS_TO_GIVE_UP times. The window's runs never come here.
#pragma once

#include <cstdint>

#include "job/update_job.h"

// What the job's own waiting made of the line for the request in flight.
enum class OwnReply {
    NOTHING,           // nothing to take yet
    ANSWER,            // job.frame holds the answer, job.frame_len its length
    REFUSED,           // refused: the request goes again
    REFUSED_FOR_GOOD,  // refused once too often: the run goes no further
};

// A run begins: no resend, no refusal counted yet.
void own_waiting_run_begins(UpdateJob& job);

// The request in flight has just been written, for job.send_reason.
void own_waiting_request_sent(UpdateJob& job, bool link_probe);

// Waits for the request's answer through job.waiting, at most limit_left_ms.
OwnReply await_own_reply(UpdateJob& job, uint32_t limit_left_ms);
