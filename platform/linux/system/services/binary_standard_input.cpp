#include "platform/binary_standard_input.h"

void read_standard_input_as_bytes() {
    // Standard input already gives its bytes as they are.
}
