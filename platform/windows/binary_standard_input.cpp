/*
 * Puts standard input in binary mode so that bytes arrive untranslated.
 */
#include "platform/binary_standard_input.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void read_standard_input_as_bytes() {
    _setmode(_fileno(stdin), _O_BINARY);
}
