#pragma once

// Serial ports are \\.\com1 to \\.\com998: the window tries each at start-up,
// and dfut-cli --list looks at the same numbers on every system.
constexpr int HIGHEST_PORT_NUMBER = 998;
