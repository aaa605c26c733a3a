#include "platform/closed_pipes.h"

void survive_closed_pipes() {
    // A write to a closed pipe already just fails here.
}

bool reader_has_gone(std::FILE* /*stream*/) {
    return false;
}
