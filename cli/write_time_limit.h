#pragma once

#include "platform/win32.h"

// Gives every write on the port a time limit, keeping the read time-outs that
// configure_port set. A write that the port does not take in time returns
// short; the run sees a lost frame and sends it again on its reply time-out.
// Returns false, with nothing changed, when the port's time-outs cannot be set.
bool limit_write_time(HANDLE port);
