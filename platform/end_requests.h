// The ways in which a person or the system asks a running program to end,
// taken as requests that the program answers by ending cleanly (its line
// closed and free, its result said) instead of being ended where it stands.
#pragma once

#include <string>

// From here on every such request is noted, not obeyed. Linux: each signal
// whose default ends the process and that may be caught (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, SIGXCPU, SIGPWR, the real-time ones,
// ...; SIGPIPE is closed_pipes.h's). Windows: the console's Ctrl-C (SIGINT),
// Ctrl-Break (SIGBREAK) and its closing, the user's logging off and the
// system's shutting down (CONSOLE_CLOSED_REQUEST); on those last three the
// system ends the process a few seconds later all the same, so the program
// has that long to end by itself.
void catch_end_requests();

// Windows has no hang-up signal: a console that closes asks for the end under
// the number that a closed terminal's SIGHUP has elsewhere.
constexpr int CONSOLE_CLOSED_REQUEST = 1;

// The first request's signal number, or 0 while none has come.
int end_request();

// For a wait that no run loop watches (an image read from a FIFO with no
// writer, from a terminal, from a slow pipe), while the program holds nothing
// that an abrupt end could leave behind: from here on, until
// end_cleanly_from_here(), a request ends the process at once, writing
// `last_words` (whole lines) to standard error, with the status 128 + its
// signal number. A request that came before ends it here.
void end_at_once_saying(const std::string& last_words);

// Requests are noted again, for the program to end by itself.
void end_cleanly_from_here();
