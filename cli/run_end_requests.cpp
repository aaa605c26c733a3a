/*
 * Interruption handling goes to the platform's end requests and closed-pipe survival.
 */
#include "cli/interruption.h"

#include "platform/closed_pipes.h"
#include "platform/end_requests.h"

void catch_interruptions() {
    catch_end_requests();
    survive_closed_pipes();
}

int interruption_signal() {
    return end_request();
}
