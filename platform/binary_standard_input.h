// Reading standard input as bytes: the Windows C runtime reads it as text,
// turning CR LF into LF and ending at the first Ctrl-Z, which would change a
// binary image piped in; the Linux C library never does.
#pragma once

// From here on standard input gives its bytes as they are.
void read_standard_input_as_bytes();
