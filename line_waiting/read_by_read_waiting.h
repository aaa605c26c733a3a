#pragma once

#include "line_waiting/reply_waiting.h"

// The window's waiting, and every job's without one of its own: a pause after
// each link probe, one read as the port's time-outs end it, every non-empty
// read dumped while linking, and each read judged by itself, any valid frame
// the answer. It keeps nothing between reads: one record serves every run.
ReplyWaiting& read_by_read_waiting();
