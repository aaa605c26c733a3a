/*
 * Ignores SIGPIPE, so a write to a pipe with no reader fails with EPIPE instead of ending the
 * process.
 */
#include "platform/closed_pipes.h"

#include <csignal>

void survive_closed_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}
