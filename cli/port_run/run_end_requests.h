#pragma once

// Ctrl-C, SIGTERM, a closed terminal (SIGHUP), Ctrl-\ (SIGQUIT) and every
// other end request (platform/end_requests.h), taken as a request to end the
// run: the run loop sees it (end_request()) after the tick under way (a second
// or so at most, since every read and write of the run has a time limit) and
// ends the run cleanly, port closed and free. Further requests while it does
// so change nothing: a process killed halfway could leave the line held for
// exclusive use. While the image is read no port is held yet, and a request
// ends the program at once (end_at_once_saying).
// A closed pipe on standard output (`dfut-cli ... | head`) does not end the
// run either: the trace is lost, the run goes on to its result line.
void catch_end_requests_for_runs();
