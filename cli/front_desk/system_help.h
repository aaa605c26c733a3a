#pragma once

// The parts of --help that differ between the systems: how ports are named
// and found, how a run is interrupted, and examples in the system's own
// terms. Each system's build compiles its own definition
// (linux/system_help.cpp, windows/system_help.cpp).
struct SystemHelp {
    const char* port_argument;         // what PORT may be
    const char* interrupted_statuses;  // the exit statuses of an interrupted run
    const char* ports;                 // where the ports come from, and who may open them
    const char* examples;
    const char* end_of_input;  // how a person at the terminal ends standard input
};

const SystemHelp& system_help();
