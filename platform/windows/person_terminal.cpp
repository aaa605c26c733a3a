/*
 * Answers false for every name, without reading the name.
 */
#include "platform/person_terminal.h"

bool is_person_terminal(const std::string& /*name*/) {
    return false;
}
