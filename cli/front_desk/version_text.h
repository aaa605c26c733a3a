#pragma once

// --version: the program's version and the image it carries (its size and
// CRC), on standard output. The exit status.
int print_version();
